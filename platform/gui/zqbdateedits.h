// The date controls: TDateEdit (QDateEdit with its calendar drop-down and
// a Today button in it) and TDateNavigator (QCalendarWidget). Dates are
// TDateTime values (days since 1899-12-30, the time part dropped). Setting
// a date in code sends nothing; the user's changes send OnChange (the
// edit), OnClick and OnDblClick (the navigator: a date clicked, a date
// activated by a double click or Enter).
//
// Threading: main thread only.
#pragma once

#include <QCalendarWidget>
#include <QDateEdit>

#include "platform/gui/zqbcontrols.h"

class TDateEdit : public TWidgetControl<QDateEdit> {
  ZQB_CLASS(TDateEdit, TControl)
 public:
  explicit TDateEdit(TComponent* AOwner);
  double Date() const;
  void SetDate(double Value);
  TNotifyEvent OnChange;

 private:
  bool FSetting = false;
};

class TDateNavigator : public TWidgetControl<QCalendarWidget> {
  ZQB_CLASS(TDateNavigator, TControl)
 public:
  explicit TDateNavigator(TComponent* AOwner);
  double Date() const;
  void SetDate(double Value);

 protected:
  bool ClicksOnRelease() const override { return false; }
};

// The whole days of a TDateTime and back (local calendar dates).
double DateOfQDate(const QDate& Value);
QDate QDateOfDate(double Value);
