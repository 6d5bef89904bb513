// Test word generator module (Unicode), without a callback entry point.
// Words are runs of characters between blanks; Position is 1-based and moves
// past each word. A text that begins with one of these words misbehaves:
//   #stuck   delivers its first word without moving Position
//   #long    reports a word longer than the engine's buffer
//   #back    delivers words but always puts Position back to 2
// With SearchWords a word is delivered in lower case.
#include <cstdint>
#include <string>

#include "tests/modules/zqbtestmodule.h"

using namespace zqbtestmodule;

namespace {

bool StartsWith(const char16_t* Text, int32_t Length, const std::u16string& Prefix) {
  return Length >= int32_t(Prefix.size()) &&
         std::u16string(Text, Prefix.size()) == Prefix;
}

}  // namespace

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModule(int32_t TypeOfModule) {
  return TypeOfModule == ZQB_MODULE_WORD_GENERATOR;
}

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModuleCharacterSet(int32_t CharacterSet) {
  return CharacterSet == ZQB_MODULE_UNICODE;
}

ZQB_MODULE_EXPORT TZQBModuleBool OpenZQBModule(TZQBModuleHandle* ModuleHandle) {
  *ModuleHandle = 1;
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool CloseZQBModule(TZQBModuleHandle) { return 1; }

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBModuleErrorMsg(TZQBModuleHandle, char16_t* ErrorMsg,
                                                      int32_t* ErrorMsgLength) {
  return Deliver(ErrorText(), ErrorMsg, ErrorMsgLength);
}

ZQB_MODULE_EXPORT TZQBModuleBool CallZQBWordGenerator(TZQBModuleHandle, int32_t /*Collation*/,
                                                      const char16_t* TextData,
                                                      int32_t TextLength, char16_t* WordData,
                                                      int32_t WordLength,
                                                      int32_t* ResultWordLength,
                                                      int32_t* Position,
                                                      TZQBModuleBool SearchWords) {
  if (StartsWith(TextData, TextLength, u"#long")) return *ResultWordLength = WordLength + 1, 1;
  const bool stuck = StartsWith(TextData, TextLength, u"#stuck");
  const bool back = StartsWith(TextData, TextLength, u"#back");
  int32_t i = *Position < 1 ? 0 : *Position - 1;
  while (i < TextLength && TextData[i] == u' ') ++i;
  int32_t n = 0;
  while (i + n < TextLength && TextData[i + n] != u' ' && n < WordLength) {
    char16_t c = TextData[i + n];
    if (SearchWords && c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    WordData[n++] = c;
  }
  *ResultWordLength = n;
  if (back && n > 0)
    *Position = *Position == 2 ? 3 : 2;
  else if (!stuck)
    *Position = i + n + 1;
  return 1;
}
