/*
 * Supplies the layouts with four factory lambdas, gathered in one TkvLayoutViewEditors and handed
 * over in a single AddLayoutViewEditors call. When a layout runs a maker it passes itself in; the
 * new control takes that layout as owner, gets no alignment of its own, and is bound to the
 * layout's Datasource. The lambdas capture nothing, so they stay callable after the installing
 * function returns.
 */
#include "framework/views/uLayoutViewEditors.h"

#include "framework/layouts/uDataLayouts.h"
#include "framework/views/uHTMLEditors.h"
#include "framework/views/uIDListViewers.h"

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
  editors.HtmlMemo = [](TkvBaseDBLayout* aLayout, const std::u16string& aDataField) -> TControl* {
    auto* memo = new TkvDBHtMemo(aLayout);
    memo->SetAlign(alNone);
    memo->SetDataSource(aLayout->Datasource);
    memo->SetDataField(aDataField);
    return memo;
  };
  editors.IDListViewer = [](TkvBaseDBLayout* aLayout, const std::u16string& aDataField,
                            const std::u16string& aTableName, const std::u16string& aLinkField,
                            const std::u16string& aSearchListWhereSQL) -> TControl* {
    auto* viewer = new TkvIDListViewer(aLayout, aLayout->Datasource, aTableName, aDataField, aLinkField);
    viewer->SetAlign(alNone);
    // An empty condition is not passed on, so the viewer keeps the search list it starts with.
    if (!aSearchListWhereSQL.empty()) viewer->SetSearchListWhereSQL(aSearchListWhereSQL);
    return viewer;
  };
  editors.ListView = [](TkvBaseDBLayout* aLayout, const std::u16string& aIniName, const std::u16string& aResStr,
                        const std::u16string& aLinkedTableName) -> TControl* {
    // The resource string wins; the ini name stands in only when that string is empty.
    auto* view = new TkvHtListView(aLayout, aResStr.empty() ? aIniName : aResStr);
    view->SetAlign(alNone);
    view->SetDataSource(aLayout->Datasource);
    // The list follows the record's ID rather than a field chosen by the caller.
    view->SetDataField(u"ID");
    if (!aLinkedTableName.empty()) view->SetTableName(aLinkedTableName);
    return view;
  };
  AddLayoutViewEditors(editors);
}
