// The engine's compression wrapper: one zlib stream (RFC 1950) per call, for
// client/server message bodies, BLOB values, replication change records,
// backups and update files.
//
// Compressed form written by Compress (and read by Decompress):
//
//   offset  size  meaning
//   0       1     CMF: 0x78 (deflate, 32 KiB window)
//   1       1     FLG: level flags, header check (78 01 level 0-1, 78 5E
//                 levels 2-5, 78 9C level 6, 78 DA levels 7-9)
//   2       n     deflate data
//   2+n     4     Adler-32 of the uncompressed bytes, big-endian
//
// Errors: engine error 1200 "An error occurred while compressing data (%s)"
// and 1201 "An error occurred while uncompressing data (%s)" with zlib's
// reason ("Invalid compression level", "Incorrect header check", "Data
// error", ...). Decompress takes an upper bound on the inflated size, so a
// small input can never make it allocate without limit: a stream that would
// inflate beyond it fails with 1201 "Data error".
//
// A manager keeps the state of the running call, so one instance serves one
// caller at a time.
#pragma once

#include <cstdint>

#include "engine/foundation/zqbcommon.h"

class TZQBStream;

constexpr int32_t ZQB_ERROR_COMPRESS = 1200;
constexpr int32_t ZQB_ERROR_UNCOMPRESS = 1201;
constexpr int32_t ZQB_DEFAULT_COMPRESSION_LEVEL = 6;
// No bound on the inflated size (beyond what a memory stream can hold).
constexpr int64_t ZQB_UNLIMITED_INFLATED_SIZE = INT32_MAX;

class TZQBCompressionManager : public TZQBBaseObject {
 public:
  TZQBCompressionManager() = default;
  TZQBCompressionManager(const TZQBCompressionManager&) = delete;
  TZQBCompressionManager& operator=(const TZQBCompressionManager&) = delete;

  int32_t CompressionLevel() const { return FCompressionLevel; }
  // 0 to 9; any other value raises 1200 "Invalid compression level".
  void SetCompressionLevel(int32_t Value);

  // Compresses the bytes from InStream's position to its end into one zlib
  // stream written to OutStream at its position. InStream ends at its end.
  void Compress(TZQBStream& InStream, TZQBStream& OutStream);
  // Inflates one zlib stream read from InStream's position and writes the
  // bytes to OutStream at its position. InStream is left after the stream's
  // last byte. More than MaxOutSize inflated bytes raise 1201 "Data error".
  void Decompress(TZQBStream& InStream, TZQBStream& OutStream,
                  int64_t MaxOutSize = ZQB_UNLIMITED_INFLATED_SIZE);

 private:
  int32_t FCompressionLevel = ZQB_DEFAULT_COMPRESSION_LEVEL;
};
