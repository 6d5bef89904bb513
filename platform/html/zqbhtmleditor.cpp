// The HTML editor (see zqbhtmleditor.h).
#include "platform/html/zqbhtmleditor.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>

namespace {

// The picture is drawn once, on first use, and the static keeps it for the rest of the program, so
// the returned reference stays valid.
const QImage& MissingPicture() {
  static const QImage image = [] {
    QImage missing(16, 16, QImage::Format_RGB32);
    missing.fill(QColor(0xE0, 0xE0, 0xE0));
    QPainter p(&missing);
    p.setPen(QColor(0x80, 0x80, 0x80));
    // With a one-pixel pen drawRect covers one pixel more than the width and height given, so 15
    // puts the frame on the last column and row of the 16-pixel image.
    p.drawRect(0, 0, 15, 15);
    return missing;
  }();
  return image;
}

// The editor's document asks the editor for every resource and never loads
// one from disk itself.
class TEditorDocument : public QTextDocument {
 public:
  explicit TEditorDocument(THtmlEditor* Editor) : QTextDocument(Editor), FEditor(Editor) {}

 protected:
  // Only an image that was not found gets the grey placeholder. Any other kind of resource goes
  // back as the editor answered it, so an invalid answer stays invalid.
  QVariant loadResource(int Type, const QUrl& Name) override {
    QVariant found = FEditor->loadResource(Type, Name);
    if (Type == QTextDocument::ImageResource && !found.isValid()) return MissingPicture();
    return found;
  }

 private:
  THtmlEditor* FEditor;
};

QString Escaped(const std::u16string& Text) { return ToQString(Text).toHtmlEscaped(); }

// The image character at a position (a null format when there is none).
// (A default image format counts as an image: the answer is a character
// format, an image's only when isImageFormat.)
QTextCharFormat ImageFormatAt(const QTextDocument* Doc, int32_t aPosition) {
  // characterCount includes the separator that ends the last block, so the last real character is
  // at characterCount() - 2. In an empty document the count is 1 and every position is turned away
  // here.
  if (aPosition < 0 || aPosition >= Doc->characterCount() - 1) return QTextCharFormat();
  // The fragment's own format: a cursor's format leaves out the object an
  // image floats in.
  const QTextBlock b = Doc->findBlock(aPosition);
  // A fragment covers the positions from position() up to, but not including, position() +
  // length(). At most one fragment of the block can hold the character asked for.
  for (auto it = b.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    if (aPosition < f.position() || aPosition >= f.position() + f.length()) continue;
    const QTextCharFormat cf = f.charFormat();
    return cf;
  }
  return QTextCharFormat();
}

// The format property holding an image's float.
constexpr int kFloatProperty = QTextFormat::UserProperty + 1;

// Qt's heading sizes: h1 three steps above the normal size down to h4 at it.
int HeadingSizeAdjustment(int aLevel) { return aLevel >= 1 && aLevel <= 4 ? 4 - aLevel : 0; }

}  // namespace

THtmlEditor::THtmlEditor(TComponent* AOwner) : TWidgetControl<QTextEdit>(AOwner) {
  // This comes first because the picture store and the default style sheet below are tied to the
  // document in place at that moment.
  setDocument(new TEditorDocument(this));
  FPictures = new THtmlPictures(document());
  setAcceptRichText(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  document()->setDefaultStyleSheet(ToQString(FStyleSheet));
  // setHtml emits textChanged too. Reload holds FLoading for its whole run, so OnChange is raised
  // for edits and not for a load.
  connect(this, &QTextEdit::textChanged, this, [this] {
    if (FLoading) return;
    if (OnChange) DispatchEvent(this, [&] { OnChange(this); });
  });
  connect(this, &QTextEdit::cursorPositionChanged, this, [this] { UpdateCurrentBlockMark(); });
}

// Parses the HTML into the document as a fresh, unmodified text. The zoom is applied and the
// modified mark cleared before FLoading drops. The search marks hold cursors into the former text,
// so FFound is emptied before UpdateCurrentBlockMark passes the list to the view.
void THtmlEditor::Reload(const QString& aHtml) {
  FLoading = true;
  setHtml(aHtml);
  ApplyScale();
  document()->setModified(false);
  FLoading = false;
  FFound.clear();
  UpdateCurrentBlockMark();
}

void THtmlEditor::SetHTML(const std::u16string& Value) {
  // Setting the same HTML again keeps the pictures already held, while a different text drops
  // them. The comparison must run before FHTML takes the new value.
  if (Value != FHTML) FPictures->Clear();
  FHTML = Value;
  Reload(ToQString(FHTML));
}

std::u16string THtmlEditor::OuterHTML() const {
  if (FScale == 100) return FromQString(document()->toHtml());
  // The serialisation carries the document's font; the zoom is no part of it.
  QTextDocument* doc = document();
  const QFont zoomed = doc->defaultFont();
  QFont plain = zoomed;
  // Undoes the zoom for the written font: 15 points at 150 % gives 15 * 100 / 150 = 10 points.
  plain.setPointSizeF(zoomed.pointSizeF() * 100.0 / FScale);
  doc->setDefaultFont(plain);
  const QString html = doc->toHtml();
  // The zoomed font goes back on at once, so the view keeps its size although this method is const
  // and touches the live document.
  doc->setDefaultFont(zoomed);
  return FromQString(html);
}

std::u16string THtmlEditor::Text() const { return FromQString(toPlainText()); }

void THtmlEditor::SetStyleSheet(const std::u16string& Value) {
  FStyleSheet = Value;
  document()->setDefaultStyleSheet(ToQString(Value));
  // Qt applies a default style sheet only to HTML parsed after it was set, so the text must be
  // parsed again. What is parsed is FHTML, the last text given to SetHTML.
  Reload(ToQString(FHTML));
}

void THtmlEditor::SetReadOnly(bool Value) {
  setReadOnly(Value);
  // setReadOnly chooses interaction flags of its own, so these follow it. Neither read-only flag
  // allows editing, so isReadOnly() stays true, while text can still be selected and links used
  // with the mouse.
  setTextInteractionFlags(Value ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse
                                : Qt::TextEditorInteraction);
  UpdateCurrentBlockMark();
}

void THtmlEditor::SetOptions(uint32_t Value) {
  FOptions = Value;
  // A width of 0 hides the caret. That happens only for a read-only text without eoCaretVisible.
  setCursorWidth((FOptions & eoCaretVisible) != 0 || !isReadOnly() ? 1 : 0);
  UpdateCurrentBlockMark();
}

bool THtmlEditor::Modified() const { return document()->isModified(); }
void THtmlEditor::SetModified(bool Value) { document()->setModified(Value); }

void THtmlEditor::SetScale(int32_t Value) {
  const int32_t scale = std::clamp(Value, 20, 500);
  if (scale == FScale) return;
  QFont f = document()->defaultFont();
  // The unzoomed size is worked out with the old FScale, so this must come before FScale changes.
  // Going from 150 to 200 with a 15 point font gives a base of 10 and then 20 points, so steps do
  // not pile up. A font sized in pixels has no point size (-1) and counts as 9.
  const double base = f.pointSizeF() > 0 ? f.pointSizeF() * 100.0 / FScale : 9.0;
  FScale = scale;
  f.setPointSizeF(base * FScale / 100.0);
  document()->setDefaultFont(f);
}

// Used after a load. It starts from the widget's own font, not the document's, which may be zoomed
// already, so repeated reloads give the same size: 10 points at 150 % is 15 each time.
void THtmlEditor::ApplyScale() {
  if (FScale == 100) return;
  QFont f = font();
  const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 9.0;
  f.setPointSizeF(base * FScale / 100.0);
  document()->setDefaultFont(f);
}

std::u16string THtmlEditor::SelText() const {
  QString s = textCursor().selectedText();
  // QTextCursor gives paragraph and line breaks in a selection as the Unicode separators U+2029
  // and U+2028. Callers get a plain newline for both.
  s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  s.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return FromQString(s);
}

void THtmlEditor::SetCaretPosition(int32_t Value) {
  QTextCursor c = textCursor();
  // characterCount() - 1 is the position behind the last character, the furthest a cursor can go.
  // Values outside the text land on the nearer end.
  c.setPosition(std::clamp(Value, 0, document()->characterCount() - 1));
  setTextCursor(c);
}

// The anchor goes to aStart and the caret to aStart + aLength, so a negative length selects
// backwards. Each end is bounded by itself: with a last position of 10, Select(8, 5) selects 8 to
// 10.
void THtmlEditor::Select(int32_t aStart, int32_t aLength) {
  const int32_t last = document()->characterCount() - 1;
  QTextCursor c = textCursor();
  c.setPosition(std::clamp(aStart, 0, last));
  c.setPosition(std::clamp(aStart + aLength, 0, last), QTextCursor::KeepAnchor);
  setTextCursor(c);
}

int32_t THtmlEditor::InsertHtml(const std::u16string& aHtml, bool aCaretAtEnd) {
  QTextCursor c = textCursor();
  c.beginEditBlock();
  if (c.hasSelection()) c.removeSelectedText();
  // Read after the selection is removed, since the cursor then stands where the selection began.
  // This is the position returned, wherever the caret ends up.
  const int32_t start = c.position();
  c.insertHtml(ToQString(aHtml));
  c.endEditBlock();
  if (!aCaretAtEnd) c.setPosition(start);
  setTextCursor(c);
  return start;
}

// Works with a cursor of its own, so the user's selection is not replaced. The new block comes
// first, so the HTML starts in a paragraph of its own; in an empty document the first, empty
// paragraph stays above it. The edit block makes it one undo step.
void THtmlEditor::AppendHtml(const std::u16string& aHtml) {
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  c.beginEditBlock();
  c.insertBlock();
  c.insertHtml(ToQString(aHtml));
  c.endEditBlock();
}

std::u16string THtmlEditor::BlockTag() const {
  const QTextCursor c = textCursor();
  // The table is asked first, so a heading inside a cell still answers "td", and so does a header
  // cell.
  if (c.currentTable() != nullptr) return u"td";
  const int level = c.blockFormat().headingLevel();
  if (level >= 1 && level <= 6) return u"h" + std::u16string(1, char16_t(u'0' + level));
  return u"p";
}

// Accepts "p" and "h1" to "h4" and answers whether the block was changed. Another tag, a caret in
// a table, or a block already at that level gives False and leaves the document alone.
bool THtmlEditor::SetBlockTag(const std::u16string& aTag) {
  int level = -1;
  if (aTag == u"p") level = 0;
  else if (aTag.size() == 2 && aTag[0] == u'h' && aTag[1] >= u'1' && aTag[1] <= u'4') level = aTag[1] - u'0';
  if (level < 0) return false;
  QTextCursor c = textCursor();
  if (c.currentTable() != nullptr) return false;
  if (c.blockFormat().headingLevel() == level) return false;
  c.beginEditBlock();
  QTextBlockFormat bf = c.blockFormat();
  bf.setHeadingLevel(level);
  if (level > 0) {
    bf.setTopMargin(12);
    bf.setBottomMargin(6);
  } else {
    bf.setTopMargin(2);
    bf.setBottomMargin(2);
  }
  c.setBlockFormat(bf);
  // The heading level is only a number on the block. The look comes from the character formats, so
  // size and weight are merged over the whole text of the block, leaving colours, links and the
  // like in place.
  QTextCursor whole(c.block());
  whole.movePosition(QTextCursor::StartOfBlock);
  whole.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  QTextCharFormat cf;
  // The adjustment is in steps above the normal size: h1 gets 3, h2 gets 2, h3 gets 1, and h4 and
  // "p" get 0.
  cf.setProperty(QTextFormat::FontSizeAdjustment, HeadingSizeAdjustment(level));
  cf.setFontWeight(level > 0 ? QFont::Bold : QFont::Normal);
  whole.mergeCharFormat(cf);
  // Text typed into an empty block takes the block's character format, so the heading look has to
  // be set there as well.
  QTextCharFormat blockChar = c.blockCharFormat();
  blockChar.merge(cf);
  c.setBlockCharFormat(blockChar);
  c.endEditBlock();
  return true;
}

// Builds the table as HTML so that the style sheet applies as it is read. The class is escaped as
// an attribute, but aCellHtml goes into every cell as markup, so plain text must be escaped by the
// caller.
bool THtmlEditor::InsertTable(int32_t aColumns, int32_t aRows, int32_t aHeaderRows, const std::u16string& aClass,
                              const std::u16string& aCellHtml) {
  if (aColumns < 1 || aRows < 1) return false;
  // More header rows than rows would leave the thead element unclosed, since it is closed at row
  // aHeaderRows - 1. With 3 rows and 2 header rows it opens before row 0 and closes after row 1.
  aHeaderRows = std::clamp(aHeaderRows, 0, aRows);
  QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\"");
  if (!aClass.empty()) html += QStringLiteral(" class=\"%1\"").arg(Escaped(aClass));
  html += QLatin1Char('>');
  const QString cell = ToQString(aCellHtml);
  for (int32_t r = 0; r < aRows; ++r) {
    if (r == 0 && aHeaderRows > 0) html += QStringLiteral("<thead>");
    html += QStringLiteral("<tr>");
    const bool header = r < aHeaderRows;
    for (int32_t col = 0; col < aColumns; ++col)
      html += (header ? QStringLiteral("<th>") : QStringLiteral("<td>")) + cell +
              (header ? QStringLiteral("</th>") : QStringLiteral("</td>"));
    html += QStringLiteral("</tr>");
    if (header && r == aHeaderRows - 1) html += QStringLiteral("</thead>");
  }
  html += QStringLiteral("</table>");
  QTextCursor c = textCursor();
  c.beginEditBlock();
  if (c.hasSelection()) c.removeSelectedText();
  const int start = c.position();
  c.insertHtml(html);
  c.endEditBlock();
  // The table's class is kept on its format (the serialisation has no
  // class attribute; the style sheet's rules applied as it was read); the
  // frames exist once the edit block ends, and this joins it.
  QTextTable* table = nullptr;
  // insertHtml does not hand back the table it made, so the positions from the start of the
  // insertion to the cursor are tried until one lies in a table.
  for (int p = start, end = c.position(); p <= end && table == nullptr; ++p) {
    QTextCursor at(document());
    at.setPosition(p);
    table = at.currentTable();
  }
  if (table != nullptr) {
    c.joinPreviousEditBlock();
    QTextTableFormat tf = table->format();
    tf.setProperty(QTextFormat::UserProperty, ToQString(aClass));
    tf.setHeaderRowCount(aHeaderRows);
    table->setFormat(tf);
    c.endEditBlock();
    // The caret goes into the first cell, so typing continues there and not behind the table.
    c.setPosition(table->cellAt(0, 0).firstPosition());
  }
  setTextCursor(c);
  return true;
}

bool THtmlEditor::InTable() const { return textCursor().currentTable() != nullptr; }

bool THtmlEditor::TableInsertRow() {
  QTextCursor c = textCursor();
  QTextTable* table = c.currentTable();
  if (table == nullptr) return false;
  c.beginEditBlock();
  // The new row goes below the caret's. In the last of 3 rows this is insertRows(3, 1), which
  // appends.
  table->insertRows(table->cellAt(c).row() + 1, 1);
  c.endEditBlock();
  return true;
}

bool THtmlEditor::TableInsertColumn() {
  QTextCursor c = textCursor();
  QTextTable* table = c.currentTable();
  if (table == nullptr) return false;
  c.beginEditBlock();
  table->insertColumns(table->cellAt(c).column() + 1, 1);
  c.endEditBlock();
  return true;
}

bool THtmlEditor::TableDeleteRow() {
  QTextCursor c = textCursor();
  QTextTable* table = c.currentTable();
  // Removing the last remaining row would remove the table itself, and the table pointer is still
  // used below. A table of one row is therefore refused.
  if (table == nullptr || table->rows() < 2) return false;
  const QTextTableCell cell = table->cellAt(c);
  // Both are read before the removal, which may take the cell away. If row 2 of 3 goes, rows() is
  // 2 and the caret lands in row min(2, 1) = 1.
  const int row = cell.row(), column = cell.column();
  c.beginEditBlock();
  table->removeRows(cell.row(), 1);
  c.endEditBlock();
  // The caret stays in the table, in the cell that took the place.
  c.setPosition(table->cellAt(std::min(row, table->rows() - 1), std::min(column, table->columns() - 1)).firstPosition());
  setTextCursor(c);
  return true;
}

bool THtmlEditor::TableDeleteColumn() {
  QTextCursor c = textCursor();
  QTextTable* table = c.currentTable();
  // The same rule as for rows: the last remaining column is not removed, because the table would
  // go with it.
  if (table == nullptr || table->columns() < 2) return false;
  const QTextTableCell cell = table->cellAt(c);
  const int row = cell.row(), column = cell.column();
  c.beginEditBlock();
  table->removeColumns(cell.column(), 1);
  c.endEditBlock();
  // The caret stays in the table, in the cell that took the place.
  c.setPosition(table->cellAt(std::min(row, table->rows() - 1), std::min(column, table->columns() - 1)).firstPosition());
  setTextCursor(c);
  return true;
}

namespace {

// Asking for the style the caret's list already has ends the list for the selected blocks. No
// list, or a list of the other style, leads to a new list, so a numbered item turns into a
// bulleted one in a single step.
void ToggleList(QTextEdit* Edit, QTextListFormat::Style aStyle) {
  QTextCursor c = Edit->textCursor();
  c.beginEditBlock();
  if (QTextList* list = c.currentList(); list != nullptr && list->format().style() == aStyle) {
    // Leaving the list: the caret's blocks become plain paragraphs again.
    const int first = c.selectionStart(), last = c.selectionEnd();
    QTextCursor walk(Edit->document());
    walk.setPosition(first);
    for (QTextBlock b = walk.block(); b.isValid() && b.position() <= last; b = b.next()) {
      // QTextList::remove leaves the block indented as it was in the list, so the indent is set to
      // 0 right after.
      if (QTextList* l = b.textList()) l->remove(b);
      QTextCursor bc(b);
      QTextBlockFormat bf = bc.blockFormat();
      bf.setIndent(0);
      bc.setBlockFormat(bf);
    }
  } else {
    c.createList(aStyle);
  }
  c.endEditBlock();
}

}  // namespace

void THtmlEditor::ToggleOrderedList() { ToggleList(this, QTextListFormat::ListDecimal); }
void THtmlEditor::ToggleUnorderedList() { ToggleList(this, QTextListFormat::ListDisc); }

// An empty text shows the address itself. Both values are put in by one arg call, so a "%20" in
// the address is not taken for a place marker, as it could be with chained calls.
void THtmlEditor::InsertLink(const std::u16string& aURL, const std::u16string& aText) {
  const QString text = Escaped(aText.empty() ? aURL : aText);
  InsertHtml(FromQString(QStringLiteral("<a href=\"%1\">%2</a>").arg(Escaped(aURL), text)), true);
}

int32_t THtmlEditor::ImageAt(int32_t X, int32_t Y) const {
  const QPoint at(X, Y);
  // cursorForPosition gives the nearest gap between characters. For an image at p that is p on its
  // left half and p + 1 on its right, so both neighbours of the gap are tried; a position of -1 is
  // turned away by ImageFormatAt.
  const QTextCursor c = cursorForPosition(at);
  // The hit point lies on the image's left or right half.
  for (int32_t p : {c.position() - 1, c.position()}) {
    if (!ImageFormatAt(document(), p).isImageFormat()) continue;
    QTextCursor before(document()), after(document());
    before.setPosition(p);
    after.setPosition(p + 1);
    const QRect a = cursorRect(before), b = cursorRect(after);
    // The nearest gap is found even for a point far from any image, so the point must also lie in
    // the box spanned by the caret before and after the image, widened by 2 pixels.
    const QRect box(QPoint(std::min(a.left(), b.left()) - 2, std::min(a.top(), b.top()) - 2),
                    QPoint(std::max(a.right(), b.left()) + 2, std::max(a.bottom(), b.bottom()) + 2));
    if (box.contains(at)) return p;
  }
  return -1;
}

std::vector<int32_t> THtmlEditor::Images() const {
  std::vector<int32_t> found;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.charFormat().isImageFormat()) continue;
      // Neighbouring images with equal formats share one fragment, each being one character. A
      // fragment at 10 of length 3 gives 10, 11 and 12.
      for (int i = 0; i < f.length(); ++i) found.push_back(f.position() + i);
    }
  return found;
}

std::u16string THtmlEditor::ImageSource(int32_t aPosition) const {
  const QTextCharFormat found = ImageFormatAt(document(), aPosition);
  return found.isImageFormat() ? FromQString(found.toImageFormat().name()) : std::u16string();
}

// Given bytes take precedence: they are decoded, written again as PNG, and aSource is not used.
// Without bytes the image refers to aSource. Bytes that do not decode, or no bytes and no source,
// give False before the document is touched.
bool THtmlEditor::InsertImage(const std::string& aBytes, const std::u16string& aSource, int32_t aWidth,
                              int32_t aHeight) {
  QString source = ToQString(aSource);
  if (!aBytes.empty()) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(aBytes.data()), int(aBytes.size()))) return false;
    // Embedded as a data address, so that the serialised document carries
    // the picture itself.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    source = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    // With bytes, a missing size becomes the picture's own. With a source alone the attribute is
    // left out of the HTML.
    if (aWidth <= 0) aWidth = image.width();
    if (aHeight <= 0) aHeight = image.height();
  }
  if (source.isEmpty()) return false;
  QString html = QStringLiteral("<img src=\"%1\"").arg(source.toHtmlEscaped());
  if (aWidth > 0) html += QStringLiteral(" width=\"%1\"").arg(aWidth);
  if (aHeight > 0) html += QStringLiteral(" height=\"%1\"").arg(aHeight);
  html += QStringLiteral(" />");
  InsertHtml(FromQString(html), true);
  return true;
}

THtmlImageFloat THtmlEditor::ImageFloat(int32_t aPosition) const {
  const QTextCharFormat found = ImageFormatAt(document(), aPosition);
  const QTextImageFormat f = found.toImageFormat();
  if (!found.isImageFormat()) return THtmlImageFloat::None;
  // The property is what RewriteImage stored, so it wins, even when it says None. An image that
  // came in with loaded HTML lacks it, and its float is read from the frame it sits in.
  if (f.hasProperty(kFloatProperty)) return THtmlImageFloat(f.intProperty(kFloatProperty));
  if (auto* frame = qobject_cast<QTextFrame*>(document()->objectForFormat(f))) {
    const auto pos = frame->frameFormat().position();
    if (pos == QTextFrameFormat::FloatLeft) return THtmlImageFloat::Left;
    if (pos == QTextFrameFormat::FloatRight) return THtmlImageFloat::Right;
  }
  return THtmlImageFloat::None;
}

bool THtmlEditor::ImageSize(int32_t aPosition, int32_t& aWidth, int32_t& aHeight) const {
  const QTextCharFormat found = ImageFormatAt(document(), aPosition);
  const QTextImageFormat f = found.toImageFormat();
  if (!found.isImageFormat()) return false;
  aWidth = int32_t(f.width());
  aHeight = int32_t(f.height());
  // Each missing side is filled in by itself, without keeping proportions: a width of 200 on a 400
  // by 300 picture gives 200 by 300. A picture that cannot be found counts as the 16 by 16
  // placeholder.
  if (aWidth <= 0 || aHeight <= 0) {
    const QVariant res = document()->resource(QTextDocument::ImageResource, QUrl(f.name()));
    const QImage image = res.value<QImage>();
    if (aWidth <= 0) aWidth = image.width();
    if (aHeight <= 0) aHeight = image.height();
  }
  return true;
}

namespace {

// The image written again with its float and size: the document takes a
// float only as it reads an image.
bool RewriteImage(QTextEdit* Edit, int32_t aPosition, THtmlImageFloat aFloat, int32_t aWidth, int32_t aHeight) {
  const QTextCharFormat found = ImageFormatAt(Edit->document(), aPosition);
  const QTextImageFormat f = found.toImageFormat();
  if (!found.isImageFormat()) return false;
  QString html = QStringLiteral("<img src=\"%1\"").arg(f.name().toHtmlEscaped());
  if (aWidth > 0) html += QStringLiteral(" width=\"%1\"").arg(aWidth);
  if (aHeight > 0) html += QStringLiteral(" height=\"%1\"").arg(aHeight);
  if (aFloat == THtmlImageFloat::Left) html += QStringLiteral(" style=\"float: left;\"");
  if (aFloat == THtmlImageFloat::Right) html += QStringLiteral(" style=\"float: right;\"");
  html += QStringLiteral(" />");
  QTextCursor c(Edit->document());
  c.beginEditBlock();
  c.setPosition(aPosition);
  c.setPosition(aPosition + 1, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  c.insertHtml(html);
  // The float is also kept on the image's format, where it is read back.
  QTextCursor image(Edit->document());
  // The new image stands where the old one was, so aPosition still names it. Merging adds the
  // float to its format and keeps the rest, and the shared edit block makes replacement and mark
  // one undo step.
  image.setPosition(aPosition);
  image.setPosition(aPosition + 1, QTextCursor::KeepAnchor);
  QTextCharFormat mark;
  mark.setProperty(kFloatProperty, int(aFloat));
  image.mergeCharFormat(mark);
  c.endEditBlock();
  return true;
}

}  // namespace

bool THtmlEditor::SetImageFloat(int32_t aPosition, THtmlImageFloat aFloat) {
  const QTextCharFormat found = ImageFormatAt(document(), aPosition);
  const QTextImageFormat f = found.toImageFormat();
  if (!found.isImageFormat()) return false;
  // The sizes come straight from the format, not from ImageSize, so an image without a size of its
  // own stays without one: 0 writes no attribute.
  return RewriteImage(this, aPosition, aFloat, int32_t(f.width()), int32_t(f.height()));
}

bool THtmlEditor::SetImageSize(int32_t aPosition, int32_t aWidth, int32_t aHeight) {
  if (!ImageFormatAt(document(), aPosition).isImageFormat() || aWidth <= 0 || aHeight <= 0) return false;
  // The float is read back and passed on, as rewriting would otherwise lose it.
  return RewriteImage(this, aPosition, ImageFloat(aPosition), aWidth, aHeight);
}

bool THtmlEditor::DeleteImage(int32_t aPosition) {
  if (!ImageFormatAt(document(), aPosition).isImageFormat()) return false;
  QTextCursor c(document());
  c.beginEditBlock();
  c.setPosition(aPosition);
  // An image is a single character of the text, so a selection of length 1 covers it.
  c.setPosition(aPosition + 1, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  c.endEditBlock();
  return true;
}

int32_t THtmlEditor::BlockNumberAt(int32_t aPosition) const {
  return document()->findBlock(std::clamp(aPosition, 0, document()->characterCount() - 1)).blockNumber();
}

int32_t THtmlEditor::BlockCount() const { return document()->blockCount(); }

// Searches forward from aBlock, ignoring case, one block at a time, so a match cannot span two
// paragraphs and the search does not wrap. The hit is selected and its document position returned:
// offset 5 in a block at 20 gives 25. An empty text or no hit clears the selection and gives -1.
int32_t THtmlEditor::FindInBlocks(const std::u16string& aText, int32_t aBlock, int32_t aOffset) {
  QTextCursor c = textCursor();
  const QString text = ToQString(aText);
  if (!text.isEmpty()) {
    bool first = true;
    for (QTextBlock b = document()->findBlockByNumber(std::max(0, aBlock)); b.isValid(); b = b.next()) {
      // The offset counts within the first block only; the later ones are searched from their
      // beginning.
      const int from = first ? std::max(0, aOffset) : 0;
      first = false;
      const int at = int(b.text().indexOf(text, from, Qt::CaseInsensitive));
      if (at < 0) continue;
      c.setPosition(b.position() + at);
      c.setPosition(b.position() + at + int(text.size()), QTextCursor::KeepAnchor);
      setTextCursor(c);
      ensureCursorVisible();
      return b.position() + at;
    }
  }
  c.clearSelection();
  setTextCursor(c);
  return -1;
}

// The marks are extra selections of the view, not formats of the text, so they neither modify the
// document nor reach OuterHTML. An empty text removes them. The answer is the number of hits.
int32_t THtmlEditor::HighlightAll(const std::u16string& aText) {
  FFound.clear();
  if (!aText.empty()) {
    const QString text = ToQString(aText);
    QTextCharFormat mark;
    mark.setBackground(QColor(0xFF, 0xFF, 0x00));
    // Each search goes on behind the previous hit, so hits do not overlap: "aa" is found twice in
    // "aaaa".
    for (QTextCursor c = document()->find(text, 0); !c.isNull(); c = document()->find(text, c)) {
      FFound.push_back({c, mark});
      // A hit of no length would be found again at the same place without end.
      if (c.selectionEnd() == c.selectionStart()) break;
    }
  }
  UpdateCurrentBlockMark();
  viewport()->update();
  return int32_t(FFound.size());
}

// setExtraSelections replaces the whole list, so the current line and the search marks are put
// together anew each time, including on every caret move.
void THtmlEditor::UpdateCurrentBlockMark() {
  QList<QTextEdit::ExtraSelection> all;
  if ((FOptions & eoHighlightCurrentBlock) != 0 && !isReadOnly()) {
    QTextEdit::ExtraSelection line;
    line.format.setBackground(QColor(0xF4, 0xF8, 0xFF));
    // Full width colours the line to the edge of the view, even an empty one. The selection is
    // cleared so that only the caret's line is marked.
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = textCursor();
    line.cursor.clearSelection();
    all.push_back(line);
  }
  for (const auto& f : FFound) all.push_back(f);
  setExtraSelections(all);
}

// Read from the blocks at each call, in document order, so positions and indexes hold until the
// next edit. Headings of level 5 and 6 are left out.
std::vector<THtmlTocEntry> THtmlEditor::TableOfContents() const {
  std::vector<THtmlTocEntry> entries;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    const int level = b.blockFormat().headingLevel();
    if (level < 1 || level > 4) continue;
    entries.push_back({level, FromQString(b.text().trimmed()), b.position()});
  }
  return entries;
}

std::u16string THtmlEditor::TableOfContentsHtml() const {
  QString html = QStringLiteral("<html><body>");
  const std::vector<THtmlTocEntry> entries = TableOfContents();
  // The link carries the entry's index, the number GoToTocEntry takes. The heading text is filled
  // in last, so a "%2" within it is not replaced.
  for (size_t i = 0; i < entries.size(); ++i)
    html += QStringLiteral("<h%1><a href=\"toc:%2\">%3</a></h%1>")
                .arg(entries[i].Level)
                .arg(i)
                .arg(Escaped(entries[i].Text));
  html += QStringLiteral("</body></html>");
  return FromQString(html);
}

void THtmlEditor::GoToTocEntry(int32_t aIndex) {
  const std::vector<THtmlTocEntry> entries = TableOfContents();
  if (aIndex < 0 || size_t(aIndex) >= entries.size()) return;
  ScrollToPosition(entries[size_t(aIndex)].Position);
}

void THtmlEditor::ScrollToPosition(int32_t aPosition) {
  QTextCursor c = textCursor();
  c.setPosition(std::clamp(aPosition, 0, document()->characterCount() - 1));
  setTextCursor(c);
  // The block at the top of the view.
  const QRect r = cursorRect(c);
  // The caret rectangle is measured from the top of the view, and only after setTextCursor, which
  // may scroll by itself. With the bar at 300 and the caret at 120 the bar goes to 420. The bar
  // stops at its maximum, so a block near the end may stay lower.
  verticalScrollBar()->setValue(verticalScrollBar()->value() + r.top());
}

bool THtmlEditor::LoadFromFile(const std::u16string& aFileName, std::u16string& aError) {
  QFile file(ToQString(aFileName));
  if (!file.open(QIODevice::ReadOnly)) {
    aError = FromQString(file.errorString());
    return false;
  }
  const QByteArray bytes = file.readAll();
  // readAll has no failure result of its own, so the file's error is asked before the text is
  // replaced. After any failure the editor keeps its former document.
  if (file.error() != QFileDevice::NoError) {
    aError = FromQString(file.errorString());
    return false;
  }
  SetHTML(FromQString(QString::fromUtf8(bytes)));
  return true;
}

bool THtmlEditor::SaveToFile(const std::u16string& aFileName, std::u16string& aError) const {
  QFile file(ToQString(aFileName));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    aError = FromQString(file.errorString());
    return false;
  }
  const QByteArray bytes = ToQString(OuterHTML()).toUtf8();
  // QFile buffers what it is given, so a full count from write does not yet mean the system took
  // it. flush brings out an error such as a full disk while it can still be reported.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    aError = FromQString(file.errorString());
    return false;
  }
  return true;
}

bool THtmlEditor::canInsertFromMimeData(const QMimeData* Source) const {
  // Qt asks here for pasted and dropped data alike, without saying which, so either option lets
  // images in.
  if (Source->hasImage()) return (FOptions & (eoEmbedPastedImages | eoEmbedDroppedImages)) != 0;
  return QTextEdit::canInsertFromMimeData(Source);
}

void THtmlEditor::insertFromMimeData(const QMimeData* Source) {
  if (Source->hasImage()) {
    if ((FOptions & (eoEmbedPastedImages | eoEmbedDroppedImages)) == 0) return;
    const QImage image = qvariant_cast<QImage>(Source->imageData());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The PNG bytes go the same way as any embedded image, with the size taken from the picture.
    // If encoding gave no bytes, the empty source makes InsertImage refuse.
    InsertImage(std::string(png.constData(), size_t(png.size())), u"", 0, 0);
    return;
  }
  if ((FOptions & eoClearPastedFormatting) != 0 && Source->hasText()) {
    // Plain text: each line its own paragraph.
    QTextCursor c = textCursor();
    c.beginEditBlock();
    const QStringList lines = Source->text().split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) c.insertBlock();
      QString line = lines[i];
      // Text with CR LF line ends leaves a CR on each line after the split at LF.
      if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
      // The empty format is passed on purpose: without it the text would take on the format at the
      // caret. The first insertText also replaces a selection.
      c.insertText(line, QTextCharFormat());
    }
    c.endEditBlock();
    setTextCursor(c);
    return;
  }
  QTextEdit::insertFromMimeData(Source);
}

// Fills the document's image requests through FPictures, which gets a function that delivers the
// bytes or answers False. Data addresses are decoded here, and other names go to OnImageRequest.
// An invalid answer ends as the placeholder in TEditorDocument.
QVariant THtmlEditor::loadResource(int Type, const QUrl& Name) {
  if (Type != QTextDocument::ImageResource) return QVariant();
  const QString source = Name.toString();
  if (source.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
    return FPictures->Picture(Name, [&](QByteArray& Bytes) {
      const qsizetype comma = source.indexOf(QLatin1Char(','));
      // The part before the comma must name base64. An address without a comma or in another
      // encoding counts as not found.
      if (comma < 0 || !source.left(comma).contains(QStringLiteral(";base64"), Qt::CaseInsensitive)) return false;
      Bytes = QByteArray::fromBase64(QStringView(source).mid(comma + 1).toLatin1());
      return true;
    });
  }
  if (!OnImageRequest) return QVariant();
  return FPictures->Picture(Name, [&](QByteArray& Bytes) {
    std::string bytes;
    bool found = false;
    const std::u16string text = FromQString(source);
    DispatchEvent(this, [&] { found = OnImageRequest(text, bytes); });
    if (found) Bytes = QByteArray(bytes.data(), qsizetype(bytes.size()));
    return found;
  });
}
