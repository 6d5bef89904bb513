/*
 * Runs Find, Find Next and Replace on whichever Qt text widget has the focus. Each command first
 * resolves the focused widget and tests it as a search target, then shows a dialog if it needs
 * one, and searches from the widget's own cursor or selection. The search text, case option and
 * direction are copied from the dialog into fields, which is how Find Next can repeat a search,
 * including one started by Replace. One shared list is created on demand and registered in a
 * file-level pointer that its destructor clears.
 */
#include "framework/forms/uActions.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include "framework/controls/uContentViews.h"
#include "framework/forms/uFindDialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// The main window owns the list, so this pointer can outlive its object unless the destructor
// resets it.
TkvSystemActionList* gList = nullptr;

// Qt searches forward and ignores case by default, so each option only adds its flag.
QTextDocument::FindFlags FlagsOf(bool aCaseSensitive, bool aBackwards) {
  QTextDocument::FindFlags flags;
  if (aCaseSensitive) flags |= QTextDocument::FindCaseSensitively;
  if (aBackwards) flags |= QTextDocument::FindBackward;
  return flags;
}

// The widget whose focus counts: the focused one, or the editor whose
// viewport has the focus.
QWidget* Focused() {
  QWidget* w = QApplication::focusWidget();
  // Climbs one level at most: a direct child of a memo stands for the memo, any other widget is
  // returned as it is, and no focus gives nullptr.
  if (w != nullptr && qobject_cast<QPlainTextEdit*>(w) == nullptr && w->parentWidget() != nullptr &&
      qobject_cast<QPlainTextEdit*>(w->parentWidget()) != nullptr)
    return w->parentWidget();
  return w;
}

}  // namespace

// Other widget classes are refused even when they can be edited, a QTextEdit for example, because
// it does not derive from QPlainTextEdit.
bool SearchTargetIsCorrectClass(QWidget* aTarget) {
  if (aTarget == nullptr) return false;
  if (auto* line = qobject_cast<QLineEdit*>(aTarget)) return !line->isReadOnly() && !line->text().isEmpty();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(aTarget))
    return !memo->isReadOnly() && !memo->document()->isEmpty();
  return false;
}

// Find and Replace share one enabled state, so the update handler of either one sets both. Find
// Next has no update handler, and FindNextExecute therefore tests the target itself.
TkvSystemActionList::TkvSystemActionList(TComponent* aOwner) : TActionList(aOwner) {
  Images = SharedToolbarImages();
  SearchFind = Add(u"&Find");
  SearchFind->ImageIndex = 28;
  SearchFind->OnExecute = [this](TObject*) { FindExecute(); };
  SearchFind->OnUpdate = [this](TObject*) { HandlesTarget(); };
  SearchFindNext = Add(u"Find &Next");
  SearchFindNext->ImageIndex = 28;
  SearchFindNext->SetShortCut(u"F3");
  SearchFindNext->OnExecute = [this](TObject*) { FindNextExecute(); };
  SearchReplace = Add(u"Replace");
  SearchReplace->ImageIndex = 64;
  SearchReplace->SetEnabled(true);
  SearchReplace->OnExecute = [this](TObject*) { ReplaceExecute(); };
  SearchReplace->OnUpdate = [this](TObject*) { HandlesTarget(); };
}

// After the main window has destroyed the list, a later SystemActionList() call sees nullptr and
// builds a new one instead of returning a dangling pointer.
TkvSystemActionList::~TkvSystemActionList() {
  if (gList == this) gList = nullptr;
}

bool TkvSystemActionList::HandlesTarget() {
  const bool ok = SearchTargetIsCorrectClass(Focused());
  SearchFind->SetEnabled(ok);
  SearchReplace->SetEnabled(ok);
  return ok;
}

// Holds until the next HandlesTarget call, which decides by the focused widget again.
void TkvSystemActionList::UpdateTarget(QWidget* aTarget) {
  const bool ok = SearchTargetIsCorrectClass(aTarget);
  SearchFind->SetEnabled(ok);
  SearchReplace->SetEnabled(ok);
}

// Moves the selection to the next match and returns whether there was one. It does not wrap
// around: at the end of the text it beeps and leaves the selection as it was. An empty search text
// returns false without a beep.
bool TkvSystemActionList::Find(QWidget* aTarget, bool /*aFromDialog*/) {
  if (FSearch.empty()) return false;
  const QString search = ToQString(FSearch);
  if (auto* memo = qobject_cast<QPlainTextEdit*>(aTarget)) {
    QTextCursor from = memo->textCursor();
    // With a selection, Qt starts after its end going forward and before its start going
    // backwards, so the current match is not found again.
    QTextCursor found = memo->document()->find(search, from, FlagsOf(FCaseSensitive, FBackwards));
    if (found.isNull()) {
      QApplication::beep();
      return false;
    }
    memo->setTextCursor(found);
    return true;
  }
  if (auto* line = qobject_cast<QLineEdit*>(aTarget)) {
    const Qt::CaseSensitivity cs = FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // Positions count from the selection's start, since setSelection leaves the cursor at the
    // match's end. In "abcabc" with the first "abc" selected, start is 0 and the forward search
    // begins at 1 and finds 3; backwards from 3 it begins at 2 and finds 0. At start 0 a backward
    // search must give -1 by itself, because lastIndexOf reads a position of -1 as the last
    // character.
    const int start = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
    const int at = FBackwards ? (start > 0 ? line->text().lastIndexOf(search, start - 1, cs) : -1)
                              : line->text().indexOf(search, line->hasSelectedText() ? start + 1 : start, cs);
    if (at < 0) {
      QApplication::beep();
      return false;
    }
    line->setSelection(at, int(search.size()));
    return true;
  }
  return false;
}

void TkvSystemActionList::FindExecute() {
  // Taken before the dialog opens, because the dialog takes the focus while it is shown.
  QWidget* target = Focused();
  if (!SearchTargetIsCorrectClass(target)) return;
  // The dialog is kept for later calls, so its options and history are still there the next time.
  if (FindDialog == nullptr) FindDialog = new TkvFindDialog(this);
  if (auto* memo = qobject_cast<QPlainTextEdit*>(target); memo != nullptr && memo->textCursor().hasSelection())
    FindDialog->SetSearchText(FromQString(memo->textCursor().selectedText()));
  if (!FindDialog->Execute()) return;
  FSearch = FindDialog->GetSearchText();
  FCaseSensitive = FindDialog->GetCaseSensitive();
  FBackwards = FindDialog->GetSearchBackwards();
  Find(target, true);
}

void TkvSystemActionList::FindNextExecute() {
  QWidget* target = Focused();
  if (!SearchTargetIsCorrectClass(target)) return;
  // Without an earlier search F3 acts as Find. FindExecute does its own search, so returning here
  // avoids a second step forward.
  if (FSearch.empty()) {
    FindExecute();
    return;
  }
  Find(target, false);
}

void TkvSystemActionList::ReplaceExecute() {
  // Reset before any exit, so Replaced() gives 0 after a run without a target or one cancelled in
  // the dialog.
  FReplaced = 0;
  auto* memo = qobject_cast<QPlainTextEdit*>(Focused());
  if (memo == nullptr || !SearchTargetIsCorrectClass(memo)) return;
  if (ReplaceDialog == nullptr) ReplaceDialog = new TkvReplaceDialog(this);
  if (memo->textCursor().hasSelection()) ReplaceDialog->SetSearchText(FromQString(memo->textCursor().selectedText()));
  if (!ReplaceDialog->Execute()) return;
  FSearch = ReplaceDialog->GetSearchText();
  FCaseSensitive = ReplaceDialog->GetCaseSensitive();
  FBackwards = ReplaceDialog->GetSearchBackwards();
  const QString replace = ToQString(ReplaceDialog->GetReplaceText());
  // A local copy: "Yes to all" can switch the questions off for this run without changing the
  // check box.
  bool prompt = ReplaceDialog->PromptOnReplaceCheckBox->Checked();
  const bool all = ReplaceDialog->ReplaceAllCheckBox->Checked();
  QTextCursor at = memo->textCursor();
  while (true) {
    QTextCursor found = memo->document()->find(ToQString(FSearch), at, FlagsOf(FCaseSensitive, FBackwards));
    if (found.isNull()) break;
    // Selects the match, which also scrolls it into view, before its position is measured for the
    // confirmation.
    memo->setTextCursor(found);
    TModalResult answer = mrYes;
    if (prompt) {
      if (ConfirmDialog == nullptr) ConfirmDialog = new TkvConfirmReplaceDialog(this);
      // cursorRect is in viewport coordinates, while the confirmation is placed on the screen, so
      // both the match and the editor are mapped to global positions.
      const QRect r = memo->cursorRect(found);
      const QPoint topLeft = memo->viewport()->mapToGlobal(r.topLeft());
      const QPoint editor = memo->mapToGlobal(QPoint(0, 0));
      ConfirmDialog->PrepareShow({editor.x(), editor.y(), memo->width(), memo->height()}, topLeft.x(), topLeft.y(),
                                 topLeft.y() + r.height(), ReplaceDialog->GetReplaceText());
      answer = TModalResult(ConfirmDialog->ShowModal());
    }
    // Closing the confirmation without an answer counts as Cancel. Replacements already made stay.
    if (answer == mrCancel || answer == mrNone) break;
    // Read before insertText, which replaces the selected match and collapses the selection.
    const int start = found.selectionStart();
    int length = found.selectionEnd() - start;
    if (answer == mrYes || answer == mrYesToAll) {
      found.insertText(replace);
      length = int(replace.size());
      ++FReplaced;
      if (answer == mrYesToAll) prompt = false;
    }
    // The next search starts past this occurrence (before it backwards).
    at = QTextCursor(memo->document());
    // Skipping the inserted text keeps the loop finite when the replacement contains the search
    // text. Replacing "a" by "aa" at 0 continues at 2, not at 0.
    at.setPosition(FBackwards ? start : start + length);
    memo->setTextCursor(at);
    if (!all && answer != mrYesToAll) break;
  }
}

TkvSystemActionList* SystemActionList() {
  if (gList == nullptr) gList = new TkvSystemActionList(MainForm());
  return gList;
}

// Needed only to free the list ahead of its owner; calling it with no list does nothing.
void FreeSystemActionList() {
  delete gList;
  gList = nullptr;
}
