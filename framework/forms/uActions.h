// The program's one set of text-search commands, Find, Find Next and
// Replace, that memo windows, editors and toolbars put on their menus and
// buttons. Find and Replace are enabled only while the focused control is a
// text editor that can be changed and holds text: a line edit or memo
// (TEdit, TMemo) or a syntax editor (TSyntaxEditor, also as the inner
// editor of the framework's editors), not read-only, not empty. Running
// them shows the framework's find or replace dialog (uFindDialogs) over
// that editor and searches it; Find Next repeats the last search (F3).
// Replacing asks at each occurrence (Yes, No, Cancel, Yes to all) while
// "Prompt On Replace" is ticked, and goes on to the end while "Replace All
// Occurrences" is ticked.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/zqbmenus.h"

class QWidget;
class TkvConfirmReplaceDialog;
class TkvFindDialog;
class TkvReplaceDialog;

// Whether the search commands work on aTarget (nullptr: no).
bool SearchTargetIsCorrectClass(QWidget* aTarget);

class TkvSystemActionList : public TActionList {
  ZQB_CLASS(TkvSystemActionList, TActionList)
 public:
  explicit TkvSystemActionList(TComponent* aOwner);
  ~TkvSystemActionList() override;

  // Find and Replace enabled by the focused control; the result.
  bool HandlesTarget();
  // Find and Replace enabled by aTarget.
  void UpdateTarget(QWidget* aTarget);

  // The commands on the focused editor (nothing when it is no target).
  void FindExecute();
  void FindNextExecute();
  void ReplaceExecute();
  // The number of occurrences replaced by the last Replace.
  int32_t Replaced() const { return FReplaced; }

  TAction* SearchFind = nullptr;
  TAction* SearchFindNext = nullptr;
  TAction* SearchReplace = nullptr;
  // Made on first use, owned by the list.
  TkvFindDialog* FindDialog = nullptr;
  TkvReplaceDialog* ReplaceDialog = nullptr;
  TkvConfirmReplaceDialog* ConfirmDialog = nullptr;

 private:
  bool Find(QWidget* aTarget, bool aFromDialog);
  std::u16string FSearch;
  bool FCaseSensitive = false;
  bool FBackwards = false;
  int32_t FReplaced = 0;
};

// The one list, made on the first call with the main window as owner.
TkvSystemActionList* SystemActionList();
// Frees the list (tests, and the main window before it goes).
void FreeSystemActionList();
