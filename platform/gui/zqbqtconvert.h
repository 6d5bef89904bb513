// The one place where the platform's values meet Qt's: text (UTF-16 both
// sides), Variant and QVariant, TDateTime (a double of days since
// 1899-12-30, local time) and QDateTime, TColor ($00BBGGRR, system colours
// as palette roles) and QColor, and Qt's key codes and the virtual-key
// codes that key events carry (Enter 13, Escape 27, Delete 46 ...).
//
// Threading: re-entrant.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QGuiApplication>
#include <QPalette>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>

#include "platform/core/zqbgraphics.h"
#include "platform/core/zqbvariant.h"

// Every code unit as it is: a leading U+FEFF is text here, not a byte-order
// mark to drop (QString::fromUtf16 would drop it).
inline QString ToQString(const std::u16string& Text) {
  return QString(reinterpret_cast<const QChar*>(Text.data()), qsizetype(Text.size()));
}
inline std::u16string FromQString(const QString& Text) { return Text.toStdU16String(); }

// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

inline QDateTime DateTimeToQDateTime(double Value) {
  const QDate base(1899, 12, 30);
  double days = double(int64_t(Value));
  if (days > Value) days -= 1;  // whole days towards the past
  const int64_t ms = int64_t((Value - days) * 86400000.0 + 0.5);
  return QDateTime(base.addDays(int64_t(days)), QTime(0, 0)).addMSecs(ms);
}

inline double QDateTimeToDateTime(const QDateTime& Value) {
  const QDate base(1899, 12, 30);
  const double days = double(base.daysTo(Value.date()));
  return days + double(Value.time().msecsSinceStartOfDay()) / 86400000.0;
}

// A system colour's palette role (the low byte of the value).
inline QPalette::ColorRole SystemColorRole(TColor Value) {
  switch (Value & 0xFF) {
    case 5: return QPalette::Base;
    case 8: return QPalette::Text;
    case 13: return QPalette::Highlight;
    case 14: return QPalette::HighlightedText;
    case 18: return QPalette::ButtonText;
    case 23: return QPalette::ToolTipText;
    case 24: return QPalette::ToolTipBase;
    default: return QPalette::Button;  // clBtnFace and the rest
  }
}

inline QColor ToQColor(TColor Value) {
  if (Value < 0) return QGuiApplication::palette().color(SystemColorRole(Value));
  return QColor(ColorRed(Value), ColorGreen(Value), ColorBlue(Value));
}
inline TColor FromQColor(const QColor& Value) { return RGBToColor(Value.red(), Value.green(), Value.blue()); }

inline QVariant ToQVariant(const Variant& Value) {
  switch (Value.VarType()) {
    case varEmpty: return QVariant();
    case varNull: return QVariant::fromValue(nullptr);
    case varBoolean: return QVariant(Value.AsBoolean());
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger: return QVariant(Value.AsInteger());
    case varLongWord:
    case varInt64: return QVariant(qlonglong(Value.AsInt64()));
    case varUInt64: return QVariant(qulonglong(Value.AsUInt64()));
    case varDate: return QVariant(DateTimeToQDateTime(Value.AsDateTime()));
    case varUString:
    case varString: return QVariant(ToQString(Value.AsString()));
    case varArray: return QVariant(ToQString(Value.AsString()));
    default: return QVariant(Value.AsDouble());
  }
}

inline Variant FromQVariant(const QVariant& Value) {
  if (!Value.isValid()) return Variant();
  if (Value.isNull() && Value.typeId() == QMetaType::Nullptr) return Variant::Null();
  switch (Value.typeId()) {
    case QMetaType::Bool: return Variant(Value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UShort: return Variant(int32_t(Value.toInt()));
    case QMetaType::UInt:
    case QMetaType::LongLong: return Variant(int64_t(Value.toLongLong()));
    case QMetaType::ULongLong: return Variant::FromUInt64(Value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double: return Variant(Value.toDouble());
    case QMetaType::QDateTime: return Variant::FromDateTime(QDateTimeToDateTime(Value.toDateTime()));
    case QMetaType::QDate: return Variant::FromDateTime(QDateTimeToDateTime(QDateTime(Value.toDate(), QTime(0, 0))));
    default: return Variant(FromQString(Value.toString()));
  }
}

// Virtual-key codes of the keys the framework names.
enum : uint16_t {
  VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18, VK_PAUSE = 19,
  VK_CAPITAL = 20, VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36,
  VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46, VK_F1 = 112
};

// The virtual-key code of a Qt key (0 for a key without one).
inline uint16_t QtKeyToVirtualKey(int Key) {
  if (Key >= Qt::Key_A && Key <= Qt::Key_Z) return uint16_t('A' + (Key - Qt::Key_A));
  if (Key >= Qt::Key_0 && Key <= Qt::Key_9) return uint16_t('0' + (Key - Qt::Key_0));
  if (Key >= Qt::Key_F1 && Key <= Qt::Key_F24) return uint16_t(VK_F1 + (Key - Qt::Key_F1));
  switch (Key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}
