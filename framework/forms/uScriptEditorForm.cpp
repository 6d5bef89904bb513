// The script editor window (see uScriptEditorForm.h).
#include "framework/forms/uScriptEditorForm.h"

#include "framework/business/uResources.h"
#include "framework/controls/uEditControls.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdialogs.h"

// Builds the editor window in code and moves a script between the cached resource, the editor
// control and the Resources table. SetResourceID loads the cached text into the editor, a key
// press there enables btnSave, and btnSaveClick writes the editor's text to the table first and to
// the cache after it. The enabled state of btnSave doubles as the changed flag that btnCloseClick
// consults. Testing passes on the editor's current text, so a script need not be saved first.
TkvScriptTester::~TkvScriptTester() = default;

TkvScriptEditorForm::TkvScriptEditorForm(TComponent* aOwner) : TkvBaseInputForm(aOwner) { CreateGUI(); }

void TkvScriptEditorForm::CreateGUI() {
  TkvBaseInputForm::CreateGUI();
  SetBorderIcons(false);
  SetBorderStyle(bsSizeToolWin);
  SetCaption(u"Ulmex Fast Script Editor");
  imgUlmexLogo->SetVisible(false);
  SetClientWidth(1000);
  SetClientHeight(500);
  TFont font = Font();
  font.Size = 11;
  SetFont(font);
  ScriptEdit = new TkvBaseSyntaxEdit(this, stPascal);
  ScriptEdit->SetName(u"ScriptEdit");
  ScriptEdit->SetParent(this);
  ScriptEdit->SetBounds(0, 0, 880, 471);
  ScriptEdit->SetAnchors(akLeft | akTop | akRight | akBottom);
  ScriptEdit->viewport()->setCursor(Qt::IBeamCursor);
  ScriptEdit->SetText(u"begin\r\n  \r\nend.");
  ScriptEdit->SetModified(false);
  auto button = [this](const char16_t* aName, const char16_t* aCaption, int32_t aTop) {
    auto* b = new TButton(this);
    b->SetName(aName);
    b->SetParent(this);
    b->SetCaption(aCaption);
    b->SetBounds(885, aTop, 90, 50);
    b->SetAnchors(akTop | akRight);
    return b;
  };
  btnTest = button(u"btnTest", u"&Test", 7);
  btnSave = button(u"btnSave", u"&Save", 65);
  btnSave->SetEnabled(false);
  btnClose = button(u"btnClose", u"&Close", 122);
  QWidget::setTabOrder(ScriptEdit, btnTest);
  QWidget::setTabOrder(btnTest, btnSave);
  QWidget::setTabOrder(btnSave, btnClose);
  ScriptEdit->OnKeyDown = [this](TObject*, uint16_t&, TShiftState) { btnSave->SetEnabled(true); };
  btnTest->OnClick = [this](TObject* s) { btnTestClick(s); };
  btnSave->OnClick = [this](TObject* s) { btnSaveClick(s); };
  btnClose->OnClick = [this](TObject* s) { btnCloseClick(s); };
}

// An ID without a cached resource gives an empty script, while FResourceID takes the new value
// either way.
void TkvScriptEditorForm::SetResourceID(int32_t Value) {
  FResourceID = Value;
  TkvResource* res = ResourceByID(Value);
  SetScriptContent(res != nullptr ? res->ObjectProperties : std::u16string());
}

void TkvScriptEditorForm::SetScriptContent(const std::u16string& Value) {
  FScriptContent = Value;
  ScriptEdit->SetText(Value);
}

std::u16string TkvScriptEditorForm::EditedScript() const { return ScriptEdit->Text(); }

void TkvScriptEditorForm::btnTestClick(TObject* /*Sender*/) {
  // Without a tester the button does nothing.
  if (DM == nullptr) return;
  ShowMessage(DM->TestScriptOf(ScriptEdit->Text(), ScriptEdit));
}

void TkvScriptEditorForm::btnSaveClick(TObject* /*Sender*/) {
  // FResourceID starts at 0, so saving raises here, before any query is touched, until an ID of 1
  // or more is set.
  if (FResourceID < 1) throw Exception(kScriptNoResourceID);
  const std::u16string text = ScriptEdit->Text();
  TkvQuery* q = DBObject()->LocalQ();
  q->CloseUnprepare();
  q->SQL()->SetText(u" UPDATE Resources SET ObjectProperties = :1  WHERE ID = " + Variant(FResourceID).AsString());
  // The script travels as a parameter, so quotes and line breaks in it cannot break the SQL text;
  // only the integer ID is joined into the statement.
  q->ParamByName(u"1")->SetValue(Variant(text));
  q->ExecSQL();
  q->CloseUnprepare();
  // The cache, FScriptContent and btnSave change only after the update: if ExecSQL raises, they
  // keep their old state and the save can be repeated.
  if (TkvResource* res = ResourceByID(FResourceID)) res->ObjectProperties = text;
  FScriptContent = text;
  ShowTimedMessage(u"Script saved");
  btnSave->SetEnabled(false);
}

void TkvScriptEditorForm::btnCloseClick(TObject* /*Sender*/) {
  // The question is asked only while btnSave is enabled; answering no keeps the window open.
  if (btnSave->Enabled() && !SimpleCheck(u"Script has been changed, are you sure you want to exit?")) return;
  Close();
}
