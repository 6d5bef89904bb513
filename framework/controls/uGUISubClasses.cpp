// The saveable panel, splitter, buttons and the link-field list (see
// uGUISubClasses.h).
#include "framework/controls/uGUISubClasses.h"

#include <QContextMenuEvent>
#include <QCursor>

#include <algorithm>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbqtconvert.h"

// ---- TkvSaveablePanel ----

TkvSaveablePanel::TkvSaveablePanel(TComponent* aOwner) : TPanel(aOwner), FIni(std::make_unique<TkvMemIni>()) {
  SetCaption(u"");
  SetBevelOuter(bvNone);
  setFocusPolicy(Qt::NoFocus);
}

TkvSaveablePanel::~TkvSaveablePanel() = default;

// The panel owns aValue from here on and deletes the store it held before. LoadSettings and
// SaveSettings use FIni without a null test, so a store must be set when they run.
void TkvSaveablePanel::SetIni(TkvMemIni* aValue) { FIni.reset(aValue); }

namespace {
std::u16string IDText(int64_t V) { return ZQBFromUtf8(std::to_string(V)); }
// Gives nullptr for a control that does not implement ISaveable; the load and save loops skip such
// controls.
ISaveable* SaveableOf(TControl* Control) { return dynamic_cast<ISaveable*>(Control); }
}  // namespace

// Hands the panel's whole settings text to each saveable control directly on it, then lets that
// control read its own part. Every child works on a copy in its own store, so loading leaves FIni
// unchanged.
void TkvSaveablePanel::LoadSettings() {
  const std::u16string text = FIni->AsString();
  for (int32_t i = 0; i < ControlCount(); ++i) {
    ISaveable* child = SaveableOf(Controls(i));
    if (child == nullptr) continue;
    // A child that has no store yet gets one here, since the text is passed through it.
    if (child->GetIni() == nullptr) child->SetIni(new TkvMemIni());
    child->GetIni()->SetAsString(text);
    child->LoadSettings();
  }
}

// Passes one settings text through the children in turn: each starts from what the panel holds so
// far, writes its own entries into it, and the result becomes the panel's text for the next child.
void TkvSaveablePanel::SaveSettings() {
  for (int32_t i = 0; i < ControlCount(); ++i) {
    ISaveable* child = SaveableOf(Controls(i));
    if (child == nullptr) continue;
    if (child->GetIni() == nullptr) child->SetIni(new TkvMemIni());
    // Without this seed the child's text would hold only its own entries, and copying it back
    // below would drop those of the children saved before it.
    child->GetIni()->SetAsString(FIni->AsString());
    child->SaveSettings();
    FIni->SetAsString(child->GetIni()->AsString());
  }
}

// ---- TkvSplitter, TkvButton, TkvDotButton ----

TkvSplitter::TkvSplitter(TControl* aOwner, TAlign aAlign) : TSplitter(aOwner) {
  SetParent(aOwner);
  SetAlign(aAlign);
  // A splitter at the top or bottom is a horizontal bar, so its thickness is its height; for the
  // other alignments it is its width.
  if (aAlign == alTop || aAlign == alBottom)
    SetHeight(6);
  else
    SetWidth(6);
}

TkvButton::TkvButton(TComponent* aOwner) : TButton(aOwner) {
  SetHeight(30);
  TFont font = Font();
  // The settings may not exist yet when a button is made, and an empty name or a size of 0 means
  // not set; in these cases the button keeps its default font.
  if (SystemSettings() != nullptr && !SystemSettings()->GUIFontName.empty()) font.Name = SystemSettings()->GUIFontName;
  if (SystemSettings() != nullptr && SystemSettings()->GUIFontSize > 0) font.Size = SystemSettings()->GUIFontSize;
  font.Style |= fsBold;
  SetFont(font);
  SetCaption(u"&OK");
  SetShowHint(true);
  setCursor(Qt::PointingHandCursor);
}

// Works out bounds and anchors without touching a control. The right and bottom places keep 2 free
// at the edge: a 28 x 18 button at posBottomRight in a 200 x 100 parent gets left 200 - 28 - 2 =
// 170 and top 100 - 18 - 2 = 80. The places named by one side stretch along that side and are
// anchored at both its ends, so they grow with the parent.
TkvDotPlace DotButtonPlace(TkvPos aPos, int32_t ParentWidth, int32_t ParentHeight, bool IsWindow, int32_t Width,
                           int32_t Height) {
  const int32_t topEdge = IsWindow ? 22 : 0;
  const int32_t bottomTop = ParentHeight - Height - 2;
  const int32_t rightLeft = ParentWidth - Width - 2;
  switch (aPos) {
    case posTopLeft: return {{0, topEdge, Width, Height}, akLeft | akTop};
    case posTopRight: return {{rightLeft, 0, Width, Height}, akTop | akRight};
    case posBottomLeft: return {{0, bottomTop, Width, Height}, akLeft | akBottom};
    case posBottomRight: return {{rightLeft, bottomTop, Width, Height}, akRight | akBottom};
    case posLeft: return {{0, topEdge, Width, ParentHeight - 2}, akLeft | akTop | akBottom};
    case posRight: return {{rightLeft, topEdge, Width, ParentHeight - 2}, akTop | akRight | akBottom};
    case posBottom: return {{0, bottomTop, ParentWidth - 2, Height}, akLeft | akRight | akBottom};
    case posTop: return {{0, topEdge, ParentWidth - 2, Height}, akLeft | akTop | akRight};
  }
  // Reached only by a value outside the cases above.
  return {{0, 0, Width, Height}, akLeft | akTop};
}

TkvDotButton::TkvDotButton(TControl* aOwner, TNotifyEvent aClickEvent, TkvPos aPos,
                           const std::u16string& aGlyphResource)
    : TSpeedButton(aOwner) {
  SetParent(aOwner);
  SetShowHint(true);
  // The program's pictures are drawn, not read from resources: the dots.
  if (!aGlyphResource.empty()) SetCaption(u"...");
  OnClick = std::move(aClickEvent);
  SetFlat(true);
  setCursor(Qt::PointingHandCursor);
  // The place is worked out from the owner's client size at this moment; later size changes are
  // left to the anchors. aOwner is used without a test and must not be null.
  const TkvDotPlace place = DotButtonPlace(aPos, aOwner->ClientWidth(), aOwner->ClientHeight(),
                                           dynamic_cast<TForm*>(aOwner) != nullptr, 28, 18);
  SetBounds(place.Bounds.Left, place.Bounds.Top, place.Bounds.Width, place.Bounds.Height);
  SetAnchors(place.Anchors);
}

// ---- TkvLinkTableLinkFieldList ----

TkvLinkTableLinkFieldList::TkvLinkTableLinkFieldList(TControl* aOwner)
    : TListBox(aOwner), LocalQuery(std::make_unique<TkvQuery>(nullptr)) {
  SetShowHint(true);
  SetHint(u"INS to Insert, \rF2 to Edit, \rDEL to delete");
  SetMultiSelect(true);
  SetParent(aOwner);
  OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { ListKeyDown(Sender, Key, Shift); };
  SetAnchors(akLeft | akTop | akRight | akBottom);
  // The list owns both boxes, but their parent is aOwner, so they are siblings of the list. That
  // is why their positions are worked out from the list's Left and Top, and why they must be moved
  // whenever the list moves.
  for (TEdit** box : {&edtEdit, &edtInsert}) {
    *box = new TEdit(this);
    (*box)->SetParent(aOwner);
    (*box)->SetText(u"");
    (*box)->SetAnchors(akLeft | akTop | akRight);
    (*box)->SetVisible(false);
  }
  edtEdit->OnExit = [this](TObject* s) { EditExit(s); };
  edtInsert->OnExit = [this](TObject* s) { InsertExit(s); };
  edtEdit->OnKeyDown = [this](TObject* s, uint16_t& k, TShiftState sh) { EditKeyDown(s, k, sh); };
  edtInsert->OnKeyDown = [this](TObject* s, uint16_t& k, TShiftState sh) { InsertKeyDown(s, k, sh); };
  // The form is sought along the owners first and, only if none of them is a form, along the
  // parents. The nearest one wins; OwningForm is left untouched if neither chain holds one.
  for (TComponent* c = aOwner; c != nullptr; c = c->Owner())
    if (auto* form = dynamic_cast<TForm*>(c)) {
      OwningForm = form;
      break;
    }
  if (OwningForm == nullptr)
    for (TControl* c = aOwner; c != nullptr; c = c->Parent())
      if (auto* form = dynamic_cast<TForm*>(c)) {
        OwningForm = form;
        break;
      }
}

TkvLinkTableLinkFieldList::~TkvLinkTableLinkFieldList() = default;

// The table name is put into the SQL text unquoted, so each statement built here needs this check
// first. "Order Lines" fails because of its blank, "Main.Links" passes.
bool TkvLinkTableLinkFieldList::CheckTableName() const {
  // std::all_of is true for an empty range, so the empty name needs its own test.
  if (TableName.empty()) return false;
  return std::all_of(TableName.begin(), TableName.end(), [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.';
  });
}

// Reloads the list from the database and drops all rows held in it, including unsaved ones; Save
// therefore writes first and fetches last. With an empty LinkFieldValue the rows of every link
// field of LinkTable are shown.
void TkvLinkTableLinkFieldList::Fetch() {
  if (TableName.empty()) {
    ShowMessage(u"TableName not set, cannot run");
    return;
  }
  if (!CheckTableName()) throw Exception(u"Not a table name: \"" + TableName + u"\"");
  std::u16string where = u" WHERE UPPER(LinkTable) = UPPER(:LinkTable) ";
  if (!LinkFieldValue.empty()) where += u" AND UPPER(LinkField) = UPPER(:LinkField) ";
  // The entries of the link table shown before go first: a table without
  // rows of this link shows none.
  Clear();
  // The row being edited went with the old entries, so its index must not be used on the new ones.
  EditPos = -1;
  LocalQuery->CloseUnprepare();
  LocalQuery->SQL()->SetText(u"SELECT ID, Name FROM " + TableName + u"  " + where);
  LocalQuery->ParamByName(u"LinkTable")->SetValue(Variant(LinkTable));
  // The parameter is in the SQL text only when LinkFieldValue is set, so it is filled under the
  // same condition as above.
  if (!LinkFieldValue.empty()) LocalQuery->ParamByName(u"LinkField")->SetValue(Variant(LinkFieldValue));
  LocalQuery->Open();
  BeginUpdate();
  for (LocalQuery->First(); !LocalQuery->Eof(); LocalQuery->Next())
    Add(LocalQuery->Fields(1)->AsString(), LocalQuery->Fields(0)->AsInteger());
  EndUpdate();
  LocalQuery->CloseUnprepare();
}

// Runs one statement without a result. It reuses LocalQuery, the query Fetch reads through, so it
// must not be called while Fetch is still walking its rows.
void TkvLinkTableLinkFieldList::ExecStatement(const std::u16string& SQL,
                                              const std::vector<std::pair<std::u16string, Variant>>& Params) {
  LocalQuery->CloseUnprepare();
  LocalQuery->SQL()->SetText(SQL);
  for (const auto& [name, value] : Params) LocalQuery->ParamByName(name)->SetValue(value);
  LocalQuery->ExecSQL();
  LocalQuery->CloseUnprepare();
}

// Writes only the marked rows, which are those whose text was taken over from an edit box. Does
// nothing unless something was modified.
void TkvLinkTableLinkFieldList::Save() {
  if (!LocalQuery || !FModified) return;
  // Text still in an open box is not in the list yet; this brings it in and marks its row before
  // the loop looks for marked rows.
  CommitEdits();
  if (!CheckTableName()) throw Exception(u"Not a table name: \"" + TableName + u"\"");
  for (int32_t i = 0; i < Count(); ++i) {
    if (!Marked(i)) continue;
    // Insert gives new rows the ID -1, so anything below 1 is not in the database yet and needs an
    // INSERT; other rows are updated by their ID.
    if (IDs(i) < 1) {
      if (LinkFieldValue.empty())
        ExecStatement(u"INSERT INTO " + TableName + u" (Name, LinkTable) VALUES (:Name, :LinkTable)",
                      {{u"Name", Variant(Strings(i))}, {u"LinkTable", Variant(LinkTable)}});
      else
        ExecStatement(u"INSERT INTO " + TableName +
                          u" (Name, LinkTable, LinkField) VALUES (:Name, :LinkTable, :LinkField)",
                      {{u"Name", Variant(Strings(i))},
                       {u"LinkTable", Variant(LinkTable)},
                       {u"LinkField", Variant(LinkFieldValue)}});
    } else {
      ExecStatement(u"UPDATE " + TableName + u" SET Name = :Name WHERE ID = " + IDText(IDs(i)),
                    {{u"Name", Variant(Strings(i))}});
    }
    // Cleared row by row: if a later statement throws, the rows already written are not written
    // again by the next Save.
    SetMarked(i, false);
  }
  SetModified(false);
  // Reading the rows back gives the inserted ones their database IDs; until then they would still
  // carry -1.
  Fetch();
}

void TkvLinkTableLinkFieldList::Add(const std::u16string& aValue, int32_t aID) { TListBox::Add(aValue, aID); }

// Lays a box over the list at Top, which counts in the parent's coordinates like the list's own
// position.
void TkvLinkTableLinkFieldList::ShowEditBox(TEdit* Box, int32_t Top, const std::u16string& Text) {
  Box->SetBounds(Left(), Top, Width(), Box->Height());
  Box->SetText(Text);
  Box->SetVisible(true);
  // The box is a sibling of the list, so it has to be raised to lie in front of it. It takes the
  // focus last, once it is visible.
  Box->raise();
  Box->setFocus();
}

// Puts an empty row at the top of the list and opens the insert box over it. The row reaches the
// database only with Save.
void TkvLinkTableLinkFieldList::Insert() {
  // Must come before the new row: an edit still open refers to its row by index, and that index
  // would be one too low after the insertion.
  CommitEdits();
  TListBox::Insert(0, u"", -1);
  SetItemIndex(0);
  EditPos = 0;
  Inserting = true;
  ShowEditBox(edtInsert, Top(), u"");
}

void TkvLinkTableLinkFieldList::Edit() {
  EditPos = ItemIndex();
  if (EditPos < 0) return;
  Editing = true;
  ShowEditBox(edtEdit, EditPos * ItemHeight() + Top(), Strings(EditPos));
  SetModified(true);
}

// Takes the text of whichever box is open into its row, marks the row for Save, hides the box and
// returns the focus to the list. Inserting always concerns row 0, editing the row in EditPos.
void TkvLinkTableLinkFieldList::CommitEdits() {
  SetModified(true);
  if (Inserting) {
    // The flag is cleared before the box is hidden and the focus moves, because that can call
    // InsertExit, which then returns at once instead of storing the text a second time.
    Inserting = false;
    if (Count() > 0) {
      SetStrings(0, edtInsert->Text());
      SetMarked(0, true);
    }
    edtInsert->SetVisible(false);
    setFocus();
  }
  if (Editing && EditPos != -1) {
    // Cleared first for the same reason, here for EditExit. EditPos is still needed for the row
    // and is reset only at the end.
    Editing = false;
    SetStrings(EditPos, edtEdit->Text());
    SetMarked(EditPos, true);
    edtEdit->SetVisible(false);
    setFocus();
    EditPos = -1;
  }
}

// Runs when the edit box loses the focus, for example by a click elsewhere. It stores the text as
// CommitEdits does but does not call setFocus, so the focus stays where the user put it.
void TkvLinkTableLinkFieldList::EditExit(TObject*) {
  if (!Editing || EditPos < 0) return;
  SetStrings(EditPos, edtEdit->Text());
  SetMarked(EditPos, true);
  Editing = false;
  EditPos = -1;
  edtEdit->SetVisible(false);
}

void TkvLinkTableLinkFieldList::InsertExit(TObject*) {
  if (!Inserting) return;
  if (Count() > 0) {
    SetStrings(0, edtInsert->Text());
    SetMarked(0, true);
  }
  Inserting = false;
  edtInsert->SetVisible(false);
}

void TkvLinkTableLinkFieldList::EditKeyDown(TObject*, uint16_t& Key, TShiftState) {
  SetModified(true);
  // CommitEdits resets EditPos to -1, so the row is remembered for the arrow keys: from row 2 of
  // 5, Up selects row 1 and Down row 3. At the first or last row the selection is left alone.
  const int32_t pos = EditPos;
  switch (Key) {
    // Escape also keeps the typed text; it does not cancel the edit. Key = 0 marks the key as
    // handled.
    case VK_TAB: case VK_RETURN: case VK_ESCAPE: CommitEdits(); Key = 0; break;
    case VK_UP:
      CommitEdits();
      if (pos > 0) SetItemIndex(pos - 1);
      Key = 0;
      break;
    case VK_DOWN:
      CommitEdits();
      if (pos + 1 < Count()) SetItemIndex(pos + 1);
      Key = 0;
      break;
    case VK_INSERT: Insert(); Key = 0; break;
    default: break;
  }
}

void TkvLinkTableLinkFieldList::InsertKeyDown(TObject*, uint16_t& Key, TShiftState) {
  SetModified(true);
  switch (Key) {
    case VK_TAB: case VK_RETURN: case VK_ESCAPE: CommitEdits(); Key = 0; break;
    case VK_DOWN:
      CommitEdits();
      // The new row is row 0, so Down goes to row 1, the former first entry. There is no row above
      // it and hence no case for Up.
      if (Count() > 1) SetItemIndex(1);
      Key = 0;
      break;
    case VK_INSERT: Insert(); Key = 0; break;
    default: break;
  }
}

void TkvLinkTableLinkFieldList::ListKeyDown(TObject*, uint16_t& Key, TShiftState) {
  // Rows per page for PageUp and PageDown: a height of 100 with rows of 16 gives 6. The inner max
  // avoids a division by zero, the outer one lets a page move by at least one row.
  const int32_t page = std::max(1, Height() / std::max(1, ItemHeight()));
  switch (Key) {
    case VK_DELETE:
      if (ItemIndex() >= 0 && Selected(ItemIndex()) && SimpleCheck(u"Delete Selected?")) Delete();
      break;
    case VK_INSERT: Insert(); break;
    case 113:  // F2
      // With no current row there is nothing to edit, so F2 starts a new entry instead.
      if (Count() > 0 && ItemIndex() >= 0)
        Edit();
      else
        Insert();
      break;
    case VK_HOME: SetItemIndex(Count() > 0 ? 0 : -1); break;
    // On an empty list this gives -1, which is no selection.
    case VK_END: SetItemIndex(Count() - 1); break;
    case VK_NEXT: SetItemIndex(std::min(Count() - 1, ItemIndex() + page)); break;
    case VK_PRIOR: SetItemIndex(std::max(0, ItemIndex() - page)); break;
    // Other keys return here with Key unchanged, so that only the keys handled above are cleared
    // below.
    default: return;
  }
  Key = 0;
}

// Removes the selected rows. Rows with a database ID are deleted there at once, not at the next
// Save, each after its own question; a refused one stays in the list. New rows with a negative ID
// just leave the list.
void TkvLinkTableLinkFieldList::Delete() {
  SetModified(true);
  edtEdit->SetText(u"");
  edtInsert->SetText(u"");
  // Goes from the end so that removing a row does not shift the ones still to be looked at.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (!Selected(i)) continue;
    const int32_t id = IDs(i);
    if (id > 0 && SimpleCheck(u"Delete item from Database?")) {
      if (!CheckTableName()) throw Exception(u"Not a table name: \"" + TableName + u"\"");
      ExecStatement(u"DELETE FROM " + TableName + u" WHERE ID = " + IDText(id), {});
      TListBox::Delete(i);
    } else if (id < 0) {
      TListBox::Delete(i);
    }
  }
}

std::u16string TkvLinkTableLinkFieldList::SelectedItems() const {
  std::u16string s;
  for (int32_t i = 0; i < Count(); ++i)
    if (Selected(i)) s += (s.empty() ? u"" : u", ") + Strings(i);
  return s;
}

// Joined as in "4, 9". A selected row that is not saved yet appears with its ID of -1.
std::u16string TkvLinkTableLinkFieldList::SelectedIDs() const {
  std::u16string s;
  for (int32_t i = 0; i < Count(); ++i)
    if (Selected(i)) s += (s.empty() ? u"" : u", ") + IDText(IDs(i));
  return s;
}

// -1 means either that no row is current or that the current row is new and has no database ID
// yet.
int32_t TkvLinkTableLinkFieldList::ID() const { return ItemIndex() < 0 ? -1 : IDs(ItemIndex()); }

// Selects the first row with this ID; without a match the selection stays as it was.
void TkvLinkTableLinkFieldList::SetID(int32_t Value) {
  for (int32_t i = 0; i < Count(); ++i)
    if (IDs(i) == Value) {
      SetItemIndex(i);
      return;
    }
}

void TkvLinkTableLinkFieldList::SetModified(bool Value) {
  FModified = Value;
  // Called at every setting, even when the value is unchanged, and with a null Sender, which
  // handlers must not use.
  if (OnModified) OnModified(nullptr);
}

void TkvLinkTableLinkFieldList::PlaceEditBoxes() {
  // The list can get its bounds before the constructor has made the boxes.
  if (edtInsert == nullptr || edtEdit == nullptr) return;
  int32_t width = Width();
  // When the rows need more height than the list has, the boxes are made 23 narrower: 10 rows of
  // 16 need 160, so in a list 120 high and 200 wide they get 177.
  if (Count() * ItemHeight() > Height()) width -= 23;
  edtInsert->SetBounds(Left(), Top(), width, edtInsert->Height());
  edtEdit->SetBounds(Left(), Top() + std::max(0, EditPos) * ItemHeight(), width, edtEdit->Height());
}

void TkvLinkTableLinkFieldList::SetBounds(int32_t aLeft, int32_t aTop, int32_t aWidth, int32_t aHeight) {
  // The base class goes first, as PlaceEditBoxes reads the new position and size back from the
  // list.
  TListBox::SetBounds(aLeft, aTop, aWidth, aHeight);
  PlaceEditBoxes();
}

// ---- TkvPageControl ----

const TColor kNiceTabColors[10] = {0xF0D7C8, 0xDCD2D7, 0xC8E6F5, 0xDCD2EB, 0xC8F5D7,
                                   0xFFC8C8, 0xA8DEDF, 0xDCDCC0, 0xF9CCD9, 0xD4D4D4};

namespace {
// The maker is created at the first call, so it can be set during the static initialisation of any
// other file, whatever the order.
TkvTabSheetHolderMaker& HolderMaker() {
  static TkvTabSheetHolderMaker* maker = new TkvTabSheetHolderMaker;  // lives to the end of the process
  return *maker;
}
}  // namespace

// Installs the function that makes the window for popped-out pages. Until this is called the maker
// is empty and PopOutClick only shows a message.
void SetTabSheetHolderMaker(TkvTabSheetHolderMaker Maker) { HolderMaker() = std::move(Maker); }

IkvTabSheetHolder::~IkvTabSheetHolder() = default;

TkvTabSheet::~TkvTabSheet() {
  // Without this the page control would still have the dead sheet on its list and notify it later.
  if (FOriginalPageControl != nullptr) FOriginalPageControl->RemoveFreeNotification(this);
}

// Keeps the registration in step with the pointer: the sheet is registered with the page control
// it points to, so that Notification can clear the pointer when that control goes.
void TkvTabSheet::SetOriginalPageControl(TkvPageControl* Value) {
  if (Value == FOriginalPageControl) return;
  if (FOriginalPageControl != nullptr) FOriginalPageControl->RemoveFreeNotification(this);
  FOriginalPageControl = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TkvTabSheet::Notification(TComponent* AComponent, TOperation Operation) {
  TTabSheet::Notification(AComponent, Operation);
  // The original page control is being destroyed; clearing the pointer keeps the destructor and
  // SetOriginalPageControl from calling into it.
  if (Operation == opRemove && AComponent == FOriginalPageControl) FOriginalPageControl = nullptr;
}

TkvPageControl::TkvPageControl(TControl* aOwner, TAlign aAlign, TPageControlStyle aStyle) : TPageControl(aOwner) {
  TSizeConstraints limits;
  limits.MinWidth = 30;
  limits.MinHeight = 30;
  SetConstraints(limits);
  if (aOwner != nullptr) SetParent(aOwner);
  SetAlign(aAlign);
  SetTabsMovable(true);
  SetMultiLine(true);
  SetTabListButton(true);
  SetPCStyle(aStyle);
  PopupMenu = new TkvPopupMenu(this);
  PopupMenu->AddItem(u"Pop Out", [this](TObject* S) { PopOutClick(S); }, u"", 327, true);
  PopupMenu->AddSpacer();
  miCloseTab = PopupMenu->AddItem(u"Close", [this](TObject* S) { CloseTabClick(S); }, u"", -1, false);
  PopupMenu->OnPopup = [this](TObject* S) { PopupMenuPopup(S); };
}

TkvPageControl::~TkvPageControl() {
  FrameworkTrace(u"Into TkvPageControl.Destroy ");
  PopOutForm = nullptr;
  FrameworkTrace(u"Out of TkvPageControl.Destroy ");
}

// Only pcsNiceColor colours the tabs; every other style gets the formal look. The empty style
// sheet takes back the formal one when the style changes.
void TkvPageControl::SetPCStyle(TPageControlStyle Value) {
  FPCStyle = Value;
  NiceColors = Value == pcsNiceColor;
  // The formal look: unselected tabs grey with navy text.
  tabBar()->setStyleSheet(NiceColors ? QString() : QStringLiteral("QTabBar::tab:!selected { background: #808080; color: #000080; }"));
}

TColor TkvPageControl::GetNiceColor() {
  if (!NiceColors) return clWhite;
  // Steps on before reading, so successive tabs get successive colours and index 9 is followed by
  // 0.
  NiceColorIndex = (NiceColorIndex + 1) % 10;
  return kNiceTabColors[NiceColorIndex];
}

TkvTabSheet* TkvPageControl::AddTab(const std::u16string& aCaption, TControl* aControl, int32_t aImageIndex,
                                    TColor aColor, bool aCloseable) {
  auto* sheet = new TkvTabSheet(this);
  sheet->SetPageControl(this);
  sheet->SetCaption(aCaption);
  sheet->Closeable = aCloseable;
  sheet->SetShowHint(false);
  // clNone asks for the next colour of the cycle; a given colour is used as it is and does not
  // move the cycle on.
  sheet->SetColor(aColor == clNone ? GetNiceColor() : aColor);
  sheet->SetImageIndex(aImageIndex);
  if (aControl != nullptr) {
    aControl->SetParent(sheet);
    aControl->SetAlign(alClient);
  }
  return sheet;
}

TkvTabSheet* TkvPageControl::NewTab(const std::u16string& aCaption, int32_t aImageIndex, bool aCloseable) {
  return AddTab(aCaption, nullptr, aImageIndex, clNone, aCloseable);
}

// Index counts visible pages only: with A hidden and B and C shown, index 1 gives C. An index that
// is negative or too high gives nullptr.
TTabSheet* TkvPageControl::GetVisiblePages(int32_t Index) const {
  int32_t seen = 0;
  for (int32_t i = 0; i < PageCount(); ++i) {
    TTabSheet* page = Pages(i);
    if (!page->TabVisible()) continue;
    if (seen++ == Index) return page;
  }
  return nullptr;
}

// Makes every page with this exact caption visible again. With aGoToIt and several matches, the
// last one ends up active.
bool TkvPageControl::ShowPage(const std::u16string& aCaption, bool aGoToIt) {
  bool found = false;
  for (int32_t i = 0; i < PageCount(); ++i) {
    TTabSheet* page = Pages(i);
    if (page->Caption() != aCaption) continue;
    found = true;
    page->SetTabVisible(true);
    page->SetVisible(true);
    if (aGoToIt) SetActivePage(page);
  }
  return found;
}

bool TkvPageControl::SendFocusToPage(const std::u16string& aCaption) { return ShowPage(aCaption, true); }

// The pages are hidden, not deleted, so ShowPage can bring them back by their caption.
bool TkvPageControl::HidePage(const std::u16string& aCaption) {
  bool found = false;
  for (int32_t i = 0; i < PageCount(); ++i) {
    TTabSheet* page = Pages(i);
    if (page->Caption() != aCaption) continue;
    found = true;
    page->SetTabVisible(false);
  }
  if (found && PageCount() > 0) SetActivePageIndex(0);
  return found;
}

void TkvPageControl::ReturnToViewEntities(TObject*) {
  // Hiding comes first: if the active page is the "System Entities" page itself, the next line
  // shows it again.
  if (TTabSheet* page = ActivePage()) page->SetTabVisible(false);
  SendFocusToPage(u"System Entities");
}

void TkvPageControl::PopupMenuPopup(TObject*) {
  if (auto* sheet = dynamic_cast<TkvTabSheet*>(ActivePage())) miCloseTab->Enabled = sheet->Closeable;
}

void TkvPageControl::CloseTabClick(TObject*) {
  TTabSheet* page = ActivePage();
  if (page == nullptr) return;
  // Closing only hides the sheet; the sheet and its controls live on, and ShowPage can show it
  // again.
  page->SetTabVisible(false);
  if (PageCount() > 0) SetActivePageIndex(0);
}

void TkvPageControl::PopOutClick(TObject*) {
  auto* sheet = dynamic_cast<TkvTabSheet*>(ActivePage());
  if (sheet == nullptr) {
    ShowMessage(u"No page yet assigned ... cancelling");
    return;
  }
  // The holder is made at the first pop-out and reused for later ones, so its size is set only
  // once.
  if (PopOutForm == nullptr) {
    if (!HolderMaker()) {
      ShowMessage(u"No window to pop the page out into ... cancelling");
      return;
    }
    PopOutForm = HolderMaker()(this);
    if (PopOutForm == nullptr) return;
    TScreen* screen = Screen();
    // Two thirds of the screen, or of the first monitor if there are several: 1920 x 1080 gives
    // 1280 x 720. Multiplying first matters, as 2 / 3 alone is 0 in integers.
    if (screen->MonitorCount() <= 1)
      PopOutForm->SetHolderBounds(screen->Width() * 2 / 3, screen->Height() * 2 / 3);
    else
      PopOutForm->SetHolderBounds(screen->Monitors(0).Width * 2 / 3, screen->Monitors(0).Height * 2 / 3);
  }
  // Read before the sheet is handed over, since the active page may be another one afterwards. Add
  // gets the index along with the sheet.
  const int32_t index = ActivePageIndex();
  PopOutForm->Add(sheet, index);
  PopOutForm->ShowHolder();
  // Activates the page before the one popped out: after page 3 it is page 2, after page 0 it is
  // page 0 again.
  if (PageCount() > 0) SetActivePageIndex(std::max(index - 1, 0));
}

void TkvPageControl::contextMenuEvent(QContextMenuEvent* E) {
  DispatchEvent(this, [&] {
    // OnPopup runs before the menu opens, so that "Close" is already enabled or disabled for the
    // active sheet when the user sees it.
    if (PopupMenu->OnPopup) PopupMenu->OnPopup(PopupMenu);
    const QPoint at = E->globalPos();
    PopupMenu->Popup(at.x(), at.y());
  });
  // An accepted event is not passed on by Qt to the parent widget, which could otherwise open a
  // menu of its own.
  E->accept();
}
