// The list controls: TListBox (a QListView over a list model of its own),
// a list of texts each carrying an integer (a record ID, -1 by default),
// single or multiple selection; TCheckListBox, the same with a check box
// per entry; and TSpinEdit
// (QSpinBox), a whole-number box with up and down buttons, read-only or
// editable, its colour on the text area.
//
// Setting the current entry, the checks or the value in code sends no
// event, as in the class library; the user's clicks and keys send OnClick,
// OnDblClick, OnKeyDown, OnKeyPress and OnChange.
//
// Threading: main thread only.
#pragma once

#include <QListView>
#include <QSpinBox>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/zqbcontrols.h"

class TListBoxModel;

// The entries live in the list's own model (a text, the integer and the
// mark per entry, no item object each); a fill by AddStrings into an empty
// list is one reset of the view.
class TListBox : public TWidgetControl<QListView> {
  ZQB_CLASS(TListBox, TControl)
 public:
  explicit TListBox(TComponent* AOwner);
  int32_t Count() const;
  // Appends an entry; its index.
  int32_t Add(const std::u16string& Text, int32_t ID = -1);
  void Insert(int32_t Index, const std::u16string& Text, int32_t ID = -1);
  // Appends entries without IDs (-1) in one insertion: the view is told
  // once, not once per entry (long lists fill many times faster).
  void AddStrings(const std::vector<std::u16string>& Texts);
  void Delete(int32_t Index);
  void Clear();
  std::u16string Strings(int32_t Index) const;
  void SetStrings(int32_t Index, const std::u16string& Value);
  int32_t IDs(int32_t Index) const;
  // Whether entry Index is marked (a flag the owner of the list keeps).
  bool Marked(int32_t Index) const;
  void SetMarked(int32_t Index, bool Value);
  // -1: no current entry.
  int32_t ItemIndex() const { return currentIndex().row(); }
  void SetItemIndex(int32_t Value);
  bool MultiSelect() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }
  void SetMultiSelect(bool Value);
  bool Selected(int32_t Index) const;
  void SetSelected(int32_t Index, bool Value);
  int32_t SelCount() const;
  // The height of one entry in pixels.
  int32_t ItemHeight() const;
  // Every entry Value pixels high (0: as high as the font makes it).
  void SetItemHeight(int32_t Value);
  // Entry Index's rectangle in the viewport (empty for none).
  QRect ItemRect(int32_t Index) const;
  // The entries joined by a comma and a blank.
  std::u16string JoinedText() const;
  // Entries are made in a row without repainting between them.
  void BeginUpdate() { setUpdatesEnabled(false); }
  void EndUpdate() { setUpdatesEnabled(true); }

 protected:
  TListBoxModel* FModel;
};

class TCheckListBox : public TListBox {
  ZQB_CLASS(TCheckListBox, TListBox)
 public:
  explicit TCheckListBox(TComponent* AOwner);
  bool Checked(int32_t Index) const;
  void SetChecked(int32_t Index, bool Value);
  void UncheckAll();
  int32_t CheckedCount() const;
  // Whether a click on a box or the space key changes the check (true by
  // default); false leaves the checks to the owner's code, the boxes drawn.
  bool UserCheckable() const;
  void SetUserCheckable(bool Value);
  // A user's change of a check (never a change made in code).
  TNotifyEvent OnClickCheck;
};

class TSpinEdit : public TWidgetControl<QSpinBox> {
  ZQB_CLASS(TSpinEdit, TControl)
 public:
  explicit TSpinEdit(TComponent* AOwner);
  // The value within the limits (the box itself takes any whole number,
  // so that a value typed beyond them can be told).
  int32_t Value() const;
  void SetValue(int32_t Value);
  // The number in the box as typed.
  int32_t TypedValue() const { return value(); }
  int32_t MinValue() const { return FMinValue; }
  int32_t MaxValue() const { return FMaxValue; }
  // Equal limits: no limit.
  void SetMinValue(int32_t Value);
  void SetMaxValue(int32_t Value);
  int32_t Increment() const { return singleStep(); }
  void SetIncrement(int32_t Value) { setSingleStep(Value); }
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool Value) { setReadOnly(Value); }
  // The box's text as shown ("" while it is empty).
  std::u16string Text() const;
  // Empties the box (Value then reads the last number); a value set or
  // typed fills it again.
  void Clear();
  bool IsEmpty() const;
  TNotifyEvent OnChange;

 protected:
  // The colour is the text area's.
  void ApplyColor() override;
  // While the value is set in code.
  bool SettingValue() const { return FSetting; }

 private:
  int32_t FMinValue = 0, FMaxValue = 0;
  bool FSetting = false;
};
