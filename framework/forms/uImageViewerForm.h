// The image editor window ("Image Edit Form"): one window for the whole
// application showing the JPEG picture of a record (a row of Images, or a
// picture column of any table), which the user loads from disk, stores,
// clears or exports. Hidden, never freed, when closed; each ShowImage
// re-targets it. Pictures of the Images table are written through the
// image store (TkvImageStoreWriter, which the store's unit installs);
// other tables' columns directly. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/forms/uImageViewerFormLogic.h"
#include "framework/forms/uInputForms.h"
#include "platform/core/zqbgraphics.h"

class TImage;
class TkvToolbar;
class TToolButton;

// The image store's writing, for rows of Images.
class TkvImageStoreWriter {
 public:
  virtual ~TkvImageStoreWriter();
  // A new Images row of the picture for that record; its ID.
  virtual int32_t InsertImage(const std::u16string& aLinkTable, int32_t aLinkID, const std::u16string& aFileName,
                              bool aPreferred, const TJPEGImage& aImage) = 0;
  // The picture of the Images row of that ID replaced.
  virtual void UpdateImage(int32_t aID, const TJPEGImage& aImage) = 0;
};
// The maker of the window's ImageLogger (nullptr: none installed; saving
// to Images then fails with the window's message).
using TkvImageStoreWriterMaker = std::function<std::unique_ptr<TkvImageStoreWriter>()>;
void SetImageStoreWriterMaker(TkvImageStoreWriterMaker aMaker);

class TkvImageViewerForm : public TkvBaseInputForm {
  ZQB_CLASS(TkvImageViewerForm, TkvBaseInputForm)
 public:
  explicit TkvImageViewerForm(TComponent* aOwner);
  ~TkvImageViewerForm() override;
  // The single window, made on first use (ReleaseGlobal frees it).
  static TkvImageViewerForm* Global();
  static void ReleaseGlobal();

  void ShowImage(const std::u16string& aFieldName, int32_t aID, const std::u16string& aTableName);
  const std::u16string& DataField() const { return FDataField; }
  virtual void SetDataField(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  virtual void SetTableName(const std::u16string& Value);
  int32_t ID() const { return FID; }
  void SetID(int32_t Value);
  TImageFormState State() const { return FState; }
  void SetState(TImageFormState Value);
  const std::u16string& ImageFileName() const { return FImageFileName; }
  void SetImageFileName(const std::u16string& Value);
  // Moves and sizes the window to the picture on the chosen monitor.
  void SizeFormToImageSize();

  virtual void ClearImageClick(TObject* Sender);
  virtual void LoadImageClick(TObject* Sender);
  void ExportImageClick(TObject* Sender);
  void SaveImageClick(TObject* Sender);
  void CloseClick(TObject* Sender);

  std::u16string LinkTable;
  int32_t LinkID = 0;
  bool Preferred = false;
  TkvToolbar* MainToolbar = nullptr;
  std::unique_ptr<TkvImageStoreWriter> ImageLogger;
  std::unique_ptr<TJPEGImage> jpgImage;
  TImage* MainImage = nullptr;
  TToolButton* tbLoad = nullptr;
  TToolButton* tbClear = nullptr;
  TToolButton* tbExport = nullptr;
  TToolButton* tbSave = nullptr;

 private:
  void ShowJPEG();

  std::u16string FDataField;
  int32_t FID = 0;
  std::u16string FTableName;
  TImageFormState FState = ifsEmpty;
  std::u16string FImageFileName;
};
