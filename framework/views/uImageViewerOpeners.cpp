// The image editor window as the opener of pictures (see uImageViewerOpeners.h).
#include "framework/views/uImageViewerOpeners.h"

#include <string>

#include "framework/controls/uEditControls.h"
#include "framework/forms/uImageViewerForm.h"
#include "framework/layouts/uBusObjForms.h"
#include "framework/layouts/uDataLayouts.h"

namespace {

// Routes three picture hooks to one shared image window. The picture is loaded before the form is
// sized to it, and uninstalling empties the hooks before the window is released.
void OpenImage(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName) {
  TkvImageViewerForm* form = TkvImageViewerForm::Global();
  form->ShowImage(aDataField, aID, aTableName);
  form->SizeFormToImageSize();
}

}  // namespace

void InstallImageViewerOpeners() {
  SetImageEditorOpener(OpenImage);
  SetLayoutImageOpener(OpenImage);
  // The bar passes table, field and ID, while OpenImage takes field, ID and table, so the
  // arguments are reordered.
  TkvShortcutLinksBar::ImageViewer() = [](const std::u16string& aTable, const std::u16string& aField, int32_t aID) {
    OpenImage(aField, aID, aTable);
  };
}

void UninstallImageViewerOpeners() {
  SetImageEditorOpener({});
  SetLayoutImageOpener({});
  TkvShortcutLinksBar::ImageViewer() = {};
  TkvImageViewerForm::ReleaseGlobal();
}
