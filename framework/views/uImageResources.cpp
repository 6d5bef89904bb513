// The shared image lists (see uImageResources.h).
#include "framework/views/uImageResources.h"

#include <QIcon>
#include <QPainter>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/layouts/uLayoutControllers.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbstreams.h"
#include "platform/gui/zqbguiservices.h"

namespace {

// Builds the picture lists in one shared holder and serves them whole to the controls, or picture
// by picture as cached bitmaps and JPEGs. A request turns prefix and number into a key and draws
// only when the cache has no entry; a JPEG is made from the cached bitmap. The lookup, the
// controls' adapter and the watch share gHolder, which the watch clears when the holder is freed.
// After that, InstallImageResources has to run again to register the lists with the controls.
std::u16string Key(const std::u16string& Prefix, int32_t ID) {
  std::u16string key = Prefix;
  for (char c : std::to_string(ID)) key += char16_t(c);
  return key;
}

// Null until ImageResources first runs and again once the holder is freed. The application owns
// the object, so nothing here deletes it.
TImageResourcesForm* gHolder = nullptr;

// Forgets the holder when its owner frees it.
class THolderWatch : public TComponent {
 public:
  THolderWatch() : TComponent(nullptr) {}
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Compares the address, so the removal of another component leaves the registration alone.
    if (Operation == opRemove && AComponent == gHolder) {
      SetLayoutButtonImages(nullptr);
      gHolder = nullptr;
      SetImageResources(nullptr);
    }
  }
};

THolderWatch* HolderWatch() {
  static THolderWatch* watch = new THolderWatch;  // lives to the end of the process
  return watch;
}

// What the controls see of the holder.
class TImagesOfControls : public IkvImageResources {
 public:
  // Asks for the holder on each call instead of keeping a pointer, so a holder made later is
  // picked up.
  TImageList* ToolbarImages() override { return ImageResources()->ToolbarImages; }
  TImageList* FrameworkImageList() override { return ImageResources()->FrameworkImageList; }
};

}  // namespace

void FillImageList(TImageList* aList, TImageListKind aKind, const std::u16string& aIconTheme) {
  TImageList::UseIconTheme(aIconTheme, kImageIconThemeFolder);
  for (int32_t i = 0; i < ImageListCount(aKind); ++i) {
    const TImagePicture* picture = ImagePictureOf(aKind, i);
    // A position without a picture still gets an entry, or the later ones would shift. Toolbar
    // positions 14 and 15 have no row, and their neutral squares keep 16 at 16.
    if (picture != nullptr)
      aList->AddThemeIcon(picture->IconName, picture->Drawn == TPictureForm::Disabled);
    else
      aList->AddNeutral();
  }
}

TImageResourcesForm::TImageResourcesForm(TComponent* aOwner) : TImageResourcesForm(aOwner, kImageIconTheme) {}

TImageResourcesForm::TImageResourcesForm(TComponent* aOwner, const std::u16string& aIconTheme)
    : TComponent(aOwner),
      ToolbarImages(new TImageList(this)),
      FrameworkImageList(new TImageList(this)),
      ImageCollection(new TImageList(this, 64, 64)) {
  // FillImageList loops to ImageListCount, which holds its own 367, 187 and 38, so a changed count
  // must be changed there too.
  static_assert(kToolbarImageCount == 367 && kFrameworkImageCount == 187 && kImageCollectionCount == 38);
  ToolbarImages->SetName(u"ToolbarImages");
  FillImageList(ToolbarImages, TImageListKind::Toolbar, aIconTheme);
  FrameworkImageList->SetName(u"FrameworkImageList");
  FillImageList(FrameworkImageList, TImageListKind::Framework, aIconTheme);
  ImageCollection->SetName(u"ImageCollection");
  FillImageList(ImageCollection, TImageListKind::Collection, aIconTheme);
}

TImageResourcesForm::~TImageResourcesForm() = default;

const QImage* TImageResourcesForm::Bitmap(const std::u16string& aPrefix, TImageList* aList, int32_t aImageID) {
  const std::u16string key = Key(aPrefix, aImageID);
  auto it = FBitmaps.find(key);
  if (it != FBitmaps.end()) return it->second.get();
  auto image = std::make_unique<QImage>(aList->Width(), aList->Height(), QImage::Format_ARGB32);
  image->fill(Qt::transparent);
  // A number outside the list skips the drawing, and the transparent bitmap is cached like the
  // others, for -1 under "TB-1".
  if (aImageID >= 0 && aImageID < aList->Count()) {
    QPainter painter(image.get());
    aList->Icons(aImageID).paint(&painter, 0, 0, aList->Width(), aList->Height());
  }
  // The map holds the image through a unique_ptr, so the returned address stays valid as more
  // entries are added.
  return FBitmaps.emplace(key, std::move(image)).first->second.get();
}

const TJPEGImage* TImageResourcesForm::JPEG(const std::u16string& aPrefix, const QImage* aBitmap, int32_t aImageID) {
  const std::u16string key = Key(aPrefix, aImageID);
  auto it = FJPEGs.find(key);
  if (it != FJPEGs.end()) return it->second.get();
  auto jpeg = std::make_unique<TJPEGImage>();
  // Without a bitmap the JPEG stays empty, yet it is cached under its key as well.
  if (aBitmap != nullptr) {
    // JPEG has no transparency: the clear pixels become white, as on a
    // page, so that the figure stays visible.
    QImage flat(aBitmap->size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, *aBitmap);
    painter.end();
    const std::vector<uint8_t> bytes = ImageToJPEGBytes(flat);
    TMemoryStream stream;
    stream.Write(bytes.data(), int32_t(bytes.size()));
    // Writing leaves the position at the end, so the stream is rewound for loading to start at the
    // first byte.
    stream.Seek(0, soBeginning);
    jpeg->LoadFromStream(stream);
  }
  return FJPEGs.emplace(key, std::move(jpeg)).first->second.get();
}

const QImage* TImageResourcesForm::FrameworkImageBMP(int32_t aImageID) {
  return Bitmap(u"FB", FrameworkImageList, aImageID);
}

const TJPEGImage* TImageResourcesForm::FrameworkImageJPG(int32_t aImageID) {
  return JPEG(u"FJ", FrameworkImageBMP(aImageID), aImageID);
}

const QImage* TImageResourcesForm::ToolbarImagesBMP(int32_t aImageID) {
  return Bitmap(u"TB", ToolbarImages, aImageID);
}

const TJPEGImage* TImageResourcesForm::ToolbarImagesJPG(int32_t aImageID) {
  return JPEG(u"TJ", ToolbarImagesBMP(aImageID), aImageID);
}

const QImage* TImageResourcesForm::ImageCollectionBMP(int32_t aImageID) {
  // Only the upper end is refused: 38 gives nullptr, while -1 goes on to Bitmap and gives a blank
  // picture.
  if (aImageID >= ImageCollection->Count()) {
    TraceMessageFmt(u"Attempted to assign ImageID out of range of Image Collection ID: %d", {aImageID});
    return nullptr;
  }
  return Bitmap(u"IB", ImageCollection, aImageID);
}

const TJPEGImage* TImageResourcesForm::ImageCollectionJPG(int32_t aImageID) {
  // The bitmap the JPEG is made from is kept too.
  const QImage* bitmap = aImageID < ImageCollection->Count() ? Bitmap(u"IB", ImageCollection, aImageID) : nullptr;
  // For a number past the end the bitmap is null, so an empty JPEG is kept and no trace line is
  // written.
  return JPEG(u"IJ", bitmap, aImageID);
}

std::u16string TImageResourcesForm::CacheKeys() const {
  // A map merges both caches into one text order, in which "FB12" comes before "FB3".
  std::map<std::u16string, int> keys;
  for (const auto& [k, v] : FBitmaps) keys[k] = 0;
  for (const auto& [k, v] : FJPEGs) keys[k] = 0;
  std::u16string r;
  for (const auto& [k, v] : keys) r += (r.empty() ? u"" : u",") + k;
  return r;
}

TImageResourcesForm* ImageResources() {
  if (gHolder == nullptr) {
    gHolder = new TImageResourcesForm(Application());
    // Without this request the watch would not hear of the holder's end, and gHolder would be left
    // dangling.
    gHolder->FreeNotification(HolderWatch());
  }
  return gHolder;
}

void InstallImageResources() {
  static TImagesOfControls* images = new TImagesOfControls;  // lives to the end of the process
  // The adapter is made once, so a repeated call registers the same object again.
  SetImageResources(images);
  SetLayoutButtonImages(ImageResources()->ToolbarImages);
}
