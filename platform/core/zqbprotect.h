// Per-user protection of stored secrets (a stored session password): the
// text is enciphered with AES-256-GCM under a random key of the current
// user, kept in the file "protect.key" (32 bytes, mode 0600) of the
// configuration folder (ConfigDirectory), made at the first use. The
// protected form is "ZQBP1:" followed by the hexadecimal of the 12-byte
// nonce, the cipher text of the UTF-8 bytes and the 16-byte tag. A value
// protected on another machine or for another user does not unprotect here.
//
// Threading: the key file is made atomically (a hard link, never over an
// existing file), so two processes that make it at once end up with one key.
#pragma once

#include <string>

// The protected form of Text; EConvertError when the key cannot be had.
std::u16string ProtectText(const std::u16string& Text);
// True and the clear text when Value is a protected form this user's key
// opens; False for anything else (a clear text, a damaged or foreign value).
bool UnprotectText(const std::u16string& Value, std::u16string& Text);
// Whether Value has the protected form's prefix.
bool IsProtectedText(const std::u16string& Value);
// The key file in use: "protect.key" of ConfigDirectory unless set (tests).
void SetProtectionKeyFile(const std::string& FileName);
