#include "framework/views/uLayoutViewEditors.h"

#include "framework/layouts/uDataLayouts.h"
#include "framework/views/uHTMLEditors.h"

void InstallLayoutViewEditors() {
  TkvLayoutViewEditors editors;
  editors.HtmlEditor = [](TkvBaseDBLayout* aLayout, const std::u16string& aDataField, bool aReadOnly,
                          bool aUseDBImages) -> TControl* {
    auto* editor = new TkvDBHtmlEditor(aLayout, aReadOnly);
    // Its item places it.
    editor->SetAlign(alNone);
    editor->SetDataSource(aLayout->Datasource);
    editor->SetDataField(aDataField);
    editor->SetUseDBImages(aUseDBImages);
    return editor;
  };
  AddLayoutViewEditors(editors);
}
