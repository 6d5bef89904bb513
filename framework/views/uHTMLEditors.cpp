// The framework's HTML editors (see uHTMLEditors.h).
#include "framework/views/uHTMLEditors.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>
#include <QWidgetAction>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/views/uHTMLConverter.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Without a dialog service the message is dropped, so callers must still return a failure of their
// own where it matters.
void Tell(const std::u16string& aText) {
  if (DialogService() != nullptr) DialogService()->ShowMessage(aText);
}

// A missing dialog service counts as "no", so overwriting a file, importing a document or deleting
// a picture does not go ahead unless someone has agreed to it.
bool Ask(const std::u16string& aText) { return DialogService() != nullptr && DialogService()->SimpleCheck(aText, false); }

// A Qt widget as a framework control.
template <typename W>
class TQtControl : public TWidgetControl<W> {
 public:
  explicit TQtControl(TComponent* aOwner) : TWidgetControl<W>(aOwner) {}
};

// Virtual-key codes of the keys the editor reacts to.
constexpr uint16_t kVkF2 = 0x71, kVkF3 = 0x72;

}  // namespace

// ---- TkvHtmlEditor --------------------------------------------------------------------------

TkvHtmlEditor::TkvHtmlEditor(TComponent* aOwner) : THtmlEditor(aOwner) {
  // An owner that is a control also becomes the parent, and the editor fills it. With another kind
  // of owner, or null, the cast gives null and the creator has to place the editor, as
  // TkvHTMLEditorForm does explicitly.
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) {
    SetParent(parent);
    SetAlign(alClient);
  }
  // The base setter is named on purpose: this class's own SetReadOnly adds items to HTMLMenu,
  // which is created further down in this constructor.
  THtmlEditor::SetReadOnly(true);
  StyleSheetDark = SystemSettings()->GetHTMLStyleSheetDark();
  StyleSheetStandard = SystemSettings()->GetHTMLStyleSheet();
  // The tests run left to right, so the setting is read only with a connected database and an
  // existing settings object; in other cases the editor starts with the standard sheet.
  FShowDarkStyle = DBConnected && SystemIniFile() != nullptr &&
                   SystemIniFile()->ReadBool(u"Globals", u"HTMLEditorDarkStyleSheetLoaded", false, true);
  SetStyleSheet(FShowDarkStyle ? StyleSheetDark : StyleSheetStandard);
  OnKeyUp = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { EditorKeyUp(Sender, Key, Shift); };
  SetOptions(Options() | eoClearPastedFormatting | eoPasteTextAsPara | eoPasteTextBlockAsPara);
  HTMLMenu = new TkvPopupMenu(this);
  HTMLMenu->AddItem(u"Open Editor Window", [this](TObject* S) { OpenEditorWindowClick(S); }, u"", 16, true);
  HTMLMenu->AddItem(u"Set Scale / Magnification", [this](TObject* S) { SetScaleClick(S); }, u"", 178, true);
  // TkvHTMLEditorForm calls this factory with itself as the owner to make the editor of the
  // separate window. Derived constructors replace it to choose the kind of editor that window
  // holds.
  EditorFormProperties.EditorClass = [](TComponent* aOwner) { return new TkvHtmlEditor(aOwner); };
  // Asks for the size of a new table. An answer below 1 ends the questions and returns false,
  // which InsertTableClick takes as a cancel; the header row count is not asked for and is 1.
  AskTable = [](int32_t& aColumns, int32_t& aRows, int32_t& aHeaderRows) {
    aColumns = GetGlobalDialogs()->GetIntegerFromUser(u"Number of table columns", 2, 20, 1);
    if (aColumns < 1) return false;
    aRows = GetGlobalDialogs()->GetIntegerFromUser(u"Number of table rows", 2, 200, 1);
    if (aRows < 1) return false;
    aHeaderRows = 1;
    return true;
  };
  // Asks for two texts under the same caption. An empty first answer cancels; an empty second one
  // is still a success, because a picture's caption is optional. AddLinkClick, which needs both,
  // tests the second itself.
  AskLink = [](const std::u16string& aCaption, std::u16string& aFirst, std::u16string& aSecond) {
    aFirst = GetGlobalDialogs()->GetStringInput(u"", aCaption, false);
    if (aFirst.empty()) return false;
    aSecond = GetGlobalDialogs()->GetStringInput(u"", aCaption, false);
    return true;
  };
}

TkvHtmlEditor::~TkvHtmlEditor() = default;

void TkvHtmlEditor::SetShowDarkStyle(bool Value) {
  FShowDarkStyle = Value;
  SetStyleSheet(Value ? StyleSheetDark : StyleSheetStandard);
}

// The name is remembered only after a successful load, because SaveDocumentClick offers FFileName
// for overwriting. After a failed load the earlier name stays the save target.
void TkvHtmlEditor::SetFileName(const std::u16string& Value) {
  std::u16string error;
  if (!LoadFromFile(Value, error)) {
    Tell(u"Unable to read the file \"" + Value + u"\": " + error);
    return;
  }
  FFileName = Value;
}

// While this is on, the editor's picture requests are answered from the Images table through
// ReturnImagesImage; switching it off removes the handler altogether.
void TkvHtmlEditor::SetUseDBImages(bool Value) {
  FUseDBImages = Value;
  if (Value)
    OnImageRequest = [this](const std::u16string& aSource, std::string& aBytes) {
      return ReturnImagesImage(aSource, aBytes);
    };
  else
    OnImageRequest = nullptr;
}

// True means aBytes holds data. A source without a positive ID, a closed database, a missing row
// and an empty picture column all give false, the last two because ReturnImageData then yields no
// bytes.
bool TkvHtmlEditor::ReturnImagesImage(const std::u16string& aSource, std::string& aBytes) {
  const int32_t id = ImagesSourceID(aSource);
  if (id <= 0 || !DBConnected) return false;
  aBytes = TkvHTMLConverter::ReturnImageData(id, u"Image", u"Images");
  return !aBytes.empty();
}

void TkvHtmlEditor::SetUseHelpItemsLinks(bool Value) { FUseHelpItemsLinks = Value; }

// TkvHTMLEditorForm calls this on the editor it hosts, so that an editor window does not offer to
// open a further one. The menu item is hidden rather than removed, and a menu without it is
// accepted.
void TkvHtmlEditor::RemoveEditorFormAccess() {
  OnDblClick = nullptr;
  if (TMenuItem* item = HTMLMenu->ItemByCaption(u"Open Editor Window")) item->Visible = false;
}

// Switches between viewing and editing, and builds the menus on the first call that needs them.
// Items are looked up by caption before they are added, so repeated calls do not duplicate them.
// The captions therefore act as keys: a changed caption must be changed in the lookup as well.
void TkvHtmlEditor::SetReadOnly(bool Value) {
  THtmlEditor::SetReadOnly(Value);
  if (HTMLMenu->ItemByCaption(u"Switch Style Light / Dark") == nullptr) {
    HTMLMenu->AddItem(u"Switch Style Light / Dark", [this](TObject* S) { SwitchStyleClick(S); }, u"", 295, true);
    HTMLMenu->AddItem(u"Save document to external file", [this](TObject* S) { SaveDocumentClick(S); }, u"", 60, true);
    HTMLMenu->AddSpacer();
  }
  // Viewing ends here with every option cleared and no hint, so a purely read-only editor gets
  // neither the editing items nor ImageMenu.
  if (Value) {
    SetShowHint(false);
    SetOptions(0);
    return;
  }
  // Runs on the first switch to editing. Whether the Images item appears is settled at that moment
  // by DBConnected; connecting later does not add it.
  if (HTMLMenu->ItemByCaption(u"Add Image from disk") == nullptr) {
    HTMLMenu->AddSpacer();
    const std::u16string hint = u"Select a file from disk to add to this document";
    HTMLMenu->AddItem(u"Add Image from disk", [this](TObject* S) { AddImageFromDiskClick(S); }, hint, 56, true);
    if (DBConnected)
      HTMLMenu->AddItem(u"Add Image from Images data-table", [this](TObject* S) { AddImageFromImagesClick(S); }, hint,
                        56, true);
    HTMLMenu->AddItem(u"Add Link at the Cursor", [this](TObject* S) { AddLinkClick(S); }, u"", 275, true);
    HTMLMenu->AddItem(u"Import Document", [this](TObject* S) { ImportDocumentClick(S); }, u"", 272, true);
    HTMLMenu->AddSpacer();
    HTMLMenu->AddItem(u"View / Edit Document Markup", [this](TObject* S) { EditMarkupClick(S); }, u"", 155, true);
    HTMLMenu->AddItem(u"View / Edit Style-Sheet", [this](TObject* S) { EditStyleSheetClick(S); }, u"", 155, true);
    HTMLMenu->AddSpacer();
    HTMLMenu->AddItem(u"Insert table into document", [this](TObject* S) { InsertTableClick(S); }, u"", 276, true);
    HTMLMenu->AddItem(u"Insert table row", [this](TObject*) { TableInsertRow(); }, u"Insert table row", 278, true);
    HTMLMenu->AddItem(u"Delete table row", [this](TObject*) { TableDeleteRow(); }, u"Delete table row", 280, true);
    HTMLMenu->AddItem(u"Insert table column", [this](TObject*) { TableInsertColumn(); }, u"Insert table column", 277,
                      true);
    HTMLMenu->AddItem(u"Delete table column", [this](TObject*) { TableDeleteColumn(); }, u"Delete table column", 279,
                      true);
    HTMLMenu->AddSpacer();
    HTMLMenu->AddItem(u"Add Space at the bottom of the document", [this](TObject* S) { AddSpaceClick(S); }, u"", 69,
                      true);
    ImageMenu = new TkvPopupMenu(this);
    ImageMenu->AddItem(u"Right Align", [this](TObject*) { ImageFloatClick(THtmlImageFloat::Right); }, u"", 145, true);
    ImageMenu->AddItem(u"Left Align", [this](TObject*) { ImageFloatClick(THtmlImageFloat::Left); }, u"", 146, true);
    ImageMenu->AddItem(u"Resize", [this](TObject* S) { ImageResizeClick(S); }, u"", 167, true);
    ImageMenu->AddSpacer();
    ImageMenu->AddItem(u"Delete Image", [this](TObject* S) { ImageDeleteClick(S); }, u"", 146, true);
    // With this off, Qt puts a typed Tab into the document instead of moving the focus to the next
    // control.
    setTabChangesFocus(false);
  }
  SetOptions(Options() | eoCaretVisible | eoEmbedDroppedImages | eoEmbedPastedImages | eoHighlightCurrentBlock);
  SetHint(kHtmlEditorHint);
  SetShowHint(true);
}

// The opening string may carry attributes while the closing one is the bare tag name, as in the
// pair 'p class="ImageCaption"' and 'p' that Ctrl+Shift+7 passes. The selected text is handed over
// to be wrapped.
void TkvHtmlEditor::AddStyleAtCursor(const std::u16string& aOpeningStyleString,
                                     const std::u16string& aClosingStyleString) {
  InsertHtml(StyleAtCursorHtml(aOpeningStyleString, aClosingStyleString, SelText()));
}

void TkvHtmlEditor::SetCurrentBlock(const std::u16string& aTag) {
  SetBlockTag(aTag);
  viewport()->update();
}

// Finds the next occurrence of SearchEditText and asks for the text only if there is none yet.
// NewSearch, or a previous search without a match, makes it start at the first block; otherwise it
// goes on from the last match.
void TkvHtmlEditor::FindClick(TObject*) {
  if (SearchEditText.empty()) SearchEditText = GetGlobalDialogs()->GetStringInput(u"", u"Find text:", false);
  int32_t block = 0, offset = 0;
  if (!NewSearch && FLastMatch >= 0) {
    // The element after the caret's, from the character after the start
    // of the previous match.
    block = BlockNumberAt(CaretPosition()) + 1;
    offset = FLastMatch - int32_t(document()->findBlockByNumber(BlockNumberAt(FLastMatch)).position()) + 1;
  }
  // Cleared so that the next call continues from this match. EditorKeyUp and the toolbar's search
  // box set it again when a key is released, F3 excepted.
  NewSearch = false;
  FLastMatch = FindInBlocks(SearchEditText, block, offset);
  // A negative FLastMatch also makes the next call start at the top, so searching again after "not
  // found" wraps round. An empty search text gives no message.
  if (FLastMatch < 0 && !SearchEditText.empty())
    ShowTimedMessageFmt(u"\"%s\" not found", {Variant(SearchEditText)});
  viewport()->update();
}

void TkvHtmlEditor::SetScaleClick(TObject*) {
  const int32_t scale =
      GetGlobalDialogs()->GetIntegerFromUser(u"Pick a magnification-level for the text and images", Scale(), 500, 25);
  // Zero or a negative answer leaves the present scale alone.
  if (scale > 0) SetScale(scale);
}

void TkvHtmlEditor::SwitchStyleClick(TObject*) {
  // An editable document is set again from its current content before the sheet changes; a
  // read-only one is left as it was loaded.
  if (!ReadOnly()) SetHTML(OuterHTML());
  SetShowDarkStyle(!FShowDarkStyle);
}

// Saves under the name HtmlSaveFileName makes of the choice, which is also the name shown in the
// message and kept in FFileName. A failed save returns false and keeps the earlier name.
bool TkvHtmlEditor::SaveDocumentAs(const std::u16string& aChosen) {
  const std::u16string name = HtmlSaveFileName(aChosen);
  std::u16string error;
  if (!SaveToFile(name, error)) {
    Tell(u"Unable to save the document to \"" + name + u"\": " + error);
    return false;
  }
  FFileName = name;
  return true;
}

void TkvHtmlEditor::SaveDocumentClick(TObject*) {
  // Answering "no" does not end the command: it falls through to the file dialog, so the document
  // can be saved under another name. An empty name from that dialog ends it.
  if (!FFileName.empty() && Ask(u"File already exists, overwrite?")) {
    SaveDocumentAs(FFileName);
    return;
  }
  const std::u16string chosen = GetGlobalDialogs()->GetSaveFileName(u"html", u"", u"HTML|*.html");
  if (!chosen.empty()) SaveDocumentAs(chosen);
}

void TkvHtmlEditor::AddImageFromFile(const std::u16string& aFileName) {
  std::ifstream in(std::filesystem::path(aFileName), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened sets the stream's fail bit, leaving it neither good nor at its
  // end. The buffer iterators do not change the stream's state, so an empty file passes this test
  // and is left to InsertImage to judge.
  if (!in.good() && !in.eof()) {
    Tell(u"Unable to read the file \"" + aFileName + u"\"");
    return;
  }
  if (!InsertImage(bytes, u"", 0, 0)) Tell(u"The file \"" + aFileName + u"\" holds no picture");
}

void TkvHtmlEditor::AddImageFromDiskClick(TObject*) {
  std::u16string name;
  if (OpenFileDialog(u"", u"JPG|*.jpg", name) && !name.empty()) AddImageFromFile(name);
}

void TkvHtmlEditor::AddImageFromImagesClick(TObject*) {
  std::u16string source, caption;
  // The ID is required and the caption may stay empty. AskLink is tested first because calling an
  // empty std::function throws.
  if (!AskLink || !AskLink(u"Enter an ID for the Image, and an optional caption", source, caption) || source.empty())
    return;
  InsertHtml(ImageLinkHtml(source, caption), true);
}

void TkvHtmlEditor::AddLinkClick(TObject*) {
  std::u16string url, description;
  if (!AskLink || !AskLink(u"Enter the web address, then its description", url, description)) return;
  if (url.empty() || description.empty()) return;
  InsertHtml(LinkHtml(url, description), true);
}

void TkvHtmlEditor::ImportDocumentClick(TObject*) {
  // The question comes before the file dialog because SetFileName replaces the whole document and
  // makes the imported file the save target.
  if (!Ask(u"Import new content into this editor, from a file on-disk?\rTake care, existing content will be "
           u"over-written!"))
    return;
  std::u16string name;
  if (OpenFileDialog(u"", u"HTML|*.html;*.htm|All files (*.*)|*.*", name) && !name.empty()) SetFileName(name);
}

void TkvHtmlEditor::InsertTableClick(TObject*) {
  int32_t columns = 0, rows = 0, headerRows = 0;
  if (!AskTable || !AskTable(columns, rows, headerRows)) return;
  InsertTable(columns, rows, headerRows, kHtmlTableClass, kHtmlNewDocument);
}

void TkvHtmlEditor::AddSpaceClick(TObject*) { SetHTML(AddSpaceAtBottom(OuterHTML())); }

// ImageElement is the picture contextMenuEvent found under the pointer, with -1 for none. It is
// reset after use so that a later command does not act on an element number that may no longer fit
// the document.
void TkvHtmlEditor::ImageFloatClick(THtmlImageFloat aFloat) {
  if (ImageElement >= 0) SetImageFloat(ImageElement, aFloat);
  ImageElement = -1;
}

void TkvHtmlEditor::ImageResizeClick(TObject*) {
  int32_t width = 0, height = 0;
  // ImageSize fills in the present width and height, which the form then starts from; without a
  // chosen picture, or when its size cannot be had, no form appears. A cancelled form changes
  // nothing.
  if (ImageElement < 0 || !ImageSize(ImageElement, width, height)) return;
  TkvHeightWidthForm form(this);
  form.SetSelectedHeight(height);
  form.SetSelectedWidth(width);
  if (!form.Execute()) return;
  SetImageSize(ImageElement, form.SelectedWidth(), form.SelectedHeight());
}

void TkvHtmlEditor::ImageDeleteClick(TObject*) {
  // Declining keeps ImageElement, so the picture stays chosen; it is cleared only once the picture
  // has been deleted.
  if (ImageElement < 0 || !Ask(u"Delete Image, are you sure?")) return;
  DeleteImage(ImageElement);
  ImageElement = -1;
}

// Follows a help link by loading the target item into this same editor. A link without a positive
// item ID, or a click without a database, is ignored.
void TkvHtmlEditor::HelpItemLinkClick(TObject*, const std::u16string& aHref) {
  const int32_t id = HelpItemTarget(aHref);
  if (id <= 0 || !DBConnected) return;
  TkvQuery* q = DBObject()->LocalQ();
  // This query belongs to the database object and PostToDatabase of TkvDataHtmlEditor uses it too,
  // so it is closed and unprepared both before the new text is set and after the rows are read.
  q->CloseUnprepare();
  q->SQL()->SetText(HelpItemSQL(id));
  q->Open();
  if (!q->IsEmpty()) {
    const std::u16string content = q->Fields(0)->AsString();
    // An item without content leaves the present page in place, but RecentList is still told of
    // the visit, with the second column's text and the ID.
    if (!content.empty()) SetHTML(content);
    if (RecentList) RecentList(q->Fields(1)->AsString(), id);
  }
  q->CloseUnprepare();
}

// One memo window serves both the markup and the style sheet, created on first use. MarkupEdited
// and StyleSheetEdited tell the close handler which of the two its text is.
void TkvHtmlEditor::MakeSyntaxMemoForm() {
  if (SyntaxMemoForm != nullptr) return;
  SyntaxMemoForm = new TkvSyntaxMemoForm(this, stHTML);
  SyntaxMemoForm->OnCloseQuery = [this](TObject* S, bool& CanClose) { SyntaxMemoFormCloseQuery(S, CanClose); };
}

void TkvHtmlEditor::EditMarkupClick(TObject*) {
  MakeSyntaxMemoForm();
  if (!ReadOnly()) {
    // Brings HTML(), read below for the memo, up to date with what has been typed. In a read-only
    // editor the memo shows the markup as loaded and this command does not raise MarkupEdited.
    SetHTML(OuterHTML());
    MarkupEdited = true;
    StyleSheetEdited = false;
  }
  SyntaxMemoForm->SyntaxMemo->SetText(HTML());
  SyntaxMemoForm->Show();
}

void TkvHtmlEditor::EditStyleSheetClick(TObject*) {
  MakeSyntaxMemoForm();
  if (!ReadOnly()) {
    // The flags exclude each other, so that style sheet text is not loaded as the document when
    // the memo closes.
    StyleSheetEdited = true;
    MarkupEdited = false;
  }
  SyntaxMemoForm->SyntaxMemo->SetText(StyleSheet());
  SyntaxMemoForm->Show();
}

// Brings the memo's text back when its window closes. Which target receives it depends on the
// flags set when the memo was opened, not on the text itself.
void TkvHtmlEditor::SyntaxMemoFormCloseQuery(TObject*, bool&) {
  if (SyntaxMemoForm == nullptr) return;
  const std::u16string text = SyntaxMemoForm->SyntaxMemo->Text();
  if (StyleSheetEdited) {
    // The text also replaces the stored sheet of the current style, so the change survives
    // switching to the other style and back. With the dark style showing, for instance,
    // StyleSheetDark is replaced and StyleSheetStandard is untouched.
    if (FShowDarkStyle) StyleSheetDark = text;
    else StyleSheetStandard = text;
    SetStyleSheet(text);
    StyleSheetEdited = false;
  }
  if (MarkupEdited) SetHTML(text);
}

void TkvHtmlEditor::OpenEditorWindowClick(TObject*) {
  // The window is built once, from EditorFormProperties as they are at that moment, and reused
  // afterwards. The properties must therefore be set before the first opening; the content is
  // copied in again each time.
  if (EditorForm == nullptr) {
    EditorForm = new TkvHTMLEditorForm(this, u"HTMLEditor", EditorFormProperties);
    EditorForm->OnCloseQuery = [this](TObject* S, bool& CanClose) { EditorFormCloseQuery(S, CanClose); };
  }
  EditorForm->HtmlEditor->SetHTML(OuterHTML());
  EditorForm->Show();
}

void TkvHtmlEditor::EditorFormCloseQuery(TObject*, bool&) {
  // Content travels back from the window only into an editable editor; a read-only one keeps its
  // own document.
  if (!ReadOnly() && EditorForm != nullptr) SetHTML(EditorForm->HtmlEditor->OuterHTML());
}

// F2 forgets the search text, so FindClick asks for a new one and starts at the top; F3 continues
// the last search. Ctrl+Shift with a digit from 0 to 8 formats or inserts; 9 has no action.
void TkvHtmlEditor::EditorKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift) {
  NewSearch = true;
  if (Key == kVkF2) {
    SearchEditText.clear();
    FindClick(Sender);
    return;
  }
  if (Key == kVkF3) {
    NewSearch = false;
    FindClick(Sender);
    return;
  }
  if ((Shift & ssCtrl) == 0 || (Shift & ssShift) == 0 || Key < u'0' || Key > u'8') return;
  // The virtual-key code of a digit key equals its character code, so Ctrl+Shift+6 arrives as
  // 0x36, gives 0x36 - 0x30 = 6 and inserts a table.
  const int32_t digit = Key - u'0';
  if (digit <= 4) {
    SetCurrentBlock(BlockTagOfDigit(digit));
  } else if (digit == 5) {
    InsertHtml(kHtmlTipSnippet);
  } else if (digit == 6) {
    InsertTableClick(Sender);
  } else if (digit == 7) {
    AddStyleAtCursor(u"p class=\"ImageCaption\"", u"p");
  } else {
    InsertHtml(kHtmlSQLScriptSnippet);
  }
}

void TkvHtmlEditor::mouseReleaseEvent(QMouseEvent* E) {
  // The link is read before the base class handles the release, while the document and caret are
  // still as they were when the button came up.
  const std::u16string href = FromQString(anchorAt(E->position().toPoint()));
  THtmlEditor::mouseReleaseEvent(E);
  // The selection is tested after the base class has run, so that dragging over a link to select
  // its text does not follow it.
  if (E->button() == Qt::LeftButton && FUseHelpItemsLinks && !href.empty() && !textCursor().hasSelection())
    HelpItemLinkClick(this, href);
}

void TkvHtmlEditor::contextMenuEvent(QContextMenuEvent* E) {
  const int32_t image = ImageAt(E->pos().x(), E->pos().y());
  // The picture menu needs an editable document, a picture under the pointer and a menu already
  // built by SetReadOnly(false). Any other right click gets the general menu, and ImageElement
  // keeps its value.
  if (!ReadOnly() && image >= 0 && ImageMenu != nullptr) {
    ImageElement = image;
    ImageMenu->Popup(E->globalPos().x(), E->globalPos().y());
  } else {
    HTMLMenu->Popup(E->globalPos().x(), E->globalPos().y());
  }
  E->accept();
}

// ---- TkvHtmlEdToolbar -----------------------------------------------------------------------

TkvHtmlEdToolbar::TkvHtmlEdToolbar(TComponent* aOwner) : TkvToolbar(aOwner) {}

namespace {

// A drop-down box of the toolbar: a button with its text and an HTML panel
// as its drop-down.
QToolButton* MakeDropBox(TkvToolbar* aBar, TControl*& aBox, THtmlPanel*& aPanel, const std::u16string& aText,
                         int32_t aWidth, int32_t aPanelWidth, int32_t aPanelHeight) {
  auto* box = new TQtControl<QToolButton>(aBar);
  // InstantPopup opens the drop-down on a plain click; the button has no action of its own.
  box->setPopupMode(QToolButton::InstantPopup);
  box->setText(ToQString(aText));
  box->setStyleSheet(QStringLiteral("QToolButton { background: white; border: 1px solid #A0A0A0; }"));
  box->SetBounds(0, 0, aWidth, 22);
  box->setFixedSize(aWidth, 22);
  auto* menu = new QMenu(box);
  auto* holder = new QWidgetAction(menu);
  aPanel = new THtmlPanel(box);
  aPanel->resize(aPanelWidth, aPanelHeight);
  aPanel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The action takes ownership of the panel and shows it as the menu's content. The action belongs
  // to the menu and the menu to the button, so the pointers handed back to the caller are valid
  // only as long as the button exists.
  holder->setDefaultWidget(aPanel);
  menu->addAction(holder);
  box->setMenu(menu);
  aBar->AddControl(box);
  aBox = box;
  return box;
}

}  // namespace

void TkvHtmlEdToolbar::CreateReadOnlyUI() {
  // peTOC doubles as the "already built" mark. CreateReadWriteUI calls this method first, so a
  // second call must not add the controls again.
  if (peTOC != nullptr) return;
  FTocButton = MakeDropBox(this, peTOC, TableOfContents, u"TOC", 50, 800, 600);
  peTOC->SetHint(u"Table Of Contents Jump Box\rClick on arrow to open list, then click on an item to jump to it");
  TableOfContents->SetStyleSheet(kHtmlTocStyleSheet);
  TableOfContents->SetHTML(u"<html/>");
  // The table of contents is made afresh whenever the list opens, so it follows edits made since
  // the last time; until then the panel holds an empty page.
  QObject::connect(FTocButton->menu(), &QMenu::aboutToShow, FTocButton, [this] {
    if (HtmlEditor != nullptr) TableOfContents->SetHTML(HtmlEditor->TableOfContentsHtml());
    TableOfContents->resize(800, 400);
  });
  TableOfContents->OnLinkClick = [this](TObject*, const std::u16string& aHref) { TocLinkClick(aHref); };

  auto* search = new TQtControl<QLineEdit>(this);
  search->SetBounds(0, 0, 120, 22);
  search->setFixedSize(120, 22);
  search->SetHint(u"Type text to highlight in document. Click \"Find\" button to find / find next");
  QAction* find = search->addAction(QIcon(), QLineEdit::LeadingPosition);
  find->setToolTip(QStringLiteral("Find"));
  // Clicking the icon searches for the editor's SearchEditText, which the key handler below copies
  // from this box.
  QObject::connect(find, &QAction::triggered, search, [this] {
    if (HtmlEditor != nullptr) HtmlEditor->FindClick(HtmlEditor);
  });
  // Typing highlights the matches at once through SearchChanged but does not move the search
  // position; F2, F3 and the icon do that.
  QObject::connect(search, &QLineEdit::textChanged, search,
                   [this](const QString& aText) { SearchChanged(FromQString(aText)); });
  search->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) {
    if (HtmlEditor == nullptr) return;
    // FSearchLine is assigned further down in this method, before the box can receive a key.
    // Copying on every release keeps the editor's search text equal to the box, and NewSearch
    // makes a search for it start at the top unless the key is F3.
    HtmlEditor->SearchEditText = FromQString(FSearchLine->text());
    HtmlEditor->NewSearch = true;
    if (Key == kVkF2) HtmlEditor->FindClick(HtmlEditor);
    if (Key == kVkF3) {
      HtmlEditor->NewSearch = false;
      HtmlEditor->FindClick(HtmlEditor);
    }
  };
  FSearchLine = search;
  SearchEdit = search;
  AddControl(search);

  auto* track = new TQtControl<QSlider>(this);
  track->setOrientation(Qt::Horizontal);
  track->setRange(25, 400);
  track->setTickInterval(20);
  track->setTickPosition(QSlider::TicksBelow);
  // Set before the signal is connected, so building the toolbar does not change the editor's
  // scale. Later values, from 25 to 400, are passed to SetScale unchanged.
  track->setValue(100);
  track->SetBounds(0, 0, 150, 22);
  track->setFixedSize(150, 22);
  track->SetHint(u"Track bar for viewer\rmove position of cursor to shrink / expand font sizes.");
  QObject::connect(track, &QSlider::valueChanged, track, [this](int aValue) {
    if (HtmlEditor != nullptr) HtmlEditor->SetScale(aValue);
  });
  FSlider = track;
  ViewerTrackBar = track;
  AddControl(track);
}

// Lowers only the letters A to Z before highlighting, so "Ab" becomes "ab" while accented capitals
// are passed on as typed. An emptied box passes an empty text.
void TkvHtmlEdToolbar::SearchChanged(const std::u16string& aText) {
  if (HtmlEditor == nullptr) return;
  std::u16string lower = aText;
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  HtmlEditor->HighlightAll(lower);
}

void TkvHtmlEdToolbar::TocLinkClick(const std::u16string& aHref) {
  // The rfind call from position 0 is a "starts with" test; links of another form are ignored.
  if (HtmlEditor == nullptr || aHref.rfind(u"toc:", 0) != 0) return;
  int32_t index = 0;
  // Reads the digits after the four characters of "toc:" and stops at the first other character,
  // so "toc:12" gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. A bare "toc:" gives entry 0.
  for (size_t i = 4; i < aHref.size() && aHref[i] >= u'0' && aHref[i] <= u'9'; ++i) index = index * 10 + (aHref[i] - u'0');
  HtmlEditor->GoToTocEntry(index);
}

// The menu is hidden explicitly because a click inside an embedded panel does not trigger a menu
// action, which would close it. The link's target then becomes the button's text.
void TkvHtmlEdToolbar::StylesLinkClick(const std::u16string& aHref) {
  if (FStylesButton == nullptr) return;
  FStylesButton->menu()->hide();
  FStylesButton->setText(ToQString(aHref));
}

void TkvHtmlEdToolbar::CreateReadWriteUI() {
  CreateReadOnlyUI();
  // HtmlEditor must be assigned before this call, since the buttons use its menu and methods;
  // without it only the read-only controls are made. The "Actions" caption marks the editing
  // controls as already built.
  if (HtmlEditor == nullptr || ButtonByCaptionExists(u"Actions")) return;
  AddDropButton(u"Actions", 30, HtmlEditor->HTMLMenu, u"");
  TToolButton* numbered = AddButton(u"NumberedList", 273, [this](TObject*) { HtmlEditor->ToggleOrderedList(); },
                                    u"Add a numbered list in the document");
  TToolButton* bullets = AddButton(u"BulletList", 274, [this](TObject*) { HtmlEditor->ToggleUnorderedList(); },
                                   u"Add a bulleted / un-ordered list");
  if (numbered != nullptr) numbered->SetWidth(32);
  if (bullets != nullptr) bullets->SetWidth(32);
  AddButton(u"URL", 275, [this](TObject* S) { HtmlEditor->AddLinkClick(S); },
            u"Add a \"URL\" external web-address link.");
  FStylesButton = MakeDropBox(this, peStyles, StylesPanel, u"Styles", 80, 800, 400);
  // The panel takes the editor's sheet as it is now, so the samples are drawn with the document's
  // styles; a later change of sheet is not carried over here.
  StylesPanel->SetStyleSheet(HtmlEditor->StyleSheet());
  StylesPanel->SetHTML(kHtmlStylesHtml);
  QObject::connect(FStylesButton->menu(), &QMenu::aboutToShow, FStylesButton,
                   [this] { StylesPanel->resize(800, 400); });
  StylesPanel->OnLinkClick = [this](TObject*, const std::u16string& aHref) { StylesLinkClick(aHref); };
}

// ---- TkvDataHtmlEditor ----------------------------------------------------------------------

TkvDataHtmlEditor::TkvDataHtmlEditor(TComponent* aOwner, const std::u16string& aDataField,
                                     const std::u16string& aTableName)
    : TkvHtmlEditor(aOwner), Datafield(aDataField), TableName(aTableName), LocalQ(new TkvQuery(this)) {
  // This query is the editor's own, separate from the database object's LocalQ that PostToDatabase
  // uses. Its text is set once, and SetID changes only the ID parameter.
  LocalQ->SQL()->SetText(DataHtmlSelectSQL(aDataField, aTableName));
  SetStyleSheet(SystemSettings()->GetHTMLStyleSheet());
  // The field and table names are captured by value, so the window gets an editor for the same
  // column. OpenEditorWindowClick supplies the record's ID.
  EditorFormProperties.EditorClass = [aDataField, aTableName](TComponent* aOwner) {
    return new TkvDataHtmlEditor(aOwner, aDataField, aTableName);
  };
  EditorFormProperties.DataField = aDataField;
  EditorFormProperties.TableName = aTableName;
  EditorFormProperties.PostDirectToDatabase = true;
  EditorFormProperties.ReadOnly = false;
}

TkvDataHtmlEditor::~TkvDataHtmlEditor() = default;

void TkvDataHtmlEditor::SetID(int32_t Value) {
  // An open window has to close while FID still names the old record: its close handler posts the
  // content under FID, so assigning the new ID first would write the old text into the new record.
  if (EditorForm != nullptr && EditorForm->Visible()) EditorForm->Close();
  FID = Value;
  if (Value > 0) {
    LocalQ->Close();
    LocalQ->ParamByName(u"ID")->SetValue(Variant(Value));
    LocalQ->Open();
    // A record that does not exist shows the empty document, just as an ID of zero or less does in
    // the other branch.
    SetHTML(LocalQ->IsEmpty() ? std::u16string(kHtmlEmptyDocument) : LocalQ->Fields(0)->AsString());
    LocalQ->Close();
    // In posting mode the editor is writable only while it has a record to post to. Outside that
    // mode the read-only state is not touched here.
    if (FPostDirectToDatabase) SetReadOnly(false);
  } else {
    SetHTML(kHtmlEmptyDocument);
    if (FPostDirectToDatabase) SetReadOnly(true);
  }
}

void TkvDataHtmlEditor::SetPostDirectToDatabase(bool Value) {
  FPostDirectToDatabase = Value;
  // Posting and read-only are opposites here, so a caller wanting another combination has to call
  // SetReadOnly afterwards, as TkvHTMLEditorForm does.
  SetReadOnly(!Value);
  TMenuItem* post = HTMLMenu->ItemByCaption(u"Post data to database");
  if (Value && post == nullptr) {
    HTMLMenu->AddSpacer();
    post = HTMLMenu->AddItem(u"Post data to database", [this](TObject* S) { PostToDatabase(S); }, u"", 6, true);
  }
  // The menu item is added when posting is first switched on and from then on only enabled or
  // disabled.
  if (post != nullptr) post->Enabled = Value;
  if (Value) {
    SetHint(kHtmlEditorHint);
    SetShowHint(true);
  } else {
    SetShowHint(false);
  }
}

// Writes the document to the record FID of TableName. The content is first set again from the
// current document, so that HTML() below includes the latest typing.
void TkvDataHtmlEditor::PostToDatabase(TObject*) {
  SetHTML(OuterHTML());
  if (TableName.empty() || Datafield.empty() || FID <= 0) {
    Tell(kHtmlPostNotSetMessage);
    return;
  }
  TkvQuery* q = DBObject()->LocalQ();
  q->CloseUnprepare();
  q->SQL()->SetText(DataHtmlUpdateSQL(TableName, Datafield, FID));
  // The markup goes in as a parameter, so its quotes need no escaping; the table, field and ID are
  // part of the statement's text.
  q->ParamByName(u"Content")->SetValue(Variant(HTML()));
  q->ExecSQL();
  q->CloseUnprepare();
  // Reached only if the update did not raise, so after a failed post the change still counts as
  // unsaved.
  DataModified = false;
}

void TkvDataHtmlEditor::EditorFormCloseQuery(TObject* Sender, bool& CanClose) {
  // Without direct posting the window's content is dropped on closing. Otherwise the base class
  // first copies it into this editor, because PostToDatabase writes what this editor holds.
  if (!EditorFormProperties.PostDirectToDatabase) return;
  TkvHtmlEditor::EditorFormCloseQuery(Sender, CanClose);
  PostToDatabase(Sender);
}

void TkvDataHtmlEditor::SyntaxMemoFormCloseQuery(TObject* Sender, bool& CanClose) {
  // The flag is read before the base handler runs, as that handler works on the same state. A
  // changed style sheet is taken over in either mode, but changed markup only with direct posting,
  // and it is then posted at once.
  const bool markup = MarkupEdited;
  if (StyleSheetEdited || FPostDirectToDatabase) TkvHtmlEditor::SyntaxMemoFormCloseQuery(Sender, CanClose);
  if (markup && FPostDirectToDatabase) PostToDatabase(Sender);
}

void TkvDataHtmlEditor::EditorKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift) {
  TkvHtmlEditor::EditorKeyUp(Sender, Key, Shift);
  // Set by each key release in an editable editor and cleared by PostToDatabase.
  if (!ReadOnly()) DataModified = true;
}

void TkvDataHtmlEditor::OpenEditorWindowClick(TObject* Sender) {
  TkvHtmlEditor::OpenEditorWindowClick(Sender);
  // FID is assigned directly because SetID would load the record again and replace the content
  // just copied into the window, including edits not yet posted.
  if (auto* data = dynamic_cast<TkvDataHtmlEditor*>(EditorForm->HtmlEditor)) data->FID = FID;
}

// ---- TkvDBHtmlEditor -----------------------------------------------------------------------

TkvDBHtmlEditor::TkvDBHtmlEditor(TComponent* aOwner, bool aReadOnly)
    : TkvHtmlEditor(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  FDataLink->Control = this;
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
  FDataLink->OnUpdateData = [this](TObject*) { UpdateData(); };
  SetReadOnly(aReadOnly);
  // The window gets a plain editor instead of a second one bound to the field; its content comes
  // back through EditorFormCloseQuery, which writes it to the field.
  EditorFormProperties.EditorClass = [](TComponent* aOwner) { return new TkvHtmlEditor(aOwner); };
  EditorFormProperties.PostDirectToDatabase = !aReadOnly;
  EditorFormProperties.ReadOnly = aReadOnly;
  SetStyleSheet(SystemSettings()->GetHTMLStyleSheet());
  if (!aReadOnly) {
    SetHint(u"Double-click to open dedicated editor window");
    SetShowHint(true);
  } else {
    SetShowHint(false);
  }
  // The user's change (never the editor's own loading) starts the edit.
  OnChange = [this](TObject*) {
    // Three things stop a change from reaching the dataset: text being loaded by the editor
    // itself, a field whose content is not loaded, such as a label shown in its place, and a
    // dataset that refuses to enter the edit state.
    if (FInternalSet || ReadOnly()) return;
    if (!FMemoLoaded || FDataLink->Field() == nullptr) return;
    if (!FDataLink->Editing() && !BeginEditing()) return;
    FDataLink->Modified();
  };
}

TkvDBHtmlEditor::~TkvDBHtmlEditor() {
  // The handlers are taken off before the data source is released, so that detaching cannot call
  // back into an editor that is being destroyed.
  OnChange = nullptr;
  FDataLink->OnDataChange = nullptr;
  FDataLink->SetDataSource(nullptr);
}

const std::u16string& TkvDBHtmlEditor::DataField() const { return FDataLink->FieldName(); }
void TkvDBHtmlEditor::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  // The name and the data source are mirrored into EditorFormProperties, from which the separate
  // window is built.
  EditorFormProperties.DataField = Value;
}
TDataSource* TkvDBHtmlEditor::DataSource() const { return FDataLink->DataSource(); }
void TkvDBHtmlEditor::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  EditorFormProperties.Datasource = Value;
}
TField* TkvDBHtmlEditor::Field() const { return FDataLink->Field(); }

void TkvDBHtmlEditor::SetAutoDisplay(bool Value) {
  if (Value == FAutoDisplay) return;
  FAutoDisplay = Value;
  // Switching on loads the field at once; switching off leaves the present text until the next
  // data change.
  if (Value) LoadMemo();
}

void TkvDBHtmlEditor::SetPostDirectToDatabase(bool Value) {
  FPostDirectToDatabase = Value;
  SetReadOnly(!Value);
  TMenuItem* post = HTMLMenu->ItemByCaption(u"Post data to database");
  if (Value && post == nullptr) {
    HTMLMenu->AddSpacer();
    post = HTMLMenu->AddItem(u"Post data to database", [this](TObject* S) { PostToDatabase(S); }, u"", 6, true);
  }
  if (post != nullptr) post->Enabled = Value;
}

void TkvDBHtmlEditor::PostToDatabase(TObject*) {
  SetHTML(OuterHTML());
  TField* f = Field();
  if (f == nullptr || f->DataSet() == nullptr) return;
  TDataSet* d = f->DataSet();
  if (d->State() != dsEdit && d->State() != dsInsert) d->Edit();
  f->SetAsString(HTML());
  d->Post();
}

// Loads text on the editor's behalf: FInternalSet makes OnChange ignore it, so showing a record
// does not start an edit. The trimmed copy only decides whether the text is blank. Two spaces give
// NewDocumentTemplate, while " <p>a</p>" is set with its leading space.
void TkvDBHtmlEditor::SetTextInternal(const std::u16string& aText) {
  FInternalSet = true;
  std::u16string trimmed = aText;
  while (!trimmed.empty() && trimmed.back() == u' ') trimmed.pop_back();
  while (!trimmed.empty() && trimmed.front() == u' ') trimmed.erase(trimmed.begin());
  SetHTML(trimmed.empty() ? NewDocumentTemplate : aText);
  FInternalSet = false;
}

void TkvDBHtmlEditor::LoadMemo() {
  TField* f = Field();
  // Does nothing once the content is loaded, so a caller that wants a fresh load clears
  // FMemoLoaded first, as DataChange does.
  if (FMemoLoaded || f == nullptr || !f->IsBlob()) return;
  const std::u16string text = f->AsString();
  if (OuterHTML() != text) SetTextInternal(text);
  FMemoLoaded = true;
  // Loading is not a user's change; with the mark cleared, UpdateData returns the text as it was
  // set.
  SetModified(false);
}

void TkvDBHtmlEditor::DataChange() {
  // Entering the edit state can itself report a data change. Reloading then would overwrite the
  // very keystroke that started the edit, so BeginEditing raises this flag around the call.
  if (FStartEditing) return;
  TField* f = Field();
  if (f == nullptr) {
    SetTextInternal(u"&nbsp;");
    FMemoLoaded = false;
    return;
  }
  if (f->IsBlob()) {
    TDataSet* d = f->DataSet();
    // Without automatic display a blob shows only its label, for instance "(Notes)", unless it was
    // already loaded and the dataset is being edited. FMemoLoaded goes false with it, which keeps
    // OnChange from treating the label as content.
    if (!FAutoDisplay && (d == nullptr || d->State() != dsEdit || !FMemoLoaded)) {
      SetTextInternal(u"(" + f->DisplayLabel() + u")");
      FMemoLoaded = false;
      return;
    }
    FMemoLoaded = false;
    LoadMemo();
    return;
  }
  const std::u16string text = f->AsString();
  if (OuterHTML() != text) SetTextInternal(text);
  FMemoLoaded = true;
}

void TkvDBHtmlEditor::UpdateData() {
  TField* f = Field();
  if (f == nullptr) return;
  // An unmodified document is returned as the text that was set, so a record the user did not
  // change is not rewritten in the editor's own form of the markup.
  f->SetAsString(Modified() ? OuterHTML() : HTML());
}

bool TkvDBHtmlEditor::BeginEditing() {
  // A dataset already being edited counts as success without another Edit call; otherwise the
  // result says whether the link could enter the edit state.
  if (FDataLink->Editing()) return true;
  FStartEditing = true;
  const bool editing = FDataLink->Edit();
  FStartEditing = false;
  return editing;
}

void TkvDBHtmlEditor::EditorFormCloseQuery(TObject* Sender, bool& CanClose) {
  TField* f = Field();
  // The dataset must accept changes before the field is written below, so editing begins first
  // unless an edit or insert is already under way.
  if (f != nullptr && f->DataSet() != nullptr && f->DataSet()->State() != dsEdit && f->DataSet()->State() != dsInsert)
    BeginEditing();
  if (EditorForm != nullptr) {
    FInternalSet = true;
    SetHTML(EditorForm->HtmlEditor->OuterHTML());
    FInternalSet = false;
    // Marked by hand because the copy above ran as an internal load, which OnChange ignores.
    // UpdateData then takes the current document from OuterHTML().
    SetModified(true);
    FDataLink->Modified();
  }
  UpdateData();
  TkvHtmlEditor::EditorFormCloseQuery(Sender, CanClose);
}

// ---- TkvHTMLEditorForm ----------------------------------------------------------------------

TkvHTMLEditorForm::TkvHTMLEditorForm(TkvHtmlEditor* aOwner, const std::u16string& aName,
                                     const TkvHtmlEditorFormProperties& aProperties)
    : TkvForm(aOwner, aName) {
  // The base form has already made a toolbar. It is replaced by the HTML one, and MainToolbar is
  // pointed at the new object so that it does not keep the deleted one.
  delete MainToolbar;
  HtmlToolbar = new TkvHtmlEdToolbar(this);
  MainToolbar = HtmlToolbar;
  HtmlToolbar->AddClose([this](TObject* Sender) { tbCloseClick(Sender); }, 0, u"&Close");
  HtmlEditor = aProperties.EditorClass ? aProperties.EditorClass(this) : new TkvHtmlEditor(this);
  HtmlEditor->SetParent(this);
  HtmlEditor->SetAlign(alClient);
  // This has to precede the CreateReadOnlyUI and CreateReadWriteUI calls below: the latter adds no
  // editing controls while the toolbar has no editor.
  HtmlToolbar->HtmlEditor = HtmlEditor;
  HtmlEditor->RemoveEditorFormAccess();
  HtmlEditor->SetReadOnly(aProperties.ReadOnly);
  if (auto* bound = dynamic_cast<TkvDBHtmlEditor*>(HtmlEditor)) {
    bound->SetDataField(aProperties.DataField);
    bound->SetDataSource(aProperties.Datasource);
  }
  if (auto* data = dynamic_cast<TkvDataHtmlEditor*>(HtmlEditor)) {
    data->Datafield = aProperties.DataField;
    data->TableName = aProperties.TableName;
    data->SetPostDirectToDatabase(aProperties.PostDirectToDatabase);
    // Repeated because SetPostDirectToDatabase has just set read-only to the opposite of its
    // argument. With both properties true, the editor would otherwise end up writable.
    data->SetReadOnly(aProperties.ReadOnly);
  }
  // Decided last, from the editor's final state rather than from the properties, since the steps
  // above can change it.
  if (HtmlEditor->ReadOnly()) HtmlToolbar->CreateReadOnlyUI();
  else HtmlToolbar->CreateReadWriteUI();
  SetWidth(970);
}

void TkvHTMLEditorForm::CreateGUI() {
  TkvForm::CreateGUI();
  // The focus is set after the base class has built the window, so that typing goes to the
  // document and not to a toolbar control.
  HtmlEditor->setFocus();
}
