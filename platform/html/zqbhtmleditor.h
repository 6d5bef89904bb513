// THtmlEditor: the editable HTML document on QTextEdit. The HTML text (HTML)
// is what was set last; the document's own serialisation (OuterHTML, Qt's
// toHtml) is the live document, and the owner copies one into the other when
// it wants the edits kept. Every edit the editor makes (HTML at the caret, a
// block's tag, table rows and columns, lists, image float, size and delete)
// is one undo step. Search selects the next match of a text and highlight
// marks every match; the table of contents lists the h1 to h4 blocks. The
// editor loads no resource itself: images come from the image callback
// (source text as written, "ID=42") or are embedded in the document, and
// each is decoded once, scaled for display, as THtmlPictures does it
// (zqbhtmlpanel.h).
//
// QTextDocument keeps a subset of HTML and CSS: an image's float becomes its
// place in the text flow (left or right), sizes become its width and height.
//
// Threading: main thread only.
#pragma once

#include <QTextEdit>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/zqbcontrols.h"
#include "platform/html/zqbhtmlpanel.h"

// Editor options (a set of bits).
enum THtmlEditorOption : uint32_t {
  eoClearPastedFormatting = 1u << 0,
  eoPasteTextAsPara = 1u << 1,
  eoPasteTextBlockAsPara = 1u << 2,
  eoCaretVisible = 1u << 3,
  eoEmbedDroppedImages = 1u << 4,
  eoEmbedPastedImages = 1u << 5,
  eoHighlightCurrentBlock = 1u << 6,
};

enum class THtmlImageFloat { None, Left, Right };

// One heading of the table of contents.
struct THtmlTocEntry {
  int32_t Level = 0;  // 1..4
  std::u16string Text;
  int32_t Position = 0;  // the heading block's first character
};

class THtmlEditor : public TWidgetControl<QTextEdit> {
  ZQB_CLASS(THtmlEditor, TControl)
 public:
  explicit THtmlEditor(TComponent* AOwner);

  // The text set last (SetHTML loads it into the document).
  const std::u16string& HTML() const { return FHTML; }
  void SetHTML(const std::u16string& Value);
  // The document as HTML now.
  std::u16string OuterHTML() const;
  // The document as plain text (a no-break space reads as a blank).
  std::u16string Text() const;
  const std::u16string& StyleSheet() const { return FStyleSheet; }
  // The document is read again under the new style sheet (its edits kept).
  void SetStyleSheet(const std::u16string& Value);

  bool ReadOnly() const { return isReadOnly(); }
  virtual void SetReadOnly(bool Value);
  uint32_t Options() const { return FOptions; }
  void SetOptions(uint32_t Value);
  bool Modified() const;
  void SetModified(bool Value);

  // Per cent, kept within 20 to 500.
  int32_t Scale() const { return FScale; }
  void SetScale(int32_t Value);

  // The selected text (paragraph breaks as "\n"); empty without selection.
  std::u16string SelText() const;
  int32_t CaretPosition() const { return textCursor().position(); }
  void SetCaretPosition(int32_t Value);
  void Select(int32_t aStart, int32_t aLength);

  // Inserts HTML at the caret, replacing the selection, as one undo step;
  // the position where it starts. The caret goes to that start or, with
  // aCaretAtEnd, after what was inserted.
  int32_t InsertHtml(const std::u16string& aHtml, bool aCaretAtEnd = false);
  // Appends HTML at the end of the document (one undo step).
  void AppendHtml(const std::u16string& aHtml);

  // The tag of the caret's block: "p", "h1".."h6"; "td" in a table cell.
  std::u16string BlockTag() const;
  // The caret's block becomes aTag ("p", "h1".."h4") in one undo step;
  // False (nothing changes) in a table cell, for another tag or when the
  // block has that tag already.
  bool SetBlockTag(const std::u16string& aTag);

  // Tables: a table of aColumns x aRows (aHeaderRows of them header rows)
  // at the caret, each cell holding aCellHtml, with the class attribute
  // aClass kept on the table. Row and column edits work at the caret's
  // cell; False when the caret is in no table (or the last row or column
  // would go).
  bool InsertTable(int32_t aColumns, int32_t aRows, int32_t aHeaderRows, const std::u16string& aClass,
                   const std::u16string& aCellHtml);
  bool TableInsertRow();
  bool TableInsertColumn();
  bool TableDeleteRow();
  bool TableDeleteColumn();
  bool InTable() const;

  // The caret's blocks become (or stop being) an ordered or unordered list.
  void ToggleOrderedList();
  void ToggleUnorderedList();
  // A link at the caret; an empty text shows the URL.
  void InsertLink(const std::u16string& aURL, const std::u16string& aText);

  // Images. An image is addressed by the position of its character; -1 is
  // none. ImageAt takes a point of the viewport.
  int32_t ImageAt(int32_t X, int32_t Y) const;
  std::vector<int32_t> Images() const;
  std::u16string ImageSource(int32_t aPosition) const;
  // Inserts an image at the caret: its bytes are embedded under a new
  // name, or (empty bytes) aSource is asked of the image callback.
  bool InsertImage(const std::string& aBytes, const std::u16string& aSource, int32_t aWidth, int32_t aHeight);
  bool SetImageFloat(int32_t aPosition, THtmlImageFloat aFloat);
  THtmlImageFloat ImageFloat(int32_t aPosition) const;
  bool SetImageSize(int32_t aPosition, int32_t aWidth, int32_t aHeight);
  // The width and height the image has (its own size when none is set).
  bool ImageSize(int32_t aPosition, int32_t& aWidth, int32_t& aHeight) const;
  bool DeleteImage(int32_t aPosition);

  // Search: the first match of aText (letter case ignored) within one
  // block, from block aBlock at the offset aOffset, then from the start of
  // each later block; selected and scrolled to, its position; -1 when none
  // (the selection is cleared then).
  int32_t FindInBlocks(const std::u16string& aText, int32_t aBlock, int32_t aOffset);
  int32_t BlockNumberAt(int32_t aPosition) const;
  int32_t BlockCount() const;
  // Marks every match of aText (ignoring letter case); the count marked.
  // An empty text clears the marks.
  int32_t HighlightAll(const std::u16string& aText);
  int32_t HighlightCount() const { return int32_t(FFound.size()); }

  // The h1..h4 blocks in document order, and as HTML: one heading of the
  // same level per entry, linked "toc:<index>".
  std::vector<THtmlTocEntry> TableOfContents() const;
  std::u16string TableOfContentsHtml() const;
  // Scrolls the heading of that index to the top.
  void GoToTocEntry(int32_t aIndex);
  void ScrollToPosition(int32_t aPosition);

  // Files: the document as read from or saved to the file; False with the
  // reason in aError.
  bool LoadFromFile(const std::u16string& aFileName, std::u16string& aError);
  bool SaveToFile(const std::u16string& aFileName, std::u16string& aError) const;

  void Undo() { undo(); }
  void Redo() { redo(); }

  TNotifyEvent OnChange;
  THtmlImageRequest OnImageRequest;
  // Its pictures, each decoded once while its text stays (zqbhtmlpanel.h).
  THtmlPictures* Pictures() const { return FPictures; }

  QVariant loadResource(int Type, const QUrl& Name) override;

 protected:
  void insertFromMimeData(const QMimeData* Source) override;
  bool canInsertFromMimeData(const QMimeData* Source) const override;

 private:
  void Reload(const QString& aHtml);
  void ApplyScale();
  void UpdateCurrentBlockMark();
  std::u16string FHTML;
  std::u16string FStyleSheet = kDefaultHtmlStyleSheet;
  uint32_t FOptions = 0;
  int32_t FScale = 100;
  int32_t FImageCount = 0;
  THtmlPictures* FPictures;
  bool FLoading = false;
  std::vector<QTextEdit::ExtraSelection> FFound;
};
