// The image store (see uImageDBProcessor.h).
#include "framework/views/uImageDBProcessor.h"

#include <fstream>
#include <memory>
#include <iterator>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uImageViewerForm.h"
#include "framework/views/uImageDBProcessorLogic.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiservices.h"

namespace {

// A file that cannot be opened gives no bytes, just as an empty one does; IsJPEG then says False
// and Versions encodes the decoded picture instead.
std::vector<uint8_t> ReadBytes(const std::u16string& aFileName) {
  std::ifstream in(ZQBToUtf8(aFileName), std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks only at the two bytes that start a JPEG stream, so True does not mean that the rest can be
// decoded. Data shorter than two bytes is not JPEG.
bool IsJPEG(const std::vector<uint8_t>& aBytes) {
  return aBytes.size() >= 2 && aBytes[0] == 0xFF && aBytes[1] == 0xD8;
}

// The string is built from the byte range and not from a C string, so zero bytes inside the
// picture do not cut it short.
Variant BlobOf(const std::vector<uint8_t>& aBytes) {
  return Variant::FromAnsiString(std::string(aBytes.begin(), aBytes.end()));
}

void SetBlob(TkvQuery* aQ, const char16_t* aName, const std::vector<uint8_t>& aBytes) {
  TParam* p = aQ->ParamByName(aName);
  p->SetDataType(ftBlob);
  p->SetValue(BlobOf(aBytes));
}

// A null field and an empty blob both give an empty vector. The stream is held by the unique_ptr,
// so it is freed even when the read raises.
std::vector<uint8_t> BlobBytes(TDataSet* aQ, TField* aField) {
  std::vector<uint8_t> out;
  if (aField->IsNull()) return out;
  std::unique_ptr<TStream> blob(aQ->CreateBlobStream(aField, bmRead));
  out.resize(size_t(blob->Size()));
  if (!out.empty()) blob->ReadBuffer(out.data(), int32_t(out.size()));
  return out;
}

}  // namespace

TkvImageDBProcessor::TkvImageDBProcessor(TComponent* aOwner) : TComponent(aOwner) {
  // The query is created with this store as its owner, which is why the destructor closes it but
  // does not delete it.
  LocalQ = new TkvQuery(this);
}

TkvImageDBProcessor::~TkvImageDBProcessor() {
  if (LocalQ != nullptr) LocalQ->CloseUnprepare();
}

// A size that scales down to nothing gives a null image, which the caller has to check for.
QImage TkvImageDBProcessor::ResizeToWidth(const QImage& aImage, int32_t aWidth) const {
  const kvimages::TVersionSize s = kvimages::ScaledToWidth(aImage.width(), aImage.height(), aWidth, ThumbNailWidth);
  if (s.Width <= 0 || s.Height <= 0) return QImage();
  return ResizeImage(aImage, s.Width, s.Height);
}

// The order of the result is large, medium, thumb, and the callers bind v[0], v[1] and v[2] to the
// Image, MediumImage and ThumbImage columns by that position. FSourceJPEG must be empty or hold
// the bytes of this same aImage.
std::vector<std::vector<uint8_t>> TkvImageDBProcessor::Versions(const QImage& aImage) const {
  const int32_t w = aImage.width(), h = aImage.height();
  const auto version = [&](const kvimages::TVersionSize& s) {
    // A version that needs no scaling takes the source's own JPEG bytes when there are any, which
    // spares the picture a second lossy encoding. Sources in another format, or a bare QImage, are
    // encoded here.
    if (!s.Scaled) return IsJPEG(FSourceJPEG) ? FSourceJPEG : ImageToJPEGBytes(aImage);
    if (s.Width <= 0 || s.Height <= 0) return std::vector<uint8_t>();
    return ImageToJPEGBytes(ResizeImage(aImage, s.Width, s.Height));
  };
  return {version(kvimages::LargeVersion(w, h, MaxImageSize)), version(kvimages::MediumVersion(w, h, ThumbNailWidth)),
          version(kvimages::ThumbVersion(w, h, ThumbNailWidth))};
}

// Raises rather than returning a null image, so the file overloads stop before they touch
// FSourceJPEG or the database.
QImage TkvImageDBProcessor::Load(const std::u16string& aFileName) const {
  const QImage image = ImageFromFile(aFileName);
  if (image.isNull()) throw Exception(Format(u"The file \"%s\" does not hold a picture that can be read", {aFileName}));
  return image;
}

// The other overloads end here after decoding their source. The row is written first with its
// three versions, then its new ID is read back through the same query.
int32_t TkvImageDBProcessor::InsertImage(const QImage& aImage, const std::u16string& aName,
                                         const std::u16string& aDescription, bool aPreferred) {
  if (aImage.isNull()) throw Exception(u"There is no picture to insert");
  TkvDBObject* db = DBObject();
  // Without a record to link to, the picture goes to the current author. The ID is kept in the
  // member, so later inserts through this store link to the same record until LinkID is set again.
  if (LinkID < 1) {
    if (db == nullptr) throw Exception(u"Attempt to insert data without framework database connection. ERR: ImageDBProc 545");
    LinkID = db->AuthorID();
  }
  if (LinkTable.empty()) LinkTable = u"People";
  // Without a connection object this point is reached only with a LinkID of 1 or more; the row is
  // then credited to "System" with author ID 1.
  const std::u16string author = db != nullptr ? db->AuthorName() : u"System";
  const int32_t authorID = db != nullptr ? db->AuthorID() : 1;
  const std::vector<std::vector<uint8_t>> v = Versions(aImage);
  TkvQuery* q = LocalQ;
  q->CloseUnprepare();
  q->SQL()->SetText(
      u" INSERT INTO Images (LinkTable, LinkID, Preferred, AuthorID, ContributedBy, Name, Description, ThumbImage, "
      u"MediumImage, Image, DateTaken) VALUES (:LinkTable, :LinkID, :Preferred, :AuthorID, :ContributedBy, :Name, "
      u":Description, :ThumbImage, :MediumImage, :Image, Current_Date) ");
  q->ParamByName(u"LinkTable")->SetValue(Variant(LinkTable));
  q->ParamByName(u"LinkID")->SetValue(Variant(LinkID));
  q->ParamByName(u"Preferred")->SetValue(Variant(aPreferred));
  q->ParamByName(u"AuthorID")->SetValue(Variant(authorID));
  q->ParamByName(u"ContributedBy")->SetValue(Variant(author));
  q->ParamByName(u"Name")->SetValue(Variant(aName));
  q->ParamByName(u"Description")->SetValue(Variant(aDescription));
  SetBlob(q, u"Image", v[0]);
  SetBlob(q, u"MediumImage", v[1]);
  SetBlob(q, u"ThumbImage", v[2]);
  q->ExecSQL();
  q->CloseUnprepare();
  // The ID the database gave the row, in this session.
  q->SQL()->SetText(u" SELECT ID FROM Images WHERE ID = LASTIDENTITY('Images', 'ID') ");
  q->Open();
  // -1 tells the caller that the query found no row for the new ID.
  const int32_t id = q->IsEmpty() ? -1 : q->Fields(0)->AsInteger();
  q->CloseUnprepare();
  return id;
}

int32_t TkvImageDBProcessor::InsertImage(const std::u16string& aFileName, const std::u16string& aName,
                                         const std::u16string& aDescription, bool aPreferred) {
  const QImage image = Load(aFileName);
  FSourceJPEG = ReadBytes(aFileName);
  // Empties FSourceJPEG on every way out, exceptions included. Bytes left behind would be stored
  // by Versions as the full-size version of the next, different picture.
  struct TClear {
    std::vector<uint8_t>& B;
    ~TClear() { B.clear(); }
  } clear{FSourceJPEG};
  return InsertImage(image, aName, aDescription, aPreferred);
}

int32_t TkvImageDBProcessor::InsertImage(const TJPEGImage& aJPG, const std::u16string& aName,
                                         const std::u16string& aDescription, bool aPreferred) {
  const QImage image = ImageFromJPEG(aJPG);
  if (image.isNull()) throw Exception(u"The JPEG image does not hold a picture that can be read");
  // The compressed data is kept beside the decoded image so that an unscaled version can be stored
  // byte for byte.
  FSourceJPEG = aJPG.Data();
  struct TClear {
    std::vector<uint8_t>& B;
    ~TClear() { B.clear(); }
  } clear{FSourceJPEG};
  return InsertImage(image, aName, aDescription, aPreferred);
}

// Each file becomes a row of its own, not preferred, with the shared description and a name made
// from its file name. A file that cannot be read raises and ends the loop; the rows inserted
// before it are not undone here.
void TkvImageDBProcessor::InsertMultipleImages(const std::vector<std::u16string>& aFilesList,
                                               const std::u16string& aDescription) {
  for (const std::u16string& file : aFilesList) {
    const std::u16string name = FrameworkFunctions()->RemoveSpacesCommasStops(ShortFileNameOf(file, true));
    InsertImage(file, name, aDescription, false);
  }
}

// Replaces the three versions and the dates of an existing row; its link, name, description and
// preferred mark stay as they are.
void TkvImageDBProcessor::UpdateImage(int32_t aID, const QImage& aImage) {
  if (aImage.isNull()) throw Exception(u"There is no picture to store");
  ShowTimedMessage(u"Updating Image");
  const std::vector<std::vector<uint8_t>> v = Versions(aImage);
  TkvQuery* q = LocalQ;
  q->CloseUnprepare();
  q->SQL()->SetText(u" UPDATE Images SET ThumbImage = :t, MediumImage = :m,  Image = :i, DateTaken = Current_Date, "
                    u"DateEdited = Current_TimeStamp WHERE ID = :ID ");
  SetBlob(q, u"t", v[2]);
  SetBlob(q, u"m", v[1]);
  SetBlob(q, u"i", v[0]);
  q->ParamByName(u"ID")->SetValue(Variant(aID));
  q->ExecSQL();
  q->CloseUnprepare();
}

void TkvImageDBProcessor::UpdateImage(int32_t aID, const std::u16string& aFileName) {
  // Loaded before FSourceJPEG is filled, so an unreadable file leaves no bytes behind.
  const QImage image = Load(aFileName);
  FSourceJPEG = ReadBytes(aFileName);
  struct TClear {
    std::vector<uint8_t>& B;
    ~TClear() { B.clear(); }
  } clear{FSourceJPEG};
  UpdateImage(aID, image);
}

void TkvImageDBProcessor::UpdateImage(int32_t aID, const TJPEGImage& aJPG) {
  const QImage image = ImageFromJPEG(aJPG);
  if (image.isNull()) throw Exception(u"The JPEG image does not hold a picture that can be read");
  FSourceJPEG = aJPG.Data();
  struct TClear {
    std::vector<uint8_t>& B;
    ~TClear() { B.clear(); }
  } clear{FSourceJPEG};
  UpdateImage(aID, image);
}

// Turns each stored version by itself instead of making the smaller ones anew from the large one.
// The row is written only after all three were decoded and turned, so a failure leaves it
// unchanged. An ID without a row is passed over silently.
void TkvImageDBProcessor::RotateImagesInTable(int32_t aID, int32_t aAngle) {
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(Format(u" SELECT ThumbImage, MediumImage, Image FROM Images WHERE ID = %d ", {aID}));
  q->Open();
  if (q->IsEmpty()) {
    q->CloseUnprepare();
    return;
  }
  std::vector<std::vector<uint8_t>> turned;
  for (int32_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t> bytes = BlobBytes(q, q->Fields(i));
    // A null or empty column comes back as no bytes and is refused here too. The query comes from
    // DBExecQ and not from this store, so it is closed before raising.
    if (!IsJPEG(bytes)) {
      q->CloseUnprepare();
      throw Exception(Format(u"The picture of image %d is not JPEG data, it cannot be turned", {aID}));
    }
    QImage image = ImageFromBytes(bytes);
    if (image.isNull()) {
      q->CloseUnprepare();
      throw Exception(Format(u"The picture of image %d cannot be read, it cannot be turned", {aID}));
    }
    // Brings the angle to 0 to 3 quarter turns, negative ones included: -90 gives -1, then 3; 450
    // gives 5, then 1. The division drops any remainder, so 45 gives 0, and the pictures are then
    // still encoded and written again.
    const int32_t quarter = ((aAngle / 90) % 4 + 4) % 4;
    for (int32_t k = 0; k < quarter; ++k) image = RotateImage90(image, true);
    turned.push_back(ImageToJPEGBytes(image));
  }
  q->CloseUnprepare();
  q->SQL()->SetText(u" UPDATE Images    SET ThumbImage = :s,    MediumImage = :m,     Image = :l,  DateTaken = "
                    u"Current_Date, DateEdited = Current_TimeStamp  WHERE ID = :ID ");
  // The order here is that of the SELECT, thumb first, the reverse of what Versions returns.
  SetBlob(q, u"s", turned[0]);
  SetBlob(q, u"m", turned[1]);
  SetBlob(q, u"l", turned[2]);
  q->ParamByName(u"ID")->SetValue(Variant(aID));
  q->ExecSQL();
  q->CloseUnprepare();
}

int32_t TkvImageDBProcessor::PasteImageFromClipboard() {
  const QImage image = ClipboardImage();
  if (image.isNull()) {
    ShowMessage(u"No image data in the clipboard, cannot continue");
    return 1;
  }
  ShowTimedMessage(u"Inserting image and creating thumb and medium sized versions");
  // JPEG has no transparency, so the picture is first brought to a format without an alpha
  // channel.
  FSourceJPEG = ImageToJPEGBytes(image.convertToFormat(QImage::Format_RGB32));
  struct TClear {
    std::vector<uint8_t>& B;
    ~TClear() { B.clear(); }
  } clear{FSourceJPEG};
  // The image is decoded from the new JPEG bytes, so the scaled versions come from the same data
  // that an unscaled version stores. The row is marked as preferred.
  return InsertImage(ImageFromBytes(FSourceJPEG), u"Clipboard Image", u"", true);
}

namespace {

// The image editor's writes of Images rows through the store, so that a
// picture saved there gets its three versions like any other.
class TStoreWriter : public TkvImageStoreWriter {
 public:
  // aFileName serves only as the name of the row; the picture comes from aImage and no file is
  // read. The store lives for this one call, so no link or source bytes carry over to the next.
  int32_t InsertImage(const std::u16string& aLinkTable, int32_t aLinkID, const std::u16string& aFileName,
                      bool aPreferred, const TJPEGImage& aImage) override {
    TkvImageDBProcessor store(nullptr);
    store.LinkTable = aLinkTable;
    store.LinkID = aLinkID;
    return store.InsertImage(aImage, aFileName, u"", aPreferred);
  }
  void UpdateImage(int32_t aID, const TJPEGImage& aImage) override {
    TkvImageDBProcessor store(nullptr);
    store.UpdateImage(aID, aImage);
  }
};

}  // namespace

// Hands the image editor a maker and not a writer, so each request gets a new TStoreWriter that
// the receiver owns. It has to run before the editor saves through this store.
void InstallImageStore() {
  SetImageStoreWriterMaker([] { return std::make_unique<TStoreWriter>(); });
}
