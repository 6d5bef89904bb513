// The update file: the change records of some published tables of one
// database, written by SAVE UPDATES into a store and read by LOAD UPDATES
// and by the store's file list. This unit owns the file's header: its
// writer, and the one reader, which checks every stored length before use.
//
// Layout (integers little-endian; a string is an Int32 character count and
// the characters in the session's character set, one byte each for 0,
// UTF-16LE for 1):
//
//   #   field          width   content
//   1   header size    int32   bytes of fields 2-10
//   2   signature      16      MD5 digest of the engine's signature
//   3   description    string
//   4   database name  string
//   5   database path  string  the database's stored path; empty for a system database
//   6   time stamp     int64   the last saved change record's (the save's start when none)
//   7   user           string  who saved
//   8   compression    int32   0 none, 1-9 zlib level of each record
//   9   table count    int32   at most 4096
//   10  table entries  each    name (string), offset (int64: the first record's
//                              position), size (int64: bytes of the records)
//   11  table data     each    from its offset, size bytes: per record an Int32
//                              length L and L bytes (zlib when compressed)
//
// The header is written twice with the same length: first with offsets and
// sizes 0, then after the data with the real ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TZQBDigest;
class TZQBMemoryStream;
class TZQBStream;

// Tables an update file (or a backup) may list: the tables a schema can hold.
inline constexpr int32_t ZQBMaxUpdateFileTables = 4096;

struct TZQBUpdateFileTable {
  std::u16string Name;
  int64_t Offset = 0;
  int64_t Size = 0;
};

struct TZQBUpdateFileHeader {
  std::u16string Description;
  std::u16string DatabaseName;
  std::u16string DatabasePath;
  int64_t TimeStamp = 0;
  std::u16string UserName;
  int32_t Compression = 0;
  std::vector<TZQBUpdateFileTable> Tables;
};

// Reads the fields of a header held in a memory stream, checking each
// length against what is left: the first short read makes it and every
// later one fail (Ok false, zero values).
class TZQBHeaderReader {
 public:
  explicit TZQBHeaderReader(TZQBMemoryStream& Stream) : FStream(Stream) {}
  bool Ok() const { return FOk; }
  bool Byte();
  int32_t Integer();
  int64_t LargeInt();
  std::u16string String();
  // The 16 digest bytes equal Expected (False also when short).
  bool Digest(const TZQBDigest& Expected);
  // Passes over Bytes bytes.
  void Skip(int64_t Bytes);

 private:
  bool Need(int64_t Bytes);
  TZQBMemoryStream& FStream;
  bool FOk = true;
};

// What reading a header found.
enum class TZQBUpdateHeaderState {
  Valid,
  // Fewer bytes than the header claims, a stored length beyond what is
  // left, more than 4096 tables, or a table's records outside the file.
  Unreadable,
  // Another engine's signature.
  ForeignSignature,
};

// Fields 2-10 of Header into Stream at its position (the caller writes the
// header size before them).
void WriteUpdateFileHeader(TZQBMemoryStream& Stream, const TZQBDigest& Signature,
                           const TZQBUpdateFileHeader& Header);
// The whole header (fields 1-10) at position 0 of File: one Int32 and the
// header bytes; False when fewer bytes reached the file.
bool WriteUpdateFileHeaderAt0(TZQBStream& File, int32_t CharacterSet, const TZQBDigest& Signature,
                              const TZQBUpdateFileHeader& Header);
// Reads fields 1-10 from position 0 of File. Never raises on bad bytes; a
// table whose records do not lie inside the file after the header makes
// the header unreadable (a truncated file is refused before anything is
// applied). File's position afterwards is not fixed.
TZQBUpdateHeaderState ReadUpdateFileHeader(TZQBStream& File, int32_t CharacterSet,
                                           const TZQBDigest& Signature,
                                           TZQBUpdateFileHeader& Header);
