// The example program: shows the engine's built layers at work on real data.
// It writes a record into a memory stream, checksums and enciphers it, reads
// it back, runs a registry of handles, and compares and sorts names by a
// locale's collation.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
#include "platform/zqbpltext.h"

namespace {

std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }

void Section(const char* Title) { std::printf("\n== %s ==\n", Title); }

void ShowStream() {
  Section("Memory stream, CRC-32 and Blowfish");
  TZQBMemoryStream stream(1);
  stream.WriteString(u"Customers");
  stream.WriteInteger(42);
  stream.WriteCurrency(123450000);  // 12,345.0000
  stream.WriteLargeInt(CurrentTimeStamp(false));
  stream.WriteBoolean(true);
  const int32_t size = static_cast<int32_t>(stream.Size());
  stream.SetPosition(0);
  const uint32_t crc = stream.CalculateCRC32(size);
  std::printf("record of %d bytes, CRC-32 %08X\n", size, crc);

  TZQBDigest key;
  key.SetAsString(u"a password of the demo");
  std::printf("key digest %s\n", U8(key.AsString()).c_str());
  stream.InitEncryption(key);
  stream.SetPosition(0);
  stream.Encrypt(size);
  stream.SetPosition(0);
  std::printf("enciphered CRC-32 %08X\n", stream.CalculateCRC32(size));
  stream.SetPosition(0);
  stream.Decrypt(size);
  stream.SetPosition(0);
  std::printf("deciphered CRC-32 %08X (%s)\n", stream.CalculateCRC32(size),
              stream.CalculateCRC32(size) == crc ? "matches" : "DIFFERS");

  stream.SetPosition(0);
  std::u16string name;
  stream.ReadString(name);
  const int32_t count = stream.ReadInteger();
  const int64_t amount = stream.ReadCurrency();
  const int64_t stamp = stream.ReadLargeInt();
  std::printf("read back: %s, %d, %s, %s, %s\n", U8(name).c_str(), count,
              U8(CurrencyToString(amount)).c_str(), U8(TimeStampToText(stamp, true)).c_str(),
              stream.ReadBoolean() ? "true" : "false");
}

class TDemoSession : public TZQBHandleObject {
 public:
  explicit TDemoSession(std::u16string Name) : FName(std::move(Name)) {}
  const std::u16string& Name() const { return FName; }

 private:
  std::u16string FName;
};

void ShowHandles() {
  Section("Handle registry");
  TZQBHandleObjects sessions(4, true);
  std::vector<TDemoSession*> made;
  for (const char16_t* name : {u"Main", u"Reports", u"Backup", u"Import"}) {
    auto* s = new TDemoSession(name);
    sessions.AddObject(s, false);
    made.push_back(s);
    std::printf("session %s has handle %d\n", U8(s->Name()).c_str(), s->Handle());
  }
  try {
    TDemoSession extra(u"Extra");
    sessions.AddObject(&extra, false);
  } catch (const EZQBPlainException& e) {
    std::printf("fifth session refused: %s\n", e.what());
  }
  sessions.RemoveObject(made[1], false);
  delete made[1];
  auto* again = new TDemoSession(u"Reports again");
  sessions.AddObject(again, true);
  std::printf("a new session reuses handle %d and holds its lock: %s\n", again->Handle(),
              sessions.LockObject(again, 0) ? "no" : "yes");
  sessions.UnlockObject(again);
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (sessions.NextObject(handle, object)) {
    std::printf("  %d: %s\n", handle, U8(static_cast<TDemoSession*>(object)->Name()).c_str());
  }
}

void ShowCollation() {
  Section("Locale-aware comparison");
  const uint32_t german = Environment->ConvertLocaleNameToID(u"DEU", 1);
  const uint32_t phoneBook = Environment->ConvertLocaleNameToID(u"DEP", 1);
  std::vector<std::u16string> names = {u"Zeller", u"\u00c4rger", u"Abel", u"\u00e4rmel", u"Muller",
                                       u"M\u00fcller", u"abel"};
  auto show = [&](const char* title, uint32_t collation) {
    std::sort(names.begin(), names.end(), [&](const std::u16string& a, const std::u16string& b) {
      return CompareCollatedText(collation, a, b, 0, false) < 0;
    });
    std::printf("%-26s", title);
    for (const auto& n : names) std::printf(" %s", U8(n).c_str());
    std::printf("\n");
  };
  show("binary (UNI):", 0);
  show(U8(Environment->GetCollationName(german, 1)).c_str(), german);
  show(U8(Environment->GetCollationName(german | CollationIgnoreCase, 1)).c_str(),
       german | CollationIgnoreCase);
  show(U8(Environment->GetCollationName(phoneBook, 1)).c_str(), phoneBook);
  std::printf("EqualsIgnoreCase('Abel ', 'ABEL') = %s\n",
              EqualsIgnoreCase(u"Abel ", u"ABEL") ? "true" : "false");
}

void ShowTypes() {
  Section("Dates and data types");
  const int64_t now = CurrentTimeStamp(false);
  std::printf("now: %s\n", U8(TimeStampToText(now, true)).c_str());
  int64_t stamp = 0;
  if (TryTextToTimeStamp(u"2024-02-29 23:30", stamp)) {
    std::printf("2024-02-29 23:30 is the timestamp %lld (day number x 86400000 + ms)\n",
                static_cast<long long>(stamp));
  }
  const struct {
    int32_t type, subtype, length, scale;
  } types[] = {{1, 0, 40, 0}, {1, 130, 10, 0}, {2, 0, 16, 0}, {3, 150, 0, 0}, {4, 0, 0, 0},
               {6, 0, 0, 0},  {9, 0, 19, 2},   {12, 0, 0, 0}, {13, 6, 0, 0}, {14, 248, 0, 0}};
  for (const auto& t : types) {
    std::printf("  type %2d: %-24s %s\n", t.type, U8(GetDataTypeName(t.type, t.subtype)).c_str(),
                U8(GetDataTypeSQL(t.type, t.subtype, t.length, t.scale)).c_str());
  }
}

}  // namespace

int main() {
  try {
    std::printf("ZorbricDB engine layers at work\n");
    ShowStream();
    ShowHandles();
    ShowCollation();
    ShowTypes();
  } catch (const EZQBBaseException& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
