// The data-aware editors: each editor of zqbcontrols.h, zqblistboxes.h,
// zqbdateedits.h and zqbeditors.h bound to one field of a data source's
// dataset through a TFieldDataLink (platform/data/zqbdataset.h).
//
// TDBBinding is what every one of them shares: the data source and field,
// the field shown again whenever the record moves or the field changes
// (ShowField), and the user's change taken as an edit of the record: the
// dataset goes into edit (never when it cannot be modified: the field is
// then shown again), the link is marked, and the value reaches the field
// when the record is written (WriteField at Post or UpdateRecord). A
// value set in code is no change of the user's. A read-only field or
// dataset makes the editor read-only as well.
//
// Values: a null field shows an empty editor; an empty editor writes null.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbeditors.h"
#include "platform/gui/zqblistboxes.h"

class TDBBinding {
 public:
  TDBBinding();
  virtual ~TDBBinding();
  TDBBinding(const TDBBinding&) = delete;
  TDBBinding& operator=(const TDBBinding&) = delete;

  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const { return FDataLink->FieldName(); }
  void SetDataField(const std::u16string& Value);
  TField* Field() const { return FDataLink->Field(); }
  TFieldDataLink* DataLink() const { return FDataLink.get(); }
  // Whether the user may change the value now.
  bool CanModify() const { return !FBindingReadOnly && FDataLink->CanModify(); }
  // Read-only whatever the field and the dataset allow (a layout's rule
  // for the user's level); kept across record moves and state changes.
  bool BindingReadOnly() const { return FBindingReadOnly; }
  void SetBindingReadOnly(bool Value);

 protected:
  // Called by the derived editor's constructor with itself.
  void Bind(TObject* Control);
  // The field's value into the editor (Field may be nullptr: empty).
  virtual void ShowField(TField* Field) = 0;
  // The editor's value into the field.
  virtual void WriteField(TField* Field) = 0;
  // The editor's read-only flag (the field's and the dataset's state).
  virtual void SetEditorReadOnly(bool Value) = 0;
  // The user changed the value: True when it is taken as an edit; False
  // (and the field shown again) when the record cannot be edited.
  bool UserChanged();
  // While the field is being shown (changes then are not the user's).
  bool Showing() const { return FShowing; }

 private:
  void DataChange();
  std::unique_ptr<TFieldDataLink> FDataLink;
  bool FShowing = false;
  bool FChanging = false;
  bool FBindingReadOnly = false;
};

class TDBEdit : public TCustomTextEdit, public TDBBinding {
  ZQB_CLASS(TDBEdit, TCustomTextEdit)
 public:
  explicit TDBEdit(TComponent* AOwner);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { setReadOnly(Value); }
};

class TDBMemo : public TMemo, public TDBBinding {
  ZQB_CLASS(TDBMemo, TMemo)
 public:
  explicit TDBMemo(TComponent* AOwner);
  // Text set in code (not the user's change).
  void SetText(const std::u16string& Value);
  TPopupMenu* PopupMenu = nullptr;
  // Text put in by code as if typed (a template at the caret, a file
  // loaded): the record goes into edit; False when it cannot.
  bool ReplaceTextAsUser(const std::u16string& Value);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { setReadOnly(Value); }
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  bool FCodeChange = false;
};

// Checked and unchecked are ValueChecked and ValueUnchecked of the field
// ("True" / "False" by default, compared without regard to case); a null
// field shows unchecked.
class TDBCheckBox : public TCheckBox, public TDBBinding {
  ZQB_CLASS(TDBCheckBox, TCheckBox)
 public:
  explicit TDBCheckBox(TComponent* AOwner);
  std::u16string ValueChecked = u"True";
  std::u16string ValueUnchecked = u"False";
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { FReadOnly = Value; }
  void nextCheckState() override;

 private:
  bool FReadOnly = false;
};

class TDBSpinEdit : public TSpinEdit, public TDBBinding {
  ZQB_CLASS(TDBSpinEdit, TSpinEdit)
 public:
  explicit TDBSpinEdit(TComponent* AOwner);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { setReadOnly(Value); }
};

// The field's date (a date edit), time or date-time by the edit's Kind.
class TDBDateEdit : public TDateEdit, public TDBBinding {
  ZQB_CLASS(TDBDateEdit, TDateEdit)
 public:
  explicit TDBDateEdit(TComponent* AOwner);
  // A date set as the user's choice (a dialog's answer): the record goes
  // into edit; False when it cannot.
  bool SetDateAsUser(double Value);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { setReadOnly(Value); }
};

class TDBDateNavigator : public TDateNavigator, public TDBBinding {
  ZQB_CLASS(TDBDateNavigator, TDateNavigator)
 public:
  explicit TDBDateNavigator(TComponent* AOwner);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { SetReadOnly(Value); }
};

class TDBCalcEdit : public TCalcEdit, public TDBBinding {
  ZQB_CLASS(TDBCalcEdit, TCalcEdit)
 public:
  explicit TDBCalcEdit(TComponent* AOwner);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { setReadOnly(Value); }
};

// The field's text; what the drop-down picks is written by its owner
// through SetTextAsUser.
class TDBPopupEdit : public TPopupEdit, public TDBBinding {
  ZQB_CLASS(TDBPopupEdit, TPopupEdit)
 public:
  explicit TDBPopupEdit(TComponent* AOwner);
  bool SetTextAsUser(const std::u16string& Value);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { setReadOnly(Value); }
};

class TDBButtonEdit : public TButtonEdit, public TDBBinding {
  ZQB_CLASS(TDBButtonEdit, TButtonEdit)
 public:
  explicit TDBButtonEdit(TComponent* AOwner);
  bool SetTextAsUser(const std::u16string& Value);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { setReadOnly(Value); }
};

class TDBHyperlinkEdit : public THyperlinkEdit, public TDBBinding {
  ZQB_CLASS(TDBHyperlinkEdit, THyperlinkEdit)
 public:
  explicit TDBHyperlinkEdit(TComponent* AOwner);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { setReadOnly(Value); }
};

// The colour as a whole number in the field (low byte red).
class TDBColorEdit : public TColorEdit, public TDBBinding {
  ZQB_CLASS(TDBColorEdit, TColorEdit)
 public:
  explicit TDBColorEdit(TComponent* AOwner);
  bool SetColorAsUser(TColor Value);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool Value) override { SetReadOnly(Value); }
};

// The picture of a blob field (shown only; the image window changes it).
class TDBImageEdit : public TImageEdit, public TDBBinding {
  ZQB_CLASS(TDBImageEdit, TImageEdit)
 public:
  explicit TDBImageEdit(TComponent* AOwner);

 protected:
  void ShowField(TField* Field) override;
  void WriteField(TField* Field) override;
  void SetEditorReadOnly(bool) override {}
};
