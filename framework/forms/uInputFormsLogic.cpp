// The rules of the log-on and change-password windows (see
// uInputFormsLogic.h).
#include "framework/forms/uInputFormsLogic.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "engine/components/zqbcompquery.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbsysutils.h"
#include "platform/zqbplenv.h"

namespace {

// The stored text is prefix, iteration count, salt hex and hash hex, split by "$".
// HashPeoplePassword writes it and ParsePeopleHash reads it back with these same constants, so
// changing one of them makes every hash already stored in People unreadable.
constexpr char kPeopleHashPrefix[] = "pbkdf2$";
constexpr size_t kPeopleSaltBytes = 16;
constexpr size_t kPeopleHashBytes = 32;
// Caps the count on both sides: writing clamps to it and parsing refuses more, so a stored text
// cannot ask for an endless derivation and no hash is written that the parser would reject.
constexpr int32_t kPeopleMaxIterations = 10000000;

std::string PeopleHex(const unsigned char* Bytes, size_t Count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < Count; ++i) {
    out += kDigits[Bytes[i] >> 4];
    out += kDigits[Bytes[i] & 15];
  }
  return out;
}

// Takes lower-case digits only, as PeopleHex writes them: "3f" gives 3 * 16 + 15 = 63, while "3F"
// or an odd length fails. Empty text succeeds with no bytes, so the caller has to check the size.
// After a failure Bytes may hold the part read so far.
bool PeopleFromHex(const std::string& Text, std::vector<unsigned char>& Bytes) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (Text.size() % 2 != 0) return false;
  Bytes.clear();
  for (size_t i = 0; i < Text.size(); i += 2) {
    const int hi = digit(Text[i]), lo = digit(Text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    Bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// Out must have room for kPeopleHashBytes. OpenSSL returns 1 on success, and with any other result
// Out must not be used.
bool DerivePeopleHash(const std::u16string& Password, const unsigned char* Salt, size_t SaltBytes, int32_t Iterations,
            unsigned char* Out) {
  const std::string utf8 = ZQBToUtf8(Password);
  return PKCS5_PBKDF2_HMAC(utf8.data(), int(utf8.size()), Salt, int(SaltBytes), Iterations, EVP_sha256(),
                           int(kPeopleHashBytes), Out) == 1;
}

// The parts of a stored hash; False when the text is not of the form.
bool ParsePeopleHash(const std::u16string& Stored, int32_t& Iterations, std::vector<unsigned char>& Salt,
               std::vector<unsigned char>& Hash) {
  const std::string s = ZQBToUtf8(Stored);
  if (s.rfind(kPeopleHashPrefix, 0) != 0) return false;
  const size_t a = sizeof kPeopleHashPrefix - 1;
  const size_t b = s.find('$', a);
  // At most 8 digits are let through, enough for the cap of 10000000 and far too few to overflow
  // the int64_t below. For "pbkdf2$600000$..." a is 7 and b is 13, so 6 digits are read.
  if (b == std::string::npos || b == a || b - a > 8) return false;
  const size_t c = s.find('$', b + 1);
  if (c == std::string::npos) return false;
  int64_t iterations = 0;
  for (size_t i = a; i < b; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    iterations = iterations * 10 + (s[i] - '0');
  }
  if (iterations < 1 || iterations > kPeopleMaxIterations) return false;
  Iterations = int32_t(iterations);
  // The exact sizes matter to PeoplePasswordMatches, which compares kPeopleHashBytes bytes without
  // looking at the length again. A further "$" in the text ends up in the hash part and fails as a
  // hex digit.
  return PeopleFromHex(s.substr(b + 1, c - b - 1), Salt) && Salt.size() == kPeopleSaltBytes &&
         PeopleFromHex(s.substr(c + 1), Hash) && Hash.size() == kPeopleHashBytes;
}

// A query on the data layer's application database.
std::unique_ptr<TZQBQuery> PeopleQuery(const std::u16string& SQL) {
  // The query has no owner, so the unique_ptr alone frees it. DBObject() must exist by the time
  // this is called.
  auto q = std::make_unique<TZQBQuery>(nullptr);
  q->SetDatabaseName(DBObject()->DatabaseName());
  q->SetSessionName(DBObject()->SessionName());
  q->SQL()->SetText(SQL);
  return q;
}

}  // namespace

// Made at the first call and shared from then on: a change through the reference counts for every
// later hash and log-on check.
TkvLogOnSettings& LogOnSettings() {
  static TkvLogOnSettings settings;
  return settings;
}

// Because the salt is random, hashing one password twice gives two different texts; a check has to
// derive again with the stored salt and cannot compare two results of this function. Throws when
// the derivation fails.
std::u16string HashPeoplePassword(const std::u16string& Password, int32_t Iterations) {
  if (Iterations <= 0) Iterations = LogOnSettings().HashIterations;
  if (Iterations > kPeopleMaxIterations) Iterations = kPeopleMaxIterations;
  unsigned char salt[kPeopleSaltBytes];
  zqbpl::RandomBytes(salt, sizeof salt);
  unsigned char hash[kPeopleHashBytes];
  if (!DerivePeopleHash(Password, salt, sizeof salt, Iterations, hash)) throw Exception(u"The password could not be hashed");
  // With 600000 iterations the text has 7 + 6 + 1 + 32 + 1 + 64 = 111 characters, the length
  // StoreNewPassword holds against the column's width.
  return ZQBFromUtf8(kPeopleHashPrefix + std::to_string(Iterations) + "$" + PeopleHex(salt, sizeof salt) + "$" +
                     PeopleHex(hash, sizeof hash));
}

bool IsPeoplePasswordHash(const std::u16string& Stored) {
  int32_t iterations = 0;
  std::vector<unsigned char> salt, hash;
  return ParsePeopleHash(Stored, iterations, salt, hash);
}

// Salt and count come from the stored text, not from the settings, so older hashes keep matching
// after HashIterations is changed.
bool PeoplePasswordMatches(const std::u16string& Password, const std::u16string& Stored) {
  int32_t iterations = 0;
  std::vector<unsigned char> salt, hash;
  if (!ParsePeopleHash(Stored, iterations, salt, hash)) return false;
  unsigned char derived[kPeopleHashBytes];
  if (!DerivePeopleHash(Password, salt.data(), salt.size(), iterations, derived)) return false;
  // CRYPTO_memcmp takes the same time wherever the first difference lies; memcmp could reveal how
  // many leading bytes were right.
  return CRYPTO_memcmp(derived, hash.data(), kPeopleHashBytes) == 0;
}

bool ChangeButtonEnabled(const std::u16string& NewPassword, const std::u16string& Confirmation) {
  // The 1 is added to the confirmation because subtracting it from an empty new password would
  // wrap the unsigned size. A new password of 8 characters enables the button at 7 typed, an empty
  // one never does.
  return Confirmation.size() + 1 == NewPassword.size();
}

TkvNewPasswordCheck CheckNewPassword(const std::u16string& NewPassword, const std::u16string& Confirmation) {
  // Measuring the confirmation is enough, since an accepted new password equals it. Length is
  // tested first, so two short texts that also differ get only the "too short" message. Size
  // counts UTF-16 units.
  if (Confirmation.size() < 6) {
    ShowMessage(kPasswordTooShort);
    return TkvNewPasswordCheck::TooShort;
  }
  if (Confirmation != NewPassword) {
    ShowMessage(kPasswordsDiffer);
    return TkvNewPasswordCheck::Differ;
  }
  return TkvNewPasswordCheck::Accepted;
}

std::vector<std::pair<std::u16string, int32_t>> TkvLogOnLogic::Users() {
  std::vector<std::pair<std::u16string, int32_t>> users;
  auto q = PeopleQuery(kLogOnUserListSQL);
  q->Open();
  for (q->First(); !q->Eof(); q->Next()) users.emplace_back(q->Fields(0)->AsString(), q->Fields(1)->AsInteger());
  q->Close();
  return users;
}

bool TkvLogOnLogic::VerifyUserPassword(int32_t aAuthorID, const std::u16string& Typed) {
  // Kept even when the check fails; StoreNewPassword compares it to decide whose log-on it
  // completes.
  AuthorID = aAuthorID;
  auto q = PeopleQuery(u"SELECT Password, SecurityLevelID FROM People WHERE ID = :ID");
  q->ParamByName(u"ID")->SetValue(Variant(aAuthorID));
  q->Open();
  std::u16string stored;
  int32_t level = 0;
  // An unknown ID and a NULL password both leave stored empty, and an empty stored text never
  // counts as right below. A NULL level becomes 0.
  if (!q->IsEmpty() && !q->Fields(0)->IsNull()) {
    stored = q->Fields(0)->AsString();
    level = q->Fields(1)->IsNull() ? 0 : q->Fields(1)->AsInteger();
  }
  q->Close();
  const std::u16string& placeholder = LogOnSettings().DefaultPasswordPlaceholder;
  const bool isPlaceholder = !stored.empty() && stored == placeholder;
  const bool right = !stored.empty() && (isPlaceholder ? Typed == placeholder : PeoplePasswordMatches(Typed, stored));
  if (!right) {
    ShowMessage(kPasswordIncorrect);
    // All three results are reset, so a success from an earlier try does not outlive a wrong
    // password.
    PasswordOK = false;
    SecurityLevel = 0;
    MustChangePassword = false;
    return false;
  }
  SecurityLevel = level;
  MustChangePassword = isPlaceholder;
  // After a placeholder log-on the function returns True while PasswordOK stays False: callers
  // must look at MustChangePassword before they let the user in.
  PasswordOK = !isPlaceholder;
  if (isPlaceholder) ShowMessage(kPasswordStillDefault);
  return true;
}

// A right password returns before the second question. A wrong one has already shown its message
// in VerifyUserPassword, and declining the retry here gives Terminate.
TkvLogOnLogic::TStep TkvLogOnLogic::LogOnClick(int32_t aAuthorID, const std::u16string& Typed) {
  bool closeAsked = false;
  if (Typed.empty() && !SimpleCheck(kPasswordRetry, false)) {
    SecurityLevel = 0;
    PasswordOK = false;
    closeAsked = true;
  }
  if (VerifyUserPassword(aAuthorID, Typed)) return MustChangePassword ? TStep::ChangePassword : TStep::Close;
  if (!SimpleCheck(kPasswordRetry, false)) {
    PasswordOK = false;
    SecurityLevel = 0;
    return TStep::Terminate;
  }
  return closeAsked ? TStep::Close : TStep::Stay;
}

bool TkvLogOnLogic::StoreNewPassword(int32_t aAuthorID, const std::u16string& NewPassword) {
  // Hashed outside the try block, so a failed derivation reaches the caller as an exception and is
  // not shown as a storing error.
  const std::u16string hash = HashPeoplePassword(NewPassword);
  try {
    // The column must hold the whole hash: a cut one would never match.
    auto size = PeopleQuery(u"SELECT Password FROM People WHERE ID = :ID");
    size->ParamByName(u"ID")->SetValue(Variant(aAuthorID));
    size->Open();
    const int32_t width = size->Fields(0)->Size();
    const bool found = !size->IsEmpty();
    size->Close();
    if (!found) {
      ShowMessage(Format(u"No person with the ID %d, the password was not changed", {Variant(aAuthorID)}));
      return false;
    }
    // A column of 50 characters, for example, refuses the 111 of a default hash before anything is
    // written. A width of 0 is taken as no known limit.
    if (width > 0 && size_t(width) < hash.size()) {
      ShowMessage(Format(u"The column People.Password holds %d characters and a password needs %d: the password "
                         u"was not changed",
                         {Variant(width), Variant(int32_t(hash.size()))}));
      return false;
    }
    auto q = PeopleQuery(u"UPDATE People SET Password = :P WHERE ID = :ID");
    q->ParamByName(u"P")->SetValue(Variant(hash));
    q->ParamByName(u"ID")->SetValue(Variant(aAuthorID));
    q->ExecSQL();
    // The person can vanish between the two queries; the update then touches 0 rows and raises no
    // error, so the count has to be checked.
    if (q->RowsAffected() != 1) {
      ShowMessage(u"The new password could not be stored, the password was not changed");
      return false;
    }
  } catch (const Exception& e) {
    ShowMessage(u"The new password could not be stored: " + e.Message());
    return false;
  }
  // Completes only the pending placeholder log-on of the same user; storing a password for another
  // ID logs nobody on. SecurityLevel was already set by VerifyUserPassword.
  if (MustChangePassword && aAuthorID == AuthorID) {
    MustChangePassword = false;
    PasswordOK = true;
  }
  return true;
}
