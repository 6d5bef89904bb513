// TSyntaxEditor: the text editor with syntax highlighting on QPlainTextEdit.
// It has a line-number gutter; one highlighter at a time (TSyntaxHighlighter
// over a line scanner of zqbhighlightlogic.h: SQL with the caller's table
// and function names, XML, HTML, Pascal), each kind's colour and style
// settable; completion from the caller's case-sensitive list on
// Ctrl+Shift+Space (the entries that begin with the word before the caret;
// the pick replaces that word); search and replace; keystroke macros
// (Ctrl+Shift+R starts and stops recording, Ctrl+Shift+P plays); printing
// with the highlighter's colours; dropped files handed to OnDropFiles;
// read-only mode.
//
// Text is kept exactly: each line keeps its own line break (CR LF, CR or
// LF) and Text() gives back what SetText was given; lines typed in the
// editor end with LineBreak (the first break of the text set, else CR LF).
// Offsets (SelStart, SelLength) count in Text(), a CR LF as two
// characters. LoadFromFile reads UTF-8 (a byte-order mark kept) or, when the
// bytes are not UTF-8, one character per byte, and SaveToFile writes the
// same form back, so a file loaded and saved is unchanged byte for byte.
//
// Threading: main thread only.
#pragma once

#include <QPlainTextEdit>
#include <QKeySequence>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextCharFormat>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/editor/zqbhighlightlogic.h"
#include "platform/gui/zqbcontrols.h"

class QCompleter;
class QPrinter;
class QStringListModel;

enum THighlighterKind : int32_t { hkSQL, hkXML, hkHTML, hkPascal };

// One kind's look.
struct THighlightAttribute {
  TColor Color = clNone;  // clNone: the editor's text colour
  uint32_t Style = 0;     // fsBold, fsItalic ...
};

// Colours one document lazily: a line is coloured when it is about to be
// seen (Prepare), from the state its line before ends in; the states are
// found by scanning (which lays nothing out) only as far as a line asked
// for. An edit forgets the states from its line on, so a comment opened or
// closed recolours the lines below as they come into view. A document of
// any length therefore costs what its visible lines cost.
class TSyntaxHighlighter : public QObject {
 public:
  // Colours as the framework's editors set them: SQL comments #008000, data
  // types and variables #6C6CFF, functions #008080 bold, numbers and strings
  // #FF0000, table names #0000FF, keywords bold; XML comments #008000 and
  // attributes #004000; HTML comments #008000 bold, tag names #800000,
  // symbols #0000FF; Pascal comments #008000, numbers #FF0000, strings
  // #0000FF, keywords bold.
  explicit TSyntaxHighlighter(THighlighterKind Kind);
  ~TSyntaxHighlighter() override;
  THighlighterKind Kind() const { return FKind; }
  THighlightAttribute Attribute(TTokenKind Kind) const { return FAttributes[size_t(Kind)]; }
  void SetAttribute(TTokenKind Kind, THighlightAttribute Value);
  // SQL only (ignored by the others): the names coloured as tables and as
  // functions (besides the built-in ones).
  void SetTableNames(const std::vector<std::u16string>& Names);
  void SetFunctionNames(const std::vector<std::u16string>& Names);
  const std::vector<std::u16string>& TableNames() const;
  // The tokens of one line started in State.
  TScanState ScanLine(const std::u16string& Line, TScanState State, std::vector<TToken>& Tokens) const;

  // The document coloured (nullptr: none). Leaving one takes its colours
  // away unless Keep (its editor is going).
  QTextDocument* document() const { return FDocument; }
  void SetDocument(QTextDocument* Value, bool Keep = false);
  // Colours the lines First to Last (block numbers) that are not coloured yet.
  void Prepare(int32_t First, int32_t Last);
  // Every line coloured again when next seen.
  void Rehighlight();

 private:
  void MakeFormat(TTokenKind Kind);
  void ContentsChanged(int From);
  void EnsureStates(int32_t Last);
  TScanState StartState(const QTextBlock& Block) const;
  THighlighterKind FKind;
  std::unique_ptr<TLineScanner> FScanner;
  TSqlScanner* FSql = nullptr;  // FScanner when SQL
  std::array<THighlightAttribute, kTokenKindCount> FAttributes{};
  std::array<QTextCharFormat, kTokenKindCount> FFormats;
  std::vector<TToken> FTokens;  // reused between lines
  QTextDocument* FDocument = nullptr;
  QMetaObject::Connection FConnection;
  // Lines 0 to FValidUpTo have their end state in their user state: the
  // state in the low byte, above it the generation their colours were set
  // in (0: not coloured since scanned).
  int32_t FValidUpTo = -1;
  int32_t FGeneration = 1;
};

// What a replacement prompt answers.
enum TReplaceAction : int32_t { raCancel, raSkip, raReplace, raReplaceAll };
enum TSearchOption : uint32_t {
  ssoMatchCase = 1, ssoWholeWord = 2, ssoBackwards = 4, ssoReplace = 8, ssoReplaceAll = 16, ssoPrompt = 32
};
using TSearchOptions = uint32_t;
using TReplaceTextEvent = std::function<TReplaceAction(const std::u16string& Search, const std::u16string& Replace,
                                                       int32_t Line, int32_t Column)>;

enum TMacroState : int32_t { msStopped, msRecording, msPlaying };

// How a file's bytes were read, so that saving writes them back.
enum TTextFileEncoding : int32_t { tfeUtf8, tfeUtf8Bom, tfeBytes };

class TSyntaxEditor : public TWidgetControl<QPlainTextEdit> {
  ZQB_CLASS(TSyntaxEditor, TControl)
 public:
  explicit TSyntaxEditor(TComponent* AOwner);
  ~TSyntaxEditor() override;

  // The text with each line's own break.
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  void Clear();
  int32_t LineCount() const;
  std::u16string Lines(int32_t Index) const;
  // The line break of lines made in the editor (CR LF, CR or LF).
  const std::u16string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const std::u16string& Value);

  // Offsets into Text().
  int32_t SelStart() const;
  int32_t SelLength() const;
  void SetSelStart(int32_t Value);
  void SetSelLength(int32_t Value);
  std::u16string SelText() const;
  // Replaces the selection (or inserts at the caret); line breaks in Value
  // are kept as written.
  void SetSelText(const std::u16string& Value);
  void SelectAll() { selectAll(); }
  void CutToClipboard() { cut(); }
  void CopyToClipboard() { copy(); }
  void PasteFromClipboard() { paste(); }
  // The caret's line and column, from 0.
  int32_t CaretLine() const;
  int32_t CaretColumn() const;
  // The selection's start on the screen (its line's top and height).
  TRect CaretRect() const;
  int32_t LineHeight() const;

  bool Modified() const;
  void SetModified(bool Value);
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool Value) { setReadOnly(Value); }
  bool WordWrap() const { return lineWrapMode() != QPlainTextEdit::NoWrap; }
  void SetWordWrap(bool Value);
  // Characters per tab stop.
  int32_t TabWidth() const { return FTabWidth; }
  void SetTabWidth(int32_t Value);

  // The highlighter in use (nullptr: none); the caller keeps ownership and
  // may use one highlighter in one editor at a time.
  TSyntaxHighlighter* Highlighter() const { return FHighlighter.data(); }
  void SetHighlighter(TSyntaxHighlighter* Value);

  // The gutter: shown, its digits (the least it is wide), offsets.
  bool GutterVisible() const { return FGutterVisible; }
  void SetGutterVisible(bool Value);
  int32_t GutterDigits() const { return FGutterDigits; }
  void SetGutterDigits(int32_t Value);
  int32_t GutterLeftOffset = 0;
  int32_t GutterRightOffset = 4;
  int32_t GutterWidth() const;

  // Completion: the entries in order (case-sensitive), the characters that
  // end the word before the caret, and the short cut.
  std::vector<std::u16string> CompletionList;
  std::u16string CompletionEndChars = u"(). ";
  QKeySequence CompletionShortCut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space);
  // Opens the list for the word before the caret (False when nothing
  // matches: the editor beeps).
  bool ShowCompletion();
  // The word ShowCompletion would complete, and the popup's entries.
  std::u16string CompletionWord() const;
  QCompleter* Completer() const { return FCompleter; }
  // Replaces the word before the caret by Entry.
  void Complete(const std::u16string& Entry);

  // Search from the selection: forward from its end, backward from its
  // start. Found: the match is selected. Not found: a beep, the selection
  // collapses to its end (forward) or start (backward). Replacing asks
  // OnReplaceText for each match when ssoPrompt is set (a match equal to the
  // replacement is passed over without asking); ssoReplaceAll goes on to
  // the end (or the start). Returns the number of matches found (replaced
  // or not).
  int32_t SearchReplace(const std::u16string& Search, const std::u16string& Replace, TSearchOptions Options);
  TReplaceTextEvent OnReplaceText;

  // Keystroke macros.
  QKeySequence MacroRecordShortCut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
  QKeySequence MacroPlayShortCut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P);
  TMacroState MacroState() const { return FMacroState; }
  void RecordMacro();  // starts, or stops when recording
  void PlayMacro();
  int32_t MacroKeyCount() const { return int32_t(FMacro.size()); }

  // Colours the lines First to Last now (painting colours what it shows).
  void EnsureHighlighted(int32_t First, int32_t Last);

  // Prints the whole text with the highlighter's colours.
  void PrintTo(QPrinter& Printer, const std::u16string& Title);

  // Files: see the header comment; both raise Exception when the file
  // cannot be read or written.
  void LoadFromFile(const std::u16string& FileName);
  void SaveToFile(const std::u16string& FileName) const;
  TTextFileEncoding Encoding() const { return FEncoding; }
  // Text of bytes as LoadFromFile reads them, and back.
  static std::u16string DecodeText(const std::string& Bytes, TTextFileEncoding& Encoding);
  static std::string EncodeText(const std::u16string& Text, TTextFileEncoding Encoding);

  TNotifyEvent OnChange;

  // The gutter widget paints through these.
  void PaintGutter(QPaintEvent* E);

 protected:
  void keyPressEvent(QKeyEvent* E) override;
  void paintEvent(QPaintEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;
  void dragMoveEvent(QDragMoveEvent* E) override;
  void ApplyFont() override;
  void ApplyColor() override;
  void insertFromMimeData(const QMimeData* Source) override;

 private:
  void SetQText(const QString& Value);
  void UpdateGutterWidth();
  void UpdateGutter(const QRect& Rect, int Dy);
  void InsertKeepingBreaks(QTextCursor& Cursor, const std::u16string& Value);
  // Offsets in Text() and document positions.
  int32_t TextOffsetOf(int32_t Position) const;
  int32_t PositionOf(int32_t Offset) const;
  bool FindFrom(const std::u16string& Search, TSearchOptions Options, int32_t From, QTextCursor& Found) const;

  std::u16string FLineBreak = u"\r\n";
  TTextFileEncoding FEncoding = tfeUtf8;
  int32_t FTabWidth = 2;
  QPointer<TSyntaxHighlighter> FHighlighter;  // cleared when it is freed first
  QWidget* FGutter = nullptr;
  bool FGutterVisible = true;
  int32_t FGutterDigits = 4;
  QCompleter* FCompleter = nullptr;
  QStringListModel* FCompletionModel = nullptr;
  TMacroState FMacroState = msStopped;
  struct TMacroKey {
    int Key;
    Qt::KeyboardModifiers Modifiers;
    QString Text;
  };
  std::vector<TMacroKey> FMacro;
  // Whether some line's break is not FLineBreak (those lines carry their
  // break in their block's user data).
  bool FMixedBreaks = false;
  // The byte-order marks opening the text, which the document drops.
  int32_t FLeadingMarks = 0;
};
