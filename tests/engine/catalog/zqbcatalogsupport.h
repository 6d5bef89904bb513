// Helpers of the catalogue tests: expected record bytes, the engine error
// code of an action, one session's configuration with the real parser,
// validater and builder, and a small referring kind with its collection and
// selection for dependency orders and differences.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/zqbcollections.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "platform/zqbpltext.h"

namespace zqbcatalogtest {

using TBytes = std::vector<uint8_t>;

// Little-endian record bytes as the Unicode memory stream writes them.
class TRecord {
 public:
  TRecord& I32(int32_t V) {
    for (int i = 0; i < 4; ++i) FBytes.push_back(uint8_t(uint32_t(V) >> (8 * i)));
    return *this;
  }
  TRecord& I64(int64_t V) {
    for (int i = 0; i < 8; ++i) FBytes.push_back(uint8_t(uint64_t(V) >> (8 * i)));
    return *this;
  }
  TRecord& Bool(bool V) {
    FBytes.push_back(V ? 1 : 0);
    return *this;
  }
  TRecord& Str(const std::u16string& S) {
    I32(int32_t(S.size()));
    for (char16_t c : S) {
      FBytes.push_back(uint8_t(c & 0xFF));
      FBytes.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
  const TBytes& Bytes() const { return FBytes; }

 private:
  TBytes FBytes;
};

inline TBytes StreamBytes(const TZQBMemoryStream& Stream) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(Stream.Memory());
  return p ? TBytes(p, p + Stream.Size()) : TBytes();
}

inline TBytes SavedBytes(TZQBConfigObject& Object, bool CRCOnly = false, int32_t CharacterSet = 1) {
  TZQBMemoryStream stream(CharacterSet);
  stream.SetBlockSize(65536);  // as the configuration-object file grows its body
  Object.Save(stream, CRCOnly);
  return StreamBytes(stream);
}

// A stream holding Bytes, positioned at 0.
inline void FillStream(TZQBMemoryStream& Stream, const TBytes& Bytes) {
  Stream.Write(Bytes.data(), int32_t(Bytes.size()));
  Stream.Position(0);
}

inline int32_t ErrorCodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EZQBException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

inline std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }

// One session's configuration with its parser, validater and builder; the
// worlds of the catalogue tests build their catalogues on it.
struct TSessionConfig {
  explicit TSessionConfig(int32_t CharacterSet = 1) {
    Config.SetCharacterSet(CharacterSet);
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    Config.SetBuilder(&Builder);
    Config.OnGetInformationCollationName = [](int32_t) { return std::u16string(u"ANSI"); };
  }

  TZQBExprParser Parser;
  TZQBExprValidater Validater;
  TZQBExprBuilder Builder;
  TZQBConfig Config;
};

// An object that refers to others by ID; its dependants are found by asking
// its collection. BuildAlterSQL leaves "NEW x", "ALTER x" or "DROP x".
class TRefObject : public TZQBConfigObject {
 public:
  explicit TRefObject(TZQBConfig* Config = nullptr) : TZQBConfigObject(Config) {}
  std::vector<int32_t> Refs;
  std::u16string Definition;  // compared by BuildAlterSQL
  std::u16string AlterText;

  std::u16string GetTypeName() const override { return u"thing"; }
  void BuildDependencies() override {
    if (Parent()) Parent()->CollectDependency(this);
  }
  void CollectDependency(TZQBConfigObject* Referenced) override {
    if (std::find(Refs.begin(), Refs.end(), Referenced->ID()) != Refs.end())
      Referenced->GetDependencies()->Add(this);
  }
  void Assign(TZQBConfigObject* From, bool CopyReferences) override {
    TZQBConfigObject::Assign(From, CopyReferences);
    if (auto* f = dynamic_cast<TRefObject*>(From)) Definition = f->Definition;
  }
  void BuildAlterSQL(int32_t Type, TZQBConfigObject* Target, char16_t) override {
    AlterText.clear();
    if (Type == ZQBDifferenceNew) AlterText = u"NEW " + Name();
    if (Type == ZQBDifferenceDropped) AlterText = u"DROP " + Name();
    if (Type == ZQBDifferenceAltered && static_cast<TRefObject*>(Target)->Definition != Definition)
      AlterText = u"ALTER " + Name();
  }
  std::u16string GetAlterSQL() override { return AlterText; }
};

class TRefObjects : public TZQBConfigObjects {
 public:
  explicit TRefObjects(TZQBConfig* Config = nullptr, int32_t AMaxCount = 2147483647)
      : TZQBConfigObjects(Config), MaxCount(AMaxCount) {}
  int32_t MaxCount;
  TZQBConfigObject* CreateObject() override { return new TRefObject(Config()); }
  std::u16string GetTypeName() const override { return u"thing"; }
  int32_t GetMaxCount() const override { return MaxCount; }
  TRefObject* AddThing(const std::u16string& Name, std::vector<int32_t> Refs = {}, int32_t ID = 0) {
    auto* object = static_cast<TRefObject*>(GetNewObject());
    object->SetName(Name);
    object->Refs = std::move(Refs);
    if (ID) object->SetID(ID);
    try {
      TZQBConfigObjects::Add(object);
    } catch (...) {
      delete object;
      throw;
    }
    return object;
  }
};

// Selects every member of one collection.
class TRefSelection : public TZQBSelectedConfigObjects {
 public:
  explicit TRefSelection(TRefObjects* ASource) : Source(ASource) {}
  TRefObjects* Source;
  void SelectObjects() override { Source->AddToSelection(this); }
  TZQBConfigObject* CreateObjectLike(TZQBConfigObject*) override { return new TRefObject(); }
};

}  // namespace zqbcatalogtest
