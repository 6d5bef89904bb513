// Test text filter module (Unicode). The filter type names what it does:
//   TXT     the text in upper case (ASCII letters)
//   EMPTY   an empty text
//   FAIL    answers False with a message
//   NOMSG   answers False and cannot say why (its error message call fails)
// Any other type gives the text unchanged. Types are matched ignoring case.
#include <cstdint>
#include <string>

#include "tests/modules/zqbtestmodule.h"

using namespace zqbtestmodule;

namespace {

struct THandle {
  std::u16string Output;
  bool NoMessage = false;
};

std::u16string Upper(std::u16string S) {
  for (char16_t& c : S)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return S;
}

}  // namespace

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModule(int32_t TypeOfModule) {
  return TypeOfModule == ZQB_MODULE_TEXT_FILTER;
}

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModuleCharacterSet(int32_t CharacterSet) {
  return CharacterSet == ZQB_MODULE_UNICODE;
}

ZQB_MODULE_EXPORT TZQBModuleBool SetZQBModuleCallbackFunction(uintptr_t, TZQBModuleCallback) {
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool OpenZQBModule(TZQBModuleHandle* ModuleHandle) {
  *ModuleHandle = reinterpret_cast<TZQBModuleHandle>(new THandle);
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool CloseZQBModule(TZQBModuleHandle ModuleHandle) {
  delete reinterpret_cast<THandle*>(ModuleHandle);
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBModuleErrorMsg(TZQBModuleHandle ModuleHandle,
                                                      char16_t* ErrorMsg,
                                                      int32_t* ErrorMsgLength) {
  if (reinterpret_cast<THandle*>(ModuleHandle)->NoMessage) return 0;
  return Deliver(ErrorText(), ErrorMsg, ErrorMsgLength);
}

ZQB_MODULE_EXPORT TZQBModuleBool CallZQBTextFilter(TZQBModuleHandle ModuleHandle,
                                                   const char16_t* TypeName,
                                                   const char16_t* TextData, int32_t TextLength) {
  THandle* h = reinterpret_cast<THandle*>(ModuleHandle);
  const std::u16string type = Upper(TypeName);
  const std::u16string text(TextData, size_t(TextLength < 0 ? 0 : TextLength));
  h->NoMessage = false;
  if (type == u"TXT")
    h->Output = Upper(text);
  else if (type == u"EMPTY")
    h->Output.clear();
  else if (type == u"FAIL")
    return Fail(u"Cannot filter documents of type " + std::u16string(TypeName));
  else if (type == u"NOMSG")
    return h->NoMessage = true, 0;
  else
    h->Output = text;
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBOutputText(TZQBModuleHandle ModuleHandle,
                                                  char16_t* TextData, int32_t* TextLength) {
  return Deliver(reinterpret_cast<THandle*>(ModuleHandle)->Output, TextData, TextLength);
}
