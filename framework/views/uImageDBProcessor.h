// The one writer of the Images table: pictures from files, a JPEG image or
// the clipboard inserted with their three versions (large, medium,
// thumbnail; sizes by uImageDBProcessorLogic), a row's picture replaced,
// and all three versions of a row turned by a right angle. A picture that
// cannot be read raises before anything is written. Main thread only.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbgraphics.h"

class TkvQuery;
class TStrings;

class TkvImageDBProcessor : public TComponent {
  ZQB_CLASS(TkvImageDBProcessor, TComponent)
 public:
  explicit TkvImageDBProcessor(TComponent* aOwner);
  ~TkvImageDBProcessor() override;

  int32_t InsertImage(const QImage& aImage, const std::u16string& aName, const std::u16string& aDescription,
                      bool aPreferred);
  // Raises Exception naming the file when it holds no picture.
  int32_t InsertImage(const std::u16string& aFileName, const std::u16string& aName,
                      const std::u16string& aDescription, bool aPreferred);
  int32_t InsertImage(const TJPEGImage& aJPG, const std::u16string& aName, const std::u16string& aDescription,
                      bool aPreferred);
  void InsertMultipleImages(const std::vector<std::u16string>& aFilesList, const std::u16string& aDescription);
  void UpdateImage(int32_t aID, const QImage& aImage);
  void UpdateImage(int32_t aID, const std::u16string& aFileName);
  void UpdateImage(int32_t aID, const TJPEGImage& aJPG);
  // aAngle 90 (clockwise) or -90/270; nothing for a row that does not exist.
  void RotateImagesInTable(int32_t aID, int32_t aAngle);
  // The new row's ID; 1 with a notice when the clipboard holds no picture.
  int32_t PasteImageFromClipboard();

  // The JPEG bytes of the three versions: large, medium, thumbnail.
  std::vector<std::vector<uint8_t>> Versions(const QImage& aImage) const;
  QImage ResizeToWidth(const QImage& aImage, int32_t aWidth) const;

  TkvQuery* LocalQ = nullptr;
  std::u16string LinkTable;
  int32_t LinkID = -1;
  int32_t MaxImageSize = 1800;
  int32_t ThumbNailWidth = 200;

 private:
  QImage Load(const std::u16string& aFileName) const;
  // A version kept unscaled: the source's own bytes when it was JPEG.
  std::vector<uint8_t> FSourceJPEG;
};

// Makes the image store the image editor window's writer of Images rows
// (the forms layer's TkvImageStoreWriter); idempotent.
void InstallImageStore();
