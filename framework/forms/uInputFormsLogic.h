// The rules of the log-on and change-password windows that need no window.
//
// People.Password holds a salted slow hash of the password,
// "pbkdf2$<iterations>$<salt-hex>$<hash-hex>" (PBKDF2-HMAC-SHA256 of the
// password's UTF-8 bytes, a random 16-byte salt per user, a 32-byte hash;
// lower-case hex, no quote), compared in constant time; or the
// default-password placeholder (a setting, "~#~#~" by default), with which
// a user logs on only to change it; or NULL for people who may not log on.
// Anything else never matches. The hash is written with bound parameters,
// and only when it fits the column (the text is 105 characters and the
// iteration count's digits).
//
// The log-on (TkvLogOnLogic): the user list of kLogOnUserListSQL; the check
// of a typed password, which gives the user's AuthorID and security level;
// the "Log On" flow with its retry question; the placeholder log-on, which
// reports PasswordOK only once a new password is stored. The
// change-password rules: "&Change" is enabled when the confirmation is
// exactly one character shorter than the new password (it is typed key by
// key, so the last key is still to come); a new password of fewer than 6
// characters is refused, two that differ are refused. Messages and
// questions go through the data layer's dialog service.
//
// Threading: main thread (it uses the data layer's connection).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline constexpr char16_t kLogOnUserListSQL[] =
    u" SELECT  FullName, ID \r FROM People WHERE Current = true \r AND NOT Password IS NULL \r ORDER BY FullName ";
inline constexpr char16_t kPasswordIncorrect[] = u"Password Incorrect";
inline constexpr char16_t kPasswordRetry[] = u"Incorrect Password, retry?";
inline constexpr char16_t kPasswordStillDefault[] =
    u"Password still set to the default, please update your password to avoid being hacked by other users";
inline constexpr char16_t kPasswordTooShort[] = u"Password must be more than 5 characters long";
inline constexpr char16_t kPasswordsDiffer[] = u"The two new passwords you have entered do not match, please retry";
inline constexpr char16_t kChangeNeedsValidPassword[] =
    u"You must enter a valid password in the password field before proceeding to change the password";
inline constexpr int32_t kPeoplePasswordIterations = 600000;

struct TkvLogOnSettings {
  std::u16string DefaultPasswordPlaceholder = u"~#~#~";
  // The iterations new hashes take (checks use the stored count).
  int32_t HashIterations = kPeoplePasswordIterations;
};
TkvLogOnSettings& LogOnSettings();

// The stored form of Password (a fresh salt each time); Iterations 0: the
// setting's.
std::u16string HashPeoplePassword(const std::u16string& Password, int32_t Iterations = 0);
// Whether Password is the one the stored hash was made of (False for a
// stored text that is no hash of this form).
bool PeoplePasswordMatches(const std::u16string& Password, const std::u16string& Stored);
bool IsPeoplePasswordHash(const std::u16string& Stored);

// Whether "&Change" is enabled after a key in the confirmation box.
bool ChangeButtonEnabled(const std::u16string& NewPassword, const std::u16string& Confirmation);
enum class TkvNewPasswordCheck { TooShort, Differ, Accepted };
// The "&Change" button's check (messages shown: kPasswordTooShort, or
// kPasswordsDiffer).
TkvNewPasswordCheck CheckNewPassword(const std::u16string& NewPassword, const std::u16string& Confirmation);

class TkvLogOnLogic {
 public:
  enum class TStep { Stay, Close, Terminate, ChangePassword };

  // FullName and ID of the people who may log on, in the list's order.
  static std::vector<std::pair<std::u16string, int32_t>> Users();

  // Checks Typed against the stored password of AuthorID: True when it is
  // right (SecurityLevel then the user's); "Password Incorrect" otherwise.
  // A placeholder log-on is right but must change the password
  // (MustChangePassword; PasswordOK stays False).
  bool VerifyUserPassword(int32_t AuthorID, const std::u16string& Typed);
  // The "Log On" button: what the window does next.
  TStep LogOnClick(int32_t AuthorID, const std::u16string& Typed);
  // Stores NewPassword's hash for AuthorID: True when written; the error
  // shown otherwise (the old password then stays). After a placeholder
  // log-on of that user, PasswordOK becomes True.
  bool StoreNewPassword(int32_t AuthorID, const std::u16string& NewPassword);

  bool PasswordOK = false;
  int32_t SecurityLevel = 0;
  int32_t AuthorID = 0;
  bool MustChangePassword = false;
};
