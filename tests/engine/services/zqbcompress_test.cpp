/*
 * Runs byte vectors through the compression manager and checks the packed bytes, the stream
 * positions and the error texts that come back. The helpers load a vector into a memory stream,
 * make one pass with a fresh manager, and return either the packed bytes or the reason cut out of
 * the error message. Damaged input is mostly made by altering a good packed stream, so that one
 * chosen check of the decoder fails and the earlier ones still pass.
 */
#include "engine/services/zqbcompress.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "tests/support/zqbraises.h"

namespace {

std::vector<uint8_t> Bytes(TZQBMemoryStream& S) { return std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size()); }

void Fill(TZQBMemoryStream& S, const std::vector<uint8_t>& Data) {
  S.Truncate();
  if (!Data.empty()) S.Write(Data.data(), static_cast<int32_t>(Data.size()));
  // Compress reads from the stream's position, so without this rewind the data just written would
  // lie behind it and be missed.
  S.Position(0);
}

std::vector<uint8_t> Sample(size_t Count) {
  std::vector<uint8_t> data(Count);
  // The pattern repeats every 13 bytes: i = 0, 1, 2, 3 gives offsets 0, 7, 1, 8, that is 'a', 'h',
  // 'b', 'i'.
  for (size_t i = 0; i < Count; ++i) data[i] = static_cast<uint8_t>((i * 7) % 13 + 'a');
  return data;
}

std::vector<uint8_t> CompressBytes(const std::vector<uint8_t>& Data, int32_t Level) {
  TZQBCompressionManager manager;
  manager.SetCompressionLevel(Level);
  TZQBMemoryStream in(1), out(1);
  Fill(in, Data);
  manager.Compress(in, out);
  return Bytes(out);
}

// The 1201 reason of inflating Data (empty when it inflates).
std::u16string InflateError(const std::vector<uint8_t>& Data, int64_t Max = ZQB_UNLIMITED_INFLATED_SIZE) {
  TZQBCompressionManager manager;
  TZQBMemoryStream in(1), out(1);
  Fill(in, Data);
  try {
    manager.Decompress(in, out, Max);
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), ZQB_ERROR_UNCOMPRESS);
    // The reason inside "An error occurred while uncompressing data (%s)".
    const std::u16string& msg = E.ErrorMsg();
    const size_t open = msg.find(u'(');
    // Leaves out both brackets: for "x (ab)" the size is 6 and open is 2, so 6 - 2 - 2 = 2
    // characters are taken, "ab".
    return msg.substr(open + 1, msg.size() - open - 2);
  }
  return std::u16string();
}

}  // namespace

TEST(TZQBCompressionManager, RoundTripsAtEveryLevelWithTheZlibHeader) {
  struct TCase {
    int32_t Level;
    uint8_t Flags;
  };
  const TCase cases[] = {{0, 0x01}, {1, 0x01}, {2, 0x5E}, {5, 0x5E}, {6, 0x9C}, {7, 0xDA}, {9, 0xDA}};
  const std::vector<uint8_t> data = Sample(100000);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Level);
    const std::vector<uint8_t> packed = CompressBytes(data, c.Level);
    // Two header bytes and four checksum bytes are the least a zlib stream can have; the assertion
    // also guards the indexing below.
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], c.Flags);
    TZQBCompressionManager manager;
    TZQBMemoryStream in(1), out(1);
    Fill(in, packed);
    manager.Decompress(in, out);
    EXPECT_EQ(Bytes(out), data);
    // The checksum at the end must be consumed too, not just the compressed blocks.
    EXPECT_EQ(in.Position(), in.Size());
  }
}

TEST(TZQBCompressionManager, EmptyInputIsOneEmptyZlibStream) {
  const std::vector<uint8_t> packed = CompressBytes({}, 6);
  // 78 9C, an empty final block, Adler-32 of nothing (00 00 00 01).
  ASSERT_EQ(packed.size(), 8u);
  // Two header bytes and two block bytes come first, so the checksum fills indexes 4 to 7 and
  // these are its last two bytes.
  EXPECT_EQ(packed[6], 0x00);
  EXPECT_EQ(packed[7], 0x01);
  EXPECT_EQ(InflateError(packed), u"");
}

TEST(TZQBCompressionManager, CompressesFromThePositionAndWritesAtThePosition) {
  TZQBCompressionManager manager;
  TZQBMemoryStream in(1), out(1);
  Fill(in, {'x', 'y', 'a', 'b', 'c'});
  in.Position(2);
  out.Write("HDR", 3);
  manager.Compress(in, out);
  TZQBMemoryStream back(1);
  // Compress left the position behind its output, so it goes back to 3, just after "HDR", where
  // the packed stream starts.
  out.Position(3);
  manager.Decompress(out, back);
  EXPECT_EQ(Bytes(back), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(TZQBCompressionManager, InvalidLevelRaises1200) {
  TZQBCompressionManager manager;
  for (int32_t level : {-1, 10}) {
    try {
      manager.SetCompressionLevel(level);
      FAIL() << level;
    } catch (const EZQBException& E) {
      EXPECT_EQ(E.ErrorCode(), ZQB_ERROR_COMPRESS);
      EXPECT_EQ(E.ErrorMsg(), u"An error occurred while compressing data (Invalid compression level)");
    }
  }
  // A rejected level must not be stored: after both failures the manager still has its default.
  EXPECT_EQ(manager.CompressionLevel(), ZQB_DEFAULT_COMPRESSION_LEVEL);
}

TEST(TZQBCompressionManager, BadStreamsRaise1201WithTheReason) {
  const std::vector<uint8_t> good = CompressBytes(Sample(5000), 6);
  std::vector<uint8_t> badHeader = good;
  // A zlib header read as a 16-bit number must be a multiple of 31. 0x789C is 30876 = 31 * 996;
  // with the lowest bit flipped it is 30877 and fails.
  badHeader[1] ^= 0x01;
  std::vector<uint8_t> badMethod = good;
  badMethod[0] = 0x79;
  // Keeps the header check valid so that the method check is reached: 0x7900 is 30976, which
  // leaves 7 modulo 31, so the second byte is 24 and the sum 31000 = 31 * 1000.
  badMethod[1] = static_cast<uint8_t>(31 - (0x79 * 256) % 31);
  std::vector<uint8_t> badCheck = good;
  // The last byte belongs to the checksum, so all the data inflates before the fault shows.
  badCheck.back() ^= 0xFF;
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const std::vector<uint8_t> badBlock = {0x78, 0x9C, 0x07};  // final block of the reserved type 3
  EXPECT_EQ(InflateError(badHeader), u"Incorrect header check");
  EXPECT_EQ(InflateError(badMethod), u"Unknown compression method");
  EXPECT_EQ(InflateError(badCheck), u"Incorrect data check");
  EXPECT_EQ(InflateError(truncated), u"Buffer error");
  EXPECT_EQ(InflateError(badBlock), u"Invalid block type");
  EXPECT_EQ(InflateError({}), u"Buffer error");
  TZQBCompressionManager manager;
  TZQBMemoryStream in(1), out(1);
  Fill(in, badHeader);
  EXPECT_TRUE(
      zqbtest::RaisesError([&] { manager.Decompress(in, out); }, ZQB_ERROR_UNCOMPRESS,
                           u"An error occurred while uncompressing data (Incorrect header check)"));
}

TEST(TZQBCompressionManager, InflationBeyondTheBoundIsADataError) {
  // 16 MiB of zeros pack into some 16 KB: a bomb for a 1 MiB bound.
  const std::vector<uint8_t> bomb = CompressBytes(std::vector<uint8_t>(16 << 20, 0), 9);
  ASSERT_LT(bomb.size(), 100000u);
  TZQBCompressionManager manager;
  TZQBMemoryStream in(1), out(1);
  Fill(in, bomb);
  try {
    manager.Decompress(in, out, 1 << 20);
    FAIL();
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), ZQB_ERROR_UNCOMPRESS);
    EXPECT_EQ(E.ErrorMsg(), u"An error occurred while uncompressing data (Data error)");
  }
  // Stopped within one step past the bound.
  EXPECT_LE(out.Size(), (1 << 20) + 65536);
  // The bound is inclusive: exactly 1000 bytes pass a bound of 1000.
  EXPECT_EQ(InflateError(CompressBytes(std::vector<uint8_t>(1000, 0), 6), 1000), u"");
}
