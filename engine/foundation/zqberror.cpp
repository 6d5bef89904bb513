// The engine exception and its visible text.
#include "engine/foundation/zqberror.h"

#include "platform/zqbpltext.h"

EZQBBaseException::EZQBBaseException(std::u16string Message) { SetMessage(std::move(Message)); }

void EZQBBaseException::SetMessage(std::u16string Message) {
  FMessage = std::move(Message);
  FMessageUtf8 = zqbpl::Utf16ToUtf8(FMessage);
}

std::u16string FormatEngineErrorText(int32_t Code, const std::u16string& Msg) {
  if (Code < 1 || Code > 9999) return Msg;
  std::u16string prefix = u"ZorbricDB Error #";
  const std::string digits = std::to_string(Code);
  prefix.append(digits.begin(), digits.end());
  prefix.push_back(u' ');
  return prefix + Msg;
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
