// The dialogs of the platform and the one door every modal window passes:
// TModalAnswerer. MessageDlg (QMessageBox, the default button honoured),
// InputQuery (QInputDialog, as wide as its caption needs; a password query
// masks the text typed and tells the answerer so), the open, save and folder dialogs
// (QFileDialog; a save asks before it overwrites), ColorDialog (the colour
// kept on cancel), FontDialog and PrintDialog each ask the installed
// answerer first, and so does TForm::ShowModal. Without an answerer they
// show the Qt dialog, except on the offscreen platform, where nobody could
// answer: there they raise, so that nothing ever blocks a run.
//
// TScriptedAnswerer is the tests' answerer: Expect(kind, captionOrTextContains)
// queues one answer (or a handler that gets the shown form, fills and
// clicks it and returns a modal result); a modal that no expectation
// matches goes to OnUnexpected with its kind, caption and text, and then
// raises.
//
// File filters are written as the class library writes them:
// "Text files|*.txt|All files (*.*)|*.*".
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/zqbgraphics.h"
#include "platform/gui/zqbcontrol.h"

class QInputDialog;
class QWidget;
class TForm;

enum class TModalKind { Message, Question, Input, OpenFile, SaveFile, Folder, Color, Font, Print, Form };
const char16_t* ModalKindName(TModalKind Kind);

enum TMsgDlgType : int32_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint32_t {
  mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64, mbAll = 128
};
using TMsgDlgButtons = uint32_t;

struct TModalRequest {
  TModalKind Kind = TModalKind::Message;
  std::u16string Caption;
  std::u16string Text;  // message, prompt, or the file name proposed
  std::u16string Value;  // input: the text proposed
  bool Password = false;  // input: what is typed is masked
  std::u16string Filter;
  TMsgDlgButtons Buttons = mbOK;
  int32_t DefaultResult = 0;
  TForm* Form = nullptr;
};

struct TModalAnswer {
  int32_t Result = 0;       // a modal result (mrOk, mrYes ...); mrCancel cancels
  std::u16string Text;      // input text, file or folder name
  TColor Color = clBlack;
  TFont Font;
};

class TModalAnswerer {
 public:
  virtual ~TModalAnswerer();
  virtual TModalAnswer Answer(TModalRequest& Request) = 0;
};
// The installed answerer (nullptr: none); the caller keeps ownership.
void SetModalAnswerer(TModalAnswerer* Answerer);
TModalAnswerer* ModalAnswerer();

// The window a message, question or dialog opens above (its parent): the
// program's active window (not a popup menu), else the main form when it is
// shown; nullptr for none.
QWidget* DialogParent();

class TScriptedAnswerer : public TModalAnswerer {
 public:
  using THandler = std::function<TModalAnswer(TModalRequest& Request)>;
  // Installs itself; the one before comes back at its end.
  TScriptedAnswerer();
  ~TScriptedAnswerer() override;
  TScriptedAnswerer(const TScriptedAnswerer&) = delete;
  TScriptedAnswerer& operator=(const TScriptedAnswerer&) = delete;

  void Expect(TModalKind Kind, const std::u16string& Contains, TModalAnswer Answer);
  void Expect(TModalKind Kind, const std::u16string& Contains, int32_t Result);
  void Expect(TModalKind Kind, const std::u16string& Contains, THandler Handler);
  TModalAnswer Answer(TModalRequest& Request) override;
  // Expectations not met yet.
  size_t Pending() const { return FExpected.size(); }
  // Every modal shown, as "<kind>: <caption> | <text>".
  const std::vector<std::u16string>& Shown() const { return FShown; }
  std::function<void(const std::u16string& Description)> OnUnexpected;

 private:
  struct TExpectation {
    TModalKind Kind;
    std::u16string Contains;
    THandler Handler;
  };
  std::deque<TExpectation> FExpected;
  std::vector<std::u16string> FShown;
  TModalAnswerer* FPrevious;
};

// The message box; the modal result of the button chosen. DefaultResult 0:
// the first of Yes, OK.
int32_t MessageDlg(const std::u16string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons, int32_t DefaultResult = 0,
                   const std::u16string& Caption = u"");
// True with Value set when confirmed; Value unchanged when cancelled. A
// password query masks what is typed (and proposes nothing).
bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value,
                bool Password = false);
// The window InputQuery shows when no answerer is installed (the caller
// frees it): wide enough for its whole caption in the title bar beside the
// window manager's buttons, Enter for OK and Escape for Cancel, a password
// masked.
QInputDialog* NewInputDialog(const std::u16string& Caption, const std::u16string& Prompt,
                             const std::u16string& Value, bool Password);
// The width a window needs for Caption in its title bar: the caption in
// the bold system font and room for the window manager's icon and buttons.
int32_t CaptionFitWidth(const std::u16string& Caption);
// FileName in: the name proposed; out: the one chosen. False on cancel.
bool OpenFileDialog(const std::u16string& Title, const std::u16string& Filter, std::u16string& FileName);
bool SaveFileDialog(const std::u16string& Title, const std::u16string& Filter, const std::u16string& DefaultExt,
                    std::u16string& FileName);
bool SelectFolderDialog(const std::u16string& Title, std::u16string& Folder);
bool ColorDialog(TColor& Color);
bool FontDialog(TFont& Font);
bool PrintDialog(const std::u16string& Title);
// The same, OutputFile out: the PDF file chosen when the user prints to a
// file ("" for a printer; an answerer answers it in Text).
bool PrintDialog(const std::u16string& Title, std::u16string& OutputFile);

// The Qt filter text of a class-library filter ("A|*.a|B|*.b" becomes
// "A (*.a);;B (*.b)").
std::u16string QtFilterOf(const std::u16string& Filter);
