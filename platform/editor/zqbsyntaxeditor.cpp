// The syntax editor and its highlighters (see zqbsyntaxeditor.h).
#include "platform/editor/zqbsyntaxeditor.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPrinter>
#include <QSaveFile>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

#include "platform/core/zqbsysutils.h"

namespace {

// The break of a line whose break is not the editor's LineBreak.
class TLineBreakData : public QTextBlockUserData {
 public:
  // The document's block that this is attached to owns it and deletes it. A block without one ends
  // in the editor's FLineBreak.
  explicit TLineBreakData(std::u16string Break) : Value(std::move(Break)) {}
  std::u16string Value;
};

// The characters QTextDocument ends a block at (CR LF counts as one break).
int32_t BreakLength(const char16_t* S, size_t N, size_t I) {
  // Returns the length of the break starting at I, or 0 when S[I] starts none. Callers must step
  // over the whole length, or the LF of a CR LF pair would count as a second break.
  const char16_t c = S[I];
  if (c == u'\r') return I + 1 < N && S[I + 1] == u'\n' ? 2 : 1;
  if (c == u'\n' || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1) return 1;
  return 0;
}

// The characters as they are: QString::fromUtf16 (and so ToQString) takes
// a leading U+FEFF for a byte-order mark and drops it.
QString RawQString(const char16_t* S, size_t N) { return QString(reinterpret_cast<const QChar*>(S), qsizetype(N)); }
QString RawQString(const std::u16string& S) { return RawQString(S.data(), S.size()); }

// The strip beside the text that shows the line numbers. It leaves measuring and painting to the
// editor, because the block geometry it needs comes from protected members of QPlainTextEdit.
class TGutter : public QWidget {
 public:
  explicit TGutter(TSyntaxEditor* Editor) : QWidget(Editor), FEditor(Editor) {}
  QSize sizeHint() const override { return QSize(FEditor->GutterWidth(), 0); }

 protected:
  void paintEvent(QPaintEvent* E) override { FEditor->PaintGutter(E); }

 private:
  TSyntaxEditor* FEditor;
};

// An attribute with neither colour nor style gives a format without properties. Prepare tests for
// exactly that and makes no range for such tokens.
QTextCharFormat FormatOf(const THighlightAttribute& A) {
  QTextCharFormat f;
  if (A.Color != clNone && A.Color != clDefault) f.setForeground(ToQColor(A.Color));
  if ((A.Style & fsBold) != 0) f.setFontWeight(QFont::Bold);
  if ((A.Style & fsItalic) != 0) f.setFontItalic(true);
  if ((A.Style & fsUnderline) != 0) f.setFontUnderline(true);
  return f;
}

}  // namespace

// Each kind starts without colour or style, and the switch then fills in those that the language
// shows. The set helper changes FAttributes only, so the loop at the end has to build FFormats
// from them.
TSyntaxHighlighter::TSyntaxHighlighter(THighlighterKind Kind) : QObject(nullptr), FKind(Kind) {
  auto set = [&](TTokenKind K, TColor C, uint32_t Style = 0) { FAttributes[size_t(K)] = {C, Style}; };
  for (THighlightAttribute& a : FAttributes) a = {clNone, 0};
  switch (Kind) {
    case hkSQL: {
      auto sql = std::make_unique<TSqlScanner>();
      // FSql is a second, non-owning pointer to the scanner that FScanner owns. It must be taken
      // before the move empties the local pointer. The name setters use it to tell whether this
      // highlighter is for SQL.
      FSql = sql.get();
      FScanner = std::move(sql);
      set(TTokenKind::Comment, RGBToColor(0x00, 0x80, 0x00));
      set(TTokenKind::Keyword, clNone, fsBold);
      set(TTokenKind::DataType, RGBToColor(0x6C, 0x6C, 0xFF));
      set(TTokenKind::Variable, RGBToColor(0x6C, 0x6C, 0xFF));
      set(TTokenKind::Function, RGBToColor(0x00, 0x80, 0x80), fsBold);
      set(TTokenKind::Number, RGBToColor(0xFF, 0x00, 0x00));
      set(TTokenKind::String, RGBToColor(0xFF, 0x00, 0x00));
      set(TTokenKind::TableName, RGBToColor(0x00, 0x00, 0xFF));
      break;
    }
    case hkXML:
    case hkHTML:
      FScanner = std::make_unique<TMarkupScanner>(Kind == hkXML);
      if (Kind == hkXML) {
        set(TTokenKind::Comment, RGBToColor(0x00, 0x80, 0x00));
        set(TTokenKind::Attribute, RGBToColor(0x00, 0x40, 0x00));
        set(TTokenKind::Identifier, RGBToColor(0x00, 0x00, 0x80));
        set(TTokenKind::String, RGBToColor(0x00, 0x00, 0xFF));
      } else {
        set(TTokenKind::Comment, RGBToColor(0x00, 0x80, 0x00), fsBold);
        set(TTokenKind::Identifier, RGBToColor(0x80, 0x00, 0x00));
        set(TTokenKind::Symbol, RGBToColor(0x00, 0x00, 0xFF));
        set(TTokenKind::Attribute, RGBToColor(0xFF, 0x00, 0x00));
        set(TTokenKind::String, RGBToColor(0x00, 0x00, 0xFF));
        set(TTokenKind::Entity, RGBToColor(0x80, 0x00, 0x80));
      }
      break;
    case hkPascal:
      FScanner = std::make_unique<TPascalScanner>();
      set(TTokenKind::Comment, RGBToColor(0x00, 0x80, 0x00));
      set(TTokenKind::Keyword, clNone, fsBold);
      set(TTokenKind::Number, RGBToColor(0xFF, 0x00, 0x00));
      set(TTokenKind::String, RGBToColor(0x00, 0x00, 0xFF));
      break;
  }
  for (int32_t k = 0; k < kTokenKindCount; ++k) MakeFormat(TTokenKind(k));
}

void TSyntaxHighlighter::MakeFormat(TTokenKind Kind) { FFormats[size_t(Kind)] = FormatOf(FAttributes[size_t(Kind)]); }

// The format is rebuilt before Rehighlight, since Prepare reads FFormats and not FAttributes.
void TSyntaxHighlighter::SetAttribute(TTokenKind Kind, THighlightAttribute Value) {
  FAttributes[size_t(Kind)] = Value;
  MakeFormat(Kind);
  Rehighlight();
}

// Does nothing for the other languages, whose scanners take no names. New names can change the
// kind of words already coloured, so the colours are made stale.
void TSyntaxHighlighter::SetTableNames(const std::vector<std::u16string>& Names) {
  if (FSql == nullptr) return;
  FSql->SetTableNames(Names);
  Rehighlight();
}

void TSyntaxHighlighter::SetFunctionNames(const std::vector<std::u16string>& Names) {
  if (FSql == nullptr) return;
  FSql->SetFunctionNames(Names);
  Rehighlight();
}

// The static empty list gives highlighters without an SQL scanner something that outlives the call
// to return a reference to.
const std::vector<std::u16string>& TSyntaxHighlighter::TableNames() const {
  static const std::vector<std::u16string> none;
  return FSql != nullptr ? FSql->TableNames() : none;
}

// Scans one line from the given state and touches neither the document nor the stored block
// states. The result is the state in which the next line starts.
TScanState TSyntaxHighlighter::ScanLine(const std::u16string& Line, TScanState State, std::vector<TToken>& Tokens) const {
  return FScanner->Scan(Line.data(), int32_t(Line.size()), State, Tokens);
}

// Keep is true, so the lines keep their present colours and the document is not laid out again.
TSyntaxHighlighter::~TSyntaxHighlighter() { SetDocument(nullptr, true); }

// Moves the highlighter from one document to another. Unless Keep is set, the old document loses
// its block states and colours, and is marked dirty so that its lines are laid out without them. A
// null Value only detaches.
void TSyntaxHighlighter::SetDocument(QTextDocument* Value, bool Keep) {
  if (FDocument != nullptr) {
    disconnect(FConnection);
    if (!Keep) {
      for (QTextBlock b = FDocument->begin(); b.isValid(); b = b.next()) {
        b.setUserState(-1);
        if (b.layout() != nullptr && !b.layout()->formats().isEmpty()) b.layout()->clearFormats();
      }
      FDocument->markContentsDirty(0, FDocument->characterCount());
    }
  }
  FDocument = Value;
  FValidUpTo = -1;
  ++FGeneration;
  if (FDocument != nullptr)
    FConnection = connect(FDocument, &QTextDocument::contentsChange, this, [this](int From, int, int) { ContentsChanged(From); });
}

// Nothing is scanned here. Raising the generation makes the number stored in each coloured block
// out of date, and Prepare colours a line again when it is next asked for.
void TSyntaxHighlighter::Rehighlight() {
  ++FGeneration;
  if (FDocument == nullptr) return;
  // The editor paints again, colouring what it shows.
  if (FDocument->documentLayout() != nullptr) emit FDocument->documentLayout()->update();
}

void TSyntaxHighlighter::ContentsChanged(int From) {
  const QTextBlock b = FDocument->findBlock(From);
  const int32_t line = b.isValid() ? b.blockNumber() : 0;
  FValidUpTo = std::min(FValidUpTo, line - 1);
}

// A line starts in the state its predecessor ended in, held in the low 8 bits of the user state.
// The first line, and one after an unscanned block (user state -1), starts in state 0.
TScanState TSyntaxHighlighter::StartState(const QTextBlock& Block) const {
  const QTextBlock before = Block.previous();
  return before.isValid() && before.userState() >= 0 ? before.userState() & 0xFF : 0;
}

// Brings the end states up to date through line Last, going on from the first uncertain line. The
// lines must be scanned in order, as each takes its start state from the block before. Only states
// are stored here; the tokens are thrown away.
void TSyntaxHighlighter::EnsureStates(int32_t Last) {
  if (Last <= FValidUpTo) return;
  QTextBlock b = FDocument->findBlockByNumber(FValidUpTo + 1);
  for (; b.isValid() && b.blockNumber() <= Last; b = b.next()) {
    FTokens.clear();
    const QString text = b.text();
    const TScanState end =
        FScanner->Scan(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()), StartState(b), FTokens);
    b.setUserState(end & 0xFF);  // generation 0: to be coloured
    FValidUpTo = b.blockNumber();
  }
}

// Colours lines First to Last, counted from 0 and both included. EnsureStates must run first: it
// makes the state before First reliable and resets the generation of lines touched by an edit, so
// that the test below does not skip them.
void TSyntaxHighlighter::Prepare(int32_t First, int32_t Last) {
  if (FDocument == nullptr || Last < First) return;
  EnsureStates(Last);
  int from = -1, to = -1;
  QList<QTextLayout::FormatRange> ranges;
  for (QTextBlock b = FDocument->findBlockByNumber(First); b.isValid() && b.blockNumber() <= Last; b = b.next()) {
    const int state = b.userState();
    // The user state holds the generation above the low 8 bits and the scan state in them:
    // generation 3 with state 2 is 0x302. A line that already carries the present generation has
    // its colours and needs no scan.
    if (state >= 0 && (state >> 8) == FGeneration) continue;
    FTokens.clear();
    const QString text = b.text();
    const TScanState end =
        FScanner->Scan(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()), StartState(b), FTokens);
    ranges.clear();
    for (const TToken& t : FTokens) {
      const QTextCharFormat& f = FFormats[size_t(t.Kind)];
      // Tokens without a format of their own are left in the editor's normal text colour.
      if (f.propertyCount() == 0) continue;
      QTextLayout::FormatRange r;
      r.start = t.Start;
      r.length = t.Length;
      r.format = f;
      ranges.append(r);
    }
    // The colours go into the layout and not into the text's character formats, so colouring adds
    // nothing to the undo history and does not mark the document as modified.
    if (b.layout() != nullptr) b.layout()->setFormats(ranges);
    b.setUserState((FGeneration << 8) | (end & 0xFF));
    // One range from the first to the last line coloured is marked dirty after the loop, instead
    // of one for each line.
    if (from < 0) from = b.position();
    to = b.position() + b.length();
  }
  // The lines coloured are laid out again, with their colours.
  if (from >= 0) FDocument->markContentsDirty(from, std::min(to, FDocument->characterCount()) - from);
}

// The gutter is created first because the connections and the closing UpdateGutterWidth use it.
// The gutter, the model and the completer are children of the editor, which deletes them.
TSyntaxEditor::TSyntaxEditor(TComponent* AOwner) : TWidgetControl<QPlainTextEdit>(AOwner) {
  FGutter = new TGutter(this);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this](int) { UpdateGutterWidth(); });
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& R, int Dy) { UpdateGutter(R, Dy); });
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (OnChange) DispatchEvent(this, [this] { OnChange(this); });
  });
  FCompletionModel = new QStringListModel(this);
  FCompleter = new QCompleter(FCompletionModel, this);
  FCompleter->setWidget(this);
  FCompleter->setCaseSensitivity(Qt::CaseSensitive);
  FCompleter->setCompletionMode(QCompleter::PopupCompletion);
  // The entries need not be sorted, and the list shows them in the order of CompletionList.
  FCompleter->setModelSorting(QCompleter::UnsortedModel);
  connect(FCompleter, qOverload<const QString&>(&QCompleter::activated), this,
          [this](const QString& Entry) { DispatchEvent(this, [&] { Complete(FromQString(Entry)); }); });
  // Drops reach the text area only when it takes them.
  viewport()->setAcceptDrops(true);
  SetTabWidth(2);
  UpdateGutterWidth();
}

TSyntaxEditor::~TSyntaxEditor() {
  // Detaches while the document still exists, since the base class that holds it is destroyed
  // after this body. Otherwise the highlighter would keep a pointer to a deleted document.
  if (FHighlighter != nullptr) FHighlighter->SetDocument(nullptr, true);
}

// ---- text and line breaks

std::u16string TSyntaxEditor::Text() const {
  // Joins the blocks by hand, because toPlainText would give a plain LF for each break. The
  // byte-order marks that the document did not take are put back in front.
  std::u16string out = std::u16string(size_t(FLeadingMarks), char16_t(0xFEFF));
  out.reserve(size_t(document()->characterCount()) + size_t(document()->blockCount()) + 1);
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    const QString t = b.text();
    out.append(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
    // The last block has no break after it, so a text that ends in a break shows up as an empty
    // last block.
    if (!b.next().isValid()) break;
    const auto* data = static_cast<const TLineBreakData*>(b.userData());
    out += data != nullptr ? data->Value : FLineBreak;
  }
  return out;
}

void TSyntaxEditor::SetText(const std::u16string& Value) { SetQText(RawQString(Value)); }

// Finds the breaks before the document swallows them, then notes those that differ from the first
// one. For "a", CR LF, "b", LF, "c", FLineBreak becomes CR LF, the first block gets no data and
// the second gets LF, so Text returns the same characters. A text without breaks leaves FLineBreak
// as it was.
void TSyntaxEditor::SetQText(const QString& Value) {
  // The breaks as QTextDocument will cut the text.
  std::vector<std::u16string> breaks;
  bool uniform = true, first = true;
  const auto* s = reinterpret_cast<const char16_t*>(Value.utf16());
  const size_t size = size_t(Value.size());
  for (size_t i = 0; i < size; ++i) {
    // A quick way past ordinary characters: the ones BreakLength accepts are at most CR or at
    // least 0x2029.
    if (s[i] > u'\r' && s[i] < 0x2029) continue;
    const int32_t n = BreakLength(s, size, i);
    if (n == 0) continue;
    const std::u16string_view brk(s + i, size_t(n));
    if (first) {
      FLineBreak = std::u16string(brk);
      first = false;
    } else if (uniform && brk != FLineBreak) {
      // Only a text of mixed breaks needs each one kept: list them from here.
      uniform = false;
    }
    if (!uniform) {
      if (breaks.empty()) {
        // The breaks before this one were all FLineBreak.
        for (size_t j = 0; j < i; ++j) {
          const int32_t m = BreakLength(s, size, j);
          if (m == 0) continue;
          breaks.emplace_back(s + j, size_t(m));
          j += size_t(m - 1);
        }
      }
      breaks.emplace_back(brk);
    }
    i += size_t(n - 1);
  }
  // The text must be in place before any break is attached, since setPlainText replaces the blocks
  // together with their user data.
  setPlainText(Value);
  // Should the document drop byte-order marks that open the text, keep them here.
  int32_t marks = 0, kept = 0;
  while (marks < Value.size() && Value.at(marks) == QChar(0xFEFF)) ++marks;
  const QString firstLine = document()->begin().text();
  while (kept < firstLine.size() && firstLine.at(kept) == QChar(0xFEFF)) ++kept;
  // Counts the marks the document lost: with two in Value and none in the first line, Text has to
  // add two. Those the document kept come back with the block's text and must not be added twice.
  FLeadingMarks = std::max(0, marks - kept);
  FMixedBreaks = !uniform;
  if (!uniform) {
    size_t i = 0;
    for (QTextBlock b = document()->begin(); b.isValid() && i < breaks.size(); b = b.next(), ++i)
      if (breaks[i] != FLineBreak) b.setUserData(new TLineBreakData(breaks[i]));
  }
}

// FLineBreak stays, so lines typed into the emptied editor get the same break as before.
void TSyntaxEditor::Clear() {
  clear();
  FMixedBreaks = false;
  FLeadingMarks = 0;
}

// Other values are ignored. The new break applies at once to each line without a break of its own,
// while lines that carry a TLineBreakData keep theirs.
void TSyntaxEditor::SetLineBreak(const std::u16string& Value) {
  if (Value == u"\r\n" || Value == u"\r" || Value == u"\n") FLineBreak = Value;
}

int32_t TSyntaxEditor::LineCount() const {
  // An empty document still has one block, but counts as no lines.
  if (document()->isEmpty()) return 0;
  return document()->blockCount();
}

std::u16string TSyntaxEditor::Lines(int32_t Index) const {
  const QTextBlock b = document()->findBlockByNumber(Index);
  return b.isValid() ? FromQString(b.text()) : std::u16string();
}

// Turns a document position, where each break is one character, into an offset in Text, where it
// has its real length.
int32_t TSyntaxEditor::TextOffsetOf(int32_t Position) const {
  const QTextBlock block = document()->findBlock(Position);
  const int32_t mark = FLeadingMarks;
  if (!block.isValid()) return Position + mark;
  // With equal breaks there is no need to walk the blocks. With CR LF, position 10 on the fourth
  // line (block 3) becomes 10 + 3 * 1 = 13; with a one-character break nothing is added.
  if (!FMixedBreaks) return Position + mark + block.blockNumber() * int32_t(FLineBreak.size() - 1);
  int32_t extra = mark;
  for (QTextBlock b = document()->begin(); b.isValid() && b != block; b = b.next()) {
    const auto* data = static_cast<const TLineBreakData*>(b.userData());
    extra += int32_t((data != nullptr ? data->Value : FLineBreak).size()) - 1;
  }
  return Position + extra;
}

// The reverse of TextOffsetOf. For "ab", CR LF, "cd", offset 4 lies past the first block's 2 + 2
// characters, so textStart becomes 4 and the result is position 3, the start of "cd".
int32_t TSyntaxEditor::PositionOf(int32_t Offset) const {
  int32_t textStart = FLeadingMarks;  // the offset of the block's first character
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    const int32_t length = b.length() - 1;
    const auto* data = static_cast<const TLineBreakData*>(b.userData());
    const int32_t brk = b.next().isValid() ? int32_t((data != nullptr ? data->Value : FLineBreak).size()) : 0;
    // The last block takes whatever offset is left, and the clamp pulls it to the end of the text.
    // An offset among the leading marks is clamped to the start of the first block.
    if (Offset <= textStart + length || !b.next().isValid())
      return b.position() + std::clamp(Offset - textStart, 0, length);
    // An offset inside a break goes to the line's end.
    if (Offset < textStart + length + brk) return b.position() + length;
    textStart += length + brk;
  }
  return 0;
}

int32_t TSyntaxEditor::SelStart() const { return TextOffsetOf(textCursor().selectionStart()); }

int32_t TSyntaxEditor::SelLength() const {
  const QTextCursor c = textCursor();
  return TextOffsetOf(c.selectionEnd()) - TextOffsetOf(c.selectionStart());
}

// Also drops the selection, so a caller that wants one sets the start first and the length after
// it.
void TSyntaxEditor::SetSelStart(int32_t Value) {
  QTextCursor c = textCursor();
  c.setPosition(PositionOf(std::max(0, Value)));
  setTextCursor(c);
}

// The start of the present selection stays and becomes the anchor, while the caret goes to the
// end. A negative length counts as 0.
void TSyntaxEditor::SetSelLength(int32_t Value) {
  QTextCursor c = textCursor();
  const int32_t start = SelStart();
  c.setPosition(PositionOf(start));
  c.setPosition(PositionOf(start + std::max(0, Value)), QTextCursor::KeepAnchor);
  setTextCursor(c);
}

std::u16string TSyntaxEditor::SelText() const {
  const int32_t start = SelStart(), length = SelLength();
  if (length <= 0) return u"";
  // Cut out of Text so that the breaks are the real ones, as QTextCursor::selectedText gives
  // U+2029 for each. Start and length are offsets in Text and fit it without conversion.
  return Text().substr(size_t(start), size_t(length));
}

void TSyntaxEditor::InsertKeepingBreaks(QTextCursor& Cursor, const std::u16string& Value) {
  const auto* old = static_cast<const TLineBreakData*>(Cursor.block().userData());
  // The break that ends the cursor's line is read before anything is inserted, because it will
  // belong to the last of the new lines.
  const std::u16string lastBreak = old != nullptr ? old->Value : FLineBreak;
  auto setBreak = [&](QTextBlock B, const std::u16string& Brk) {
    if (Brk == FLineBreak) {
      B.setUserData(nullptr);
    } else {
      // A break that differs from FLineBreak makes the short calculation in TextOffsetOf wrong, so
      // the flag must be set along with the data.
      B.setUserData(new TLineBreakData(Brk));
      FMixedBreaks = true;
    }
  };
  const char16_t* s = Value.data();
  size_t from = 0;
  bool split = false;
  for (size_t i = 0; i < Value.size(); ++i) {
    const int32_t n = BreakLength(s, Value.size(), i);
    if (n == 0) continue;
    Cursor.insertText(RawQString(s + from, i - from));
    Cursor.insertBlock();
    // After insertBlock the cursor stands in the new block, so the break just read belongs to the
    // block before it.
    setBreak(Cursor.block().previous(), std::u16string(s + i, size_t(n)));
    split = true;
    i += size_t(n - 1);
    from = i + 1;
  }
  Cursor.insertText(RawQString(s + from, Value.size() - from));
  // The rest of the old line now follows the inserted text. In a CR LF text, inserting "x", CR LF,
  // "y" into the middle of "ab" ended by LF gives "ax" with CR LF and "yb" with LF.
  if (split) setBreak(Cursor.block(), lastBreak);
}

// The edit block makes the removal and the insertion a single undo step. The caret ends up behind
// the inserted text.
void TSyntaxEditor::SetSelText(const std::u16string& Value) {
  QTextCursor c = textCursor();
  c.beginEditBlock();
  c.removeSelectedText();
  InsertKeepingBreaks(c, Value);
  c.endEditBlock();
  setTextCursor(c);
}

void TSyntaxEditor::insertFromMimeData(const QMimeData* Source) {
  // Pasted text keeps its breaks, as text set does.
  if (Source == nullptr || !Source->hasText()) {
    QPlainTextEdit::insertFromMimeData(Source);
    return;
  }
  SetSelText(FromQString(Source->text()));
  ensureCursorVisible();
}

int32_t TSyntaxEditor::CaretLine() const { return textCursor().blockNumber(); }
int32_t TSyntaxEditor::CaretColumn() const { return textCursor().positionInBlock(); }

// With a selection this is the rectangle of its start, wherever the caret is. cursorRect answers
// in viewport coordinates, so the viewport's position is added to get those of the editor.
TRect TSyntaxEditor::CaretRect() const {
  QTextCursor c = textCursor();
  c.setPosition(c.selectionStart());
  const QRect r = cursorRect(c).translated(viewport()->pos());
  return {r.left(), r.top(), r.width(), r.height()};
}

int32_t TSyntaxEditor::LineHeight() const { return fontMetrics().lineSpacing(); }

bool TSyntaxEditor::Modified() const { return document()->isModified(); }
void TSyntaxEditor::SetModified(bool Value) { document()->setModified(Value); }

void TSyntaxEditor::SetWordWrap(bool Value) {
  setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

// The tab stop is set in pixels, measured by the width of a space in the present font. This is why
// ApplyFont calls this again with the stored width.
void TSyntaxEditor::SetTabWidth(int32_t Value) {
  FTabWidth = std::max(1, Value);
  setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * FTabWidth);
}

// The old highlighter is detached before the new one is attached, so two never write states and
// formats to the same document.
void TSyntaxEditor::SetHighlighter(TSyntaxHighlighter* Value) {
  if (Value == FHighlighter) return;
  if (FHighlighter != nullptr) FHighlighter->SetDocument(nullptr);
  FHighlighter = Value;
  if (FHighlighter != nullptr) FHighlighter->SetDocument(document());
  viewport()->update();
}

void TSyntaxEditor::EnsureHighlighted(int32_t First, int32_t Last) {
  if (FHighlighter != nullptr) FHighlighter->Prepare(First, Last);
}

void TSyntaxEditor::paintEvent(QPaintEvent* E) {
  // Colour the lines about to be painted.
  if (FHighlighter != nullptr) {
    // Walks down from the first visible block, adding up heights until the bottom of the viewport
    // is passed. Only these lines are coloured, and this must happen before the base class paints
    // them.
    QTextBlock block = firstVisibleBlock();
    const int first = block.blockNumber();
    int last = first;
    const qreal bottom = viewport()->height();
    for (qreal top = blockBoundingGeometry(block).translated(contentOffset()).top(); block.isValid() && top <= bottom;
         block = block.next()) {
      last = block.blockNumber();
      top += blockBoundingRect(block).height();
    }
    FHighlighter->Prepare(first, last);
  }
  TWidgetControl<QPlainTextEdit>::paintEvent(E);
}

void TSyntaxEditor::ApplyFont() {
  TWidgetControl<QPlainTextEdit>::ApplyFont();
  SetTabWidth(FTabWidth);
  UpdateGutterWidth();
}

void TSyntaxEditor::ApplyColor() {
  if (Color() == clDefault) return;
  QPalette p = palette();
  p.setColor(QPalette::Base, ToQColor(Color()));
  setPalette(p);
}

// ---- the gutter

int32_t TSyntaxEditor::GutterWidth() const {
  if (!FGutterVisible) return 0;
  int32_t digits = 1;
  for (int32_t n = std::max(1, document()->blockCount()); n >= 10; n /= 10) ++digits;
  digits = std::max(digits, FGutterDigits);
  return GutterLeftOffset + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits + GutterRightOffset + 4;
}

void TSyntaxEditor::SetGutterVisible(bool Value) {
  FGutterVisible = Value;
  FGutter->setVisible(Value);
  UpdateGutterWidth();
}

void TSyntaxEditor::SetGutterDigits(int32_t Value) {
  FGutterDigits = std::max(1, Value);
  UpdateGutterWidth();
}

// The margin keeps the text clear of the strip, and the gutter is placed in the space this frees.
// No layout manages the gutter, so resizeEvent has to come here as well. A hidden gutter has width
// 0 and takes no margin.
void TSyntaxEditor::UpdateGutterWidth() {
  const int32_t w = GutterWidth();
  setViewportMargins(w, 0, 0, 0);
  const QRect cr = contentsRect();
  FGutter->setGeometry(QRect(cr.left(), cr.top(), w, cr.height()));
}

void TSyntaxEditor::UpdateGutter(const QRect& Rect, int Dy) {
  if (!FGutterVisible) return;
  // A vertical scroll moves the painted numbers along with the text; otherwise just the strip
  // beside the changed area is painted again.
  if (Dy != 0)
    FGutter->scroll(0, Dy);
  else
    FGutter->update(0, Rect.y(), FGutter->width(), Rect.height());
}

void TSyntaxEditor::resizeEvent(QResizeEvent* E) {
  TWidgetControl<QPlainTextEdit>::resizeEvent(E);
  UpdateGutterWidth();
}

// Called from the gutter's own paint event, so the painter opens on FGutter. The walk over the
// blocks uses the editor's geometry, which keeps each number level with its line.
void TSyntaxEditor::PaintGutter(QPaintEvent* E) {
  QPainter painter(FGutter);
  QLinearGradient gradient(0, 0, FGutter->width(), 0);
  gradient.setColorAt(0, QColor(248, 248, 248));
  gradient.setColorAt(1, QColor(224, 224, 224));
  painter.fillRect(E->rect(), gradient);
  painter.setPen(QColor(128, 128, 128));
  painter.setFont(font());
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  const int height = fontMetrics().height();
  const int right = FGutter->width() - GutterRightOffset;
  while (block.isValid() && top <= E->rect().bottom()) {
    const int bottom = top + qRound(blockBoundingRect(block).height());
    // Blocks above the area to be painted only advance top. The number is drawn one text line
    // high, so a wrapped line shows it beside its first row only. Block numbers count from 0, the
    // shown ones from 1.
    if (block.isVisible() && bottom >= E->rect().top())
      painter.drawText(GutterLeftOffset, top, right - GutterLeftOffset, height, Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
    block = block.next();
    top = bottom;
  }
}

// ---- keys: macros and completion

void TSyntaxEditor::keyPressEvent(QKeyEvent* E) {
  const QKeySequence pressed(E->keyCombination());
  // The shortcuts are handled before recording, so a macro never contains the key that ends it.
  if (pressed == MacroRecordShortCut) {
    RecordMacro();
    E->accept();
    return;
  }
  if (pressed == MacroPlayShortCut) {
    PlayMacro();
    E->accept();
    return;
  }
  if (pressed == CompletionShortCut) {
    ShowCompletion();
    E->accept();
    return;
  }
  // With the list open, the keys that pick or close it are the list's.
  if (FCompleter->popup()->isVisible()) {
    switch (E->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
      case Qt::Key_Escape:
        // Ignoring the event leaves it to the completer; handled here, Return or Tab would be
        // typed into the text.
        E->ignore();
        return;
      default:
        break;
    }
  }
  // A modifier pressed alone is not recorded, because the key it is held with carries it in its
  // modifiers.
  if (FMacroState == msRecording && E->key() != Qt::Key_unknown &&
      !(E->key() >= Qt::Key_Shift && E->key() <= Qt::Key_AltGr))
    FMacro.push_back({E->key(), E->modifiers(), E->text()});
  TWidgetControl<QPlainTextEdit>::keyPressEvent(E);
  // Typing on with the list open narrows it.
  if (FCompleter->popup()->isVisible()) {
    // The word is read after the base class has handled the key, so it includes the character just
    // typed. The list closes when no entry starts with it.
    FCompleter->setCompletionPrefix(ToQString(CompletionWord()));
    if (FCompleter->completionCount() == 0)
      FCompleter->popup()->hide();
    else
      FCompleter->popup()->setCurrentIndex(FCompleter->completionModel()->index(0, 0));
  }
}

void TSyntaxEditor::dragMoveEvent(QDragMoveEvent* E) {
  // Files are accepted while dragged only if a handler is set to take them; otherwise the base
  // class decides.
  if (OnDropFiles && E->mimeData()->hasUrls())
    E->acceptProposedAction();
  else
    QPlainTextEdit::dragMoveEvent(E);
}

// Works as a switch: the first call drops the old macro and records, the second stops. During
// playback it does nothing, so FMacro is not changed.
void TSyntaxEditor::RecordMacro() {
  if (FMacroState == msRecording) {
    FMacroState = msStopped;
    return;
  }
  if (FMacroState == msPlaying) return;
  FMacro.clear();
  FMacroState = msRecording;
}

// Plays only from the stopped state, so a macro cannot start itself again. The keys go straight to
// the base class, past the shortcuts, the completion list and the recording in this class's
// keyPressEvent.
void TSyntaxEditor::PlayMacro() {
  if (FMacroState != msStopped) return;
  FMacroState = msPlaying;
  const std::vector<TMacroKey> keys = FMacro;
  for (const TMacroKey& k : keys) {
    QKeyEvent press(QEvent::KeyPress, k.Key, k.Modifiers, k.Text);
    TWidgetControl<QPlainTextEdit>::keyPressEvent(&press);
  }
  FMacroState = msStopped;
}

// Takes the characters to the left of the caret, back to a blank or one of CompletionEndChars. If
// these contain a full stop, "select foo.ba" with the caret at the end gives "ba". What follows
// the caret is not part of the word.
std::u16string TSyntaxEditor::CompletionWord() const {
  const QTextCursor c = textCursor();
  const QString line = c.block().text();
  int32_t start = c.positionInBlock();
  const int32_t end = start;
  while (start > 0) {
    const char16_t ch = char16_t(line.at(start - 1).unicode());
    if (ch == u' ' || ch == u'\t' || CompletionEndChars.find(ch) != std::u16string::npos) break;
    --start;
  }
  return FromQString(line.mid(start, end - start));
}

bool TSyntaxEditor::ShowCompletion() {
  QStringList entries;
  entries.reserve(qsizetype(CompletionList.size()));
  for (const std::u16string& e : CompletionList) entries << ToQString(e);
  // The model is filled anew on each call, so changes to CompletionList show the next time the
  // list opens.
  FCompletionModel->setStringList(entries);
  FCompleter->setCompletionPrefix(ToQString(CompletionWord()));
  if (FCompleter->completionCount() == 0) {
    Beep();
    return false;
  }
  FCompleter->popup()->setCurrentIndex(FCompleter->completionModel()->index(0, 0));
  QRect r = cursorRect().translated(viewport()->pos());
  // The popup takes the width of the rectangle, so the scroll bar is added to leave the longest
  // entry readable.
  r.setWidth(FCompleter->popup()->sizeHintForColumn(0) + FCompleter->popup()->verticalScrollBar()->sizeHint().width());
  FCompleter->complete(r);
  return true;
}

// The part of the word already typed is selected and the insertion replaces it, so the entry does
// not follow its own beginning.
void TSyntaxEditor::Complete(const std::u16string& Entry) {
  const std::u16string word = CompletionWord();
  QTextCursor c = textCursor();
  c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, int(word.size()));
  c.insertText(RawQString(Entry));
  setTextCursor(c);
}

// ---- search and replace

bool TSyntaxEditor::FindFrom(const std::u16string& Search, TSearchOptions Options, int32_t From,
                             QTextCursor& Found) const {
  // From is a position in the document and not an offset in Text. The search does not wrap round
  // at either end.
  QTextDocument::FindFlags flags;
  if ((Options & ssoMatchCase) != 0) flags |= QTextDocument::FindCaseSensitively;
  if ((Options & ssoWholeWord) != 0) flags |= QTextDocument::FindWholeWords;
  if ((Options & ssoBackwards) != 0) flags |= QTextDocument::FindBackward;
  Found = document()->find(RawQString(Search), From, flags);
  return !Found.isNull();
}

// Returns the number of matches met, including those skipped or cancelled, so it can exceed the
// number of replacements. A plain search selects the next match and returns 1.
int32_t TSyntaxEditor::SearchReplace(const std::u16string& Search, const std::u16string& Replace,
                                     TSearchOptions Options) {
  if (Search.empty()) return 0;
  const bool backwards = (Options & ssoBackwards) != 0;
  bool all = (Options & ssoReplaceAll) != 0;
  const bool replacing = all || (Options & ssoReplace) != 0;
  bool prompt = (Options & ssoPrompt) != 0;
  const QTextCursor start = textCursor();
  // Starting beyond the selection, in the direction of the search, lets a repeated call move on
  // from the match selected by the one before.
  int32_t from = backwards ? start.selectionStart() : start.selectionEnd();
  int32_t count = 0;
  QTextCursor edit(document());
  bool editing = false;
  QTextCursor found;
  QTextCursor last = start;
  while (FindFrom(Search, Options, from, found)) {
    ++count;
    if (!replacing) {
      setTextCursor(found);
      return count;
    }
    TReplaceAction action = raReplace;
    // A match that already reads as the replacement is passed over without asking. This happens in
    // a search that ignores case: with "foo" to become "Foo", a "Foo" in the text stays untouched.
    if (FromQString(found.selectedText()) == Replace) {
      action = raSkip;
    } else if (prompt && OnReplaceText) {
      setTextCursor(found);
      const int32_t line = found.block().blockNumber();
      const int32_t column = found.selectionStart() - found.block().position();
      DispatchEvent(this, [&] { action = OnReplaceText(Search, Replace, line, column); });
    }
    if (action == raCancel) {
      last = found;
      break;
    }
    // Answering "replace all" handles this match and the rest without further questions.
    if (action == raReplaceAll) {
      all = true;
      prompt = false;
    }
    if (action == raReplace || action == raReplaceAll) {
      // The edit block opens at the first real replacement and closes after the loop, so all
      // replacements are undone in one step and a search that replaces nothing opens none.
      if (!editing) {
        edit.beginEditBlock();
        editing = true;
      }
      const int32_t matchStart = found.selectionStart();
      found.removeSelectedText();
      InsertKeepingBreaks(found, Replace);
      // Going on behind the inserted text keeps the search out of it. Replacing "a" by "aa" would
      // otherwise find its own result for ever.
      from = backwards ? matchStart : found.position();
      last = found;
      last.setPosition(matchStart, QTextCursor::MoveAnchor);
      // Selects the replacement from its start to its end, so that the last one is shown selected
      // after the loop.
      last.setPosition(found.position(), QTextCursor::KeepAnchor);
    } else {
      from = backwards ? found.selectionStart() : found.selectionEnd();
      last = found;
    }
    if (!all) break;
    // A backward search from the very start has nowhere left to look.
    if (backwards && from == 0) break;
  }
  if (editing) edit.endEditBlock();
  if (count == 0) {
    Beep();
    QTextCursor c = textCursor();
    c.setPosition(backwards ? c.selectionStart() : c.selectionEnd());
    setTextCursor(c);
    return 0;
  }
  setTextCursor(last);
  return count;
}

// ---- printing

void TSyntaxEditor::PrintTo(QPrinter& Printer, const std::u16string& Title) {
  // Painting colours only the lines shown, so the rest must be coloured before their formats are
  // read.
  EnsureHighlighted(0, document()->blockCount() - 1);
  // The formats are merged into a clone, which leaves the editor's text, undo history and modified
  // flag alone.
  std::unique_ptr<QTextDocument> copy(document()->clone());
  copy->setDefaultFont(font());
  // The highlighter's colours live in the layouts, not in the text: carry
  // them over as character formats.
  QTextBlock to = copy->begin();
  for (QTextBlock b = document()->begin(); b.isValid() && to.isValid(); b = b.next(), to = to.next()) {
    if (b.layout() == nullptr) continue;
    for (const QTextLayout::FormatRange& r : b.layout()->formats()) {
      QTextCursor c(copy.get());
      // Format ranges count from the start of their block, so the block's position is added.
      // Merging formats does not change the text's length, and the two documents stay in step
      // block by block.
      c.setPosition(to.position() + r.start);
      c.setPosition(to.position() + r.start + r.length, QTextCursor::KeepAnchor);
      c.mergeCharFormat(r.format);
    }
  }
  Printer.setDocName(ToQString(Title));
  copy->print(&Printer);
}

// ---- files

namespace {

// Decodes well-formed UTF-8 (no overlong form, no surrogate, nothing above
// U+10FFFF, no sequence cut short) into Out, which has room for N
// characters; the number written, or -1 when the bytes are not UTF-8.
int64_t DecodeUtf8(const unsigned char* S, size_t N, char16_t* Out) {
  // No sequence gives more UTF-16 units than it has bytes (four bytes give two), which is why N
  // characters of room are enough.
  size_t i = 0;
  char16_t* o = Out;
  while (i < N) {
    const unsigned char c = S[i];
    if (c < 0x80) {
      *o++ = c;
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      // n is the number of bytes that follow the lead byte, and min is the smallest code point
      // that needs this length. E2 82 AC starts with cp 2, becomes 0x82 and then 0x20AC, which is
      // above its min of 0x800.
      n = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return -1;
    }
    // The lead byte and n more must fit: with two bytes left and n = 2, the sequence is cut short.
    if (N - i <= n) return -1;
    for (size_t k = 1; k <= n; ++k) {
      if ((S[i + k] & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (S[i + k] & 0x3F);
    }
    // The comparison with min rejects overlong forms, such as C0 80, which yields 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
    // give D83D and whose lower ten give DE00.
    if (cp >= 0x10000) {
      *o++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
      *o++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *o++ = char16_t(cp);
    }
    i += n + 1;
  }
  return o - Out;
}

// The text of a file's bytes (see DecodeText); not Qt's decoder, which
// drops a mark that opens the text.
QString DecodeBytes(const char* Bytes, size_t Size, TTextFileEncoding& Encoding) {
  const auto* s = reinterpret_cast<const unsigned char*>(Bytes);
  const bool bom = Size >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF;
  // Only the first mark is taken as the file's signature. A second one is decoded as U+FEFF and
  // belongs to the text.
  const size_t skip = bom ? 3 : 0;
  QString out(qsizetype(Size), Qt::Uninitialized);
  auto* data = reinterpret_cast<char16_t*>(out.data());
  const int64_t n = DecodeUtf8(s + skip, Size - skip, data);
  if (n >= 0) {
    Encoding = bom ? tfeUtf8Bom : tfeUtf8;
    out.truncate(qsizetype(n));
    return out;
  }
  // Not UTF-8: one character per byte, so every byte comes back on saving.
  Encoding = tfeBytes;
  // Starts at byte 0 and not at skip, so a signature before bytes that are not UTF-8 is kept as
  // three characters. It also overwrites what the failed attempt left in the buffer.
  for (size_t i = 0; i < Size; ++i) data[i] = char16_t(s[i]);
  return out;
}

}  // namespace

std::u16string TSyntaxEditor::DecodeText(const std::string& Bytes, TTextFileEncoding& Encoding) {
  return FromQString(DecodeBytes(Bytes.data(), Bytes.size(), Encoding));
}

std::string TSyntaxEditor::EncodeText(const std::u16string& Text, TTextFileEncoding Encoding) {
  // The byte form is used only if each character fits in one byte. After a character above 0xFF is
  // typed into such a text, the whole of it is written as UTF-8 without a mark, and an E9 byte
  // comes out as C3 A9.
  if (Encoding == tfeBytes && std::all_of(Text.begin(), Text.end(), [](char16_t C) { return C <= 0xFF; })) {
    std::string out(Text.size(), '\0');
    for (size_t i = 0; i < Text.size(); ++i) out[i] = char(uint8_t(Text[i]));
    return out;
  }
  // Characters a byte cannot hold are never dropped: such a text is UTF-8.
  std::string out = Encoding == tfeUtf8Bom ? std::string("\xEF\xBB\xBF") : std::string();
  out.reserve(out.size() + Text.size() * 3 / 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    uint32_t cp = Text[i];
    // A surrogate pair is joined into one code point and written as four bytes, as UTF-8 does not
    // allow the halves to be encoded separately.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// A file that cannot be opened throws before the present text is touched. The encoding found is
// kept in FEncoding for SaveToFile, and the modified flag is cleared last, after the text is set.
void TSyntaxEditor::LoadFromFile(const std::u16string& FileName) {
  QFile file(ToQString(FileName));
  if (!file.open(QIODevice::ReadOnly)) throw Exception(u"Cannot open file \"" + FileName + u"\"");
  const QByteArray bytes = file.readAll();
  TTextFileEncoding encoding = tfeUtf8;
  SetQText(DecodeBytes(bytes.constData(), size_t(bytes.size()), encoding));
  FEncoding = encoding;
  SetModified(false);
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
// leaves the old file as it was. The modified flag is not cleared here; that is left to the
// caller.
void TSyntaxEditor::SaveToFile(const std::u16string& FileName) const {
  QSaveFile file(ToQString(FileName));
  const std::string bytes = EncodeText(Text(), FEncoding);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
      !file.commit())
    throw Exception(u"Cannot write file \"" + FileName + u"\"");
}
