// Per-user protection of stored secrets (see zqbprotect.h).
#include "platform/core/zqbprotect.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbsysutils.h"
#include "platform/zqbplenv.h"

namespace {

// Turns a text into a prefixed hexadecimal string and back through OpenSSL's EVP calls. Both
// directions take the key from UserKey, which reads the key file or makes it, so unprotecting can
// create one too. The key is read from disk at each call; only the file's name is shared state,
// held under a mutex. ProtectText throws when it fails, while UnprotectText returns False for a
// form it cannot open.
constexpr char16_t kPrefix[] = u"ZQBP1:";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

std::mutex gKeyFileLock;
std::string gKeyFile;  // guarded by gKeyFileLock

std::string KeyFileName() {
  std::lock_guard<std::mutex> guard(gKeyFileLock);
  return gKeyFile.empty() ? ConfigDirectory() + "/protect.key" : gKeyFile;
}

// On False, Key may still hold what was read; a file of 31 or 33 bytes counts as no key.
bool ReadKey(const std::string& FileName, std::vector<uint8_t>& Key) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return false;
  Key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return Key.size() == kKeySize;
}

// The user's key, made when the file is missing.
std::vector<uint8_t> UserKey() {
  namespace fs = std::filesystem;
  const std::string name = KeyFileName();
  std::vector<uint8_t> key;
  if (ReadKey(name, key)) return key;
  std::error_code ec;
  fs::create_directories(fs::path(name).parent_path(), ec);
  key.resize(kKeySize);
  zqbpl::RandomBytes(key.data(), key.size());
  uint8_t tag[8];
  zqbpl::RandomBytes(tag, sizeof tag);
  std::string temp = name + ".new";
  // Eight random letters keep the temporary names of concurrent makers apart; a byte of 27 gives
  // 'b'.
  for (uint8_t b : tag) temp += char('a' + (b % 26));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw EConvertError(u"Cannot create the protection key file");
    // Set while the file is still empty, before the key bytes go in.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    out.write(reinterpret_cast<const char*>(key.data()), std::streamsize(key.size()));
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      throw EConvertError(u"Cannot create the protection key file");
    }
  }
  // A rename would replace an existing key, and values protected under it could no longer be
  // opened.
  fs::create_hard_link(temp, name, ec);  // fails when another made it first
  fs::remove(temp, ec);
  // Read back from the final name, because another process's key may have won. A file of the wrong
  // length also ends here: the link does not replace it, and this read throws.
  if (!ReadKey(name, key)) throw EConvertError(u"Cannot read the protection key file");
  return key;
}

struct TCipherFree {
  void operator()(EVP_CIPHER_CTX* C) const { EVP_CIPHER_CTX_free(C); }
};

std::u16string Hex(const std::vector<uint8_t>& Bytes) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  for (uint8_t b : Bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Takes lower-case digits only, as Hex writes them: "4f" gives 4 * 16 + 15 = 79. Bytes may be
// partly filled on False.
bool Unhex(const std::u16string& Text, std::vector<uint8_t>& Bytes) {
  if (Text.size() % 2 != 0) return false;
  Bytes.clear();
  for (size_t i = 0; i < Text.size(); i += 2) {
    int v = 0;
    for (size_t j = 0; j < 2; ++j) {
      const char16_t c = Text[i + j];
      int d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else return false;
      v = v * 16 + d;
    }
    Bytes.push_back(uint8_t(v));
  }
  return true;
}

}  // namespace

void SetProtectionKeyFile(const std::string& FileName) {
  std::lock_guard<std::mutex> guard(gKeyFileLock);
  gKeyFile = FileName;
}

bool IsProtectedText(const std::u16string& Value) { return Value.rfind(kPrefix, 0) == 0; }

std::u16string ProtectText(const std::u16string& Text) {
  const std::vector<uint8_t> key = UserKey();
  const std::string plain = ZQBToUtf8(Text);
  // Nonce, cipher text and tag in one buffer: 5 bytes of text take 12 + 5 + 16 = 33, so 66 digits
  // after the prefix.
  std::vector<uint8_t> out(kNonceSize + plain.size() + kTagSize);
  // GCM needs a new nonce for each text under the same key.
  zqbpl::RandomBytes(out.data(), kNonceSize);
  std::unique_ptr<EVP_CIPHER_CTX, TCipherFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1;
  ok = ok && EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &n,
                               reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size())) == 1;
  int tail = 0;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + n, &tail) == 1;
  // The tag exists only after the final step.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize),
                                 out.data() + kNonceSize + plain.size()) == 1;
  if (!ok) throw EConvertError(u"Cannot protect the value");
  return kPrefix + Hex(out);
}

bool UnprotectText(const std::u16string& Value, std::u16string& Text) {
  if (!IsProtectedText(Value)) return false;
  std::vector<uint8_t> bytes;
  if (!Unhex(Value.substr(std::char_traits<char16_t>::length(kPrefix)), bytes)) return false;
  // Exactly 28 bytes is valid: the form of an empty text.
  if (bytes.size() < kNonceSize + kTagSize) return false;
  std::vector<uint8_t> key;
  try {
    key = UserKey();
  } catch (const Exception&) {
    return false;
  }
  const size_t size = bytes.size() - kNonceSize - kTagSize;
  std::string plain(size, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, TCipherFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0, tail = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes.data()) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n,
                               bytes.data() + kNonceSize, int(size)) == 1;
  // Must precede the final step, which checks the tag.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize),
                                 bytes.data() + kNonceSize + size) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) == 1;
  // plain already holds deciphered bytes that failed the check; Text stays untouched.
  if (!ok) return false;
  Text = ZQBFromUtf8(plain);
  return true;
}
