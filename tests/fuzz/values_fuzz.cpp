// libFuzzer target over the stream forms of values (zqbvalue.h), value lists
// (zqbvaluelist.h) and parameters (zqbparams.h): the bytes a peer or a stored
// object hands over are loaded into receivers of given types, and what loads
// is saved, loaded into a second receiver and saved again, which must give
// the same bytes.
//
// Input: byte 0 the form and the character set, then the receivers' types,
// then the stream.
//   bits 0-1  0 one value, 1 a value list, 2 a parameter list with type
//             information, 3 the output parameters of a parameter list
//   bit 2     character set 1 (UTF-16LE), else 0 (8-bit)
// Forms 0, 1 and 3 continue with a count byte (form 0: one) and three bytes
// per receiver: data type (modulo 14, plus 1), subtype (0, 130, 140, 150 by
// the low two bits; bits 2-4 the parameter direction of form 3), declared
// length (0 to 255; scale for decimals, modulo 5).
// A load may only fail with "Stream read error" (EZQBPlainException) or the
// value error 1011 of a receiver's declared type; anything else (a crash, a
// sanitizer report, another exception, a save that changes on reloading) is
// a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"
#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using zqbfuzz::Check;
using zqbfuzz::Step;

constexpr int32_t kMaxReceivers = 16;

struct TType {
  int32_t DataType = ZQB_DT_INTEGER;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Direction = ZQB_PARAM_INPUT;
};

void Declare(TZQBValue& Value, const TType& T) {
  Value.SetDataType(T.DataType);
  Value.SetSubType(T.SubType);
  if (T.DataType == ZQB_DT_DECIMAL)
    Value.SetScale(T.Length % 5);
  else if (T.Length != 0 && (T.DataType == ZQB_DT_CHAR || T.DataType == ZQB_DT_BYTES))
    Value.SetLength(T.Length);
}

// Receivers made from the type bytes.
class TTypedValues : public TZQBValues {
 public:
  TTypedValues(int32_t CharacterSet, const std::vector<TType>& Types)
      : TZQBValues(CharacterSet), FTypes(Types) {}
  TZQBValue* CreateValue(int32_t Index) override {
    auto* value = new TZQBContainedValue(FCharacterSet);
    if (!FTypes.empty()) Declare(*value, FTypes[size_t(Index) % FTypes.size()]);
    return value;
  }

 private:
  const std::vector<TType>& FTypes;
};

void MakeParams(TZQBParamValues& Params, const std::vector<TType>& Types) {
  for (const TType& t : Types) {
    TZQBParamValue* p = Params.CreateNew();
    p->SetParamType(t.Direction);
    Declare(*p, t);
  }
}

std::vector<uint8_t> Bytes(const TZQBMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Loads Stream's bytes from position 0 into Make()'s receiver; when the load
// succeeds, save, reload into a second receiver and save again.
template <typename TMake, typename TLoad, typename TSave>
void RoundTrip(int32_t CharacterSet, const uint8_t* Data, size_t Size, TMake&& Make,
               TLoad&& Load, TSave&& Save) {
  TZQBMemoryStream stream(CharacterSet);
  if (Size > 0) stream.Write(Data, int32_t(Size));
  stream.SetPosition(int64_t(0));
  auto first = Make();
  if (!Step({ZQB_VALUE_ERROR}, true, [&] { Load(*first, stream); })) {
    // A refused load puts the position back where the receiver began.
    Check(stream.Position() == 0);
    return;
  }
  Check(stream.Position() <= stream.Size());
  TZQBMemoryStream saved(CharacterSet);
  Save(*first, saved);
  saved.SetPosition(int64_t(0));
  auto second = Make();
  Load(*second, saved);  // what was saved always loads
  Check(saved.Position() == saved.Size());
  TZQBMemoryStream again(CharacterSet);
  Save(*second, again);
  Check(Bytes(saved) == Bytes(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 65536) return 0;
  const uint8_t flags = Data[0];
  const int32_t form = flags & 3;
  const int32_t charset = (flags & 4) != 0 ? 1 : 0;
  const uint8_t* p = Data + 1;
  size_t left = Size - 1;
  std::vector<TType> types;
  if (form != 2) {
    int32_t count = 1;
    if (form != 0) {
      if (left < 1) return 0;
      count = p[0] % (kMaxReceivers + 1);
      ++p;
      --left;
    }
    for (int32_t i = 0; i < count; ++i) {
      if (left < 3) return 0;
      TType t;
      t.DataType = 1 + p[0] % 14;
      static constexpr int32_t kSubTypes[] = {ZQB_ST_VARIABLE, ZQB_ST_FIXED, ZQB_ST_GUID,
                                              ZQB_ST_CLOB};
      t.SubType = kSubTypes[p[1] & 3];
      t.Direction = (p[1] >> 2) % 5;
      t.Length = p[2];
      types.push_back(t);
      p += 3;
      left -= 3;
    }
  }
  switch (form) {
    case 0:
      RoundTrip(
          charset, p, left,
          [&] {
            auto v = std::make_unique<TZQBContainedValue>(charset);
            Declare(*v, types[0]);
            return v;
          },
          [](TZQBContainedValue& V, TZQBMemoryStream& S) { V.Load(S); },
          [](TZQBContainedValue& V, TZQBMemoryStream& S) { V.Save(S); });
      break;
    case 1:
      RoundTrip(
          charset, p, left, [&] { return std::make_unique<TTypedValues>(charset, types); },
          [](TTypedValues& V, TZQBMemoryStream& S) { V.Load(S); },
          [](TTypedValues& V, TZQBMemoryStream& S) { V.Save(S); });
      break;
    case 2:
      RoundTrip(
          charset, p, left, [&] { return std::make_unique<TZQBParamValues>(charset); },
          [](TZQBParamValues& V, TZQBMemoryStream& S) { V.Load(S); },
          [](TZQBParamValues& V, TZQBMemoryStream& S) { V.Save(S); });
      break;
    default:
      RoundTrip(
          charset, p, left,
          [&] {
            auto params = std::make_unique<TZQBParamValues>(charset);
            MakeParams(*params, types);
            return params;
          },
          [](TZQBParamValues& V, TZQBMemoryStream& S) { V.LoadOutputParams(S); },
          [](TZQBParamValues& V, TZQBMemoryStream& S) { V.SaveOutputParams(S); });
      break;
  }
  return 0;
}
