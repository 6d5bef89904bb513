// MD5 digest (RFC 1321, computed by libcrypto) and Blowfish cipher (64-bit
// block, 16 rounds) in CBC mode. A file or a message proves it is the engine's own by the MD5
// digests (of its signature and of the password in use) in its header; its
// contents are enciphered with Blowfish keyed by the 16-byte digest of a
// password. Neither class is shared between threads.
//
// Digest forms: in every file and frame a digest is its 16 raw bytes; as
// text it is 32 upper-case hexadecimal digits, high nibble first. Text is
// hashed as its UTF-16LE bytes (AsString, AsUnicodeString) or as the 8-bit
// bytes as they are (AsAnsiString); no terminator.
//
// CBC chaining (Blowfish halves are big-endian words, bytes 0..3 and 4..7):
//   Encrypt: block ^= LastBlock; encipher; LastBlock := block
//   Decrypt: C := block; decipher; block ^= LastBlock; LastBlock := C
//   Reset:   LastBlock := InitBlock (a new chain)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbtype.h"

class TZQBStream;

class TZQBDigest : public TZQBBaseObject {
 public:
  TZQBDigest();
  TZQBDigest(const TZQBDigest&) = delete;
  TZQBDigest& operator=(const TZQBDigest&) = delete;
  ~TZQBDigest() override = default;

  // 32 upper-case hexadecimal digits of the 16 bytes.
  std::u16string AsString() const;
  std::string AsAnsiString() const;
  std::u16string AsUnicodeString() const { return AsString(); }
  const TZQBBytes& AsBytes() const { return FData; }

  // Each setter computes the MD5 of its input from scratch; std::runtime_error
  // when libcrypto offers no MD5.
  void SetAsString(const std::u16string& Value);
  void SetAsAnsiString(const std::string& Value);
  void SetAsUnicodeString(const std::u16string& Value) { SetAsString(Value); }
  void SetAsBytes(const TZQBBytes& Value);

  void Assign(const TZQBDigest& FromObject);
  bool Compare(const TZQBDigest& ObjectToCompare) const;
  // The 16 raw bytes, through Stream.Write/Read(bytes, 0, 16).
  void Save(TZQBStream& Stream) const;
  void Load(TZQBStream& Stream);
  // Copies 16 bytes from or to Buffer.
  void Read(const void* Buffer);
  void Write(void* Buffer) const;

 private:
  void Compute(const void* Data, size_t Length);

  TZQBBytes FData;  // 16: the digest
};

class TZQBBlowfish : public TZQBBaseObject {
 public:
  TZQBBlowfish();
  TZQBBlowfish(const TZQBBlowfish&) = delete;
  TZQBBlowfish& operator=(const TZQBBlowfish&) = delete;
  ~TZQBBlowfish() override;

  // IV: its 8 bytes, or 8 zero bytes when empty (a shorter IV is padded
  // with zeros). Then the standard key schedule over the first Len bytes of
  // Key, taken cyclically (Len is bounded by the key's length).
  void Init(const TZQBBytes& Key, int32_t Len, const TZQBBytes& IV = TZQBBytes());
  // CBC encryption / decryption of the 8 bytes at Offset, in place. The
  // array forms raise std::out_of_range when the block is not inside Block.
  void Encrypt(TZQBBytes& Block, int32_t Offset);
  void Encrypt(pZQBByteArray Block, int32_t Offset);
  void Decrypt(TZQBBytes& Block, int32_t Offset);
  void Decrypt(pZQBByteArray Block, int32_t Offset);
  // CBC decryption of Count consecutive blocks from Offset, in place: the
  // same bytes and chaining as Count calls of Decrypt, with four blocks
  // deciphered side by side (each block's decipherment depends on its own
  // bytes only).
  void DecryptBlocks(pZQBByteArray Data, int32_t Offset, int32_t Count);
  void Reset();

  // One block without chaining (the published test vectors).
  void EncipherBlock(uint32_t& L, uint32_t& R) const;
  void DecipherBlock(uint32_t& L, uint32_t& R) const;

 private:
  // The P-array and the four S-boxes of 256 words, made by the first Init
  // (every memory stream has a cipher, and most never encipher); a cipher
  // used before Init works with boxes of zeros.
  struct TBoxes {
    std::array<uint32_t, 18> P;
    std::array<uint32_t, 1024> S;
  };
  const TBoxes& Boxes() const;

  std::array<uint8_t, 8> FInitBlock;  // initialisation vector
  std::array<uint8_t, 8> FLastBlock;  // CBC chaining block
  std::unique_ptr<TBoxes> FBoxes;
};
