// The platform's dialogs and the modal answerer (see zqbdialogs.h).
#include "platform/gui/zqbdialogs.h"

#include <QApplication>
#include <QDialog>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>
#include <memory>

#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Runs the platform's modal dialogs and lets an installed answerer reply in place of the user. A
// dialog function fills a TModalRequest and passes it to Ask, which consults gAnswerer. With an
// answerer, the reply is copied to the caller's out parameter and no Qt window opens; without one,
// Ask raises offscreen and otherwise returns false, so the function goes on to its Qt dialog above
// DialogParent(). TScriptedAnswerer puts itself into gAnswerer while it lives and replies from a
// queue of expectations in strict order.
TModalAnswerer* gAnswerer = nullptr;

// Nobody can answer a Qt dialog offscreen.
void RefuseOffscreen(TModalKind Kind, const std::u16string& Caption, const std::u16string& Text) {
  if (IsOffscreen())
    throw Exception(std::u16string(u"A modal ") + ModalKindName(Kind) + u" \"" + Caption + u"\" (\"" + Text +
                    u"\") was shown with nobody to answer it (offscreen)");
}

// Asks the answerer; False when none is installed.
bool Ask(TModalRequest& Request, TModalAnswer& Answer) {
  // The offscreen check belongs to the branch without an answerer: a scripted run may be
  // offscreen, and there the answerer must still get the request. False therefore also tells the
  // caller that a Qt dialog can be shown.
  if (gAnswerer == nullptr) {
    RefuseOffscreen(Request.Kind, Request.Caption, Request.Text);
    return false;
  }
  Answer = gAnswerer->Answer(Request);
  return true;
}

}  // namespace

QWidget* DialogParent() {
  // The window the user works in (the one that asked): a dialog over the
  // main window would bring the main window up over it. Right after a
  // dialog closed no window is active yet, or the dialog, hidden, still is
  // until the window manager hands activation back: the one it was over then.
  static QPointer<QWidget> last;
  QWidget* active = QApplication::activeWindow();
  // Popups, tooltips and QDialogs are kept out of last, because they are short-lived and would be
  // a poor parent for the next dialog.
  if (active != nullptr && active->isVisible() && active->windowType() != Qt::Popup &&
      active->windowType() != Qt::ToolTip && qobject_cast<QDialog*>(active) == nullptr) {
    last = active;
    return active;
  }
  // last is a QPointer, so it turns null when its window is destroyed and cannot dangle here
  // between two calls.
  if ((active == nullptr || !active->isVisible()) && last != nullptr && last->isVisible()) return last;
  TForm* main = MainForm();
  return main != nullptr && main->isVisible() ? main : nullptr;
}

// These words go into the offscreen exception and into the descriptions that Shown() and
// OnUnexpected deliver, so changing one changes what a script reads.
const char16_t* ModalKindName(TModalKind Kind) {
  switch (Kind) {
    case TModalKind::Message: return u"message";
    case TModalKind::Question: return u"question";
    case TModalKind::Input: return u"input";
    case TModalKind::OpenFile: return u"open file";
    case TModalKind::SaveFile: return u"save file";
    case TModalKind::Folder: return u"folder";
    case TModalKind::Color: return u"colour";
    case TModalKind::Font: return u"font";
    case TModalKind::Print: return u"print";
    case TModalKind::Form: return u"form";
  }
  // Reached only for a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new kind lacks its name.
  return u"modal";
}

TModalAnswerer::~TModalAnswerer() = default;
void SetModalAnswerer(TModalAnswerer* Answerer) { gAnswerer = Answerer; }
TModalAnswerer* ModalAnswerer() { return gAnswerer; }

// FPrevious takes the old answerer before gAnswerer is overwritten, so scripted answerers can
// nest: when the inner one ends, the outer one answers again.
TScriptedAnswerer::TScriptedAnswerer() : FPrevious(gAnswerer) { gAnswerer = this; }
TScriptedAnswerer::~TScriptedAnswerer() {
  // Restores only while this one is still installed. If another answerer was set in the meantime,
  // that one stays in place.
  if (gAnswerer == this) gAnswerer = FPrevious;
}

void TScriptedAnswerer::Expect(TModalKind Kind, const std::u16string& Contains, TModalAnswer Answer) {
  // The answer is captured by value, so it outlives the caller's copy until the modal turns up.
  // All three forms of Expect end as a handler in the same queue.
  Expect(Kind, Contains, [Answer](TModalRequest&) { return Answer; });
}

void TScriptedAnswerer::Expect(TModalKind Kind, const std::u16string& Contains, int32_t Result) {
  TModalAnswer answer;
  answer.Result = Result;
  Expect(Kind, Contains, answer);
}

void TScriptedAnswerer::Expect(TModalKind Kind, const std::u16string& Contains, THandler Handler) {
  FExpected.push_back({Kind, Contains, std::move(Handler)});
}

// Compares the request with the front expectation alone, so modals must come in the order they
// were expected. The kind must be equal, and Contains must occur in the caption or the text; an
// empty Contains matches either.
TModalAnswer TScriptedAnswerer::Answer(TModalRequest& Request) {
  const std::u16string description =
      std::u16string(ModalKindName(Request.Kind)) + u": " + Request.Caption + u" | " + Request.Text;
  // Recorded before the match is tested, so Shown() also lists a modal that then raises as
  // unexpected.
  FShown.push_back(description);
  const bool matches = !FExpected.empty() && FExpected.front().Kind == Request.Kind &&
                       (Request.Caption.find(FExpected.front().Contains) != std::u16string::npos ||
                        Request.Text.find(FExpected.front().Contains) != std::u16string::npos);
  // On a mismatch the front expectation stays queued and Pending() still counts it. OnUnexpected
  // runs first, because the exception ends the call.
  if (!matches) {
    if (OnUnexpected) OnUnexpected(description);
    throw Exception(u"Unexpected modal " + description);
  }
  // The handler is moved out and its entry removed before the call. A handler may open another
  // modal, which comes back into Answer and must find the next expectation at the front.
  THandler handler = std::move(FExpected.front().Handler);
  FExpected.pop_front();
  return handler(Request);
}

namespace {

// A dialog's own loop; the windows held from painting then paint where it
// was before its caller goes on.
int ExecDialog(QDialog& Dialog) {
  const int result = Dialog.exec();
  PaintHeldWindowsWhereModalWas(&Dialog);
  return result;
}

}  // namespace

int32_t MessageDlg(const std::u16string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons, int32_t DefaultResult,
                   const std::u16string& Caption) {
  TModalRequest request;
  // The kind follows from the buttons, not from Type. mbYes | mbNo | mbCancel is 11, and 11 & 3 is
  // not zero, so it is a Question; mbOK | mbCancel is 12, and 12 & 3 is 0, so it is a Message. An
  // expectation has to name the kind found this way.
  request.Kind = Buttons & (mbYes | mbNo) ? TModalKind::Question : TModalKind::Message;
  request.Caption = Caption;
  request.Text = Text;
  request.Buttons = Buttons;
  request.DefaultResult = DefaultResult;
  TModalAnswer answer;
  if (Ask(request, answer)) return answer.Result;
  // Types without a case of their own, mtInformation and mtCustom, get the information icon. An
  // empty caption is replaced by the application's title here only; the answerer's request keeps
  // it empty.
  QMessageBox box(Type == mtError         ? QMessageBox::Critical
                  : Type == mtWarning     ? QMessageBox::Warning
                  : Type == mtConfirmation ? QMessageBox::Question
                                          : QMessageBox::Information,
                  ToQString(Caption.empty() ? Application()->Title() : Caption), ToQString(Text), QMessageBox::NoButton,
                  DialogParent());
  struct TPair {
    TMsgDlgBtn Btn;
    QMessageBox::StandardButton Qt;
    int32_t Result;
  };
  // One table serves both directions: from the button bits to Qt's buttons, and from the button Qt
  // returns to the modal result. A new button needs its row here or it is not shown.
  static const TPair kPairs[] = {{mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
                                 {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
                                 {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
                                 {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesToAll, mrAll}};
  for (const TPair& p : kPairs)
    if (Buttons & p.Btn) {
      box.addButton(p.Qt);
      // Takes effect only if the button with that result is among Buttons; otherwise the choice of
      // default is left to Qt.
      if (p.Result == DefaultResult) box.setDefaultButton(p.Qt);
    }
  const int chosen = ExecDialog(box);
  for (const TPair& p : kPairs)
    if (chosen == p.Qt) return p.Result;
  // A return value that belongs to no row of the table counts as a cancel.
  return mrCancel;
}

int32_t CaptionFitWidth(const std::u16string& Caption) {
  // Title bars draw the caption in the window manager's bold font; the
  // icon, the buttons and the margins take about 150 pixels beside it.
  QFont bold = QApplication::font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() + 1);
  // For example, a caption 200 pixels wide in the enlarged bold font gives 350.
  return int32_t(QFontMetrics(bold).horizontalAdvance(ToQString(Caption))) + 150;
}

QInputDialog* NewInputDialog(const std::u16string& Caption, const std::u16string& Prompt,
                             const std::u16string& Value, bool Password) {
  auto* dialog = new QInputDialog(DialogParent());
  dialog->setInputMode(QInputDialog::TextInput);
  dialog->setWindowTitle(ToQString(Caption));
  dialog->setLabelText(ToQString(Prompt));
  dialog->setTextEchoMode(Password ? QLineEdit::Password : QLineEdit::Normal);
  dialog->setTextValue(Password ? QString() : ToQString(Value));
  dialog->adjustSize();
  // adjustSize has to come first: it gives the size the contents need, and the caption can then
  // widen the window but not narrow it.
  dialog->resize(std::max(dialog->width(), int(CaptionFitWidth(Caption))), dialog->height());
  return dialog;
}

bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value, bool Password) {
  TModalRequest request;
  request.Kind = TModalKind::Input;
  request.Caption = Caption;
  request.Text = Prompt;
  // The current value is withheld from the answerer for a password, just as NewInputDialog leaves
  // the field empty.
  request.Value = Password ? u"" : Value;
  request.Password = Password;
  TModalAnswer answer;
  if (Ask(request, answer)) {
    if (answer.Result != mrOk) return false;
    Value = answer.Text;
    return true;
  }
  // The dialog has a parent that would otherwise keep it alive until the parent goes; the
  // unique_ptr frees it on both ways out.
  std::unique_ptr<QInputDialog> dialog(NewInputDialog(Caption, Prompt, Value, Password));
  if (ExecDialog(*dialog) != QDialog::Accepted) return false;
  Value = FromQString(dialog->textValue());
  return true;
}

// Splits at the bars and joins the parts in pairs. "Text files|*.txt|All files (*.*)|*.*" gives
// four parts and becomes "Text files (*.txt);;All files (*.*)"; the second description already
// holds its pattern in parentheses, so it is not added again.
std::u16string QtFilterOf(const std::u16string& Filter) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= Filter.size()) {
    const size_t bar = Filter.find(u'|', start);
    parts.push_back(Filter.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
    if (bar == std::u16string::npos) break;
    start = bar + 1;
  }
  std::u16string out;
  // A last part without a partner is dropped. An empty filter yields one such part and so an empty
  // result.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::u16string desc = parts[i];
    while (!desc.empty() && desc.front() == u' ') desc.erase(0, 1);
    std::u16string pattern = parts[i + 1];
    // Qt separates the patterns of one filter by spaces: "*.jpg;*.png" becomes "*.jpg *.png".
    for (char16_t& c : pattern)
      if (c == u';') c = u' ';
    if (!out.empty()) out += u";;";
    out += desc.find(u"(" + pattern + u")") != std::u16string::npos ? desc : desc + u" (" + pattern + u")";
  }
  return out;
}

bool OpenFileDialog(const std::u16string& Title, const std::u16string& Filter, std::u16string& FileName) {
  TModalRequest request;
  request.Kind = TModalKind::OpenFile;
  request.Caption = Title;
  request.Text = FileName;
  request.Filter = Filter;
  TModalAnswer answer;
  if (Ask(request, answer)) {
    if (answer.Result != mrOk) return false;
    FileName = answer.Text;
    return true;
  }
  const QString name =
      QFileDialog::getOpenFileName(DialogParent(), ToQString(Title), ToQString(FileName), ToQString(QtFilterOf(Filter)));
  if (name.isEmpty()) return false;
  FileName = FromQString(name);
  return true;
}

bool SaveFileDialog(const std::u16string& Title, const std::u16string& Filter, const std::u16string& DefaultExt,
                    std::u16string& FileName) {
  TModalRequest request;
  request.Kind = TModalKind::SaveFile;
  request.Caption = Title;
  request.Text = FileName;
  request.Filter = Filter;
  // Value carries the default extension to the answerer. The name it returns is taken as it
  // stands, without the extension being added.
  request.Value = DefaultExt;
  TModalAnswer answer;
  if (Ask(request, answer)) {
    if (answer.Result != mrOk) return false;
    FileName = answer.Text;
    return true;
  }
  QFileDialog dialog(DialogParent(), ToQString(Title), ToQString(FileName), ToQString(QtFilterOf(Filter)));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Qt appends the suffix to a name typed without one, so "report" with "txt" comes back as
  // "report.txt".
  dialog.setDefaultSuffix(ToQString(DefaultExt));
  if (ExecDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = FromQString(dialog.selectedFiles().front());
  return true;
}

bool SelectFolderDialog(const std::u16string& Title, std::u16string& Folder) {
  TModalRequest request;
  request.Kind = TModalKind::Folder;
  request.Caption = Title;
  request.Text = Folder;
  TModalAnswer answer;
  if (Ask(request, answer)) {
    if (answer.Result != mrOk) return false;
    Folder = answer.Text;
    return true;
  }
  const QString dir = QFileDialog::getExistingDirectory(DialogParent(), ToQString(Title), ToQString(Folder));
  if (dir.isEmpty()) return false;
  Folder = FromQString(dir);
  return true;
}

// The request has neither caption nor text, so a scripted expectation matches it only with an
// empty Contains.
bool ColorDialog(TColor& Color) {
  TModalRequest request;
  request.Kind = TModalKind::Color;
  TModalAnswer answer;
  if (Ask(request, answer)) {
    if (answer.Result != mrOk) return false;
    Color = answer.Color;
    return true;
  }
  const QColor c = QColorDialog::getColor(ToQColor(Color), DialogParent());
  // Qt reports a cancelled choice as an invalid colour; returning here leaves Color as it was.
  if (!c.isValid()) return false;
  Color = FromQColor(c);
  return true;
}

bool FontDialog(TFont& Font) {
  TModalRequest request;
  request.Kind = TModalKind::Font;
  request.Text = Font.Name;
  TModalAnswer answer;
  if (Ask(request, answer)) {
    if (answer.Result != mrOk) return false;
    Font = answer.Font;
    return true;
  }
  bool ok = false;
  QFont initial(ToQString(Font.Name), Font.Size);
  const QFont f = QFontDialog::getFont(&ok, initial, DialogParent());
  if (!ok) return false;
  // Name, Size and Style are set one by one, so whatever else the font holds survives. An
  // answerer's font replaces the whole object instead.
  Font.Name = FromQString(f.family());
  Font.Size = f.pointSize();
  Font.Style = (f.bold() ? uint32_t(fsBold) : 0u) | (f.italic() ? uint32_t(fsItalic) : 0u) |
               (f.underline() ? uint32_t(fsUnderline) : 0u) | (f.strikeOut() ? uint32_t(fsStrikeOut) : 0u);
  return true;
}

bool PrintDialog(const std::u16string& Title) {
  std::u16string file;
  return PrintDialog(Title, file);
}

bool PrintDialog(const std::u16string& Title, std::u16string& OutputFile) {
  // Cleared before anything is asked, so a cancel or a real printer leaves no file name from an
  // earlier call.
  OutputFile.clear();
  TModalRequest request;
  request.Kind = TModalKind::Print;
  request.Caption = Title;
  TModalAnswer answer;
  if (Ask(request, answer)) {
    if (answer.Result == mrOk) OutputFile = answer.Text;
    return answer.Result == mrOk;
  }
  QPrinter printer;
  QPrintDialog dialog(&printer, DialogParent());
  dialog.setWindowTitle(ToQString(Title));
  if (ExecDialog(dialog) != QDialog::Accepted) return false;
  if (printer.outputFormat() == QPrinter::PdfFormat) OutputFile = printer.outputFileName().toStdU16String();
  return true;
}
