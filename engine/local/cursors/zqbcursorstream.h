// The cursor stream: the engine's compact copy format for the rows of a
// table, view or result, written by TZQBLocalCursor::SaveToStream and read
// back by TZQBLocalCursor::LoadFromStream (both in zqbcursorstream.cpp, with
// the cursor's batch-update bracket, Copy and Empty).
//
// Layout (little-endian; text in the cursor's character set):
//   [Int32 size of everything that follows]   only when asked for
//   block := Int32 L, then L bytes
//   1. signature block, L = 24: MD5 of the configured signature (16 bytes),
//      engine version as Currency (Int64 ten-thousandths, 23600)
//   2. column block: Int32 N (column count - 1; the row ID is never
//      written), then N length-prefixed column names in position order
//   3. row blocks: rows one after the other, each the N values in the value
//      stream form (TZQBValue::Save). A row never crosses a block: a block
//      is closed once its content exceeds ZQBCursorStreamBlockSize, so it
//      holds at most that many bytes plus its last row.
#pragma once

#include <cstdint>

inline constexpr int32_t ZQBCursorStreamBlockSize = 65536;
inline constexpr int32_t ZQBCursorStreamSignatureSize = 24;
// Version 2.36 as Currency.
inline constexpr int64_t ZQBCursorStreamVersion = 23600;

// The messages of error 1003.
inline constexpr const char16_t* ZQBStreamWriteErrorText = u"The stream data could not be written";
inline constexpr const char16_t* ZQBStreamTruncatedText =
    u"The stream data is truncated or invalid";
inline constexpr const char16_t* ZQBStreamSignatureText = u"The stream signature is invalid";
inline constexpr const char16_t* ZQBStreamColumnCountText = u"The stream column count is invalid";
