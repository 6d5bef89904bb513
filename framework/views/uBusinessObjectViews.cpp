// The business objects' windows on the GUI (see uBusinessObjectViews.h).
#include "framework/views/uBusinessObjectViews.h"

#include <memory>
#include <utility>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/business/uResources.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uListForms.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/uDataviewers.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// The hourglass while a view loads; the previous cursor comes back.
class TBusyCursor {
 public:
  TBusyCursor() : FPrevious(Screen()->Cursor()) { Screen()->SetCursor(crHourGlass); }
  ~TBusyCursor() { Screen()->SetCursor(FPrevious); }

 private:
  TCursor FPrevious;
};

// A window of its own two thirds of the screen both ways.
void SizeOwnWindow(TForm* aForm) {
  aForm->SetBounds(Screen()->Width() / 6, Screen()->Height() / 6, Screen()->Width() * 2 / 3,
                   Screen()->Height() * 2 / 3);
}

// Docked into aParent (filling it, no border), or a window of its own.
void Place(TkvForm* aForm, const TkvResource& aRes, TObject* aParent) {
  if (auto* parent = dynamic_cast<TControl*>(aParent)) {
    aForm->SetBorderStyle(bsNone);
    aForm->SetParent(parent);
    aForm->SetAlign(alClient);
  } else {
    if (aForm->Parent() != nullptr) aForm->SetParent(nullptr);
    aForm->SetAlign(alNone);
    aForm->SetBorderStyle(bsSizeable);
    aForm->SetCaption(Format(u"%d, %s", {aRes.ID, aRes.ResName}));
  }
  aForm->Show();
}

class TGuiResourceViews : public TkvResourceViews {
 public:
  TObject* ShowGrid(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) override {
    TBusyCursor busy;
    ShowTimedMessage(u"Loading grid ...");
    auto* form = dynamic_cast<TkvListGridForm*>(aRes.GridForm);
    if (form == nullptr) {
      form = new TkvListGridForm(&aRes, u"DataGrid" + FrameworkFunctions()->RemoveSpacesCommasStops(aRes.ResName));
      form->RefreshOnOpen = true;
      SizeOwnWindow(form);
      aRes.GridForm = form;
    }
    form->Grid->SetSaveID(aRes.ID);
    form->SetSQLStr(aSQL);
    form->Grid->LoadSettings();
    if (!aRes.TargetTable.empty()) form->Grid->SetTableName(aRes.TargetTable);
    Place(form, aRes, aParent);
    return form;
  }

  TObject* ShowRapidEntryGrid(TkvResource& aRes, TObject* aParent) override {
    TBusyCursor busy;
    ShowTimedMessage(u"Loading rapid entry grid ...");
    auto* form = dynamic_cast<TkvRapidEntryGridForm*>(aRes.RapidEntryGridForm);
    if (form == nullptr) {
      form = new TkvRapidEntryGridForm(&aRes, aRes.ID);
      SizeOwnWindow(form);
      aRes.RapidEntryGridForm = form;
    }
    Place(form, aRes, aParent);
    return form;
  }

  TObject* ShowDataviewer(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) override {
    auto* parent = dynamic_cast<TControl*>(aParent);
    auto* window = dynamic_cast<TkvForm*>(aRes.DataviewerForm);
    if (parent == nullptr && window == nullptr) {
      window = new TkvForm(&aRes, u"DataviewerForm");
      SizeOwnWindow(window);
      aRes.DataviewerForm = window;
    }
    auto* viewer = dynamic_cast<TkvDataviewer*>(aRes.Dataviewer);
    if (viewer == nullptr) {
      viewer = new TkvDataviewer(parent != nullptr ? static_cast<TComponent*>(parent) : window, aRes.ResName,
                                 alClient, ditIcon);
      aRes.Dataviewer = viewer;
    }
    if (!aRes.TargetTable.empty()) viewer->SetTableName(aRes.TargetTable);
    viewer->SQLStr = aSQL;
    if (aRes.ObjectProperties.find(u"<style") != std::u16string::npos &&
        aRes.ObjectProperties.find(u"</style") != std::u16string::npos)
      viewer->SetStyleSheet(aRes.ObjectProperties);
    viewer->Execute(aSQL);
    if (parent != nullptr) {
      viewer->SetParent(parent);
      viewer->SetAlign(alClient);
    } else {
      if (viewer->Parent() != window) viewer->SetParent(window);
      window->SetCaption(Format(u"%d, %s", {aRes.ID, aRes.ResName}));
      window->Show();
    }
    return viewer;
  }
};

// The forms layer's searchable list window as a business object's search
// form.
class TSearchForm : public TkvBOSearchForm {
 public:
  explicit TSearchForm(TkvBusinessObject* aBO)
      : FForm(std::make_unique<TkvSearchableListForm>(nullptr, aBO->TableName + u"SearchableListForm")) {
    FForm->SetBOTableName(aBO->TableName);
    FForm->SetCaption(u"SEARCH FORM: " + aBO->TableName);
  }
  void SetCaption(const std::u16string& aCaption) override { FForm->SetCaption(aCaption); }
  void SetSQLStr(const std::u16string& aSQL) override {
    FForm->SetSQLStr(aSQL);
    FRows.reset();
  }
  void SetRows(const std::vector<std::pair<int32_t, std::u16string>>& aRows) override {
    // The rows found, listed without a statement of their own.
    FRows = std::make_unique<TkvIDStore>(u"");
    for (const auto& r : aRows) FRows->AddPair(r.second, r.first);
    TkvSearchableList* list = FForm->SearchableList;
    list->IDStore = FRows.get();
    list->SearchText.clear();
    list->FillItems();
    list->Filled = true;
  }
  void SetSearchText(const std::u16string& aText) override { FForm->SetSearchText(aText); }
  // The records listed (the list's blank head line is none).
  int32_t Count() override {
    TkvSearchableList* list = FForm->SearchableList;
    int32_t n = 0;
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->IDs(i) >= 0) ++n;
    return n;
  }
  int32_t FirstID() override {
    TkvSearchableList* list = FForm->SearchableList;
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->IDs(i) >= 0) return list->IDs(i);
    return -1;
  }
  void Show() override { FForm->Show(); }
  void Close() override { FForm->Close(); }
  int32_t PickModal() override {
    // Choosing only: no "Open", no opening by a double click.
    TNotifyEvent dbl = FForm->OnDblClick;
    TNotifyEvent ret = FForm->SearchableList->OnPressReturn;
    FForm->OnDblClick = [this](TObject*) { FForm->SetModalResult(mrOk); };
    FForm->SearchableList->OnPressReturn = [this](TObject*) { FForm->SetModalResult(mrOk); };
    if (FForm->tbOpen != nullptr) FForm->tbOpen->SetVisible(false);
    struct TRestore {
      TSearchForm* Self;
      TNotifyEvent Dbl, Ret;
      ~TRestore() {
        Self->FForm->OnDblClick = Dbl;
        Self->FForm->SearchableList->OnPressReturn = Ret;
        if (Self->FForm->tbOpen != nullptr) Self->FForm->tbOpen->SetVisible(true);
      }
    } restore{this, dbl, ret};
    FForm->ShowModal();
    return FForm->ID();
  }

 private:
  std::unique_ptr<TkvSearchableListForm> FForm;
  std::unique_ptr<TkvIDStore> FRows;
};

TGuiResourceViews& GuiViews() {
  static TGuiResourceViews* views = new TGuiResourceViews;  // lives to the end of the process
  return *views;
}

}  // namespace

void InstallBusinessObjectViews() {
  SetResourceViews(&GuiViews());
  SetResourceRunner([](int32_t aResourceID, const std::u16string& aLinkTable, int32_t aVariableID) {
    TkvResource* res = ResourceByID(aResourceID);
    if (res->ID < 0) {
      ShowMessage(Format(u"No resource of ID %d can be run.", {aResourceID}));
      return;
    }
    if (!aLinkTable.empty()) res->LinkTable = aLinkTable;
    res->SetVariableID(aVariableID);
    res->Execute(nullptr);
  });
  SetSearchFormMaker([](TkvBusinessObject* aBO) { return std::unique_ptr<TkvBOSearchForm>(new TSearchForm(aBO)); });
  InstallResourceCacheLookup();
}

void UninstallBusinessObjectViews() {
  if (ResourceViews() == &GuiViews()) SetResourceViews(nullptr);
  SetResourceRunner({});
  SetSearchFormMaker({});
  SetGridResourceLookup({});
}
