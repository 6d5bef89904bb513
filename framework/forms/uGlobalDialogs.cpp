// The dialog service (see uGlobalDialogs.h).
#include "framework/forms/uGlobalDialogs.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/components/zqbcompdatabase.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uToolbars.h"
#include "framework/controls/uVirtualSQLTree.h"
#include "framework/data/uDB.h"
#include "framework/forms/uActions.h"
#include "framework/forms/uFindDialogs.h"
#include "framework/forms/uListForms.h"
#include "framework/forms/uRunProgress.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbhttp.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Gives the application its shared dialogs through one object, made on the first GetGlobalDialogs
// and deleted by FreeGlobalDialogs. The windows it keeps are made on first use and reused, so what
// one call sets stays until a later call replaces it; the list pickers are local to their call.
// InstallGlobalDialogService connects the object to the data layer, the integer prompt and the
// record editors, which look it up when they need it. Where a cancel must be told from an answer,
// the kept window's ModalResult is read straight after the dialog closes.
TkvGlobalDialogs* gGlobalDialogs = nullptr;

constexpr char kDownloadAgent[] = "Data-system file-request";

// The error_code overload does not throw: when the folder cannot be read the path is empty, and so
// is the text.
std::u16string CurrentFolder() {
  std::error_code ec;
  return ZQBFromUtf8(std::filesystem::current_path(ec).string());
}

// The file's bytes as text (UTF-8 read; a byte that is not UTF-8 is taken
// as its Latin-1 character). False when it cannot be read.
bool ReadFileText(const std::u16string& aFileName, std::u16string& Text) {
  std::ifstream in(ZQBToUtf8(aFileName), std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Text = ZQBFromUtf8(bytes);
  return true;
}

// A folder, an empty name and a path that cannot be examined all give false; the error code keeps
// the test from throwing.
bool FileThere(const std::u16string& aFileName) {
  std::error_code ec;
  return !aFileName.empty() && std::filesystem::is_regular_file(ZQBToUtf8(aFileName), ec);
}

// The shared functions object is looked up on each call, so one that appears later takes over from
// the local stand-by. The stand-by is made only when first needed and is never deleted, so it
// stays usable during shutdown.
TkvFrameworkFunctions& Functions() {
  if (TkvFrameworkFunctions* f = FrameworkFunctions()) return *f;
  static TkvFrameworkFunctions* local = new TkvFrameworkFunctions(nullptr);  // lives to the end of the process
  return *local;
}

}  // namespace

TkvGlobalDialogs::TkvGlobalDialogs(TComponent* aOwner) : TComponent(aOwner) {
  FrameworkTrace(u"TkvGlobalDialogs constructor");
}

// The explicit resets destroy the windows between the two trace lines and in this fixed order;
// left to the members' own destruction, they would go after the second line was written.
TkvGlobalDialogs::~TkvGlobalDialogs() {
  FrameworkTrace(u"Into TkvGlobalDialogs Destroy");
  FExplainOnce.reset();
  FSE.reset();
  FDatePicker.reset();
  FStringInputForm.reset();
  FDirectorySelector.reset();
  FWarningForm.reset();
  FSplashForm.reset();
  FProgressForm.reset();
  FrameworkTrace(u"Through TkvGlobalDialogs Destroy");
}

TkvGlobalDialogs* GetGlobalDialogs() {
  if (gGlobalDialogs == nullptr) gGlobalDialogs = new TkvGlobalDialogs(nullptr);
  return gGlobalDialogs;
}

// Clearing the pointer lets a second call do nothing and lets a later GetGlobalDialogs make a new
// object. Pointers to the old object or its windows must not be kept past this call.
void FreeGlobalDialogs() {
  delete gGlobalDialogs;
  gGlobalDialogs = nullptr;
}

// ---- text and number input ----

std::u16string TkvGlobalDialogs::GetStringInput(const std::u16string& aInputString, const std::u16string& aCaption,
                                                bool aMultiLine) {
  if (!FStringInputForm) FStringInputForm = std::make_unique<TkvStringInputForm>(nullptr);
  FStringInputForm->SetMultiline(aMultiLine);
  FStringInputForm->SetCaption(aCaption.empty() ? u"Please type in a value" : aCaption);
  FStringInputForm->memEnteredText->SetText(aInputString);
  // The dialog has no Cancel: however it is closed, the text is the answer.
  FStringInputForm->ShowModal();
  return FStringInputForm->EnteredText();
}

// The items are joined with CR LF between them and none at the end, so "a" and "b" are edited as
// two lines. The list is then refilled from the answer, whichever way the dialog was closed.
std::u16string TkvGlobalDialogs::GetStringsInput(TStringList& InputStrings, const std::u16string& aCaption) {
  std::u16string joined;
  for (int32_t i = 0; i < InputStrings.Count(); ++i) joined += (i ? u"\r\n" : u"") + InputStrings.Strings(i);
  const std::u16string result = GetStringInput(joined, aCaption, true);
  InputStrings.SetText(result);
  return result;
}

// Any close other than OK gives -1, which looks the same as an entered -1 when the range allows
// it; the integer asker installed below therefore checks the form's ModalResult as well.
int32_t TkvGlobalDialogs::GetIntegerFromUser(const std::u16string& aCaption, int32_t aInt, int32_t aMaxValue,
                                             int32_t aMinValue) {
  if (!FSE) FSE = std::make_unique<TkvSpinEditForm>(nullptr);
  FSE->SetBorderStyle(bsSizeable);
  FSE->SetHeight(110);
  TkvTextFont font;
  font.Name = FSE->Font().Name;
  font.Size = FSE->Font().Size;
  // The window widens to fit its caption plus 50, but is never set below 280: a text width of 300
  // gives 350, a width of 100 gives 280.
  FSE->SetWidth(std::max(280, Functions().GetTextWidth(aCaption, font) + 50));
  FSE->SetCaption(aCaption);
  // The form still has the previous call's limits, so both are replaced before the new value goes
  // in.
  FSE->SetMaxValue(aMaxValue);
  FSE->SetMinValue(aMinValue);
  FSE->SetIntegerValue(aInt);
  if (FSE->ShowModal() != mrOk) return -1;
  return FSE->IntegerValue();
}

double TkvGlobalDialogs::GetDate(double aDateTime, const std::u16string& aCaption) {
  if (!FDatePicker) FDatePicker = std::make_unique<TkvDatePickerForm>(nullptr);
  FDatePicker->SetCaption(aCaption);
  return FDatePicker->Execute(aDateTime);
}

// An empty aCaption leaves the caption of the previous call on the reused window, and an empty
// aPath starts in the current folder.
std::u16string TkvGlobalDialogs::GetDirectory(const std::u16string& aCaption, const std::u16string& aPath) {
  if (!FDirectorySelector) FDirectorySelector = std::make_unique<TkvDirectorySelector>(nullptr);
  if (!aCaption.empty()) FDirectorySelector->SetCaption(aCaption);
  return FDirectorySelector->Execute(aPath.empty() ? CurrentFolder() : aPath);
}

// The dialog works on a copy, so a cancelled choice gives back the caller's own colour; GetFont
// does the same with a font.
TColor TkvGlobalDialogs::GetColour(TColor AColour) {
  TColor c = AColour;
  return ColorDialog(c) ? c : AColour;
}

TFont TkvGlobalDialogs::GetFont(const TFont& aFont) {
  TFont f = aFont;
  return FontDialog(f) ? f : aFont;
}

bool TkvGlobalDialogs::SelectPrinter(const std::u16string& aTitle) { return PrintDialog(aTitle); }

// ---- file names and files ----

std::u16string TkvGlobalDialogs::GetFileName(const std::u16string& aFileType) {
  std::u16string name;
  return OpenFileDialog(u"", aFileType, name) ? name : u"";
}

std::u16string TkvGlobalDialogs::GetPictureFileName() {
  std::u16string name;
  return OpenFileDialog(u"", u"Pictures|*.png;*.jpg;*.jpeg;*.bmp;*.gif|All files (*.*)|*.*", name) ? name : u"";
}

std::u16string TkvGlobalDialogs::GetSaveFileName(const std::u16string& aFileType, const std::u16string& aFileName,
                                                 const std::u16string& aFileFilter) {
  std::u16string name = aFileName;
  return SaveFileDialog(u"", aFileFilter, aFileType, name) ? name : u"";
}

std::u16string TkvGlobalDialogs::LoadTextFile(const std::u16string& aFileName) {
  return FilterTextFileChars(LoadTextFileWithCarrReturns(aFileName));
}

// An empty aFileName asks the user for one. If that is cancelled the name stays empty and
// FileThere rejects it, so a cancel, a missing file, an unreadable file and an empty file all give
// the same empty text.
std::u16string TkvGlobalDialogs::LoadTextFileWithCarrReturns(const std::u16string& aFileName) {
  std::u16string name = aFileName;
  if (name.empty()) name = GetFileName(u"");
  std::u16string text;
  if (!FileThere(name) || !ReadFileText(name, text)) return u"";
  return text;
}

// False covers both a user who said No and a save that gave no file name. The message shows the
// name SaveTextFile returned, not aFileName, since that is the one it reports as written.
bool TkvGlobalDialogs::SaveStringGridToCSVFile(const std::vector<std::vector<std::u16string>>& aCells,
                                               const std::u16string& aFileName) {
  if (!SimpleCheck(u"Save CSV File?")) return false;
  const std::u16string written = Functions().SaveTextFile(GridRowsToCSV(aCells), u"csv", aFileName, false);
  if (written.empty()) return false;
  ShowTimedMessageFmt(u"File Saved: \"%s\"", {Variant(written)});
  return true;
}

// The address must pass DownloadURLAllowed before a client is even made, and the request is bound
// by DownloadTimeoutMs and DownloadLimit. Any status but 200 gives empty bytes, whatever had
// arrived in the body, so an error page is not taken for the file.
std::string TkvGlobalDialogs::DownloadFileFromURL(const std::u16string& aURL) {
  if (!DownloadURLAllowed(aURL)) return {};
  THttpClient client(nullptr);
  client.RequestTimeoutMs = DownloadTimeoutMs;
  std::string body;
  if (client.Get(aURL, kDownloadAgent, DownloadLimit, body) != 200) return {};
  return body;
}

bool TkvGlobalDialogs::DownloadFileFromURLAndSave(const std::u16string& aURL, const std::u16string& aSaveFileName) {
  const std::string bytes = DownloadFileFromURL(aURL);
  std::ofstream out(ZQBToUtf8(aSaveFileName), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing writes out what is still buffered, so the stream's state is read only afterwards; a
  // failure at this last step then counts too.
  out.close();
  return bool(out);
}

// ---- choices and confirmations ----

bool TkvGlobalDialogs::SimpleCheck(const std::u16string& aCheckMessage, bool aNoFirst) {
  // Yes is the default button unless the caller asks for No first.
  return MessageDlg(aCheckMessage, mtConfirmation, mbYes | mbNo, aNoFirst ? mrNo : mrYes) == mrYes;
}

bool TkvGlobalDialogs::SimpleCheck(const std::u16string& aCheckMessage, std::initializer_list<Variant> Args,
                                   bool aNoFirst) {
  return SimpleCheck(Format(aCheckMessage, Args), aNoFirst);
}

// aSelectedIndex goes in as the preselected item and comes back as the choice. A negative value
// means nothing was chosen and goes with an empty text, so callers must test it before using it as
// an index.
std::u16string TkvGlobalDialogs::SelectStringFromList(const std::vector<std::u16string>& aRadioList,
                                                      int32_t& aSelectedIndex, const std::u16string& aCaption) {
  TkvRadioGroupForm form(nullptr, aRadioList);
  form.SetSelectedItem(aSelectedIndex);
  form.SetCaption(aCaption);
  aSelectedIndex = form.Execute();
  return aSelectedIndex < 0 ? u"" : form.SelectedString();
}

int32_t TkvGlobalDialogs::SelectItemFromList(const std::vector<std::u16string>& aRadioList, int32_t aDefaultItem,
                                             const std::u16string& aCaption) {
  TkvRadioGroupForm form(nullptr, aRadioList);
  form.SetSelectedItem(aDefaultItem);
  form.SetCaption(aCaption);
  return form.Execute();
}

std::u16string TkvGlobalDialogs::SelectStringFromList(const std::u16string& aCommaList, const std::u16string& aCaption) {
  TkvSearchableCheckListForm form(nullptr, u"SearchableCheckListForm");
  form.SetCommaText(aCommaList);
  form.SetCaption(aCaption.empty() ? u"Please pick from the list below ... " : aCaption);
  form.ShowModal();
  return form.SelectedItems();
}

// The list is made with the local form as its owner, so its ID is read while the form still
// exists. It is filled by Refresh before the form is shown.
int32_t TkvGlobalDialogs::PickFromList(const std::u16string& aSQLStr) {
  TkvBaseListForm form(nullptr, u"LUIDList");
  form.SetName(u"LUIDList");
  form.SetCaption(u"Type to select ... ");
  TFont font = form.Font();
  font.Size = 10;
  form.SetFont(font);
  form.SetWidth(350);
  form.SetHeight(600);
  auto* list = new TkvSearchableCheckList(&form, aSQLStr, false);
  list->Refresh(false);
  form.ShowModal();
  return list->ID();
}

std::u16string TkvGlobalDialogs::GetIDFromList(const std::u16string& aResourceName) {
  const std::string id = std::to_string(PickFromList(ResourceSQL(aResourceName)));
  // The decimal text holds only digits and perhaps a minus sign, all ASCII, so widening each char
  // is exact: 42 becomes "42".
  return std::u16string(id.begin(), id.end());
}

// The resource name is ignored in this overload; the SQL given is run as it is.
int32_t TkvGlobalDialogs::GetIDFromList(const std::u16string&, const std::u16string& aSQLStr) {
  return PickFromList(aSQLStr);
}

void TkvGlobalDialogs::ExplainOnce(const std::u16string& aSavedReference, const std::u16string& aCheckMessage) {
  if (!FExplainOnce) FExplainOnce = std::make_unique<TkvExplainOnce>();
  FExplainOnce->Check(aSavedReference, aCheckMessage);
}

// ---- notices, splash and progress ----

void TkvGlobalDialogs::ShowSplashNoClose(const std::u16string& aCaption, const std::u16string& aSplashFileName) {
  if (!FSplashForm) FSplashForm = std::make_unique<TkvSplashForm>(nullptr, aSplashFileName);
  FSplashForm->SetInformation(aCaption);
  if (!FSplashForm->isVisible()) FSplashForm->Show();
  // The window is not modal, so pending messages are handled here to let it appear before the
  // caller carries on with its work.
  Application()->ProcessMessages();
}

void TkvGlobalDialogs::ShowSplash(const std::u16string& aCaption, const std::u16string& aSplashFileName,
                                  int32_t aDuration) {
  ShowSplashNoClose(aCaption, aSplashFileName);
  // The duration is multiplied by 1000 here, while RhythmicBeeps passes its beats to the same
  // Sleep unchanged, so the two take different units.
  WaitClock()->Sleep(aDuration * 1000);
  FSplashForm->Close();
}

// The captions follow one another, each for the full aDuration: three captions with a duration of
// 2 take 6 in all. An empty list shows nothing.
void TkvGlobalDialogs::ShowSplash(const TStringList& aCaptionList, const std::u16string& aSplashFileName,
                                  int32_t aDuration) {
  for (int32_t i = 0; i < aCaptionList.Count(); ++i) ShowSplash(aCaptionList.Strings(i), aSplashFileName, aDuration);
}

void TkvGlobalDialogs::CloseSplash() {
  if (FSplashForm && FSplashForm->isVisible()) FSplashForm->Close();
}

// aCancel is overwritten on each call, so a long task has to test it after every step to notice
// that the user cancelled.
void TkvGlobalDialogs::ShowProgress(uint16_t aProgressLevel, bool& aCancel, const std::u16string& aCaption) {
  if (!FProgressForm) FProgressForm = std::make_unique<TkvProgressForm>(nullptr);
  FProgressForm->SetCaption(aCaption);
  FProgressForm->Progress(aProgressLevel);
  aCancel = FProgressForm->Cancelled();
}

bool TkvGlobalDialogs::GiveUserWarningThenContinue(const std::u16string& aWarning, int32_t aDuration) {
  if (!FWarningForm) FWarningForm = std::make_unique<TkvWarningForm>(nullptr);
  return FWarningForm->OK(aWarning, aDuration);
}

// The upper bound is included: aRepeats of 2 gives three rounds of three beeps, 0 gives one round
// and a negative value none.
void TkvGlobalDialogs::RhythmicBeeps(int32_t aRepeats, int32_t aFirstBeat, int32_t aSecondBeat) {
  for (int32_t i = 0; i <= aRepeats; ++i) {
    Beep();
    WaitClock()->Sleep(aFirstBeat);
    Beep();
    WaitClock()->Sleep(aFirstBeat);
    Beep();
    WaitClock()->Sleep(aSecondBeat);
  }
}

// ---- other utilities ----

std::u16string TkvGlobalDialogs::ApplicationVersion() const {
  TkvVersionFacts facts;
  facts.Title = Application()->Title();
  facts.Major = kProgramVersion.Major;
  facts.Minor = kProgramVersion.Minor;
  facts.Build = kProgramVersion.Build;
  facts.EngineVersion = TZQBDatabase::EngineVersion();
  // There may be no database object at all, so it is tested before its connection; the database
  // name is read only while connected.
  facts.Connected = DBObject() != nullptr && DBObject()->Connected();
  if (facts.Connected) facts.DatabaseName = DBObject()->DatabaseName();
  return ApplicationVersionText(facts);
}

std::u16string TkvGlobalDialogs::GetNicelyFormattedDateTime() const {
  // The fixed locale keeps the text in British English form whatever the machine's settings are.
  // The clock is read once, so date and time belong to the same moment even around midnight.
  const QLocale locale(QLocale::English, QLocale::UnitedKingdom);
  const QDateTime now = QDateTime::currentDateTime();
  return FromQString(locale.toString(now.date(), QLocale::LongFormat) + " " +
                     locale.toString(now.time(), QLocale::LongFormat));
}

void TkvGlobalDialogs::SetWindowSizeWithTaskBar(TForm* aForm) {
  aForm->SetBounds(0, 0, Screen()->Width(), Screen()->Height() - 26);
}

// Sender may be the form itself or a control at any depth in it; the nearest form going up the
// parents is closed. A null or non-control Sender throws, while a control outside any form does
// nothing.
void TkvGlobalDialogs::CloseAnywhere(TObject* Sender) {
  auto* control = dynamic_cast<TControl*>(Sender);
  if (control == nullptr) throw Exception(u"Invalid class typecast");
  for (TControl* c = control; c != nullptr; c = c->Parent())
    if (auto* form = dynamic_cast<TForm*>(c)) {
      form->Close();
      return;
    }
}

// ---- the data layer's dialog service ----

void TkvGlobalDialogService::ShowMessage(const std::u16string& Text) { MessageDlg(Text, mtInformation, mbOK); }

bool TkvGlobalDialogService::SimpleCheck(const std::u16string& Text, bool NoFirst) {
  return GetGlobalDialogs()->SimpleCheck(Text, NoFirst);
}

// GetStringInput gives the text however the window was closed, so its result is dropped and the
// form's ModalResult decides. Without OK, Value stays as it was. The prompt is shown only when
// there is no caption, in the caption's place.
bool TkvGlobalDialogService::InputQuery(const std::u16string& Caption, const std::u16string& Prompt,
                                        std::u16string& Value) {
  TkvGlobalDialogs* dialogs = GetGlobalDialogs();
  dialogs->GetStringInput(Value, Caption.empty() ? Prompt : Caption, false);
  TkvStringInputForm* form = dialogs->StringInputForm();
  if (form->ModalResult() != mrOk) return false;
  Value = form->EnteredText();
  return true;
}

int32_t TkvGlobalDialogService::SelectItemFromList(const std::vector<std::u16string>& Items, int32_t DefaultItem,
                                                   const std::u16string& Caption) {
  return GetGlobalDialogs()->SelectItemFromList(Items, DefaultItem, Caption);
}

void TkvGlobalDialogService::ShowException(const std::u16string& Message) { MessageDlg(Message, mtError, mbOK); }

void TkvGlobalDialogService::ShowDataViewer(const std::u16string& Caption, const std::u16string& SQL) {
  OpenDataviewer(Caption, SQL);
}

// The service object is static, so a second call installs the same one again, though the other
// steps are repeated.
void InstallGlobalDialogService() {
  InstallFormsServices();
  InstallEditorSearchDialogs();
  // The SQL editors' "Show SQL Parser Form" shows the script tree.
  InstallSQLParserView();
  // Long statements keep the window alive behind the progress window.
  InstallRunProgress();
  static TkvGlobalDialogService* service = new TkvGlobalDialogService;  // lives to the end of the process
  SetDialogService(service);
  // A cancel must give the default rather than the -1 of GetIntegerFromUser: with a default of 5,
  // closing without OK gives 5, while an entered -1 confirmed by OK stays -1.
  SetIntegerAsker([](const std::u16string& aPrompt, int32_t aDefault, int32_t aMax, int32_t aMin) {
    const int32_t value = GetGlobalDialogs()->GetIntegerFromUser(aPrompt, aDefault, aMax, aMin);
    TkvSpinEditForm* form = GetGlobalDialogs()->SpinEditForm();
    return form != nullptr && form->ModalResult() == mrOk ? value : aDefault;
  });
  // The record editors' date dialog, and the search actions of the text
  // controls and the long-text editor.
  TkvEditorDialogs editorDialogs;
  editorDialogs.GetDate = [](double aDate) { return GetGlobalDialogs()->GetDate(aDate, u"Date"); };
  SetEditorDialogs(editorDialogs);
  // The actions are fetched when the provider is called, not now, so the action list need not be
  // made at installation.
  SetSearchActionsProvider([] {
    TkvSystemActionList* actions = SystemActionList();
    return std::vector<TAction*>{actions->SearchFind, actions->SearchFindNext, actions->SearchReplace};
  });
}
