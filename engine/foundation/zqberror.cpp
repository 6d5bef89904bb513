// The engine exception and its visible text.
#include "engine/foundation/zqberror.h"

#include <cstdio>

#include "platform/zqbpltext.h"

// Derived exceptions hand their finished text to SetMessage through here, so the UTF-16 message
// and its UTF-8 copy stay in step.
EZQBBaseException::EZQBBaseException(std::u16string Message) { SetMessage(std::move(Message)); }

void EZQBBaseException::SetMessage(std::u16string Message) {
  FMessage = std::move(Message);
  // Converted now because what() is noexcept and returns a pointer into this string; it reads
  // FMessage since Message was just moved from.
  FMessageUtf8 = zqbpl::Utf16ToUtf8(FMessage);
}

std::u16string FormatEngineErrorText(int32_t Code, const std::u16string& Msg) {
  if (Code < 1 || Code > 9999) return Msg;
  static constexpr char16_t kPrefix[] = u"ZorbricDB Error #";
  char digits[12];
  const int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(Code));
  std::u16string text;
  // The array size counts the prefix's terminating NUL, which makes room for the space after the
  // number.
  text.reserve(sizeof kPrefix / sizeof kPrefix[0] + static_cast<size_t>(n) + Msg.size());
  text.append(kPrefix);
  for (int i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(digits[i]));
  text.push_back(u' ');
  text.append(Msg);
  return text;
}

EZQBException::EZQBException(int32_t Code, const std::u16string& Msg)
    : EZQBException(Code, Msg, 0, 0) {}

EZQBException::EZQBException(int32_t Code, const std::u16string& Msg, int32_t Line, int32_t Column)
    : EZQBBaseException(FormatEngineErrorText(Code, Msg)),
      FErrorCode(Code),
      FErrorMsg(Msg),
      FErrorLine(Line),
      FErrorColumn(Column) {}

void RaiseAbortException(const std::u16string& Msg) { throw EZQBAbortException(Msg); }
