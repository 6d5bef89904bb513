// TZQBStringsList: the engine's small list of strings with name=value access,
// comma text, CR LF text, copying to and from plain string arrays, and a
// stream form. Slots 0..Count-1 hold the items; the array is Capacity slots
// long and grows in steps of GetCapacityIncrement (16). No sorting, no
// objects, no duplicates control. One thread at a time.
//
// Stream form (the form in which script variable names travel between client
// and server), integers little-endian:
//   offset  size  meaning
//     0      4    Int32 item count n
//     4      ...  n items, each WriteString: Int32 length + the text in the
//                 stream's character set (UTF-16LE code units or ANSI bytes)
//   e.g. items 'a','bc' (Unicode): 02 00 00 00 01 00 00 00 61 00
//                                  02 00 00 00 62 00 63 00
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbtype.h"

class TZQBMemoryStream;

class TZQBStringsList : public TZQBBaseObject {
 public:
  TZQBStringsList() = default;
  ~TZQBStringsList() override;
  TZQBStringsList(const TZQBStringsList&) = delete;
  TZQBStringsList& operator=(const TZQBStringsList&) = delete;

  // The array itself: Capacity slots, the first Count hold the items.
  const TZQBStringsArray& Strings() const { return FStrings; }
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }

  void Add(const std::u16string& Value);
  void Delete(int32_t Index);
  bool Remove(std::u16string_view Value);
  int32_t IndexOf(std::u16string_view Value) const;
  void Clear();

  std::u16string GetName(int32_t Index) const;
  std::u16string GetValueFromIndex(int32_t Index) const;
  std::u16string GetValue(std::u16string_view Name) const;
  // Changes the first item with that name to "<its name>=Value"; adds nothing.
  void SetValue(std::u16string_view Name, std::u16string_view Value);

  // Items joined with CR LF.
  std::u16string Text() const;
  // Every item quoted with '"' (inner quotes doubled), joined by ','.
  std::u16string CommaText() const;
  void SetCommaText(std::u16string_view Value);

  void Assign(const TZQBStringsList& Source);
  void Assign(const TZQBStringsArray& Source);
  void AssignTo(TZQBStringsArray& Dest) const;

  void Save(TZQBMemoryStream& Stream) const;
  void Load(TZQBMemoryStream& Stream);

 protected:
  virtual int32_t GetCapacityIncrement() const;
  virtual bool SameName(std::u16string_view Name1, std::u16string_view Name2) const;
  virtual std::u16string QuoteCommaItem(std::u16string_view Item) const;
  virtual std::u16string ExtractName(std::u16string_view Item) const;
  virtual std::u16string ExtractValue(std::u16string_view Item) const;
  virtual void Changed();

 private:
  void Grow(int32_t NeededCount);
  void FreeStrings();
  void AddItem(std::u16string Value);

  TZQBStringsArray FStrings;
  int32_t FCapacity = 0;
  int32_t FCount = 0;
};
