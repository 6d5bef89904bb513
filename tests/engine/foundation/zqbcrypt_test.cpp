// MD5 digest against RFC 1321 and Blowfish against the published test
// vectors, plus the engine's text forms of the digest and the CBC chaining.
#include "engine/foundation/zqbcrypt.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/zqbstream.h"

namespace {

// Reads two digits per byte. A single digit left over at the end is dropped, so the vectors must
// have an even length.
TZQBBytes Hex(const std::string& h) {
  TZQBBytes r;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    r.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
  return r;
}

std::string ToHex(const TZQBBytes& b) {
  // Upper case, because the results are compared as text with the vectors and with the digest's
  // own text form.
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (uint8_t x : b) {
    r.push_back(d[x >> 4]);
    r.push_back(d[x & 15]);
  }
  return r;
}

TZQBBytes Pattern(size_t n) {
  TZQBBytes r(n);
  // Gives 3, 10, 17 and so on, wrapping at 256: index 37 yields 262, stored as 6. The digests in
  // BytesAcrossBlockBoundaries hold for this formula only, so changing it means computing them
  // anew.
  for (size_t i = 0; i < n; ++i) r[i] = uint8_t(i * 7 + 3);
  return r;
}

struct MD5Case {
  const char* input;
  const char* digest;
};

TEST(TZQBDigest, AnsiTextMatchesRFC1321Vectors) {
  const MD5Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) {
    TZQBDigest d;
    d.SetAsAnsiString(c.input);
    EXPECT_EQ(d.AsAnsiString(), c.digest) << c.input;
    // The digest text is plain ASCII, so widening each char gives the UTF-16 form to compare with.
    std::string s(c.digest);
    EXPECT_EQ(d.AsString(), std::u16string(s.begin(), s.end())) << c.input;
    EXPECT_EQ(d.AsUnicodeString(), d.AsString());
    EXPECT_EQ(ToHex(d.AsBytes()), c.digest);
  }
}

TEST(TZQBDigest, BytesAcrossBlockBoundaries) {
  // Lengths around the 56-byte padding limit and the 64-byte block.
  const std::pair<size_t, const char*> cases[] = {
      {55, "52C0E574E1198DE5FE3F8F11440DCB1B"},  {56, "46C9907FC908EE68B1E7B8E71286A518"},
      {63, "A62F6D59E837867693F042F5B8F5A236"},  {64, "7160B8FB5E9E4023D549C3971FBAEEAD"},
      {65, "70BD662E7AEFBDA85A0F7244167B7897"},  {119, "E84905D4214F4D1CA56C2CDCC152B143"},
      {120, "E3EB5A6C8669EA01A8C185B8ABC8A5DC"}, {1000, "10046F077F2082AC19676B8079F1CB1A"},
  };
  for (const auto& [n, digest] : cases) {
    TZQBDigest d;
    d.SetAsBytes(Pattern(n));
    EXPECT_EQ(d.AsAnsiString(), digest) << n;
  }
}

// A digest that was never set holds 16 zero bytes, which differs from the digest of empty input.
// Compare can thus tell "nothing hashed" from "hashed nothing".
TEST(TZQBDigest, FreshDigestIsZeroAndUnequalToAnyComputedOne) {
  TZQBDigest fresh, empty;
  EXPECT_EQ(fresh.AsBytes(), TZQBBytes(16, 0));
  EXPECT_EQ(fresh.AsAnsiString(), std::string(32, '0'));
  empty.SetAsString(u"");
  EXPECT_EQ(empty.AsAnsiString(), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_FALSE(fresh.Compare(empty));
}

TEST(TZQBDigest, TextIsHashedAsUtf16LE) {
  TZQBDigest text, bytes, unicode, ansi;
  text.SetAsString(u"abc");
  EXPECT_EQ(text.AsAnsiString(), "CE1473CF80C6B3FDA8E3DFC006ADC315");
  // The same three letters as UTF-16 bytes, low byte first. Equality with the text digest pins the
  // byte order, whatever the platform's own is.
  bytes.SetAsBytes({0x61, 0x00, 0x62, 0x00, 0x63, 0x00});
  EXPECT_TRUE(text.Compare(bytes));
  unicode.SetAsUnicodeString(u"abc");
  EXPECT_TRUE(unicode.Compare(text));
  ansi.SetAsAnsiString("abc");
  // The ANSI setter hashes one byte per letter, so the same word gives another digest. Digests
  // made by the two setters cannot be compared with each other.
  EXPECT_FALSE(ansi.Compare(unicode));
}

TEST(TZQBDigest, SettersStartFresh) {
  TZQBDigest d, once;
  // Longer than the second input, so bytes or a length count left over from it would change the
  // second digest.
  d.SetAsAnsiString("something long enough to leave state behind in the buffer...");
  d.SetAsAnsiString("abc");
  once.SetAsAnsiString("abc");
  EXPECT_TRUE(d.Compare(once));
}

TEST(TZQBDigest, AssignSaveLoadReadWrite) {
  TZQBDigest a, b, c, e;
  a.SetAsAnsiString("password");
  b.Assign(a);
  EXPECT_TRUE(b.Compare(a));

  TZQBMemoryStream ms(1);
  a.Save(ms);
  // The stream gets the bare 16 bytes, with no length or header, so a reader has to know the size.
  EXPECT_EQ(ms.Size(), 16);
  EXPECT_EQ(TZQBBytes(ms.Memory(), ms.Memory() + 16), a.AsBytes());
  // Saving leaves the position at the end; without going back, Load would find nothing to read.
  ms.Position(0);
  c.Load(ms);
  EXPECT_TRUE(c.Compare(a));

  uint8_t raw[16];
  // Write copies the digest out into the caller's buffer, and Read takes it in from there. Neither
  // is given a size, so the buffer must hold 16 bytes.
  a.Write(raw);
  e.Read(raw);
  EXPECT_TRUE(e.Compare(a));
}

// ---- Blowfish ---------------------------------------------------------------

struct BFCase {
  const char* key;
  const char* plain;
  const char* cipher;
};

TEST(TZQBBlowfish, PublishedEcbVectors) {
  const BFCase cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
  };
  for (const auto& c : cases) {
    TZQBBytes key = Hex(c.key);
    TZQBBlowfish bf;
    // Key lengths differ from case to case, from 1 byte (F0) to 24, so the length comes from the
    // key and is not fixed at 8.
    bf.Init(key, int32_t(key.size()));
    // With the zero vector the first CBC block is the plain encipherment.
    TZQBBytes block = Hex(c.plain);
    bf.Encrypt(block, 0);
    EXPECT_EQ(ToHex(block), c.cipher) << c.key;
    // Encrypt has moved the chain on to the block it produced. Decryption has to start from the
    // same vector as encryption did, so the chain is set back first.
    bf.Reset();
    bf.Decrypt(block, 0);
    EXPECT_EQ(ToHex(block), c.plain) << c.key;
  }
}

TEST(TZQBBlowfish, PublishedCbcVector) {
  TZQBBytes key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  TZQBBytes iv = Hex("FEDCBA9876543210");
  std::string text = "7654321 Now is the time for ";
  // The text has 28 characters; the zeros after it fill up the fourth 8-byte block, as the cipher
  // adds no padding of its own.
  TZQBBytes data(32, 0);
  std::copy(text.begin(), text.end(), data.begin());
  TZQBBlowfish bf;
  bf.Init(key, 16, iv);
  // The blocks must go in ascending order, since each is combined with the cipher block before it.
  for (int32_t off = 0; off < 32; off += 8) bf.Encrypt(data, off);
  EXPECT_EQ(ToHex(data), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  bf.Reset();
  // Goes through the pointer form of Decrypt, while the encryption above uses the array form.
  for (int32_t off = 0; off < 32; off += 8) bf.Decrypt(data.data(), off);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 28), text);
}

TEST(TZQBBlowfish, DecryptBlocksIsBlockByBlockDecryption) {
  TZQBBytes key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  TZQBBytes iv = Hex("FEDCBA9876543210");
  // Three ciphers with the same key and vector, because each keeps its own chain. A shared one
  // would be moved on by the others.
  TZQBBlowfish enc, one, many;
  enc.Init(key, 16, iv);
  one.Init(key, 16, iv);
  many.Init(key, 16, iv);
  // 0 to 11 blocks (the four-block stride and every remainder), the chain
  // going on from one call to the next.
  for (int32_t count = 0; count <= 11; ++count) {
    SCOPED_TRACE(count);
    // One block more than is enciphered. It must come back unchanged, which shows that
    // DecryptBlocks stops after count blocks, and it keeps the array non-empty when count is 0.
    TZQBBytes plain(size_t(count) * 8 + 8);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7 + count);
    TZQBBytes data = plain;
    for (int32_t b = 0; b < count; ++b) enc.Encrypt(data, 8 * b);
    TZQBBytes byOne = data;
    for (int32_t b = 0; b < count; ++b) one.Decrypt(byOne.data(), 8 * b);
    // Works in place, so the cipher block needed for the next step must be kept before it is
    // overwritten. An error there would show from the second block on, or at the start of the next
    // count.
    many.DecryptBlocks(data.data(), 0, count);
    EXPECT_EQ(ToHex(data), ToHex(byOne));
    EXPECT_EQ(ToHex(data), ToHex(plain));
  }
  // An offset inside the array.
  enc.Reset();
  many.Reset();
  // The first 8 bytes are never enciphered. The five blocks from offset 8 cover the other 40, so
  // the final comparison also catches writes before the offset.
  TZQBBytes data(48, 0x11);
  for (int32_t off = 8; off < 48; off += 8) enc.Encrypt(data, off);
  many.DecryptBlocks(data.data(), 8, 5);
  EXPECT_EQ(ToHex(data), ToHex(TZQBBytes(48, 0x11)));
}

TEST(TZQBBlowfish, ChainingAndReset) {
  TZQBBytes key = Hex("00112233445566778899AABBCCDDEEFF");
  TZQBBlowfish bf;
  bf.Init(key, 16, TZQBBytes());
  TZQBBytes data(16, 0x5A);
  bf.Encrypt(data, 0);
  bf.Encrypt(data, 8);
  // Both halves had the same plain bytes. Only the chaining makes their ciphers differ.
  EXPECT_NE(TZQBBytes(data.begin(), data.begin() + 8), TZQBBytes(data.begin() + 8, data.end()));
  bf.Reset();
  TZQBBytes again(8, 0x5A);
  // After Reset the first block enciphers as it did at the start, so the key setup survives and
  // only the chain is set back.
  bf.Encrypt(again, 0);
  EXPECT_EQ(again, TZQBBytes(data.begin(), data.begin() + 8));

  // Key length Len takes only the first Len bytes of the key.
  TZQBBlowfish shortKey, fullKey;
  // Len is 4 although the key has 16 bytes; the result must equal that of a key that really ends
  // there.
  shortKey.Init(key, 4);
  fullKey.Init(TZQBBytes(key.begin(), key.begin() + 4), 4);
  TZQBBytes a(8, 1), b(8, 1);
  shortKey.Encrypt(a, 0);
  fullKey.Encrypt(b, 0);
  EXPECT_EQ(a, b);
}

TEST(TZQBBlowfish, BlockOutsideArrayIsRefused) {
  TZQBBlowfish bf;
  bf.Init(Hex("0000000000000000"), 8);
  TZQBBytes data(12, 0);
  // A block at 8 would end at 16, beyond the 12 bytes, even though its offset lies inside the
  // array.
  EXPECT_THROW(bf.Encrypt(data, 8), std::out_of_range);
  EXPECT_THROW(bf.Decrypt(data, -1), std::out_of_range);
  // The range is checked before anything is written, so the 4 bytes that did fit are untouched
  // too.
  EXPECT_EQ(data, TZQBBytes(12, 0));
}

}  // namespace
