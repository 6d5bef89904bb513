// Test module of external routines (Unicode). It also answers True when asked
// whether it is a text filter, without exporting the text filter entry
// points, so that a module of two kinds and a missing export can be tested.
// Routines:
//   AddOne(IN A INTEGER, OUT B INTEGER)   B := A + 1 (NULL stays NULL)
//   Fail()                                 answers False with a message
//   NoOutput(...)                          answers True, delivers no output
//   Callback(OUT Folder VARCHAR, OUT Progress INTEGER, OUT Answer INTEGER)
//       asks the engine for the configuration folder (ID 1, size query),
//       reports progress 50 (ID 3), a status (ID 4) and a log text (ID 5)
//   CallbackStranger(OUT Answer INTEGER)   calls back with an Instance the
//       engine never handed out
// ZQBTestSetMode selects faults of the entry points (see TMode).
#include <cstdint>
#include <vector>

#include "tests/modules/zqbtestmodule.h"

using namespace zqbtestmodule;

namespace {

enum TMode : int32_t {
  mNormal = 0,
  mOpenWithoutHandle = 1,  // OpenZQBModule answers True, leaves the handle 0
  mOpenFails = 2,
  mNoErrorMessage = 3,     // GetZQBModuleErrorMsg answers False
  mNegativeOutputSize = 4,
  mHugeOutputSize = 5,
  mCloseFails = 6,
  mShortOutput = 7,        // GetZQBOutputParams delivers 3 bytes less than the values
};

int32_t Mode = mNormal;
int32_t OpenHandles = 0;
std::vector<uintptr_t> Instances;
TZQBModuleCallback Callback = nullptr;

struct THandle {
  std::vector<uint8_t> Output;
};

// AddOne walks the block in place: per parameter ParamType, the name (count
// and UTF-16 units), five Int32 type fields, then the value (a null byte and,
// for an Integer, its four bytes).
TZQBModuleBool AddOne(THandle* H, void* Data, int32_t Size) {
  TReader r(Data, Size);
  const int32_t count = r.I32();
  H->Output.clear();
  bool haveInput = false, inputNull = true;
  int32_t input = 0;
  for (int32_t i = 0; i < count && r.Ok(); ++i) {
    const int32_t type = r.I32();
    r.Skip(2 * int64_t(r.I32()));
    const int32_t dataType = r.I32();
    r.Skip(16);
    if (dataType != dtInteger) return Fail(u"AddOne takes INTEGER parameters");
    const bool null = r.U8() != 0;
    const int32_t value = null ? 0 : r.I32();
    if (type == ptIn && !haveInput) {
      haveInput = true;
      inputNull = null;
      input = value;
    } else if (type == ptOut || type == ptInOut || type == ptResult) {
      // The output value in place: the null flag, then the Integer.
      H->Output.push_back(inputNull ? 1 : 0);
      if (!inputNull) {
        const uint32_t out = uint32_t(input) + 1u;
        for (int b = 0; b < 4; ++b) H->Output.push_back(uint8_t(out >> (8 * b)));
      }
    }
  }
  if (!r.Ok() || !haveInput) return Fail(u"AddOne needs an INTEGER input and an output");
  return 1;
}

TZQBModuleBool CallbackRoutine(THandle* H, void* Data, int32_t Size) {
  TReader r(Data, Size);
  std::vector<TParam> params = r.Params();
  if (!r.Ok() || params.size() != 3 || Callback == nullptr || Instances.empty())
    return Fail(u"Callback needs three outputs and a callback");
  const uintptr_t instance = Instances.back();
  int32_t size = 0;
  TZQBModuleBool answer = Callback(instance, 1, 0, &size);
  std::vector<uint8_t> folder(size_t(size > 0 ? size : 0));
  if (size > 0) answer = answer && Callback(instance, 1, uintptr_t(folder.data()), &size);
  int32_t progress = -1;
  answer = answer && Callback(instance, 3, 50, &progress);
  int32_t unused = 0;
  answer = answer && Callback(instance, 4, uintptr_t(u"status text"), &unused);
  answer = answer && Callback(instance, 5, uintptr_t(u"log text"), &unused);
  std::u16string text;
  for (size_t i = 0; i + 1 < folder.size(); i += 2)
    text.push_back(char16_t(folder[i] | folder[i + 1] << 8));
  TWriter w;
  TParam p;
  p.Null = false;
  p.DataType = dtChar;
  p.Text = text;
  w.Value(p);
  p.DataType = dtInteger;
  p.Int = progress;
  w.Value(p);
  p.Int = answer;
  w.Value(p);
  H->Output = w.Bytes;
  return 1;
}

TZQBModuleBool CallbackStranger(THandle* H) {
  if (Callback == nullptr || Instances.empty()) return Fail(u"No callback");
  int32_t size = 0;
  const TZQBModuleBool answer = Callback(Instances.back() + 0x1000, 1, 0, &size);
  TWriter w;
  TParam p;
  p.Null = false;
  p.DataType = dtInteger;
  p.Int = answer;
  w.Value(p);
  H->Output = w.Bytes;
  return 1;
}

bool Equal(const char16_t* A, const char16_t* B) {
  while (*A && *A == *B) ++A, ++B;
  return *A == *B;
}

}  // namespace

ZQB_MODULE_EXPORT void ZQBTestSetMode(int32_t Value) { Mode = Value; }
ZQB_MODULE_EXPORT int32_t ZQBTestOpenHandles() { return OpenHandles; }
ZQB_MODULE_EXPORT int32_t ZQBTestInstanceCount() { return int32_t(Instances.size()); }
ZQB_MODULE_EXPORT uintptr_t ZQBTestInstance(int32_t Index) { return Instances[size_t(Index)]; }

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModule(int32_t TypeOfModule) {
  return TypeOfModule == ZQB_MODULE_EXTERNAL_ROUTINES || TypeOfModule == ZQB_MODULE_TEXT_FILTER;
}

ZQB_MODULE_EXPORT TZQBModuleBool ValidateZQBModuleCharacterSet(int32_t CharacterSet) {
  return CharacterSet == ZQB_MODULE_UNICODE;
}

ZQB_MODULE_EXPORT TZQBModuleBool SetZQBModuleCallbackFunction(uintptr_t Instance,
                                                              TZQBModuleCallback ModuleCallback) {
  Instances.push_back(Instance);
  Callback = ModuleCallback;
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool OpenZQBModule(TZQBModuleHandle* ModuleHandle) {
  if (Mode == mOpenFails) return 0;
  if (Mode == mOpenWithoutHandle) return 1;
  *ModuleHandle = reinterpret_cast<TZQBModuleHandle>(new THandle);
  ++OpenHandles;
  return 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool CloseZQBModule(TZQBModuleHandle ModuleHandle) {
  delete reinterpret_cast<THandle*>(ModuleHandle);
  --OpenHandles;
  return Mode == mCloseFails ? 0 : 1;
}

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBModuleErrorMsg(TZQBModuleHandle, char16_t* ErrorMsg,
                                                      int32_t* ErrorMsgLength) {
  if (Mode == mNoErrorMessage) return 0;
  return Deliver(ErrorText(), ErrorMsg, ErrorMsgLength);
}

ZQB_MODULE_EXPORT TZQBModuleBool CallZQBRoutine(TZQBModuleHandle ModuleHandle,
                                                const char16_t* RoutineName, void* ParamData,
                                                int32_t ParamDataSize) {
  THandle* h = reinterpret_cast<THandle*>(ModuleHandle);
  if (Equal(RoutineName, u"AddOne")) return AddOne(h, ParamData, ParamDataSize);
  if (Equal(RoutineName, u"Callback")) return CallbackRoutine(h, ParamData, ParamDataSize);
  if (Equal(RoutineName, u"CallbackStranger")) return CallbackStranger(h);
  if (Equal(RoutineName, u"NoOutput")) {
    h->Output.clear();
    return 1;
  }
  if (Equal(RoutineName, u"Fail")) return Fail(u"Routine failed on purpose");
  return Fail(u"Unknown routine " + std::u16string(RoutineName));
}

ZQB_MODULE_EXPORT TZQBModuleBool GetZQBOutputParams(TZQBModuleHandle ModuleHandle,
                                                    void* ParamData, int32_t* ParamDataSize) {
  if (Mode == mNegativeOutputSize) return *ParamDataSize = -1, 1;
  if (Mode == mHugeOutputSize) return *ParamDataSize = 2147483647, 1;
  if (Mode == mShortOutput) {
    std::vector<uint8_t> shortBlock = reinterpret_cast<THandle*>(ModuleHandle)->Output;
    shortBlock.resize(shortBlock.size() > 3 ? shortBlock.size() - 3 : 0);
    return DeliverBlock(shortBlock, ParamData, ParamDataSize);
  }
  return DeliverBlock(reinterpret_cast<THandle*>(ModuleHandle)->Output, ParamData, ParamDataSize);
}
