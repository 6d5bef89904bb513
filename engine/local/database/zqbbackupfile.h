// The backup file of a local database: a header that describes the backup,
// may carry the whole database catalogue and lists the tables, followed by
// each table's files in the chunk form of one table file (zqbtablefile.h,
// Backup). Written by TZQBLocalDatabaseManager::Backup, read by Restore and
// by the store's file list. All integers little-endian; "string" is the
// engine stream's form: Int32 count, then UTF-16LE code units (character
// set 1) or ANSI bytes (character set 0).
//
//   offset  width     field
//   0       4 s       header size H: the bytes that follow, up to the data
//   4       16        signature: MD5 digest of the engine's signature
//   20      string    description
//           string    database name
//           string    database path (as configured; empty for a system one)
//           8 s       created: local time stamp of the start
//           string    user
//           4 s       compression (0 none, 1-9 zlib levels, every chunk)
//           1         catalogue flag (0/1)
//           4 s       catalogue size C (0 without the catalogue)
//           C         catalogue in its own stream form
//           4 s       table count N (0 .. ZQBMaxBackupTables)
//           N x       name (string), checksum (4 u), offset (8 s: where the
//                     table's data begins in the file), size (8 s: the
//                     table's file sizes when the backup started)
//   4 + H   ...       table data: per table from its offset, the row, index,
//                     BLOB (with BLOB columns) and change-log (published)
//                     files, each as chunks ending with a zero length
//
// The reader checks every stored length against what is left before it
// reads or allocates, so a damaged or foreign file is refused with a
// message and never read beyond its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/zqbtype.h"

class TZQBMemoryStream;
class TZQBStream;

// More table entries than this mark a file that is no backup of ours.
inline constexpr int32_t ZQBMaxBackupTables = 4096;
// Bytes of the signature digest.
inline constexpr int32_t ZQBBackupSignatureSize = 16;
// Offsets of the fixed fields.
inline constexpr int32_t ZQBBackupHeaderSizeOffset = 0;
inline constexpr int32_t ZQBBackupSignatureOffset = 4;
inline constexpr int32_t ZQBBackupDescriptionOffset = 20;
// The work name of a backup being written: BackupName + this.
inline constexpr std::u16string_view ZQBBackupTemporaryExtension = u".Tmp";

struct TZQBBackupTableEntry {
  std::u16string Name;
  uint32_t CheckSum = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
};

struct TZQBBackupHeader {
  TZQBBytes Signature;  // 16 bytes
  std::u16string Description;
  std::u16string DatabaseName;
  std::u16string DatabasePath;
  int64_t Created = 0;
  std::u16string User;
  int32_t Compression = 0;
  bool IncludesCatalog = false;
  TZQBBytes Catalog;  // the catalogue's stream form (empty without it)
  std::vector<TZQBBackupTableEntry> Tables;
};

// The header bytes after the size field (fields 2-13) into Stream, which
// is emptied first. Both writings of a backup's header give the same length.
void WriteBackupHeader(TZQBMemoryStream& Stream, const TZQBBackupHeader& Header);

// What ReadBackupHeader found.
enum class TZQBBackupHeaderState : int32_t {
  Valid,
  Short,         // the file ends inside the header (or its size is impossible)
  BadSignature,  // another engine's signature
  Damaged,       // a field's length or the table count cannot be right
};

// Reads a header from Source at its position, whose total length is
// SourceSize bytes (the file's size). CharacterSet is the form of the
// strings. Signature: the digest the file must carry (empty: any). Fills
// Header (the catalogue bytes included) and returns its state; nothing is
// read past the header's size or the file's end, and a table entry's
// offset must lie inside the file after the header.
TZQBBackupHeaderState ReadBackupHeader(TZQBStream& Source, int64_t SourceSize,
                                       int32_t CharacterSet, const TZQBBytes& Signature,
                                       TZQBBackupHeader& Header);
// The same over the header bytes alone (after the size field); DataSize is
// the size of the whole file (for the offsets' check).
TZQBBackupHeaderState ParseBackupHeader(const uint8_t* Bytes, int32_t Count, int64_t FileSize,
                                        int32_t CharacterSet, const TZQBBytes& Signature,
                                        TZQBBackupHeader& Header);

// Walks the table data the entries describe without inflating it: from each
// table's offset up to the next table's (or the file's end) there must be
// two to four complete chunk streams (rows, indexes, BLOBs, change log),
// each chunk length possible for the form. False when a table's data is cut
// short or damaged; DamagedTable names it.
bool CheckBackupData(TZQBStream& Source, int64_t SourceSize,
                     std::vector<TZQBBackupTableEntry> Tables, std::u16string& DamagedTable);
