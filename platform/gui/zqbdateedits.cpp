// The date controls (see zqbdateedits.h).
#include "platform/gui/zqbdateedits.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>

#include <cmath>

// Turns TDateTime day numbers into calendar dates and back, and builds a date/time edit and a
// month calendar on those two conversions. Both controls hold FSetting while code sets the value;
// their change handlers read it to tell the user's change from the program's, and only the user's
// sends OnChange. The edit also keeps FNull beside Qt's value, since QDateTimeEdit has no empty
// state: every path that sets or clears the value must keep the flag and the shown text in step.
double DateOfQDate(const QDate& Value) { return double(QDate(1899, 12, 30).daysTo(Value)); }

// The floor takes the day at or before the value: 2.75 gives 1900-01-01, and -0.25 gives
// 1899-12-29 where cutting off the fraction would give the 30th.
QDate QDateOfDate(double Value) { return QDate(1899, 12, 30).addDays(int64_t(std::floor(Value))); }

TDateEdit::TDateEdit(TComponent* AOwner) : TWidgetControl<QDateTimeEdit>(AOwner) {
  resize(121, 21);
  setMinimumDate(QDate(100, 1, 1));
  // Must come before calendarWidget() below, which returns null until the calendar popup is
  // switched on.
  ApplyKind();
  setDate(QDate::currentDate());
  // The drop-down's Today button.
  if (QCalendarWidget* calendar = calendarWidget()) {
    FToday = new QPushButton(QStringLiteral("Today"), calendar);
    FToday->setObjectName(QStringLiteral("TodayButton"));
    if (auto* box = qobject_cast<QVBoxLayout*>(calendar->layout())) box->addWidget(FToday);
    // Set without FSetting, so a press of the button counts as the user's change and sends
    // OnChange.
    QObject::connect(FToday, &QPushButton::clicked, this, [this] {
      setDate(QDate::currentDate());
      if (calendarWidget() != nullptr) calendarWidget()->setSelectedDate(QDate::currentDate());
    });
  }
  // Connected after the first setDate, so construction sends no event. Under FSetting the flag
  // FNull is left to the setter, and only OnValueChanged goes out.
  QObject::connect(this, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime&) {
    if (!FSetting) FNull = false;
    if (OnValueChanged) DispatchEvent(this, [&] { OnValueChanged(this); });
    if (!FSetting && OnChange) DispatchEvent(this, [&] { OnChange(this); });
  });
}

void TDateEdit::ShowNull() {
  if (FNull) lineEdit()->setText(QString());
}

void TDateEdit::ApplyKind() {
  // A value change brought about by the new format is not the user's; FSetting keeps it from
  // clearing FNull or sending OnChange.
  FSetting = true;
  switch (FKind) {
    case dekDate: setDisplayFormat(QStringLiteral("yyyy-MM-dd")); setCalendarPopup(true); break;
    case dekTime: setDisplayFormat(QStringLiteral("HH:mm:ss")); setCalendarPopup(false); break;
    case dekDateTime: setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss")); setCalendarPopup(true); break;
  }
  FSetting = false;
  // Changing the format can write the text again, so an empty edit is blanked once more.
  ShowNull();
}

void TDateEdit::SetKind(TDateEditKind Value) {
  if (Value == FKind) return;
  FKind = Value;
  ApplyKind();
}

// An empty edit and a time edit both give 0, which is also the number of 1899-12-30; ask IsNull to
// tell them apart.
double TDateEdit::Date() const {
  if (IsNull()) return 0;
  return FKind == dekTime ? 0 : DateOfQDate(date());
}

void TDateEdit::SetDate(double Value) {
  const bool wasNull = FNull;
  FSetting = true;
  FNull = false;
  setDateTime(QDateTime(QDateOfDate(Value), QTime(0, 0)));
  FSetting = false;
  // Qt sends no change when the date equals the one held before Clear, so the blanked text would
  // stay blank without this.
  if (wasNull) RefreshShown();
}

void TDateEdit::RefreshShown() {
  lineEdit()->setText(textFromDateTime(dateTime()));
  if (OnValueChanged) DispatchEvent(this, [&] { OnValueChanged(this); });
}

double TDateEdit::DateTime() const {
  if (IsNull()) return 0;
  const QTime t = time();
  // Milliseconds over those of a day: 06:00 is 21600000 / 86400000 = 0.25.
  const double part = (t.msecsSinceStartOfDay()) / 86400000.0;
  return (FKind == dekTime ? 0 : DateOfQDate(date())) + part;
}

void TDateEdit::SetDateTime(double Value) {
  const bool wasNull = FNull;
  FSetting = true;
  FNull = false;
  const double days = std::floor(Value);
  const int64_t ms = int64_t(std::llround((Value - days) * 86400000.0));
  // For 2.25 the day is 2 and the time 21600000 ms, 06:00. A fraction just below 1 can round up to
  // 86400000, which is no valid QTime, so it stops at 23:59:59.999.
  setDateTime(QDateTime(QDateOfDate(days), QTime::fromMSecsSinceStartOfDay(int(std::min<int64_t>(ms, 86399999)))));
  FSetting = false;
  if (wasNull) RefreshShown();
}

void TDateEdit::Clear() {
  FNull = true;
  ShowNull();
  if (OnValueChanged) DispatchEvent(this, [&] { OnValueChanged(this); });
}

std::u16string TDateEdit::Text() const { return IsNull() ? std::u16string() : FromQString(text()); }

void TDateEdit::DropDown() {
  if (FKind == dekTime || isReadOnly() || DroppedDown()) return;
  // The drop-down is the edit's own, opened by a press on its arrow.
  QStyleOptionComboBox opt;
  // With its calendar popup on, QDateTimeEdit is laid out as a combo box, so the style is asked
  // for a combo box's arrow.
  opt.initFrom(this);
  opt.editable = true;
  opt.subControls = QStyle::SC_All;
  const QRect arrow = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
  const QPointF at = arrow.isValid() ? QPointF(arrow.center()) : QPointF(width() - 4, height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(this, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(this, &release);
}

bool TDateEdit::DroppedDown() const {
  QCalendarWidget* c = calendarWidget();
  // The calendar counts as open only in a visible window of its own; the edit's own window being
  // visible says nothing.
  return calendarPopup() && c != nullptr && c->window() != window() && c->window()->isVisible();
}

void TDateEdit::SetTodayCaption(const std::u16string& Value) {
  if (FToday != nullptr) FToday->setText(ToQString(Value));
}

void TDateEdit::ApplyColor() {
  QPalette p = palette();
  // clDefault takes the application's base colour again, so a colour set earlier does not linger.
  p.setColor(QPalette::Base, Color() == clDefault ? QApplication::palette().color(QPalette::Base) : ToQColor(Color()));
  setPalette(p);
}

TDateNavigator::TDateNavigator(TComponent* AOwner) : TWidgetControl<QCalendarWidget>(AOwner) {
  resize(225, 203);
  FShown = selectedDate();
  QObject::connect(this, &QCalendarWidget::clicked, this, [this](const QDate&) {
    if (OnClick) DispatchEvent(this, [&] { OnClick(this); });
  });
  QObject::connect(this, &QCalendarWidget::activated, this, [this](const QDate&) {
    if (OnDblClick) DispatchEvent(this, [&] { OnDblClick(this); });
  });
  QObject::connect(this, &QCalendarWidget::selectionChanged, this, [this] {
    if (FSetting) return;
    if (FReadOnly) {
      // Putting the old date back raises selectionChanged again; FSetting ends that nested call at
      // once.
      FSetting = true;
      setSelectedDate(FShown);
      FSetting = false;
      return;
    }
    FShown = selectedDate();
    if (OnChange) DispatchEvent(this, [&] { OnChange(this); });
  });
}

double TDateNavigator::Date() const { return DateOfQDate(selectedDate()); }

void TDateNavigator::SetDate(double Value) {
  FSetting = true;
  setSelectedDate(QDateOfDate(Value));
  // Read back from the calendar, which may hold the date within its range. It is the date a
  // read-only navigator returns to.
  FShown = selectedDate();
  FSetting = false;
}

void TDateNavigator::SetReadOnly(bool Value) { FReadOnly = Value; }
