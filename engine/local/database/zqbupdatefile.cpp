// The update file's header: writer and bounded reader (see zqbupdatefile.h).
#include "engine/local/database/zqbupdatefile.h"

#include <vector>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbstream.h"

namespace {

// The digest opens the header, so this is also the smallest header size ReadUpdateFileHeader
// accepts.
constexpr int32_t kDigestSize = 16;
// A header is the digest, three strings, a time stamp, a string, two
// integers and the entries: anything above this is not a header we wrote.
constexpr int64_t kMaxHeaderSize = 64 * 1024 * 1024;

}  // namespace

// One failed check makes all later ones fail, so a caller may read a run of fields and ask Ok()
// once at the end. A negative count fails as well.
bool TZQBHeaderReader::Need(int64_t Bytes) {
  if (FOk && Bytes >= 0 && Bytes <= FStream.Available()) return true;
  FOk = false;
  return false;
}

bool TZQBHeaderReader::Byte() {
  if (!Need(1)) return false;
  return FStream.ReadByte() != 0;
}

int32_t TZQBHeaderReader::Integer() {
  // A short stream gives 0, which a stored 0 gives too; only Ok() tells them apart.
  if (!Need(4)) return 0;
  return FStream.ReadInteger();
}

int64_t TZQBHeaderReader::LargeInt() {
  if (!Need(8)) return 0;
  return FStream.ReadLargeInt();
}

// Looks at the length first and lets ReadString run only when the whole string is there, so a
// damaged length cannot make it read past the end.
std::u16string TZQBHeaderReader::String() {
  std::u16string value;
  if (!Need(4)) return value;
  const int32_t at = FStream.Position();
  const int32_t count = FStream.ReadInteger();
  // A count of 5 needs 10 bytes in Unicode and 5 in ANSI. The product is 64-bit, so the largest
  // count cannot wrap round to a small one.
  const int64_t bytes = int64_t(count) * (FStream.CharacterSet() == 1 ? 2 : 1);
  // Back to the length, because ReadString reads it again; hence the check for 4 more bytes than
  // the text.
  FStream.Position(at);
  if (count < 0 || !Need(4 + bytes)) return value;
  FStream.ReadString(value);
  return value;
}

// False means too few bytes or another digest; Ok() stays true in the second case.
bool TZQBHeaderReader::Digest(const TZQBDigest& Expected) {
  if (!Need(kDigestSize)) return false;
  TZQBDigest digest;
  digest.Load(FStream);
  return digest.Compare(Expected);
}

void TZQBHeaderReader::Skip(int64_t Bytes) {
  if (!Need(Bytes)) return;
  FStream.Position(FStream.Position() + int32_t(Bytes));
}

void WriteUpdateFileHeader(TZQBMemoryStream& Stream, const TZQBDigest& Signature,
                           const TZQBUpdateFileHeader& Header) {
  // The order of the fields is the format: ReadUpdateFileHeader reads them back in just this
  // order, so both must change together.
  Signature.Save(Stream);
  Stream.WriteString(Header.Description);
  Stream.WriteString(Header.DatabaseName);
  Stream.WriteString(Header.DatabasePath);
  Stream.WriteLargeInt(Header.TimeStamp);
  Stream.WriteString(Header.UserName);
  Stream.WriteInteger(Header.Compression);
  Stream.WriteInteger(int32_t(Header.Tables.size()));
  for (const TZQBUpdateFileTable& table : Header.Tables) {
    Stream.WriteString(table.Name);
    Stream.WriteLargeInt(table.Offset);
    Stream.WriteLargeInt(table.Size);
  }
}

bool WriteUpdateFileHeaderAt0(TZQBStream& File, int32_t CharacterSet, const TZQBDigest& Signature,
                              const TZQBUpdateFileHeader& Header) {
  TZQBMemoryStream bytes(CharacterSet);
  WriteUpdateFileHeader(bytes, Signature, Header);
  File.SetPosition(0);
  // The length in front does not count its own 4 bytes: after a header of 196 bytes the data
  // starts at 200. Offsets and sizes have a fixed width, so filling them in later does not change
  // the header's length.
  if (File.WriteInteger(bytes.Size()) != 4) return false;
  return bytes.Size() == 0 || File.Write(bytes.Memory(), bytes.Size()) == bytes.Size();
}

TZQBUpdateHeaderState ReadUpdateFileHeader(TZQBStream& File, int32_t CharacterSet,
                                           const TZQBDigest& Signature,
                                           TZQBUpdateFileHeader& Header) {
  // A header used before must not keep its old tables, since entries are appended below.
  Header = TZQBUpdateFileHeader();
  const int64_t fileSize = File.GetSize();
  File.SetPosition(0);
  int32_t headerSize = 0;
  if (File.ReadInteger(headerSize) != 4) return TZQBUpdateHeaderState::Unreadable;
  // Checked before memory is taken for the header. In a file of 100 bytes the header may claim 96
  // at most.
  if (headerSize < kDigestSize || headerSize > kMaxHeaderSize || headerSize > fileSize - 4)
    return TZQBUpdateHeaderState::Unreadable;
  TZQBMemoryStream bytes(CharacterSet);
  bytes.SetSize(headerSize);
  if (File.Read(bytes.Memory(), headerSize) != headerSize) return TZQBUpdateHeaderState::Unreadable;
  bytes.Position(0);
  TZQBHeaderReader reader(bytes);
  if (!reader.Digest(Signature))
    return reader.Ok() ? TZQBUpdateHeaderState::ForeignSignature
                       : TZQBUpdateHeaderState::Unreadable;
  Header.Description = reader.String();
  Header.DatabaseName = reader.String();
  Header.DatabasePath = reader.String();
  Header.TimeStamp = reader.LargeInt();
  Header.UserName = reader.String();
  Header.Compression = reader.Integer();
  const int32_t count = reader.Integer();
  // This one check covers all the reads above, and it comes before the count is used for the loop.
  if (!reader.Ok() || count < 0 || count > ZQBMaxUpdateFileTables)
    return TZQBUpdateHeaderState::Unreadable;
  const int64_t dataStart = 4 + int64_t(headerSize);
  for (int32_t i = 0; i < count; ++i) {
    TZQBUpdateFileTable table;
    table.Name = reader.String();
    table.Offset = reader.LargeInt();
    table.Size = reader.LargeInt();
    if (!reader.Ok()) return TZQBUpdateHeaderState::Unreadable;
    // A table's records lie after the header and inside the file.
    if (table.Size < 0 || table.Offset < 0) return TZQBUpdateHeaderState::Unreadable;
    // Subtracting avoids an overflow that offset plus size could have. With a file size of 1000,
    // offset 900 and size 100 just fit and size 101 does not. An empty table may have any offset
    // that is not negative.
    if (table.Size > 0 &&
        (table.Offset < dataStart || table.Offset > fileSize || table.Size > fileSize - table.Offset))
      return TZQBUpdateHeaderState::Unreadable;
    // A later bad entry leaves the earlier ones in Header, so its contents count only when the
    // result is Valid.
    Header.Tables.push_back(std::move(table));
  }
  return TZQBUpdateHeaderState::Valid;
}
