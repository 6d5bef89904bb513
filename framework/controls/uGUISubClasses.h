// Small controls the framework's windows are made of. TkvSaveablePanel is a
// plain panel that keeps an INI text and hands it to each child that keeps
// settings (ISaveable), so a composite control loads and saves as one
// piece: LoadSettings gives every such child the whole text; SaveSettings
// passes the text from child to child, each adding its sections, and keeps
// what the last one left. TkvSplitter is a splitter set up in one call,
// TkvButton the framework's push button (30 high, bold GUI font, hand
// cursor, "&OK"), TkvDotButton a small flat button placed at one of eight
// places of its parent.
//
// TkvLinkTableLinkFieldList is an editable list of the Name rows of one
// link table (and, optionally, one link field) of a table with the columns
// ID, Name, LinkTable and LinkField: Fetch loads them, Insert, F2 and Del
// edit in place, Save writes the changed entries (one INSERT per new entry,
// one UPDATE per renamed one, the typed texts bound as parameters) and
// reloads. Only Delete writes at once, after the user agreed. The table
// name must be a plain identifier (letters, digits, "_" and "."); another
// name is refused with an error, never put into the SQL.
//
// TkvPageControl is the framework's tabbed container: pages found by
// caption, tab colours handed out from a cycle of ten soft colours (the
// first call gives entry 1, after entry 9 comes entry 0; white in the formal
// look), closeable pages, and pages the user pops out into a window of their
// own from the tab's context menu ("Pop Out", "Close"). The pop-out window
// is made by the holder maker the forms layer installs
// (SetTabSheetHolderMaker), once per page control and owned by it; it takes
// the sheet over and gives it back at its old index when it closes. A
// TkvTabSheet remembers the page control it came from and forgets it when
// that control is freed.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/data/uDB.h"
#include "framework/forms/uForms.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"

class TkvMemIni;
class TkvPopupMenu;
class TMenuItem;

class TkvSaveablePanel : public TPanel, public ISaveable {
  ZQB_CLASS(TkvSaveablePanel, TPanel)
 public:
  explicit TkvSaveablePanel(TComponent* aOwner);
  ~TkvSaveablePanel() override;
  void SetIni(TkvMemIni* aValue) override;
  TkvMemIni* GetIni() override { return FIni.get(); }
  void LoadSettings() override;
  void SaveSettings() override;
  // The control the panel is built around (a combo, a list); may be null.
  TControl* MainControl = nullptr;

 private:
  std::unique_ptr<TkvMemIni> FIni;
};

class TkvSplitter : public TSplitter {
  ZQB_CLASS(TkvSplitter, TSplitter)
 public:
  TkvSplitter(TControl* aOwner, TAlign aAlign);
};

class TkvButton : public TButton {
  ZQB_CLASS(TkvButton, TButton)
 public:
  explicit TkvButton(TComponent* aOwner);
};

enum TkvPos : int32_t { posTopLeft, posTopRight, posBottomLeft, posBottomRight, posLeft, posRight, posBottom, posTop };

// The bounds of a dot button of Width x Height placed at aPos on a parent of
// ParentWidth x ParentHeight (a window's client size when IsWindow; a
// window's top edge is 22), and the anchors that keep it there.
struct TkvDotPlace {
  TRect Bounds;
  TAnchors Anchors;
};
TkvDotPlace DotButtonPlace(TkvPos aPos, int32_t ParentWidth, int32_t ParentHeight, bool IsWindow, int32_t Width,
                           int32_t Height);

class TkvDotButton : public TSpeedButton {
  ZQB_CLASS(TkvDotButton, TSpeedButton)
 public:
  TkvDotButton(TControl* aOwner, TNotifyEvent aClickEvent, TkvPos aPos, const std::u16string& aGlyphResource);
};

class TkvLinkTableLinkFieldList : public TListBox {
  ZQB_CLASS(TkvLinkTableLinkFieldList, TListBox)
 public:
  explicit TkvLinkTableLinkFieldList(TControl* aOwner);
  ~TkvLinkTableLinkFieldList() override;

  // Loads the rows of LinkTable (and LinkFieldValue); the entries are
  // emptied first, so a link table without rows shows none.
  void Fetch();
  // Writes the changed entries and reloads (nothing unless Modified).
  void Save();
  void Add(const std::u16string& aValue, int32_t aID);
  void Insert();
  void Edit();
  void Delete();
  // Commits the edit box being typed in (see the header comment).
  void CommitEdits();
  std::u16string SelectedItems() const;
  std::u16string SelectedIDs() const;
  // The current entry's ID (-1 when none is current).
  int32_t ID() const;
  void SetID(int32_t Value);
  bool Modified() const { return FModified; }
  void SetModified(bool Value);
  TNotifyEvent OnModified;
  void SetBounds(int32_t aLeft, int32_t aTop, int32_t aWidth, int32_t aHeight) override;
  void ListKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);

  std::u16string TableName;
  std::u16string LinkTable;
  std::u16string LinkFieldValue;
  int32_t EditPos = -1;
  bool Inserting = false;
  bool Editing = false;
  TForm* OwningForm = nullptr;
  TEdit* edtEdit = nullptr;
  TEdit* edtInsert = nullptr;
  std::unique_ptr<TkvQuery> LocalQuery;

 protected:
  // Runs one statement that gives no rows on LocalQuery, with its named
  // parameters in order.
  virtual void ExecStatement(const std::u16string& SQL, const std::vector<std::pair<std::u16string, Variant>>& Params);

 private:
  void EditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void InsertKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void EditExit(TObject* Sender);
  void InsertExit(TObject* Sender);
  void ShowEditBox(TEdit* Box, int32_t Top, const std::u16string& Text);
  void PlaceEditBoxes();
  bool CheckTableName() const;
  bool FModified = false;
};

// ---- Page control with pop-out pages ----

enum TPageControlStyle { pcsNiceColor, pcsFormal };

class TkvPageControl;

class TkvTabSheet : public TTabSheet {
  ZQB_CLASS(TkvTabSheet, TTabSheet)
 public:
  explicit TkvTabSheet(TComponent* aOwner) : TTabSheet(aOwner) {}
  ~TkvTabSheet() override;
  // The page control the sheet belonged to before it was popped out.
  TkvPageControl* OriginalPageControl() const { return FOriginalPageControl; }
  void SetOriginalPageControl(TkvPageControl* Value);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TkvPageControl* FOriginalPageControl = nullptr;
};

// The window popped-out sheets live in (made by the forms layer).
class IkvTabSheetHolder {
 public:
  virtual ~IkvTabSheetHolder();
  // Takes aTabSheet over; it goes back to its page control at aPageIndex
  // when the window closes.
  virtual void Add(TkvTabSheet* aTabSheet, int32_t aPageIndex) = 0;
  virtual void ShowHolder() = 0;
  virtual void SetHolderBounds(int32_t aWidth, int32_t aHeight) = 0;
};
// Makes the pop-out window of aOwner, owned by it (a component).
using TkvTabSheetHolderMaker = std::function<IkvTabSheetHolder*(TkvPageControl* aOwner)>;
void SetTabSheetHolderMaker(TkvTabSheetHolderMaker Maker);

// The soft tab colours, in table order ($00BBGGRR).
extern const TColor kNiceTabColors[10];

class TkvPageControl : public TPageControl {
  ZQB_CLASS(TkvPageControl, TPageControl)
 public:
  TkvPageControl(TControl* aOwner, TAlign aAlign, TPageControlStyle aStyle);
  ~TkvPageControl() override;

  TPageControlStyle PCStyle() const { return FPCStyle; }
  void SetPCStyle(TPageControlStyle Value);
  // A new closeable-or-not sheet holding aControl (when given), in aColor
  // or, for clNone, the next nice colour.
  TkvTabSheet* AddTab(const std::u16string& aCaption, TControl* aControl, int32_t aImageIndex, TColor aColor,
                      bool aCloseable);
  TkvTabSheet* NewTab(const std::u16string& aCaption, int32_t aImageIndex, bool aCloseable);
  TColor GetNiceColor();
  // Among the pages whose tab shows, the one at Index (nullptr: none).
  TTabSheet* GetVisiblePages(int32_t Index) const;
  bool PageExists(const std::u16string& aCaption) const { return PageByCaption(aCaption) != nullptr; }
  bool ShowPage(const std::u16string& aCaption, bool aGoToIt);
  bool HidePage(const std::u16string& aCaption);
  bool SendFocusToPage(const std::u16string& aCaption);
  void ReturnToViewEntities(TObject* Sender);

  // The context menu and its handlers.
  void PopOutClick(TObject* Sender);
  void CloseTabClick(TObject* Sender);
  void PopupMenuPopup(TObject* Sender);

  TkvPopupMenu* PopupMenu = nullptr;
  TMenuItem* miCloseTab = nullptr;
  int32_t NiceColorIndex = 0;
  bool NiceColors = true;
  // The one pop-out window (nullptr until the first pop-out).
  IkvTabSheetHolder* PopOutForm = nullptr;

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  TPageControlStyle FPCStyle = pcsNiceColor;
};
