/*
 * Shows a data set as a table with sorting, grouping, footer, search, cell editing, a saved layout
 * and export lines. Rows pass up through three models, FData to FFilter to FGroups, and a row
 * number differs at each layer, so it is mapped before it crosses one. The table's current row and
 * the data set's record follow each other through ViewCurrentChanged and SyncCurrentFromData, with
 * FSyncing set to stop the echo. Columns are named by their source number; the header's visual
 * order counts for display, saving and export.
 */
#include "platform/grid/zqbgridview.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QElapsedTimer>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <vector>

#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Decides the right alignment of footer texts and the numeric mark of export columns. A column
// without a field counts as not numeric.
bool IsNumericField(const TField* Field) {
  if (Field == nullptr) return false;
  switch (Field->DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftAutoInc: case ftLargeint:
      return true;
    default: return false;
  }
}

// Takes off the open or closed mark that the group model puts before a group row's text, so "+
// City: Rome (3)" exports as "City: Rome (3)".
QString GroupTextOf(const QString& Display) {
  return Display.startsWith("+ ") || Display.startsWith("- ") ? Display.mid(2) : Display;
}

// The search box: Escape clears it.
class TGridSearchBox : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* Event) override {
    // The key is accepted here so that it does not travel on to a parent widget. Clearing does not
    // move the current row, because the grid listens to textEdited, which clear() does not emit.
    if (Event->key() == Qt::Key_Escape) {
      clear();
      Event->accept();
      return;
    }
    QLineEdit::keyPressEvent(Event);
  }
};

// Typing in the table searches the current column, the typed keys
// gathered while they come faster than the keyboard interval.
class TGridTable : public QTableView {
 public:
  explicit TGridTable(TGridView* Grid) : QTableView(Grid), FGrid(Grid) {}
  void keyboardSearch(const QString& Search) override {
    // Typing "b" and then "e" within the interval searches for "be"; after a longer pause "e"
    // starts a new search. The timer restarts with each key, so the pause is measured between keys
    // and not from the first one.
    if (!FTyped.isValid() || FTyped.elapsed() > QApplication::keyboardInputInterval()) FBuffer.clear();
    FTyped.start();
    FBuffer += Search;
    FGrid->IncrementalSearch(FBuffer);
  }
  bool EditorOpen() const { return state() == EditingState; }
  // The open cell editor (nullptr: none).
  QWidget* OpenEditor() const {
    // The editor is looked up at the current index, which is the cell being edited while the view
    // is in its editing state.
    if (state() != EditingState) return nullptr;
    return indexWidget(currentIndex());
  }
  // Writes the open editor's value to the record and closes the editor.
  void CommitOpenEditor() {
    if (QWidget* editor = OpenEditor()) {
      // commitData leads to the delegate's setModelData and must come before closeEditor, which
      // gives the widget up.
      commitData(editor);
      closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
  }
  // Closes the open editor without writing its value.
  void DiscardOpenEditor() {
    // Without commitData the delegate's setModelData is not reached, so the typed value goes
    // nowhere.
    if (QWidget* editor = OpenEditor()) closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
  }

 protected:
  // Escape without a cell editor open drops the record's pending edit or
  // insert (an open editor takes the first Escape itself).
  void keyPressEvent(QKeyEvent* Event) override {
    // With nothing pending the key falls through to the table's normal handling.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier && state() != EditingState &&
        FGrid->HasPendingEdits()) {
      DispatchEvent(nullptr, [&] { FGrid->CancelEdits(); });
      Event->accept();
      return;
    }
    QTableView::keyPressEvent(Event);
  }
  // A hidden table leaves its headers and scroll bars where they are (the
  // header's height from its captions is the dear part of a first open)
  // until it shows: a grid filled on a page or tab not in view pays for
  // them when it comes into view. The rest (editors, fetching more rows)
  // goes on as usual.
  void updateGeometries() override {
    if (!isVisible()) {
      // The flag remembers the skipped work so that showEvent can catch up on it.
      FGeometriesPending = true;
      QAbstractItemView::updateGeometries();
      return;
    }
    FGeometriesPending = false;
    QTableView::updateGeometries();
  }
  void showEvent(QShowEvent* Event) override {
    // The table is already visible when its show event arrives, so this call takes the full path
    // and clears the flag before the first paint.
    if (FGeometriesPending) updateGeometries();
    QTableView::showEvent(Event);
  }

 private:
  TGridView* FGrid;
  QString FBuffer;
  QElapsedTimer FTyped;
  bool FGeometriesPending = false;
};

// The column header: captions on the left, the sorted column's arrow at
// its right edge (up ascending, down descending).
class TGridHeader : public QHeaderView {
 public:
  explicit TGridHeader(TGridView* Grid) : QHeaderView(Qt::Horizontal, Grid), FGrid(Grid) {
    // A header made by hand is neither clickable nor movable until told so. Clicks drive the sort,
    // moves the column order.
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }

 protected:
  void paintSection(QPainter* Painter, const QRect& Rect, int Section) const override {
    QHeaderView::paintSection(Painter, Rect, Section);
    // The arrow takes 9 pixels and its margin 6, so a narrower section has no room for it.
    if (Section != FGrid->SortColumn() || Rect.width() < 16) return;
    // A filled triangle 9 wide and 5 high, 6 from the right edge.
    const int right = Rect.right() - 6, left = right - 8, middle = Rect.center().y();
    const bool down = FGrid->SortDescending();
    QPolygon arrow;
    if (down)
      arrow << QPoint(left, middle - 2) << QPoint(right, middle - 2) << QPoint(left + 4, middle + 2);
    else
      arrow << QPoint(left, middle + 2) << QPoint(right, middle + 2) << QPoint(left + 4, middle - 2);
    const QColor color =
        FGrid->HeaderArrowColor.isValid() ? FGrid->HeaderArrowColor : palette().color(QPalette::ButtonText);
    // The style leaves its own clip behind (the caption's box): the arrow
    // is clipped to its section only.
    Painter->setClipRect(Rect);
    Painter->setRenderHint(QPainter::Antialiasing, false);
    Painter->setPen(color);
    Painter->setBrush(color);
    Painter->drawPolygon(arrow);
  }

 private:
  TGridView* FGrid;
};

}  // namespace

// The cell editor of a field by its type.
namespace {

enum TCellEditorKind { cekNone, cekText, cekInteger, cekDecimal, cekDate, cekTime, cekDateTime, cekBoolean };

// The kind chosen here steers both ends of an edit: createEditor picks the widget by it, and
// setEditorData and setModelData pick the conversion. Types without a usable text form get no
// editor; types not listed are edited as text.
TCellEditorKind CellEditorKind(const TField* Field) {
  if (Field == nullptr) return cekNone;
  switch (Field->DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftLongWord:
    case ftShortint: case ftByte:
      return cekInteger;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftExtended: case ftSingle:
      return cekDecimal;
    case ftDate: return cekDate;
    case ftTime: return cekTime;
    case ftDateTime: case ftTimeStamp: case ftOraTimeStamp: return cekDateTime;
    case ftBoolean: return cekBoolean;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftParadoxOle:
    case ftDBaseOle: case ftOraBlob: case ftCursor: case ftADT: case ftArray: case ftReference:
    case ftDataSet: case ftInterface: case ftIDispatch: case ftStream: case ftObject: case ftConnection:
    case ftParams:
      return cekNone;
    default: return cekText;
  }
}

// The first value an editor showed and whether it stood for a null, so
// that a date or check editor left as it came writes nothing.
constexpr char kEditorStart[] = "zqbEditorStart";
constexpr char kEditorNull[] = "zqbEditorNull";

}  // namespace

// Paints each cell's background (row colours, group rows, the cell hook)
// under the default drawing; makes the cell editors of the columns' types.
class TGridDelegate : public QStyledItemDelegate {
 public:
  explicit TGridDelegate(TGridView* Grid) : QStyledItemDelegate(Grid), FGrid(Grid) {}

  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex& Index) const override {
    // Returning nullptr tells the view to open nothing, so group rows and group footers cannot be
    // edited.
    if (FGrid->GroupModel()->RowKind(Index.row()) != TGridGroupModel::rkData) return nullptr;
    TField* f = FGrid->DataModel()->Field(Index.column());
    QWidget* editor = nullptr;
    switch (CellEditorKind(f)) {
      case cekNone: return nullptr;
      case cekText: {
        auto* edit = new QLineEdit(Parent);
        const TFieldType t = f->DataType();
        // A size of 0 or less gives no length limit.
        if ((t == ftString || t == ftWideString || t == ftFixedChar || t == ftFixedWideChar) && f->Size() > 0)
          edit->setMaxLength(int(f->Size()));
        editor = edit;
        break;
      }
      case cekInteger: {
        auto* edit = new QLineEdit(Parent);
        // Unsigned types get a pattern without the minus sign, so a negative number cannot be
        // typed at all.
        const bool unsignedOnly = f->DataType() == ftWord || f->DataType() == ftLongWord || f->DataType() == ftByte;
        // The pattern also accepts an empty text and a lone sign, as both occur on the way to a
        // number; setModelData deals with them when the editor closes.
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(unsignedOnly ? "\\+?[0-9]{0,20}" : "[-+]?[0-9]{0,19}"), edit));
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        editor = edit;
        break;
      }
      case cekDecimal: {
        auto* edit = new QLineEdit(Parent);
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression("[-+]?[0-9]*([.][0-9]*)?([eE][-+]?[0-9]{0,3})?"), edit));
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        editor = edit;
        break;
      }
      case cekDate: {
        auto* edit = new QDateEdit(Parent);
        edit->setDisplayFormat("yyyy-MM-dd");
        edit->setCalendarPopup(true);
        editor = edit;
        break;
      }
      case cekTime: {
        auto* edit = new QTimeEdit(Parent);
        edit->setDisplayFormat("HH:mm:ss");
        editor = edit;
        break;
      }
      case cekDateTime: {
        auto* edit = new QDateTimeEdit(Parent);
        edit->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
        edit->setCalendarPopup(true);
        editor = edit;
        break;
      }
      case cekBoolean: {
        auto* box = new QCheckBox(Parent);
        // Without a filled background the cell's own painting would show through around the box.
        box->setAutoFillBackground(true);
        editor = box;
        break;
      }
    }
    editor->setObjectName("GridCellEditor");
    return editor;
  }

  // The start value kept in the property is read back from date, time and check editors after
  // setting, so it is already in the form the editor reports later. A part of the value that the
  // editor changes or drops then does not look like an edit.
  void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
    const QVariant value = Index.data(Qt::EditRole);
    const bool null = Index.data(TDataSetModel::NullRole).toBool();
    Editor->setProperty(kEditorNull, null);
    if (auto* box = qobject_cast<QCheckBox*>(Editor)) {
      // A null shows as unchecked, the same as false; leaving the box alone keeps the null.
      box->setChecked(!null && value.toBool());
      Editor->setProperty(kEditorStart, box->isChecked());
    } else if (auto* time = qobject_cast<QTimeEdit*>(Editor)) {
      time->setTime(null ? QTime(0, 0) : value.toDateTime().time());
      Editor->setProperty(kEditorStart, time->time());
    } else if (auto* date = qobject_cast<QDateEdit*>(Editor)) {
      // A null opens on today's date to give the user a near starting point. Closing the editor
      // with that date unchanged leaves the field null.
      date->setDate(null ? QDate::currentDate() : value.toDateTime().date());
      Editor->setProperty(kEditorStart, date->date());
    } else if (auto* stamp = qobject_cast<QDateTimeEdit*>(Editor)) {
      stamp->setDateTime(null ? QDateTime(QDate::currentDate(), QTime(0, 0)) : value.toDateTime());
      Editor->setProperty(kEditorStart, stamp->dateTime());
    } else if (auto* edit = qobject_cast<QLineEdit*>(Editor)) {
      QString text;
      if (!null) {
        const TCellEditorKind kind = CellEditorKind(FGrid->DataModel()->Field(Index.column()));
        // Numbers as they are, without the column's display format.
        text = kind == cekDecimal ? QString::number(value.toDouble(), 'g', 15) : value.toString();
      }
      edit->setText(text);
      Editor->setProperty(kEditorStart, text);
    }
  }

  // An editor left as it came writes nothing (the record stays as it is).
  void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override {
    // The start value decides whether there is anything to write. Going through setData regardless
    // would touch the record for a cell that was merely opened.
    const QVariant start = Editor->property(kEditorStart);
    const QVariant null = QVariant::fromValue(nullptr);
    QVariant value;
    if (auto* box = qobject_cast<QCheckBox*>(Editor)) {
      if (box->isChecked() == start.toBool()) return;
      // The branches just fill in value; the single setData at the end writes it, and a return
      // before that leaves the cell alone.
      value = box->isChecked();
    } else if (auto* time = qobject_cast<QTimeEdit*>(Editor)) {
      if (time->time() == start.toTime()) return;
      // A time of day is a date-time on the calendar's day 0.
      value = QDateTime(QDate(1899, 12, 30), time->time());
    } else if (auto* date = qobject_cast<QDateEdit*>(Editor)) {
      if (date->date() == start.toDate()) return;
      // A date is stored as a date-time at midnight.
      value = QDateTime(date->date(), QTime(0, 0));
    } else if (auto* stamp = qobject_cast<QDateTimeEdit*>(Editor)) {
      if (stamp->dateTime() == start.toDateTime()) return;
      value = stamp->dateTime();
    } else if (auto* edit = qobject_cast<QLineEdit*>(Editor)) {
      const QString typed = edit->text();
      // The comparison uses the text as typed, before trimming, so an added blank counts as a
      // change in a text column.
      if (typed == start.toString()) return;
      // The trimmed text serves numbers alone. A text field stores what was typed with its blanks,
      // and a number field holding nothing but blanks becomes null.
      const QString text = typed.trimmed();
      // An emptied cell holds no value.
      if (typed.isEmpty()) {
        value = null;
      } else {
        bool ok = true;
        switch (CellEditorKind(FGrid->DataModel()->Field(Index.column()))) {
          case cekInteger: value = text.isEmpty() ? null : QVariant(text.toLongLong(&ok)); break;
          case cekDecimal: value = text.isEmpty() ? null : QVariant(text.toDouble(&ok)); break;
          default: value = typed; break;
        }
        // A sign alone or a cut-off exponent: the cell keeps its value.
        if (!ok) return;
      }
    } else {
      return;
    }
    // The index belongs to the group model, which passes the value down through the filter model
    // to the data.
    Model->setData(Index, value, Qt::EditRole);
  }

  void updateEditorGeometry(QWidget* Editor, const QStyleOptionViewItem& Option, const QModelIndex&) const override {
    // The editor fills the whole cell, without the margins the style would leave around the text.
    Editor->setGeometry(Option.rect);
  }

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QColor color;
    // The background is filled over the full cell before anything is indented, so a nested group
    // row is coloured up to its left edge.
    if (FGrid->CellBackground(Index, color)) Painter->fillRect(Option.rect, color);
    // The option is copied because the one passed in is const; the colours, font and indent below
    // apply to this cell alone.
    QStyleOptionViewItem option = Option;
    const int kind = Index.data(TGridGroupModel::RowKindRole).toInt();
    if (kind == TGridGroupModel::rkData) {
      const TGridColumnStyle style = FGrid->ColumnStyle(Index.column());
      if (style.Text.isValid()) option.palette.setColor(QPalette::Text, style.Text);
      if (!style.FontFamily.isEmpty()) option.font.setFamily(style.FontFamily);
    } else {
      // Group rows and group footers are bold, and column styles do not apply to them. Just group
      // rows are indented, by 16 pixels a level, so level 2 starts 32 pixels in.
      option.font.setBold(true);
      if (kind == TGridGroupModel::rkGroup)
        option.rect.adjust(16 * Index.data(TGridGroupModel::LevelRole).toInt(), 0, 0, 0);
    }
    // The quick path either draws the cell completely or returns false before it touches the
    // painter, so the default drawing can take over without cleaning up.
    if (PaintPlainText(Painter, option, Index)) return;
    QStyledItemDelegate::paint(Painter, option, Index);
  }

  // A cell of one line of text (no icon, no check box, no wrapping, not
  // focused or edited, no style sheet) drawn as the style draws it: its
  // background panel, then the text in the text colour of its state,
  // aligned and elided, inside the focus frame's margin. The style's own
  // path lays the text out three times (item layout, elision, drawing);
  // here each text is laid out once and kept (TextLayout), so that a
  // repaint of the same cells lays out nothing.
  bool PaintPlainText(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QStyleOptionViewItem opt = Option;
    // This fills in the text, alignment, icon and check state from the model. The tests below
    // depend on it, so it has to come first.
    initStyleOption(&opt, Index);
    if (opt.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator |
                        QStyleOptionViewItem::WrapText))
      return false;
    // The focus frame and the editing state are left to the style's own drawing.
    if (opt.state & (QStyle::State_HasFocus | QStyle::State_Editing)) return false;
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // A style sheet can change padding, borders and colours in ways this path does not follow.
    if (style->inherits("QStyleSheetStyle")) return false;
    for (const QChar c : opt.text)
      if (c == QChar::LineSeparator || c == QLatin1Char('\n') || c == QChar::ParagraphSeparator) return false;
    Painter->save();
    // The clip keeps a text that is wider or taller than the cell out of its neighbours; the
    // restore at the end takes it off again.
    Painter->setClipRect(opt.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, Painter, widget);
    if (!opt.text.isEmpty()) {
      QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
      // An enabled cell in a window that is not active uses the inactive colours, so a selected
      // row changes its look when the focus goes to another window.
      if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) group = QPalette::Inactive;
      Painter->setPen(
          opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
      Painter->setFont(opt.font);
      // The same margin is taken off on both sides, and the text is elided to what remains.
      const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
      const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
      const QStaticText& text = TextLayout(opt.text, opt.font, opt.textElideMode, textRect.width());
      const QSizeF size = text.size();
      // Right-to-left layouts swap left and right here, so the branches below can work with plain
      // sides.
      const Qt::Alignment align = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
      qreal x = textRect.left();
      if (align & Qt::AlignRight)
        x = textRect.right() + 1 - size.width();
      else if (align & Qt::AlignHCenter)
        x = textRect.left() + (textRect.width() - size.width()) / 2;
      qreal y = textRect.top() + (textRect.height() - size.height()) / 2;
      if (align & Qt::AlignTop)
        y = textRect.top();
      else if (align & Qt::AlignBottom)
        y = textRect.bottom() + 1 - size.height();
      Painter->drawStaticText(QPointF(x, y), text);
    }
    Painter->restore();
    return true;
  }

 private:
  // A cell text laid out in a font, and the same text elided to the last
  // width asked for.
  struct TTextEntry {
    QStaticText Whole;
    int Advance = 0;
    int ElidedWidth = -1;
    Qt::TextElideMode ElidedMode = Qt::ElideNone;
    QStaticText Elided;
  };
  struct TFontTexts {
    QFont Font;
    QHash<QString, TTextEntry> Texts;
  };
  // Together the limits allow 4 fonts with up to 4096 texts each, 16384 entries at the most, so
  // scrolling through a large data set does not grow the cache without end.
  static constexpr int kMaxCachedTexts = 4096;
  static constexpr size_t kMaxCachedFonts = 4;

  static QStaticText PlainStaticText(const QString& Text, const QFont& Font) {
    QStaticText t(Text);
    // Plain text is set explicitly; left to detect the format, a value that looks like markup
    // would be drawn as rich text.
    t.setTextFormat(Qt::PlainText);
    // Preparing with the drawing font does the layout now and not at the first paint. The size
    // read by the caller then also belongs to that font.
    t.prepare(QTransform(), Font);
    return t;
  }

  // The laid-out text of a cell: the whole text when it fits Width (or
  // nothing elides), else the text elided as the style elides it.
  const QStaticText& TextLayout(const QString& Text, const QFont& Font, Qt::TextElideMode Mode, int Width) const {
    TFontTexts* fonts = nullptr;
    for (TFontTexts& f : FTextCache)
      if (f.Font == Font) fonts = &f;
    if (fonts == nullptr) {
      // The font added first goes, whether or not it was used lately. A column with its own font
      // family and the bold group rows each take a place.
      if (FTextCache.size() >= kMaxCachedFonts) FTextCache.erase(FTextCache.begin());
      FTextCache.push_back({Font, {}});
      fonts = &FTextCache.back();
    }
    // A full table is emptied as a whole, and the visible cells fill it again at the next paint.
    // This happens before the lookup, so the entry returned below is not lost.
    if (fonts->Texts.size() >= kMaxCachedTexts) fonts->Texts.clear();
    auto it = fonts->Texts.find(Text);
    if (it == fonts->Texts.end()) {
      TTextEntry entry;
      entry.Whole = PlainStaticText(Text, Font);
      entry.Advance = QFontMetrics(Font).horizontalAdvance(Text);
      it = fonts->Texts.insert(Text, entry);
    }
    TTextEntry& e = it.value();
    // The measured advance decides this, so a text that fits is not elided for the sake of its
    // width and shares one layout in columns of any width.
    if (Mode == Qt::ElideNone || e.Advance <= Width) return e.Whole;
    // One elided form is kept per text. The same long text in two columns of different widths is
    // elided anew each time the painting goes from one to the other.
    if (e.ElidedWidth != Width || e.ElidedMode != Mode) {
      e.Elided = PlainStaticText(QFontMetrics(Font).elidedText(Text, Mode, Width), Font);
      e.ElidedWidth = Width;
      e.ElidedMode = Mode;
    }
    return e.Elided;
  }

  // Mutable because painting is const. The cache affects speed and not the result, so dropping
  // entries is harmless.
  mutable std::vector<TFontTexts> FTextCache;
  TGridView* FGrid;
};

// ---- TGridFooter

TGridFooter::TGridFooter(TGridView* Grid) : QWidget(Grid), FGrid(Grid) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TGridFooter::sizeHint() const { return QSize(100, fontMetrics().height() + 8); }

// Footer and table are siblings, so the table's offset and its viewport's offset are added to
// reach footer coordinates. The section position already includes horizontal scrolling and may be
// negative for a column scrolled out to the left. A hidden or unknown column gives an empty
// rectangle, which paintEvent passes over.
QRect TGridFooter::CellRect(int Column) const {
  QTableView* table = FGrid->FTable;
  QHeaderView* header = table->horizontalHeader();
  if (Column < 0 || Column >= header->count() || header->isSectionHidden(Column)) return {};
  const int left = table->x() - this->x() + table->viewport()->x() + header->sectionViewportPosition(Column);
  return QRect(left, 0, header->sectionSize(Column), height());
}

void TGridFooter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const QRect inner(FGrid->FTable->x() - x() + FGrid->FTable->viewport()->x(), 0,
                    FGrid->FTable->viewport()->width(), height());
  // The cells are clipped to the table's viewport, so a partly scrolled column does not run out
  // over the space beside it.
  p.setClipRect(inner);
  for (int c = 0; c < FGrid->ColumnCount(); ++c) {
    const QRect cell = CellRect(c);
    if (cell.isEmpty()) continue;
    p.fillRect(cell, FGrid->FooterColor);
    p.setPen(QColor(160, 160, 160));
    // QPainter draws a rectangle's outline one pixel beyond its width and height, so both are cut
    // by 1 to keep the lines inside the cell.
    p.drawRect(cell.adjusted(0, 0, -1, -1));
    const QString text = FGrid->FooterText(c);
    if (text.isEmpty()) continue;
    p.setPen(Qt::black);
    const bool numeric = IsNumericField(FGrid->DataModel()->Field(c));
    p.drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignVCenter | (numeric ? Qt::AlignRight : Qt::AlignLeft),
               text);
  }
}

// ---- The group-by box

namespace {

// The drag carries the source column as decimal text under this type. eventFilter writes it and
// dropEvent reads it, so both must keep the same form.
constexpr char kColumnMime[] = "application/x-zqb-grid-column";

// The box takes a header's column dropped on it.
class TGroupBoxFrame : public QFrame {
 public:
  TGroupBoxFrame(TGridView* Grid, QWidget* Parent) : QFrame(Parent), FGrid(Grid) {
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* Event) override {
    // Without acceptance here and in dragMoveEvent, Qt does not deliver the drop.
    if (Event->mimeData()->hasFormat(kColumnMime)) Event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* Event) override {
    if (Event->mimeData()->hasFormat(kColumnMime)) Event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* Event) override {
    if (!Event->mimeData()->hasFormat(kColumnMime)) return;
    bool ok = false;
    const int column = QString::fromLatin1(Event->mimeData()->data(kColumnMime)).toInt(&ok);
    // A payload that is not a number is ignored. A number out of range, or of a column already
    // grouped, is turned away by AddGroupColumn.
    if (!ok) return;
    Event->acceptProposedAction();
    DispatchEvent(nullptr, [&] { FGrid->AddGroupColumn(column); });
  }
  void contextMenuEvent(QContextMenuEvent* Event) override {
    // The menu is held until exec returns, so the chosen action's handler has run before it is
    // destroyed.
    std::unique_ptr<QMenu> menu(FGrid->GroupBoxMenu(this));
    menu->exec(Event->globalPos());
  }

 private:
  TGridView* FGrid;
};

}  // namespace

// ---- TGridView

TGridView::TGridView(QWidget* Parent)
    : QWidget(Parent),
      FData(std::make_unique<TDataSetModel>()),
      FFilter(std::make_unique<TGridFilterModel>(FData.get())),
      FGroups(std::make_unique<TGridGroupModel>(FFilter.get())) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QWidget(this);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(2, 2, 2, 2);
  barLayout->addStretch(1);
  FSearch = new TGridSearchBox(bar);
  FSearch->setPlaceholderText("type to search");
  FSearch->setToolTip("type to find a row in the current column; Enter finds the next, Escape clears");
  QPalette searchPalette = FSearch->palette();
  searchPalette.setColor(QPalette::PlaceholderText, QColor(128, 128, 128));
  FSearch->setPalette(searchPalette);
  FSearch->setFixedWidth(200);
  barLayout->addWidget(FSearch);
  layout->addWidget(bar);

  FGroupBox = new TGroupBoxFrame(this, this);
  static_cast<QFrame*>(FGroupBox)->setFrameShape(QFrame::StyledPanel);
  auto* groupLayout = new QHBoxLayout(FGroupBox);
  groupLayout->setContentsMargins(6, 3, 6, 3);
  FGroupLabel = new QLabel(FGroupBox);
  groupLayout->addWidget(FGroupLabel);
  layout->addWidget(FGroupBox);

  FTable = new TGridTable(this);
  FTable->setItemDelegate(new TGridDelegate(this));
  // setModel gives the table a new selection model, so this must come before currentRowChanged is
  // connected below.
  FTable->setModel(FGroups.get());
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A new grid is read-only at the table level; SetEditing installs the triggers.
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->verticalHeader()->setVisible(false);
  FTable->verticalHeader()->setDefaultSectionSize(FTable->fontMetrics().height() + 6);
  // Setting a header deletes the previous one, so the event filter and the header's signals are
  // attached after this line.
  FTable->setHorizontalHeader(new TGridHeader(this));
  FTable->horizontalHeader()->viewport()->installEventFilter(this);
  FTable->setWordWrap(false);
  layout->addWidget(FTable, 1);

  FFooter = new TGridFooter(this);
  layout->addWidget(FFooter);

  // The hooks use the table and the footer, so they are set once both exist.
  FGroups->OnRebuilt = [this] { ModelRebuilt(); };
  FData->OnCurrentRowChanged = [this](int Row) { SyncCurrentFromData(Row); };
  connect(FTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& Current, const QModelIndex&) { ViewCurrentChanged(Current); });
  // A click anywhere on a group row toggles it, since the row spans the whole width. Clicks on
  // group footers do nothing.
  connect(FTable, &QAbstractItemView::clicked, this, [this](const QModelIndex& Index) {
    if (FGroups->RowKind(Index.row()) == TGridGroupModel::rkGroup)
      FGroups->SetExpanded(Index.row(), !FGroups->IsExpanded(Index.row()));
  });
  // The footer takes its cell positions from the table's header and viewport, so a resize, a move
  // or a scroll of the columns has to repaint it. Its texts depend on the rows, hence the model
  // signals further down.
  auto repaintFooter = [this] { FFooter->update(); };
  QHeaderView* header = FTable->horizontalHeader();
  connect(header, &QHeaderView::sectionResized, this, repaintFooter);
  connect(header, &QHeaderView::sectionMoved, this, repaintFooter);
  connect(header, &QHeaderView::geometriesChanged, this, repaintFooter);
  connect(FTable->horizontalScrollBar(), &QScrollBar::valueChanged, this, repaintFooter);
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int Section) { DispatchEvent(nullptr, [&] { HeaderClicked(Section); }); });
  // Sorted rows keep their places while they are edited (a changed value
  // moves its row at the next sort, not under the user's hands); rows read
  // anew are all read and sorted.
  FFilter->setDynamicSortFilter(false);
  // The filter model connected to this signal earlier, when it got its source, and has handled the
  // reset by now. With dynamic sorting off, invalidate is what puts the loaded rows in order.
  connect(FData.get(), &QAbstractItemModel::modelReset, this, [this] {
    if (SortColumn() < 0) return;
    FData->FetchAll();
    FFilter->invalidate();
  });
  connect(FGroups.get(), &QAbstractItemModel::rowsInserted, this, repaintFooter);
  connect(FGroups.get(), &QAbstractItemModel::modelReset, this, repaintFooter);
  connect(FGroups.get(), &QAbstractItemModel::dataChanged, this, repaintFooter);
  // textEdited comes from the user's input alone, so text set by the program starts no search.
  connect(FSearch, &QLineEdit::textEdited, this, [this](const QString& Text) {
    if (!Text.isEmpty()) DispatchEvent(nullptr, [&] { IncrementalSearch(Text); });
  });
  // Enter searches from the row after the current one, so pressing it repeatedly walks through the
  // matches and round again from the top.
  connect(FSearch, &QLineEdit::returnPressed, this, [this] {
    DispatchEvent(nullptr, [&] { IncrementalSearch(FSearch->text(), -1, true); });
  });
  UpdateGroupBox();
}

TGridView::~TGridView() {
  // The children go after this object's part: they must not call back.
  for (QObject* sender : std::initializer_list<QObject*>{
           FTable, FTable->selectionModel(), FTable->horizontalHeader(), FTable->horizontalScrollBar(),
           FGroups.get(), FSearch, FData.get()})
    QObject::disconnect(sender, nullptr, this, nullptr);
  FTable->horizontalHeader()->viewport()->removeEventFilter(this);
  // The hooks are plain function objects and not Qt connections, so the disconnect above does not
  // reach them.
  FData->OnCurrentRowChanged = nullptr;
  FGroups->OnRebuilt = nullptr;
  // The models are members and are destroyed before QWidget's destructor deletes the child
  // widgets, so the table lets go of its model while that still exists.
  FTable->setModel(nullptr);
  FData->SetDataSource(nullptr);
}

void TGridView::SetDataSource(TDataSource* Value) { FData->SetDataSource(Value); }

// The first match wins and letter case is ignored. SetViewText relies on the -1 for a name the
// data set does not have.
int TGridView::ColumnOf(const QString& FieldName) const {
  for (int c = 0; c < FData->columnCount(); ++c)
    if (FData->Field(c) != nullptr &&
        ToQString(FData->Field(c)->FieldName()).compare(FieldName, Qt::CaseInsensitive) == 0)
      return c;
  return -1;
}

QString TGridView::FieldName(int Column) const {
  TField* f = FData->Field(Column);
  return f == nullptr ? QString() : ToQString(f->FieldName());
}

void TGridView::SetColumnWidth(int Column, int Width) {
  if (FTable->isColumnHidden(Column)) FTable->horizontalHeader()->resizeSection(Column, Width);
  FTable->setColumnWidth(Column, Width);
}

int TGridView::ColumnWidth(int Column) const {
  QHeaderView* header = FTable->horizontalHeader();
  if (!header->isSectionHidden(Column)) return header->sectionSize(Column);
  // A hidden section keeps its size for when it shows again.
  const bool blocked = header->blockSignals(true);
  header->showSection(Column);
  const int width = header->sectionSize(Column);
  header->hideSection(Column);
  header->blockSignals(blocked);
  return width;
}

void TGridView::SetColumnVisible(int Column, bool Visible) {
  FTable->setColumnHidden(Column, !Visible);
  FFooter->update();
}

bool TGridView::ColumnVisible(int Column) const { return !FTable->isColumnHidden(Column); }

// The list runs by visual position and holds source columns, hidden ones included: with column 2
// dragged to the front of three it is 2, 0, 1.
std::vector<int> TGridView::ColumnOrder() const {
  std::vector<int> order;
  QHeaderView* header = FTable->horizontalHeader();
  for (int v = 0; v < header->count(); ++v) order.push_back(header->logicalIndex(v));
  return order;
}

void TGridView::MoveColumn(int Column, int VisualIndex) {
  // moveSection takes visual positions on both sides, so the column's present one is looked up
  // first.
  QHeaderView* header = FTable->horizontalHeader();
  header->moveSection(header->visualIndex(Column), VisualIndex);
}

void TGridView::SetSummary(int Column, TGridSummaryKind Kind, const QString& Format) {
  // A total over rows read so far would be wrong until the last fetch, so the set is loaded first.
  // Taking a summary away needs no rows.
  if (Kind != gskNone) FData->FetchAll();
  FGroups->SetSummary(Column, TGridSummary{Kind, Format});
  FFooter->update();
}

void TGridView::SetFooterVisible(bool Value) {
  FFooterVisible = Value;
  FFooter->setVisible(Value);
  // One switch serves both the footer below the table and the footers inside the groups.
  FGroups->SetGroupFooters(Value);
}

void TGridView::SetGroupColumns(const std::vector<int>& Columns) {
  FGroups->SetGroupColumns(Columns);
  UpdateGroupBox();
}

void TGridView::SetGroupBoxVisible(bool Value) {
  FGroupBoxVisible = Value;
  FGroupBox->setVisible(Value);
}

// Two group columns read like "Grouped by: Country > City", outermost first, with the captions
// that override the field labels.
void TGridView::UpdateGroupBox() {
  QStringList names;
  for (int c : FGroups->GroupColumns()) names << FGroups->Caption(c);
  FGroupLabel->setText(names.isEmpty() ? QString("No grouping") : "Grouped by: " + names.join(" > "));
}

void TGridView::SortBy(int Column, Qt::SortOrder Order) {
  // A column beyond the last one means no sort, the same as -1, which brings back the data set's
  // order.
  if (Column >= ColumnCount()) Column = -1;
  FFilter->sort(Column, Order);
  // The header paints its own arrow (TGridHeader); the indicator keeps the
  // state for whoever asks the header.
  QHeaderView* header = FTable->horizontalHeader();
  header->setSortIndicatorShown(false);
  header->setSortIndicator(Column, Order);
  header->viewport()->update();
  // The rows were laid out anew: the current record's row is current again.
  SyncCurrentFromData(FData->CurrentRow());
}

int TGridView::SortColumn() const { return FFilter->sortColumn(); }

// Without a sort column the answer is false, even if the filter model still remembers a descending
// order.
bool TGridView::SortDescending() const { return FFilter->sortColumn() >= 0 && FFilter->sortOrder() == Qt::DescendingOrder; }

void TGridView::HeaderClicked(int Column) {
  if (Column < 0 || Column >= ColumnCount()) return;
  // The edit is finished before the rows are reordered. If posting raises, the exception leaves
  // here and the sort stays as it was.
  FinishRowEditing();
  const TGridSortState next = GridHeaderClickSort({SortColumn(), SortDescending()}, Column);
  SortBy(next.Column, next.Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TGridView::FinishRowEditing() {
  // An open cell editor is a shown child of the viewport (the grid places
  // no other widget there); the view's own slots take its text into the
  // model and close it.
  for (QWidget* editor : FTable->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Hidden children are passed over, so an editor that is already closed is not committed a
    // second time.
    if (editor->isHidden()) continue;
    // The calls go by name because these slots are protected in the view. The direct connection
    // makes them run now, so the typed value is in the record before Post below.
    QMetaObject::invokeMethod(FTable, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, editor));
    QMetaObject::invokeMethod(FTable, "closeEditor", Qt::DirectConnection, Q_ARG(QWidget*, editor),
                              Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
  }
  TDataSet* data = FData->DataSet();
  if (data != nullptr && (data->State() == dsEdit || data->State() == dsInsert)) data->Post();
}

void TGridView::FitColumnWidth(int Column, int MinWidth, int MaxWidth) {
  if (Column < 0 || Column >= ColumnCount() || !ColumnVisible(Column)) return;
  QFont headerFont = FTable->horizontalHeader()->font();
  // The caption is measured in bold, so the width also suffices when the header draws it bold.
  headerFont.setBold(true);
  const int headerText = QFontMetrics(headerFont).horizontalAdvance(ColumnCaption(Column));
  QFont cellFont = FTable->font();
  const TGridColumnStyle style = ColumnStyle(Column);
  if (!style.FontFamily.isEmpty()) cellFont.setFamily(style.FontFamily);
  const QFontMetrics cells(cellFont);
  // A data set read lazily may have no rows yet, and one fetch gives the measuring something to
  // work on. No more than that is read here.
  if (FGroups->rowCount() == 0 && FGroups->canFetchMore()) FGroups->fetchMore();
  // The grid's full height is used and not the table's, so the number of rows measured may be a
  // little above what fits. This keeps the cost bounded on a large data set.
  const int rows = std::min(FGroups->rowCount(),
                            GridFirstScreenRows(height(), FTable->verticalHeader()->defaultSectionSize()));
  int valueText = 0;
  for (int r = 0; r < rows; ++r)
    if (FGroups->RowKind(r) == TGridGroupModel::rkData)
      valueText = std::max(valueText, cells.horizontalAdvance(FGroups->index(r, Column).data().toString()));
  // The grid's width as far as it is known: a grid not laid out yet takes
  // the width of the nearest window part that was.
  int known = 0;
  // The walk goes from the grid to its parents and ends at the first one that is visible or was
  // given a size, and is wider than 0. If there is none, known stays 0 and the limit of a third is
  // not applied.
  for (const QWidget* w = this; w != nullptr && known == 0; w = w->parentWidget())
    if (w->isVisible() || w->testAttribute(Qt::WA_Resized)) known = w->width();
  SetColumnWidth(Column, GridOpenColumnWidth(MinWidth, headerText, valueText, known, MaxWidth));
}

void TGridView::ModelRebuilt() {
  // Spans are tied to row numbers, so those of the former layout would merge the wrong rows if
  // they were kept.
  FTable->clearSpans();
  if (FGroups->Grouped())
    for (int r = 0; r < FGroups->rowCount(); ++r)
      if (FGroups->RowKind(r) == TGridGroupModel::rkGroup) FTable->setSpan(r, 0, 1, FGroups->columnCount());
  UpdateGroupBox();
  FFooter->update();
}

// The order of precedence is group and footer colours, then the cell hook, then the column's own
// background, then the even and odd row colours. The hook is given the filter model's row, and its
// colour counts just when it returns true. The result is true on every path, so the caller fills
// each cell.
bool TGridView::CellBackground(const QModelIndex& Index, QColor& Color) const {
  switch (FGroups->RowKind(Index.row())) {
    case TGridGroupModel::rkGroup: Color = GroupColor; return true;
    case TGridGroupModel::rkGroupFooter: Color = FooterColor; return true;
    default: break;
  }
  if (OnCellColor && OnCellColor(FGroups->SourceRow(Index.row()), Index.column(), Color)) return true;
  const TGridColumnStyle style = ColumnStyle(Index.column());
  // Even and odd go by the shown row, so the stripes count group rows and footers too and shift
  // when a group opens.
  Color = style.Background.isValid() ? style.Background : Index.row() % 2 == 0 ? EvenColor : OddColor;
  return true;
}

void TGridView::SetColumnStyle(int Column, const TGridColumnStyle& Style) {
  if (Column < 0) return;
  // Styles are kept by source column, so they stay with a column that is moved. Columns between
  // that were not set get the default style.
  if (size_t(Column) >= FColumnStyles.size()) FColumnStyles.resize(size_t(Column) + 1);
  FColumnStyles[size_t(Column)] = Style;
  FTable->viewport()->update();
}

TGridColumnStyle TGridView::ColumnStyle(int Column) const {
  return Column >= 0 && size_t(Column) < FColumnStyles.size() ? FColumnStyles[size_t(Column)] : TGridColumnStyle();
}


void TGridView::AddGroupColumn(int Column) {
  if (Column < 0 || Column >= ColumnCount()) return;
  std::vector<int> columns = GroupColumns();
  // Grouping twice by one column would nest a group in an identical one, so a repeat is ignored. A
  // new column joins as the innermost level.
  if (std::find(columns.begin(), columns.end(), Column) != columns.end()) return;
  columns.push_back(Column);
  SetGroupColumns(columns);
}

void TGridView::RemoveGroupColumn(int Column) {
  std::vector<int> columns = GroupColumns();
  // A column that is not grouped leaves the list as it was, and the group model then skips the
  // rebuild.
  columns.erase(std::remove(columns.begin(), columns.end(), Column), columns.end());
  SetGroupColumns(columns);
}

// The menu belongs to Parent, and the caller may delete it sooner. The entries follow the order
// shown.
QMenu* TGridView::GroupBoxMenu(QWidget* Parent) {
  auto* menu = new QMenu(Parent);
  QMenu* by = menu->addMenu("Group by");
  const std::vector<int>& grouped = GroupColumns();
  for (int c : ColumnOrder()) {
    // A hidden column is listed only while it is grouped, so that its grouping can still be taken
    // off.
    if (!ColumnVisible(c) && std::find(grouped.begin(), grouped.end(), c) == grouped.end()) continue;
    QAction* a = by->addAction(ColumnCaption(c));
    a->setCheckable(true);
    a->setChecked(std::find(grouped.begin(), grouped.end(), c) != grouped.end());
    // triggered delivers the state after the click, so On means the column is to be added. The
    // column is captured by value, as the loop variable is gone by the time the action runs.
    connect(a, &QAction::triggered, this, [this, c](bool On) {
      DispatchEvent(nullptr, [&] {
        if (On)
          AddGroupColumn(c);
        else
          RemoveGroupColumn(c);
      });
    });
  }
  QAction* clear = menu->addAction("Clear Grouping");
  clear->setEnabled(!grouped.empty());
  connect(clear, &QAction::triggered, this, [this] { DispatchEvent(nullptr, [&] { SetGroupColumns({}); }); });
  return menu;
}

bool TGridView::eventFilter(QObject* Watched, QEvent* Event) {
  // A header section pressed and dragged down out of the header goes to
  // the group-by box as a drag of its column.
  QHeaderView* header = FTable->horizontalHeader();
  if (Watched == header->viewport()) {
    if (Event->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(Event);
      // Just the left button arms a drag; any other button sets -1, which the move branch below
      // ignores.
      FPressedSection = e->button() == Qt::LeftButton ? header->logicalIndexAt(e->position().toPoint()) : -1;
      FPressedAt = e->position().toPoint();
    } else if (Event->type() == QEvent::MouseButtonRelease) {
      FPressedSection = -1;
    } else if (Event->type() == QEvent::MouseMove && FPressedSection >= 0 && FGroupBoxVisible) {
      auto* e = static_cast<QMouseEvent*>(Event);
      const QPoint at = e->position().toPoint();
      // The pointer has to leave the header above or below and be far enough from the press.
      // Sideways drags inside the header stay with the header, which moves the section.
      if ((e->buttons() & Qt::LeftButton) && (at.y() < 0 || at.y() > header->height()) &&
          (at - FPressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        const int column = FPressedSection;
        // The section is cleared before exec, which runs its own event loop until the drop:
        // further mouse moves cannot start a second drag, and the release may not reach this
        // filter.
        FPressedSection = -1;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setData(kColumnMime, QByteArray::number(column));
        // The drag takes ownership of the data, and Qt deletes the drag object itself once it has
        // ended.
        drag->setMimeData(data);
        drag->exec(Qt::MoveAction);
        // The event is consumed, so the header does not also treat this move as its own.
        return true;
      }
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

// The row is the table's, counting group rows and footers, and -1 when there is no current cell.
int TGridView::CurrentRow() const { return FTable->currentIndex().row(); }

// Carries the data set's record over to the table, mapping its row through the filter and the
// groups. A record that the filter hides leaves the table's current row alone.
void TGridView::SyncCurrentFromData(int SourceRow) {
  if (SourceRow < 0) return;
  const QModelIndex filtered = FFilter->mapFromSource(FData->index(SourceRow, 0));
  if (!filtered.isValid()) return;
  // RowOfSource may open closed groups and so reset the model, which is why the current index is
  // read after it and not before.
  const int row = FGroups->RowOfSource(filtered.row());
  if (row < 0 || row == FTable->currentIndex().row()) return;
  // With the flag set, ViewCurrentChanged ignores the change it is about to see, so the data set
  // is not told to move to the record it is already on.
  FSyncing = true;
  // The column is kept, so moving through the records does not throw the user back to the first
  // cell. Without a current cell it is column 0.
  const int column = std::max(0, FTable->currentIndex().column());
  FTable->selectionModel()->setCurrentIndex(FGroups->index(row, column),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FSyncing = false;
}

void TGridView::ViewCurrentChanged(const QModelIndex& Current) {
  if (FSyncing || !Current.isValid()) return;
  const int filtered = FGroups->SourceRow(Current.row());
  // Group rows and footers stand for no record, so stepping onto one leaves the data set where it
  // is.
  if (filtered < 0) return;
  const QModelIndex source = FFilter->mapToSource(FFilter->index(filtered, 0));
  if (source.isValid()) DispatchEvent(nullptr, [&] {
      try {
        FData->MoveToRow(source.row());
      } catch (...) {
        // The edited row could not be posted: it stays the current one.
        ShowEditRow();
        throw;
      }
    });
}

// Finds the next data row whose shown text starts with Text, ignoring case, and makes it current.
// The data set follows through ViewCurrentChanged, as FSyncing is not set here. Rows inside closed
// groups are not in the model's rows and so are not found.
bool TGridView::IncrementalSearch(const QString& Text, int Column, bool FromNext) {
  if (Text.isEmpty()) return false;
  if (Column < 0) Column = std::max(0, FTable->currentIndex().column());
  // A match in a hidden column could not be seen, so the search goes to the first visible column
  // instead.
  if (FTable->isColumnHidden(Column)) {
    const std::vector<int> order = ColumnOrder();
    const auto shown = std::find_if(order.begin(), order.end(), [&](int c) { return ColumnVisible(c); });
    if (shown == order.end()) return false;
    Column = *shown;
  }
  const int current = std::max(0, FTable->currentIndex().row());
  auto matches = [&](int Row) {
    return FGroups->RowKind(Row) == TGridGroupModel::rkData &&
           FGroups->index(Row, Column).data().toString().startsWith(Text, Qt::CaseInsensitive);
  };
  auto select = [&](int Row) {
    FTable->setCurrentIndex(FGroups->index(Row, Column));
    FTable->scrollTo(FGroups->index(Row, Column));
    return true;
  };
  // Forward from the current row, reading further rows as the search needs
  // them, then from the top.
  int row = FromNext ? current + 1 : current;
  for (;;) {
    for (; row < FGroups->rowCount(); ++row)
      if (matches(row)) return select(row);
    if (!FGroups->canFetchMore()) break;
    // row is not reset after a fetch, so the inner loop goes on with the new rows and does not
    // test the old ones again.
    FGroups->fetchMore();
  }
  // The second pass covers what the first left out. From row 5, typing searches 5 to the end and
  // then 0 to 4; Enter searches 6 to the end and then 0 to 5, so a sole match is found again.
  for (row = 0; row < std::min(current + (FromNext ? 1 : 0), FGroups->rowCount()); ++row)
    if (matches(row)) return select(row);
  return false;
}

// Columns are written in visual order, which is how their positions are saved. The caption is the
// one in effect, so a field's label is saved too when no other caption was set.
QString TGridView::ViewText() const {
  TGridViewState state;
  for (int c : ColumnOrder()) {
    TGridColumnState column;
    column.Field = FromQString(FieldName(c));
    column.Caption = FromQString(FGroups->Caption(c));
    // The real width is saved for hidden columns as well, so they open at it when shown again.
    column.Width = ColumnWidth(c);
    column.Visible = ColumnVisible(c);
    const TGridSummary summary = FGroups->Summary(c);
    column.Summary = summary.Kind;
    column.Format = FromQString(summary.Format);
    state.Columns.push_back(std::move(column));
  }
  for (int c : FGroups->GroupColumns()) state.GroupBy.push_back(FromQString(FieldName(c)));
  if (FFilter->sortColumn() >= 0) {
    state.Sort = FromQString(FieldName(FFilter->sortColumn()));
    state.SortDescending = FFilter->sortOrder() == Qt::DescendingOrder;
  }
  state.Footer = FFooterVisible;
  state.GroupBox = FGroupBoxVisible;
  return ToQString(GridViewText(state));
}

void TGridView::SetViewText(const QString& Text) {
  // Parsing comes first and raises on a bad text, so the grid is still unchanged at that point.
  const TGridViewState state = ParseGridViewText(FromQString(Text));
  int visual = 0;
  for (const TGridColumnState& column : state.Columns) {
    const int c = ColumnOf(ToQString(column.Field));
    // A field that the data set no longer has is skipped without using up a position: for A, X, B
    // with X unknown, A goes to 0 and B to 1. Columns the text does not name end up behind those
    // it does.
    if (c < 0) continue;
    // The captions are in place before SetGroupColumns runs, because the text of the group box is
    // made from them.
    FGroups->SetCaption(c, ToQString(column.Caption));
    SetColumnWidth(c, column.Width);
    SetColumnVisible(c, column.Visible);
    SetSummary(c, column.Summary, ToQString(column.Format));
    MoveColumn(c, visual++);
  }
  std::vector<int> groups;
  for (const std::u16string& name : state.GroupBy) {
    const int c = ColumnOf(ToQString(name));
    if (c >= 0) groups.push_back(c);
  }
  SetGroupColumns(groups);
  // A sort field that is gone gives -1 from ColumnOf, which SortBy takes as no sort.
  SortBy(state.Sort.empty() ? -1 : ColumnOf(ToQString(state.Sort)),
         state.SortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
  SetFooterVisible(state.Footer);
  SetGroupBoxVisible(state.GroupBox);
}

// Just visible columns are exported, from left to right as shown. Column keeps the source number,
// which ExportLines uses to read the cells.
std::vector<TGridExportColumn> TGridView::ExportColumns() const {
  std::vector<TGridExportColumn> columns;
  for (int c : ColumnOrder()) {
    if (!ColumnVisible(c)) continue;
    TField* f = FData->Field(c);
    columns.push_back({c, FGroups->Caption(c), ColumnWidth(c), IsNumericField(f), FGroups->Summary(c),
                       f == nullptr ? QString() : ToQString(f->DisplayFormat()), FTable->wordWrap()});
  }
  return columns;
}

// Produces the header, then the rows as shown with every group open, then the footer. The groups
// are opened in the grid itself for the pass and put back afterwards, so the table is reset on the
// way.
std::vector<TGridExportLine> TGridView::ExportLines() {
  // The rows are loaded before the expansion is noted, since a load while grouped could rebuild
  // the groups and the noted state would not fit them.
  FData->FetchAll();
  const std::vector<TGridExportColumn> columns = ExportColumns();
  std::vector<TGridExportLine> lines;
  TGridExportLine header{TGridExportLine::elHeader, 0, {}, {}, -1, {}, {}};
  for (const TGridExportColumn& c : columns) header.Texts.push_back(c.Caption);
  lines.push_back(std::move(header));
  const std::vector<bool> expansion = FGroups->ExpansionState();
  FGroups->ExpandAll();
  std::map<int, int> groupLine;  // level -> line of its latest group row
  for (int r = 0; r < FGroups->rowCount(); ++r) {
    const auto kind = FGroups->RowKind(r);
    TGridExportLine line{TGridExportLine::elData, FGroups->Level(r), {}, {}, -1, {}, {}};
    if (kind == TGridGroupModel::rkGroup) {
      line.Kind = TGridExportLine::elGroup;
      line.Texts.push_back(GroupTextOf(FGroups->index(r, 0).data().toString()));
      // lines.size() is read before the line is added, so it is the index the line will have.
      groupLine[line.Level] = int(lines.size());
    } else if (kind == TGridGroupModel::rkGroupFooter) {
      line.Kind = TGridExportLine::elGroupFooter;
      line.GroupFirstLine = groupLine[line.Level];
      for (const TGridExportColumn& c : columns) line.Texts.push_back(FGroups->SummaryText(r, c.Column));
    } else {
      for (const TGridExportColumn& c : columns) {
        const QModelIndex index = FGroups->index(r, c.Column);
        line.Texts.push_back(index.data().toString());
        line.Values.push_back(index.data(TDataSetModel::RawValueRole));
        const TGridColumnStyle style = ColumnStyle(c.Column);
        QColor back = style.Background;
        QColor rowColor;
        // The hook's colour wins over the column's, as on the screen. The even and odd row colours
        // are not exported; a cell with neither gets an invalid colour.
        if (OnCellColor && OnCellColor(FGroups->SourceRow(r), c.Column, rowColor)) back = rowColor;
        line.Backgrounds.push_back(back);
        line.TextColors.push_back(style.Text);
      }
    }
    lines.push_back(std::move(line));
  }
  FGroups->SetExpansionState(expansion);
  const bool anySummary = std::any_of(columns.begin(), columns.end(),
                                      [](const TGridExportColumn& c) { return c.Summary.Kind != gskNone; });
  // The footer line needs both the visible footer and at least one summary among the exported
  // columns, so there is no empty last line.
  if (FFooterVisible && anySummary) {
    TGridExportLine footer{TGridExportLine::elFooter, 0, {}, {}, -1, {}, {}};
    for (const TGridExportColumn& c : columns) footer.Texts.push_back(FooterText(c.Column));
    lines.push_back(std::move(footer));
  }
  return lines;
}

// ---- Editing

namespace {

// The cast holds because the constructor makes FTable a TGridTable. The class is local to the
// implementation, so the member is kept as a plain QTableView.
TGridTable* EditingTableOf(QTableView* Table) { return static_cast<TGridTable*>(Table); }

}  // namespace

// Both layers are switched: the data model decides whether cells are editable, and the triggers
// decide which user actions open an editor. Switching off drops an open editor's text, while a
// record already in edit stays so until PostEdits or CancelEdits.
void TGridView::SetEditing(bool Value) {
  FData->SetEditingEnabled(Value);
  FTable->setEditTriggers(Value ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                      QAbstractItemView::AnyKeyPressed
                                : QAbstractItemView::NoEditTriggers);
  if (!Value) DiscardEditor();
}

bool TGridView::Editing() const { return FData->EditingEnabled(); }

bool TGridView::HasPendingEdits() const {
  TDataSet* ds = FData->DataSet();
  return ds != nullptr && (ds->State() == dsEdit || ds->State() == dsInsert);
}

// Brings the table back to the record being edited and scrolls to it. Unlike SyncCurrentFromData
// it does not stop when that row is already current, so a row scrolled out of sight comes back. A
// row of -1 from the data model means there is nothing to show.
void TGridView::ShowEditRow() {
  const int source = FData->EditRow();
  if (source < 0) return;
  const QModelIndex filtered = FFilter->mapFromSource(FData->index(source, 0));
  if (!filtered.isValid()) return;
  const int row = FGroups->RowOfSource(filtered.row());
  if (row < 0) return;
  // The flag keeps this move from reaching the data set, which may have just refused to leave the
  // record.
  FSyncing = true;
  const int column = std::max(0, FTable->currentIndex().column());
  FTable->selectionModel()->setCurrentIndex(FGroups->index(row, column),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FSyncing = false;
  FTable->scrollTo(FGroups->index(row, column));
}

bool TGridView::EditCurrentCell() {
  if (!Editing()) return false;
  // The table goes to the record in edit first, so that the editor does not open on another row
  // and force a post.
  ShowEditRow();
  QModelIndex current = FTable->currentIndex();
  if (!current.isValid()) return false;
  // A current cell that is read-only or hidden is replaced by the first visible editable cell of
  // the same row, in the order shown. On a group row no cell is editable, and the result is false.
  if (!(current.flags() & Qt::ItemIsEditable) || FTable->isColumnHidden(current.column())) {
    current = QModelIndex();
    for (int c : ColumnOrder())
      if (ColumnVisible(c) && (FGroups->index(FTable->currentIndex().row(), c).flags() & Qt::ItemIsEditable)) {
        current = FGroups->index(FTable->currentIndex().row(), c);
        break;
      }
    if (!current.isValid()) return false;
    FSyncing = true;
    FTable->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FSyncing = false;
  }
  FTable->setFocus();
  FTable->edit(current);
  // edit() returns nothing, so the view's state tells whether an editor really opened.
  return EditingTableOf(FTable)->EditorOpen();
}

QWidget* TGridView::CellEditor() const { return EditingTableOf(FTable)->OpenEditor(); }

void TGridView::CommitEditor() { EditingTableOf(FTable)->CommitOpenEditor(); }

void TGridView::DiscardEditor() { EditingTableOf(FTable)->DiscardOpenEditor(); }

void TGridView::PostEdits() {
  // The open editor's text is put into the record first; posting before that would leave it out.
  CommitEditor();
  TDataSet* ds = FData->DataSet();
  // The state is read after the commit, because writing the cell may be what puts the data set
  // into edit.
  if (ds == nullptr || (ds->State() != dsEdit && ds->State() != dsInsert)) return;
  try {
    ds->Post();
  } catch (...) {
    // The table shows the refused record again before the exception goes on to the caller.
    ShowEditRow();
    throw;
  }
}

void TGridView::CancelEdits() {
  // The editor goes first and without a commit, so its text cannot reach the record once the edit
  // has been cancelled.
  DiscardEditor();
  TDataSet* ds = FData->DataSet();
  if (ds != nullptr && (ds->State() == dsEdit || ds->State() == dsInsert)) ds->Cancel();
}
