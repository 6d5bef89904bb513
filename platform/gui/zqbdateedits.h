// The date controls: TDateEdit (QDateTimeEdit with its calendar drop-down and
// a Today button in it) and TDateNavigator (QCalendarWidget). Dates are
// TDateTime values (days since 1899-12-30; the fraction is the time of
// day). Setting a date in code sends nothing; the user's changes send
// OnChange (the edit, the navigator's selection), OnClick and OnDblClick
// (the navigator: a date clicked, a date activated by a double click or
// Enter).
//
// A date edit shows a date ("yyyy-MM-dd"), a time of day ("HH:mm:ss") or
// both by its Kind, and may be empty (Clear; IsNull): it then shows
// nothing until a date is set or picked. DropDown opens the calendar as
// the drop-down button does.
//
// Threading: main thread only.
#pragma once

#include <QCalendarWidget>
#include <QDateTimeEdit>

#include <string>

#include "platform/gui/zqbcontrols.h"

enum TDateEditKind : int32_t { dekDate, dekTime, dekDateTime };

class TDateEdit : public TWidgetControl<QDateTimeEdit> {
  ZQB_CLASS(TDateEdit, TControl)
 public:
  explicit TDateEdit(TComponent* AOwner);
  // The whole days (a time edit: 0 plus the time).
  double Date() const;
  void SetDate(double Value);
  // Date and time of day together.
  double DateTime() const;
  void SetDateTime(double Value);
  TDateEditKind Kind() const { return FKind; }
  void SetKind(TDateEditKind Value);
  // The edit emptied: no date shown.
  void Clear();
  bool IsNull() const { return FNull; }
  // The text shown ("" when empty).
  std::u16string Text() const;
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool Value) { setReadOnly(Value); }
  // Opens the calendar drop-down (not for a time edit or a read-only one).
  void DropDown();
  bool DroppedDown() const;
  // The Today button's caption.
  void SetTodayCaption(const std::u16string& Value);
  TNotifyEvent OnChange;
  // Every change of the value, in code too (Clear among them).
  TNotifyEvent OnValueChanged;

 protected:
  void ApplyColor() override;
  // While the value is set in code.
  bool SettingValue() const { return FSetting; }

 private:
  void ApplyKind();
  // An empty edit shows no text until a date is set or typed.
  void ShowNull();
  // The value's text again after an empty edit got a value.
  void RefreshShown();
  bool FSetting = false;
  bool FNull = false;
  TDateEditKind FKind = dekDate;
  class QPushButton* FToday = nullptr;
};

class TDateNavigator : public TWidgetControl<QCalendarWidget> {
  ZQB_CLASS(TDateNavigator, TControl)
 public:
  explicit TDateNavigator(TComponent* AOwner);
  double Date() const;
  void SetDate(double Value);
  bool ReadOnly() const { return FReadOnly; }
  // A read-only navigator shows its date and takes no pick.
  void SetReadOnly(bool Value);
  // The user picked another date.
  TNotifyEvent OnChange;

 protected:
  bool ClicksOnRelease() const override { return false; }
  // While the date is set in code.
  bool SettingValue() const { return FSetting; }

 private:
  bool FSetting = false;
  bool FReadOnly = false;
  QDate FShown;
};

// The whole days of a TDateTime and back (local calendar dates).
double DateOfQDate(const QDate& Value);
QDate QDateOfDate(double Value);
