// The data-aware editors (see zqbdbeditors.h).
#include "platform/gui/zqbdbeditors.h"

#include <QContextMenuEvent>

#include <cmath>

#include "platform/core/zqbvariant.h"
#include "platform/gui/zqbmenus.h"

// ---- TDBBinding ----

TDBBinding::TDBBinding() : FDataLink(std::make_unique<TFieldDataLink>()) {}

// The callbacks go first: detaching the data source may report a change, and by now the derived
// editor, whose ShowField and WriteField they reach, is already destroyed.
TDBBinding::~TDBBinding() {
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  FDataLink->OnEditingChange = nullptr;
  FDataLink->Control = nullptr;
  FDataLink->SetDataSource(nullptr);
}

// Belongs in the derived constructor's body, because the closing DataChange calls ShowField and
// SetEditorReadOnly, which are pure virtual until that class is under construction.
void TDBBinding::Bind(TObject* Control) {
  FDataLink->Control = Control;
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
  // The editor's value is pulled when the link asks for it, not at each keystroke; with no field
  // there is nothing to write.
  FDataLink->OnUpdateData = [this](TObject*) {
    if (TField* f = FDataLink->Field()) WriteField(f);
  };
  FDataLink->OnEditingChange = [this](TObject*) { SetEditorReadOnly(!CanModify()); };
  DataChange();
}

void TDBBinding::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  DataChange();
}

void TDBBinding::SetDataField(const std::u16string& Value) {
  FDataLink->SetFieldName(Value);
  DataChange();
}

void TDBBinding::DataChange() {
  // While UserChanged puts the dataset into edit, a reported data change would overwrite what the
  // user has just entered with the field's old value.
  if (FChanging) return;
  // Filling the editor can raise the same signals as the user's input; this flag makes UserChanged
  // ignore them.
  FShowing = true;
  try {
    SetEditorReadOnly(!CanModify());
    TField* f = FDataLink->Field();
    try {
      ShowField(f);
    } catch (const Exception&) {
      // A value this editor cannot show (a text in a number editor) shows
      // as empty.
      ShowField(nullptr);
    }
  } catch (...) {
    // Left set, the flag would make UserChanged refuse all later input.
    FShowing = false;
    throw;
  }
  FShowing = false;
}

void TDBBinding::SetBindingReadOnly(bool Value) {
  FBindingReadOnly = Value;
  SetEditorReadOnly(!CanModify());
}

// Runs after the editor already holds the new value. It either enters edit state and marks the
// link, leaving WriteField for later, or shows the field again, which undoes the input.
bool TDBBinding::UserChanged() {
  if (FShowing) return false;
  if (!CanModify()) {
    DataChange();
    return false;
  }
  FChanging = true;
  bool editing = false;
  try {
    editing = FDataLink->Edit();
  } catch (...) {
    // Cleared before DataChange, which otherwise returns at once and leaves the refused input on
    // screen.
    FChanging = false;
    DataChange();
    throw;
  }
  FChanging = false;
  if (!editing) {
    DataChange();
    return false;
  }
  FDataLink->Modified();
  return true;
}

namespace {
bool DBEditorFieldIsNull(TField* F) { return F == nullptr || F->IsNull(); }
std::u16string DBEditorFieldText(TField* F) { return DBEditorFieldIsNull(F) ? std::u16string() : F->AsString(); }
// An empty text becomes null, so these editors do not store an empty string.
void DBEditorWriteText(TField* F, const std::u16string& Text) {
  if (Text.empty())
    F->Clear();
  else
    F->SetAsString(Text);
}
}  // namespace

// ---- TDBEdit ----

TDBEdit::TDBEdit(TComponent* AOwner) : TCustomTextEdit(AOwner) {
  Bind(this);
  // QLineEdit sends textEdited for the user's editing but not for setText, so showing a field does
  // not come through here.
  QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

void TDBEdit::ShowField(TField* Field) { SetText(DBEditorFieldText(Field)); }

void TDBEdit::WriteField(TField* Field) { DBEditorWriteText(Field, Text()); }

// ---- TDBMemo ----

TDBMemo::TDBMemo(TComponent* AOwner) : TMemo(AOwner) {
  Bind(this);
  QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // Unlike a line edit's textEdited, textChanged also fires for text set in code, so both
    // sources of such changes are ruled out here.
    if (Showing() || FCodeChange) return;
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

void TDBMemo::SetText(const std::u16string& Value) {
  FCodeChange = true;
  TMemo::SetText(Value);
  FCodeChange = false;
}

// SetText keeps the textChanged handler quiet, so the change is reported once, by the explicit
// call. The text is in place before the record enters edit, and UserChanged puts the field's text
// back if that fails.
bool TDBMemo::ReplaceTextAsUser(const std::u16string& Value) {
  if (!CanModify()) return false;
  SetText(Value);
  return UserChanged();
}

void TDBMemo::ShowField(TField* Field) {
  const std::u16string t = DBEditorFieldText(Field);
  // Equal text is left alone, so a refresh that brings nothing new does not replace the text under
  // the caret.
  if (t != Text()) SetText(t);
}

void TDBMemo::WriteField(TField* Field) { DBEditorWriteText(Field, Text()); }

void TDBMemo::contextMenuEvent(QContextMenuEvent* E) {
  if (PopupMenu == nullptr) {
    TMemo::contextMenuEvent(E);
    return;
  }
  // OnPopup runs before the menu opens, so a handler can still adjust its items.
  if (PopupMenu->OnPopup) PopupMenu->OnPopup(PopupMenu);
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
  E->accept();
}

// ---- TDBCheckBox ----

TDBCheckBox::TDBCheckBox(TComponent* AOwner) : TCheckBox(AOwner) {
  Bind(this);
  // clicked comes from the user's click and not from setChecked, so ShowField needs no guard here.
  QObject::connect(this, &QCheckBox::clicked, this, [this](bool) {
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

// Qt calls this to toggle on a click. Skipping it keeps a read-only box enabled but unchanged.
void TDBCheckBox::nextCheckState() {
  if (!FReadOnly) TCheckBox::nextCheckState();
}

// A text field is checked only when it matches ValueChecked: with the defaults, "true" checks the
// box, while "yes" or an empty text leaves it unchecked.
void TDBCheckBox::ShowField(TField* Field) {
  bool on = false;
  if (!DBEditorFieldIsNull(Field)) {
    if (Field->DataType() == ftBoolean)
      on = Field->AsBoolean();
    else
      on = SameText(Field->AsString(), ValueChecked);
  }
  setChecked(on);
}

// Writes one of two values and never null, so a null field that the user has clicked does not
// become null again through this editor.
void TDBCheckBox::WriteField(TField* Field) {
  if (Field->DataType() == ftBoolean)
    Field->SetAsBoolean(isChecked());
  else
    Field->SetAsString(isChecked() ? ValueChecked : ValueUnchecked);
}

// ---- TDBSpinEdit ----

TDBSpinEdit::TDBSpinEdit(TComponent* AOwner) : TSpinEdit(AOwner) {
  Bind(this);
  QObject::connect(this, &QSpinBox::valueChanged, this, [this](int) {
    if (Showing() || SettingValue()) return;
    DispatchEvent(this, [this] { UserChanged(); });
  });
  // Emptying the text need not change the number, so valueChanged alone could miss it. One
  // keystroke may arrive by both signals; the second call finds the same edit under way.
  QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) {
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

void TDBSpinEdit::ShowField(TField* Field) {
  if (DBEditorFieldIsNull(Field))
    Clear();
  else
    SetValue(Field->AsInteger());
}

void TDBSpinEdit::WriteField(TField* Field) {
  if (IsEmpty())
    Field->Clear();
  else
    Field->SetAsInteger(Value());
}

// ---- TDBDateEdit ----

TDBDateEdit::TDBDateEdit(TComponent* AOwner) : TDateEdit(AOwner) {
  Bind(this);
  // The base constructor connected its own handler first, and Qt runs handlers in connection
  // order, so FNull is already cleared when UserChanged runs.
  QObject::connect(this, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime&) {
    if (Showing() || SettingValue()) return;
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

// The setters work under SettingValue, so the signal handler stays silent and UserChanged is
// called here once. For a date edit the fraction of Value is dropped.
bool TDBDateEdit::SetDateAsUser(double Value) {
  if (!CanModify()) return false;
  if (Kind() == dekDate)
    SetDate(Value);
  else
    SetDateTime(Value);
  return UserChanged();
}

void TDBDateEdit::ShowField(TField* Field) {
  if (DBEditorFieldIsNull(Field))
    Clear();
  else if (Kind() == dekDate)
    SetDate(Field->AsDateTime());
  else
    SetDateTime(Field->AsDateTime());
}

void TDBDateEdit::WriteField(TField* Field) {
  if (IsNull()) {
    Field->Clear();
    return;
  }
  double v = Kind() == dekDate ? Date() : DateTime();
  // A date edit keeps the field's time of day, a time edit its day.
  if (!Field->IsNull()) {
    const double old = Field->AsDateTime();
    // With 45000.75 in the field, picking day 45010 writes 45010.75.
    if (Kind() == dekDate) v += old - std::floor(old);
    // With 45000.75 in the field, a time of 06:00 writes 0.25 + 45000 = 45000.25. A null field has
    // no day to keep, so 0.25 alone is written.
    if (Kind() == dekTime) v += std::floor(old);
  }
  Field->SetAsDateTime(v);
}

// ---- TDBDateNavigator ----

TDBDateNavigator::TDBDateNavigator(TComponent* AOwner) : TDateNavigator(AOwner) {
  Bind(this);
  QObject::connect(this, &QCalendarWidget::selectionChanged, this, [this] {
    // A read-only navigator's base handler has already put the old date back, so that pick must
    // not reach the record.
    if (Showing() || SettingValue() || ReadOnly()) return;
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

void TDBDateNavigator::ShowField(TField* Field) {
  // A calendar has no empty state here: a null field leaves the date shown before.
  if (!DBEditorFieldIsNull(Field)) SetDate(Field->AsDateTime());
}

void TDBDateNavigator::WriteField(TField* Field) { Field->SetAsDateTime(Date()); }

// ---- TDBCalcEdit ----

TDBCalcEdit::TDBCalcEdit(TComponent* AOwner) : TCalcEdit(AOwner) {
  Bind(this);
  QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

// Null is shown as empty text, not as 0, so that WriteField can turn it back into null through
// IsEmpty.
void TDBCalcEdit::ShowField(TField* Field) {
  if (DBEditorFieldIsNull(Field))
    SetText(u"");
  else
    SetValue(Field->AsFloat());
}

void TDBCalcEdit::WriteField(TField* Field) {
  if (IsEmpty())
    Field->Clear();
  else
    Field->SetAsFloat(Value());
}

// ---- TDBPopupEdit ----

TDBPopupEdit::TDBPopupEdit(TComponent* AOwner) : TPopupEdit(AOwner) {
  Bind(this);
  QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

// Setting text in code sends no textEdited, so the pick is reported by hand. The text goes in
// first because UserChanged may have to replace it with the field's own.
bool TDBPopupEdit::SetTextAsUser(const std::u16string& Value) {
  if (!CanModify()) return false;
  SetText(Value);
  return UserChanged();
}

void TDBPopupEdit::ShowField(TField* Field) { SetText(DBEditorFieldText(Field)); }

void TDBPopupEdit::WriteField(TField* Field) { DBEditorWriteText(Field, Text()); }

// ---- TDBButtonEdit ----

TDBButtonEdit::TDBButtonEdit(TComponent* AOwner) : TButtonEdit(AOwner) {
  Bind(this);
  QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

// Works as TDBPopupEdit::SetTextAsUser does: False means that the record could not be edited and
// the field's text is shown again.
bool TDBButtonEdit::SetTextAsUser(const std::u16string& Value) {
  if (!CanModify()) return false;
  SetText(Value);
  return UserChanged();
}

void TDBButtonEdit::ShowField(TField* Field) { SetText(DBEditorFieldText(Field)); }

void TDBButtonEdit::WriteField(TField* Field) { DBEditorWriteText(Field, Text()); }

// ---- TDBHyperlinkEdit ----

TDBHyperlinkEdit::TDBHyperlinkEdit(TComponent* AOwner) : THyperlinkEdit(AOwner) {
  Bind(this);
  QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

void TDBHyperlinkEdit::ShowField(TField* Field) { SetText(DBEditorFieldText(Field)); }

void TDBHyperlinkEdit::WriteField(TField* Field) { DBEditorWriteText(Field, Text()); }

// ---- TDBColorEdit ----

TDBColorEdit::TDBColorEdit(TComponent* AOwner) : TColorEdit(AOwner) {
  Bind(this);
  // activated follows the user's choice only, not a selection made in code; choosing the colour
  // already shown sends it too and so starts an edit.
  QObject::connect(this, &QComboBox::activated, this, [this](int) {
    DispatchEvent(this, [this] { UserChanged(); });
  });
}

bool TDBColorEdit::SetColorAsUser(TColor Value) {
  if (!CanModify()) return false;
  SetColorValue(Value);
  return UserChanged();
}

void TDBColorEdit::ShowField(TField* Field) {
  // Null looks the same as a stored white, and WriteField writes a number in either case.
  SetColorValue(DBEditorFieldIsNull(Field) ? clWhite : TColor(Field->AsLargeInt()));
}

void TDBColorEdit::WriteField(TField* Field) { Field->SetAsLargeInt(int64_t(ColorValue())); }

// ---- TDBImageEdit ----

TDBImageEdit::TDBImageEdit(TComponent* AOwner) : TImageEdit(AOwner) { Bind(this); }

void TDBImageEdit::ShowField(TField* Field) {
  if (DBEditorFieldIsNull(Field)) {
    ClearImage();
    return;
  }
  // Binary strings are passed on byte for byte and text as UTF-8. A value of another type leaves
  // the bytes empty, and LoadFromBytes gets them so.
  const Variant v = Field->Value();
  std::string bytes;
  if (v.VarType() == varString)
    bytes = v.AsAnsiString();
  else if (v.IsText())
    bytes = ZQBToUtf8(v.AsString());
  LoadFromBytes(bytes);
}

// Deliberately empty: when the link asks for the editor's value, the blob in the field stays as it
// is.
void TDBImageEdit::WriteField(TField*) {}
