// The data layer's interfaces to the framework's later layers (see
// uFrameworkServices.h).
#include "framework/data/uFrameworkServices.h"

#include "framework/data/uDBText.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/core/zqbvariant.h"

// Holds the process-wide slots through which the data layer reaches dialogs, the message log,
// business objects and windows. The setters store a raw pointer or a factory, and the getters hand
// it back, null until something is installed. The message functions read those slots at call time
// and fall back to tracing when no dialog service is there. Log text passes from the free
// functions, which mask secrets, through the current log object, which formats the paragraph and
// stores it. Once ApplicationExiting is set, timed messages are traced and log entries dropped.
// The slots have no locking, so they rely on use from one thread.
bool ApplicationExiting = false;

namespace {

TkvDialogService* gDialogs = nullptr;
TkvMessageLog* gMessageLog = nullptr;
TkvBusinessObjectHooks* gBusinessObjects = nullptr;
TkvGridWindowService* gGridWindows = nullptr;
TkvQueryBuilderService* gQueryBuilder = nullptr;

// From must not be empty, because an empty pattern matches at each position and the loop would not
// end. The search resumes behind the inserted text, so a To that contains From is not replaced
// again.
std::u16string ReplaceAll(std::u16string S, const std::u16string& From, const std::u16string& To) {
  for (size_t at = S.find(From); at != std::u16string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

}  // namespace

TkvDialogService::~TkvDialogService() = default;
TkvMessageLog::~TkvMessageLog() = default;
TkvBusinessObjectHooks::~TkvBusinessObjectHooks() = default;
TkvGridWindowService::~TkvGridWindowService() = default;
TkvQueryBuilderService::~TkvQueryBuilderService() = default;

void SetGridWindowService(TkvGridWindowService* Service) { gGridWindows = Service; }
TkvGridWindowService* GridWindowService() { return gGridWindows; }
void SetQueryBuilderService(TkvQueryBuilderService* Service) { gQueryBuilder = Service; }
TkvQueryBuilderService* QueryBuilderService() { return gQueryBuilder; }

void SetDialogService(TkvDialogService* Service) { gDialogs = Service; }
TkvDialogService* DialogService() { return gDialogs; }

// Empty text is dropped. While the application exits the text goes to the trace even if a dialog
// service is installed, so no window opens during shutdown.
void ShowTimedMessage(const std::u16string& Text, int32_t Duration) {
  if (Text.empty()) return;
  if (ApplicationExiting) {
    TraceMessage(u"*** \"" + Text + u"\" ShowTimedMessage called after AppExiting");
    return;
  }
  if (gDialogs == nullptr) {
    TraceMessage(Text);
    return;
  }
  gDialogs->ShowTimedMessage(Text, Duration);
}

void ShowMessage(const std::u16string& Text) {
  if (gDialogs == nullptr) {
    TraceMessage(Text);
    return;
  }
  gDialogs->ShowMessage(Text);
}

// Without a dialog service the answer is the default button: NoFirst false gives True, NoFirst
// true gives False. A caller that asks before a destructive step therefore goes ahead in an
// unattended run unless it passes NoFirst as true.
bool SimpleCheck(const std::u16string& Text, bool NoFirst) {
  if (gDialogs == nullptr) {
    TraceMessage(Text);
    return !NoFirst;
  }
  return gDialogs->SimpleCheck(Text, NoFirst);
}

// Builds the paragraph by plain concatenation, so Text, Href and HiddenText must already be valid
// HTML. An empty Class becomes Standard, and the hidden part is left out when HiddenText is empty.
std::u16string MessageLogEntry(const std::u16string& Class, const std::u16string& Text, const std::u16string& Href,
                               const std::u16string& HiddenText) {
  const std::u16string classAttr = Class.empty() ? u" class=\"Standard\"" : u" class=\"" + Class + u"\"";
  // A "FileName" entry is always a link, even to an empty target.
  const bool link = !Href.empty() || Class == u"FileName";
  const std::u16string body = link ? u"<a href=\"" + Href + u"\">" + Text + u"</a>" : Text;
  std::u16string entry = u"<p" + classAttr + u">" + body + u"</p>\r";
  if (!HiddenText.empty()) entry += u"<div class=\"Hidden\">" + HiddenText + u"</div>\r";
  return entry;
}

void TkvMessageLog::AddToMessageLog(const std::u16string& Class, const std::u16string& Text,
                                    const std::u16string& Href, const std::u16string& HiddenText, bool Prepend,
                                    bool /*AutoClose*/) {
  const std::u16string entry = MessageLogEntry(Class, Text, Href, HiddenText);
  // Without Prepend the new entry replaces the whole log and the count restarts at 1. With Prepend
  // it goes in front: a log of two entries then holds three, the newest at the top.
  FText = Prepend ? entry + FText : entry;
  FEntries = Prepend ? FEntries + 1 : 1;
}

// The fallback log is built on the first call and lives until the process ends, so callers get a
// usable pointer even when none is set. Entries written to it stay there when another log is
// installed and show again after SetMessageLog(nullptr).
TkvMessageLog* MessageLog() {
  static TkvMessageLog plain;
  return gMessageLog != nullptr ? gMessageLog : &plain;
}

void SetMessageLog(TkvMessageLog* Log) { gMessageLog = Log; }

// Text and HiddenText are masked here, ahead of the virtual call, so an installed log receives
// them masked too. Class and Href are passed on as given.
void AddToMessageLog(const std::u16string& Class, const std::u16string& Text, const std::u16string& Href,
                     const std::u16string& HiddenText, bool Prepend, bool AutoClose) {
  if (ApplicationExiting) return;
  // Every entry of the log, whoever writes it: secret literals masked.
  MessageLog()->AddToMessageLog(Class, kvtext::MaskSQLSecrets(Text), Href, kvtext::MaskSQLSecrets(HiddenText), Prepend,
                                AutoClose);
}

void AddTextToMessageLog(const std::u16string& Text, bool Prepend, bool AutoClose) {
  AddToMessageLog(u"", Text, u"", u"", Prepend, AutoClose);
}

void AddSQLErrorToMessageLog(const std::u16string& SQL, const std::u16string& Error, bool Prepend, bool AutoClose) {
  // Both texts are plain text (typed SQL, the engine's message): escaped,
  // then each CR shown as a line break.
  // Secrets are masked before the quotes become entities.
  auto asHTML = [](const std::u16string& S) {
    return ReplaceAll(kvtext::EscapeHTML(kvtext::MaskSQLSecrets(S)), u"\r", u"<br>");
  };
  if (!Error.empty()) AddToMessageLog(u"Error", asHTML(Error), u"", u"", Prepend, AutoClose);
  // With Prepend true the log reads from the top: the closing line, the statement, then the error
  // text, because each later entry goes in front of the earlier one.
  AddToMessageLog(u"SQL", asHTML(SQL), u"", u"", Prepend, AutoClose);
  if (!Error.empty()) AddToMessageLog(u"Error", u"SQL Script Error", u"", u"", true, true);
}

void SetBusinessObjectHooks(TkvBusinessObjectHooks* Hooks) { gBusinessObjects = Hooks; }
TkvBusinessObjectHooks* BusinessObjectHooks() { return gBusinessObjects; }

namespace {
TkvMainAppForm* gMainApp = nullptr;
}  // namespace

TkvMainAppForm::~TkvMainAppForm() = default;
TkvMainAppForm* MainApp() { return gMainApp; }
void SetMainApp(TkvMainAppForm* Form) { gMainApp = Form; }

namespace {
TkvWindowService* gWindowService = nullptr;
std::function<std::unique_ptr<TkvCalendarEventReader>()> gCalendarReaderFactory;
}  // namespace

TkvWindowService::~TkvWindowService() = default;
void SetWindowService(TkvWindowService* Service) { gWindowService = Service; }
TkvWindowService* WindowService() { return gWindowService; }

TkvCalendarEventReader::~TkvCalendarEventReader() = default;
void SetCalendarEventReaderFactory(std::function<std::unique_ptr<TkvCalendarEventReader>()> Factory) {
  gCalendarReaderFactory = std::move(Factory);
}
std::unique_ptr<TkvCalendarEventReader> CreateCalendarEventReader() {
  // An empty factory yields a null pointer, which callers must test before use. Otherwise each
  // call makes a new reader that the caller owns.
  return gCalendarReaderFactory ? gCalendarReaderFactory() : nullptr;
}

// ---- The windows a disconnect frees ----------------------------------------------------------

namespace {
std::vector<std::function<void()>>& DisconnectReleases() {
  // A function-local static is built on first use, so a release may be added even from another
  // unit's static initialiser.
  static std::vector<std::function<void()>> releases;
  return releases;
}
}  // namespace

void AddDisconnectRelease(std::function<void()> aRelease) { DisconnectReleases().push_back(std::move(aRelease)); }

// The list is kept after the run, so the same releases run again at the next disconnect, and one
// added twice runs twice. A release must not add another while this loop runs, since growing the
// vector invalidates the iteration.
void RunDisconnectReleases() {
  for (const auto& release : DisconnectReleases())
    if (release) release();
}
