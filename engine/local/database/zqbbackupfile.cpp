// The backup file's header: writer and bounded reader (see zqbbackupfile.h).
#include "engine/local/database/zqbbackupfile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/zqbstream.h"

namespace {

// The smallest header after its size field: signature, five empty strings
// (three before created, one after), created, compression, flag, catalogue
// size, table count.
constexpr int32_t kMinimumHeaderSize = ZQBBackupSignatureSize + 4 * 4 + 8 + 4 + 1 + 4 + 4;

// The longest chunk of the table-file chunk form: 65536 raw bytes or their
// zlib stream (see zqbtablefilebackup.cpp).
constexpr int32_t kMaxChunkLength = 65536 + 1024;

// A bounded walk over the header bytes: every read first checks what is
// left, and the first failure stays.
class THeaderReader {
 public:
  // A character is 2 bytes wide in character set 1 and 1 byte in any other. String uses this unit
  // to turn a stored count into bytes.
  THeaderReader(TZQBMemoryStream& Stream, int32_t CharacterSet)
      : FStream(Stream), FUnit(CharacterSet == 1 ? 2 : 1) {}
  bool Failed() const { return FFailed; }
  // Once FFailed is set it is never cleared, so each later read returns zero or an empty value
  // without touching the stream. A caller can therefore read several fields in a row and test
  // Failed once. Count is 64 bits wide so that a doubled string count cannot overflow before the
  // comparison.
  bool Need(int64_t Count) {
    if (FFailed || Count < 0 || Count > FStream.Available()) FFailed = true;
    return !FFailed;
  }
  int32_t Integer() { return Need(4) ? FStream.ReadInteger() : 0; }
  uint32_t LongWord() { return Need(4) ? FStream.ReadLongWord() : 0; }
  int64_t LargeInt() { return Need(8) ? FStream.ReadLargeInt() : 0; }
  int32_t Integer8() { return Need(1) ? FStream.ReadByte() : 0; }
  // The check comes before assign, so a stored length larger than the rest of the header never
  // leads to an allocation. Copying from Memory does not move the stream, hence the explicit
  // Position afterwards.
  void Bytes(TZQBBytes& Value, int32_t Count) {
    Value.clear();
    if (!Need(Count)) return;
    Value.assign(FStream.Memory() + FStream.Position(),
                 FStream.Memory() + FStream.Position() + Count);
    FStream.Position(FStream.Position() + Count);
  }
  // Looks at the count first, then rewinds and lets the stream read the whole string with its
  // count. With character set 1 and a count of 5, Need asks for 10 bytes after the count and the
  // string must end 14 bytes after its start.
  void String(std::u16string& Value) {
    Value.clear();
    if (!Need(4)) return;
    const int32_t at = FStream.Position();
    const int32_t count = FStream.ReadInteger();
    // A negative count sets the failure here, and the Need on the next line then returns false
    // because of it.
    if (count < 0) FFailed = true;
    if (!Need(int64_t(count) * FUnit)) return;
    FStream.Position(at);
    FStream.ReadString(Value);
    // ReadString must have used exactly the bytes that were checked. Any other end position would
    // shift every field that follows.
    if (FStream.Position() != at + 4 + count * FUnit) FFailed = true;
  }

 private:
  TZQBMemoryStream& FStream;
  int32_t FUnit;
  bool FFailed = false;
};

}  // namespace

// Produces the fields in the exact order ParseBackupHeader reads them; a change to one needs the
// same change in the other. The size field is not written here, so the caller has to put the
// stream's length in front. Table entries use fixed widths after the name, so filling in
// checksums, offsets and sizes later leaves the length unchanged.
void WriteBackupHeader(TZQBMemoryStream& Stream, const TZQBBackupHeader& Header) {
  Stream.SetSize(0);
  Stream.Position(0);
  TZQBBytes signature = Header.Signature;
  // Pads a shorter signature with zeros and cuts a longer one, so the field always takes 16 bytes
  // and the write below never reads past the buffer.
  signature.resize(ZQBBackupSignatureSize, 0);
  Stream.Write(signature.data(), ZQBBackupSignatureSize);
  Stream.WriteString(Header.Description);
  Stream.WriteString(Header.DatabaseName);
  Stream.WriteString(Header.DatabasePath);
  Stream.WriteLargeInt(Header.Created);
  Stream.WriteString(Header.User);
  Stream.WriteInteger(Header.Compression);
  Stream.WriteBoolean(Header.IncludesCatalog);
  // Without the flag the size is written as 0 even if Catalog holds bytes, because the parser
  // refuses a size other than 0 when the flag is off.
  const int32_t catalogSize = Header.IncludesCatalog ? int32_t(Header.Catalog.size()) : 0;
  Stream.WriteInteger(catalogSize);
  if (catalogSize > 0) Stream.Write(Header.Catalog.data(), catalogSize);
  Stream.WriteInteger(int32_t(Header.Tables.size()));
  for (const TZQBBackupTableEntry& table : Header.Tables) {
    Stream.WriteString(table.Name);
    Stream.WriteTZQBLongWord(table.CheckSum);
    Stream.WriteLargeInt(table.Offset);
    Stream.WriteLargeInt(table.Size);
  }
}

TZQBBackupHeaderState ParseBackupHeader(const uint8_t* Bytes, int32_t Count, int64_t FileSize,
                                        int32_t CharacterSet, const TZQBBytes& Signature,
                                        TZQBBackupHeader& Header) {
  Header = TZQBBackupHeader();
  // The minimum is 16 + 16 + 8 + 4 + 1 + 4 + 4 = 53 bytes, so 52 bytes are Short before any field
  // is looked at.
  if (Count < kMinimumHeaderSize) return TZQBBackupHeaderState::Short;
  TZQBMemoryStream stream(CharacterSet);
  stream.Write(Bytes, Count);
  stream.Position(0);
  THeaderReader in(stream, CharacterSet);
  in.Bytes(Header.Signature, ZQBBackupSignatureSize);
  // The signature is compared before the remaining fields are interpreted, so a foreign file gives
  // BadSignature and not Damaged. Header already holds the signature that was found.
  if (!Signature.empty() && Header.Signature != Signature)
    return TZQBBackupHeaderState::BadSignature;
  in.String(Header.Description);
  in.String(Header.DatabaseName);
  in.String(Header.DatabasePath);
  Header.Created = in.LargeInt();
  in.String(Header.User);
  Header.Compression = in.Integer();
  const int32_t flag = in.Integer8();
  Header.IncludesCatalog = flag == 1;
  const int32_t catalogSize = in.Integer();
  // The failure test must stand beside the range tests: after a failed read the values are 0 and
  // would pass as valid ones.
  if (in.Failed() || flag > 1 || Header.Compression < 0 || Header.Compression > 9 ||
      catalogSize < 0 ||
      (!Header.IncludesCatalog && catalogSize != 0))
    return TZQBBackupHeaderState::Damaged;
  in.Bytes(Header.Catalog, catalogSize);
  const int32_t tableCount = in.Integer();
  // The count is limited before the loop, which bounds the entries that can be collected.
  if (in.Failed() || tableCount < 0 || tableCount > ZQBMaxBackupTables)
    return TZQBBackupHeaderState::Damaged;
  // The data begins after the header; every table's data lies inside the
  // file, at least its four end markers' worth (rows and index).
  const int64_t dataStart = 4 + int64_t(Count);
  for (int32_t i = 0; i < tableCount && !in.Failed(); ++i) {
    TZQBBackupTableEntry table;
    in.String(table.Name);
    table.CheckSum = in.LongWord();
    table.Offset = in.LargeInt();
    table.Size = in.LargeInt();
    if (in.Failed()) break;
    // An offset needs 8 bytes behind it, room for two zero lengths of 4 bytes each. With a header
    // of 100 bytes and a file of 500, offsets from 104 to 492 are accepted. Size is only tested
    // for its sign, as it does not describe the length of the stored chunks.
    if (table.Size < 0 || table.Offset < dataStart || table.Offset > FileSize - 8)
      return TZQBBackupHeaderState::Damaged;
    Header.Tables.push_back(std::move(table));
  }
  // Bytes left after the last table also count as damage: the size field and the contents must
  // agree exactly.
  if (in.Failed() || stream.Available() != 0) return TZQBBackupHeaderState::Damaged;
  return TZQBBackupHeaderState::Valid;
}

TZQBBackupHeaderState ReadBackupHeader(TZQBStream& Source, int64_t SourceSize,
                                       int32_t CharacterSet, const TZQBBytes& Signature,
                                       TZQBBackupHeader& Header) {
  Header = TZQBBackupHeader();
  const int64_t start = Source.GetPosition();
  int32_t size = 0;
  if (SourceSize - start < 4 || Source.ReadInteger(size) != 4) return TZQBBackupHeaderState::Short;
  // The size is checked against the file before the buffer is allocated. In a file of 200 bytes
  // read from position 0, a size of 196 is the largest accepted.
  if (size < kMinimumHeaderSize || int64_t(size) > SourceSize - start - 4)
    return TZQBBackupHeaderState::Short;
  TZQBBytes bytes(size_t(size), 0);
  if (Source.Read(bytes.data(), size) != size) return TZQBBackupHeaderState::Short;
  return ParseBackupHeader(bytes.data(), size, SourceSize - start, CharacterSet, Signature, Header);
}

bool CheckBackupData(TZQBStream& Source, int64_t SourceSize,
                     std::vector<TZQBBackupTableEntry> Tables, std::u16string& DamagedTable) {
  // Tables is a copy, so sorting it leaves the caller's order alone. The order by offset is what
  // makes the next entry's offset the end of the current one.
  std::sort(Tables.begin(), Tables.end(),
            [](const TZQBBackupTableEntry& A, const TZQBBackupTableEntry& B) {
              return A.Offset < B.Offset;
            });
  for (size_t i = 0; i < Tables.size(); ++i) {
    DamagedTable = Tables[i].Name;
    // With offsets 100 and 300 in a file of 500 bytes, the first table must fill 100 to 300 and
    // the second 300 to 500. Two entries with the same offset leave the first an empty range,
    // which fails for having no streams.
    const int64_t end = i + 1 < Tables.size() ? Tables[i + 1].Offset : SourceSize;
    int64_t at = Tables[i].Offset;
    int32_t streams = 0;
    while (at < end) {
      if (end - at < 4) return false;
      // Chunk contents are skipped, not read, so the position has to be set anew for each length
      // field.
      Source.Seek(at, orBeginning);
      int32_t length = 0;
      if (Source.ReadInteger(length) != 4) return false;
      at += 4;
      // A zero length closes one stream. A stream with a single chunk of 10 bytes moves the
      // position by 4 + 10 + 4 = 18.
      if (length == 0) {
        ++streams;
        continue;
      }
      if (length < 0 || length > kMaxChunkLength || length > end - at) return false;
      at += length;
    }
    if (at != end || streams < 2 || streams > 4) return false;
  }
  DamagedTable.clear();
  return true;
}
