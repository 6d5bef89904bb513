// Test text filter module built for the ANSI character set: it refuses to
// serve a Unicode configuration. In an ANSI one it delivers the text it was
// given followed by "/" and the byte count it was told.
#include <cstdint>
#include <string>

#include "tests/modules/zqbtestmodule.h"

using namespace zqbtestmodule;

namespace {
std::string Output;
}

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModule(int32_t TypeOfModule) {
  return TypeOfModule == ZQB_MODULE_TEXT_FILTER;
}

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModuleCharacterSet(int32_t CharacterSet) {
  return CharacterSet == ZQB_MODULE_ANSI;
}

ZQB_MODULE_EXPORT TZQBModuleBool OpenZQBModule(TZQBModuleHandle* ModuleHandle) {
  *ModuleHandle = 1;
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool CloseZQBModule(TZQBModuleHandle) { return 1; }

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBModuleErrorMsg(TZQBModuleHandle, char* ErrorMsg,
                                                      int32_t* ErrorMsgLength) {
  return Deliver(std::string("no error"), ErrorMsg, ErrorMsgLength);
}

ZQB_MODULE_EXPORT TZQBModuleBool CallZQBTextFilter(TZQBModuleHandle, const char* /*TypeName*/,
                                                   const char* TextData, int32_t TextLength) {
  Output.assign(TextData, size_t(TextLength < 0 ? 0 : TextLength));
  Output += "/" + std::to_string(TextLength);
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBOutputText(TZQBModuleHandle, char* TextData,
                                                  int32_t* TextLength) {
  return Deliver(Output, TextData, TextLength);
}
