// The date controls (see zqbdateedits.h).
#include "platform/gui/zqbdateedits.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

double DateOfQDate(const QDate& Value) { return double(QDate(1899, 12, 30).daysTo(Value)); }

QDate QDateOfDate(double Value) { return QDate(1899, 12, 30).addDays(int64_t(std::floor(Value))); }

TDateEdit::TDateEdit(TComponent* AOwner) : TWidgetControl<QDateEdit>(AOwner) {
  resize(121, 21);
  setCalendarPopup(true);
  setDate(QDate::currentDate());
  // The drop-down's Today button.
  if (QCalendarWidget* calendar = calendarWidget()) {
    auto* today = new QPushButton(QStringLiteral("Today"), calendar);
    if (auto* box = qobject_cast<QVBoxLayout*>(calendar->layout())) box->addWidget(today);
    QObject::connect(today, &QPushButton::clicked, this, [this] {
      setDate(QDate::currentDate());
      if (calendarWidget() != nullptr) calendarWidget()->setSelectedDate(QDate::currentDate());
    });
  }
  QObject::connect(this, &QDateEdit::dateChanged, this, [this](const QDate&) {
    if (!FSetting && OnChange) DispatchEvent(this, [&] { OnChange(this); });
  });
}

double TDateEdit::Date() const { return DateOfQDate(date()); }

void TDateEdit::SetDate(double Value) {
  FSetting = true;
  setDate(QDateOfDate(Value));
  FSetting = false;
}

TDateNavigator::TDateNavigator(TComponent* AOwner) : TWidgetControl<QCalendarWidget>(AOwner) {
  resize(225, 203);
  QObject::connect(this, &QCalendarWidget::clicked, this, [this](const QDate&) {
    if (OnClick) DispatchEvent(this, [&] { OnClick(this); });
  });
  QObject::connect(this, &QCalendarWidget::activated, this, [this](const QDate&) {
    if (OnDblClick) DispatchEvent(this, [&] { OnDblClick(this); });
  });
}

double TDateNavigator::Date() const { return DateOfQDate(selectedDate()); }

void TDateNavigator::SetDate(double Value) { setSelectedDate(QDateOfDate(Value)); }
