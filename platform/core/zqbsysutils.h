// The platform's exceptions and text formatting. Exception is the root of
// every error the platform and the components raise; EAbort is the silent
// abort the application's handler never reports; EDatabaseError,
// EConvertError and EVariantError are the errors of the data-access layer,
// conversions and variants. Format fills "%s", "%d", "%u", "%x", "%f", "%e",
// "%g", "%n", "%m" specifiers with optional index ("%1:s"), "-" flag, width
// and precision ("*" takes them from the arguments), and "%%"; a specifier
// that does not fit its argument, or runs out of arguments, raises
// EConvertError. FormatFloat writes a number by a pattern of "0", "#", ","
// and "." ("#,##0.00"). Both are re-entrant.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

class Variant;

// The proleptic Gregorian date of a day number counted from 1970-01-01
// (day 0), for any 64-bit day number.
struct TCivilDate {
  int64_t Year, Month, Day;
};
TCivilDate CivilDateOfDay(int64_t DaysSince1970);

class Exception : public std::exception {
 public:
  explicit Exception(std::u16string Message);
  ~Exception() override;
  const std::u16string& Message() const { return FMessage; }
  void SetMessage(std::u16string Value);
  const char* what() const noexcept override { return FMessageUtf8.c_str(); }

 private:
  std::u16string FMessage;
  std::string FMessageUtf8;
};

class EAbort : public Exception {
 public:
  explicit EAbort(std::u16string Message = u"Operation aborted") : Exception(std::move(Message)) {}
};

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// The text with its specifiers filled from Args (see above).
std::u16string Format(const std::u16string& Pattern, const std::vector<Variant>& Args);
std::u16string Format(const std::u16string& Pattern, std::initializer_list<Variant> Args);
// Value by a pattern of digit placeholders: "0" a digit always written, "#"
// a digit written only when significant, "," (anywhere before the point)
// groups the integer digits by three, "." the decimal point. Rounds half
// away from zero at the last placeholder after the point. "." and "," are
// written as such (no locale).
std::u16string FormatFloat(const std::u16string& Pattern, double Value);

// Text compared without regard to the case of the letters a to z: below
// zero, zero or above zero as A sorts before, with or after B.
int CompareText(const std::u16string& A, const std::u16string& B);
bool SameText(const std::u16string& A, const std::u16string& B);

// UTF-16 and UTF-8 at the edge of the platform.
std::string ZQBToUtf8(const std::u16string& Text);
std::u16string ZQBFromUtf8(const std::string& Text);
