// Login and logout, the user stack that keeps the logged-in user apart from
// the effective user of internal work, and the checks every
// configuration-level operation begins with (see README, Users and checks).
#include <exception>

#include "engine/foundation/zqberror.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"

namespace {

// The %s of this text and of the administrator and privilege texts receives the operation text
// handed to the matching Raise method.
constexpr std::u16string_view kNotLoggedInText =
    u"A user must be logged in in order to perform this operation (%s)";
constexpr std::u16string_view kLoginFailedText = u"Login failed (%s)";
constexpr std::u16string_view kAdministratorText =
    u"Administrator privileges are required to perform this operation (%s)";
constexpr std::u16string_view kPrivilegeText =
    u"The current user does not have the proper privileges to perform this operation (%s)";
constexpr std::u16string_view kReadOnlyText =
    u"The %s %s is read-only and this operation cannot be performed (%s)";
// This text and the three other login reasons below become the %s of kLoginFailedText, so an
// aborted login reads "Login failed (Login aborted)".
constexpr std::u16string_view kIncorrectText = u"The user name or password is incorrect";
constexpr std::u16string_view kAbortedText = u"Login aborted";
constexpr std::u16string_view kAttemptsText =
    u"The maximum number of login attempts has been exceeded";
constexpr std::u16string_view kNotOpenText = u"The session is not open";
// Counted per Login call: the first and second rejected passwords lead to another round, the third
// raises.
constexpr int32_t kMaxLoginAttempts = 3;

}  // namespace

// ---- Login and logout -----------------------------------------------------------------

void TZQBLocalSessionManager::Login(const std::u16string& UserName, const std::u16string& Password) {
  // A closed session has no configuration to find a user in.
  if (!Opened()) RaiseLoginError(std::u16string(kNotOpenText));
  // The outer handler logs the failure only after the inner one has ended the read. The not-open
  // error above is raised before this block, so it is not logged here.
  try {
    FConfigManager->BeginRead();
    try {
      int32_t attempts = 0;
      // The caller's credentials are tried first only when both parts are given; with either one
      // empty, DoLogin is asked before the first check.
      bool handled = !UserName.empty() && !Password.empty();
      bool proceed = true;
      std::u16string name = UserName;
      std::u16string password = Password;
      while (FCurrentUser == nullptr) {
        if (!handled) handled = DoLogin(name, password, proceed);
        // Unhandled is tested before aborted, so proceed matters only once DoLogin has returned
        // true. When DoLogin was skipped, proceed is still true.
        if (!handled) RaiseLoginError(std::u16string(kIncorrectText));
        if (!proceed) RaiseLoginError(std::u16string(kAbortedText));
        auto* user = static_cast<TZQBUser*>(FConfig->Users()->FindByName(name, false));
        // A name without a user still goes through a password check, and its rejection counts as
        // an attempt just as a wrong password does.
        const bool accepted =
            user != nullptr ? user->Login(password) : VerifyAbsentUserPassword(password);
        if (accepted) {
          // Setting the user also ends the loop. It happens before the lock and the event, which
          // is why the handler below has to undo it.
          FCurrentUser = user;
          FCurrentUserID = user->ID();
          FCurrentUserName = user->Name();
          bool locked = false;
          try {
            locked = FLockManager->LockObject(user, ltShared, -1);
            LogEvent(lcInformation, ZQBLoginFunctionCode, 0, {});
          } catch (...) {
            // A login that fails after the password was accepted leaves the
            // session as it was before: nobody logged in, no lock held.
            if (locked) {
              // A failing unlock is swallowed so that the fields are still cleared and the caller
              // receives the original exception.
              try {
                FLockManager->UnlockObject(user, ltShared);
              } catch (...) {
              }
            }
            FCurrentUser = nullptr;
            FCurrentUserID = 0;
            FCurrentUserName.clear();
            throw;
          }
        } else {
          FCurrentUser = nullptr;
          FCurrentUserID = 0;
          FCurrentUserName.clear();
          // Clearing handled sends the next round to DoLogin; otherwise the same rejected
          // credentials would be checked again.
          name.clear();
          password.clear();
          handled = false;
          if (++attempts >= kMaxLoginAttempts) RaiseLoginError(std::u16string(kAttemptsText));
        }
      }
    } catch (...) {
      FConfigManager->EndRead();
      throw;
    }
    FConfigManager->EndRead();
  } catch (const std::exception& E) {
    LogException(E, ZQBLoginFunctionCode);
    throw;
  }
}

void TZQBLocalSessionManager::Logout() {
  // Logging out with nobody logged in does nothing, so a repeated call is harmless.
  if (FCurrentUser == nullptr) return;
  try {
    // If the unlock throws, FCurrentUser stays set and the session still counts as logged in.
    FLockManager->UnlockObject(FCurrentUser, ltShared);
    std::exception_ptr failure;
    try {
      LogEvent(lcInformation, ZQBLogoutFunctionCode, 0, {});
    } catch (...) {
      failure = std::current_exception();
    }
    // The lock is gone: the session is logged out even when the event could
    // not be written, so that it can still be closed.
    FCurrentUser = nullptr;
    // Rethrown only after the user is cleared; the handler below then logs it and passes it on to
    // the caller.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& E) {
    LogException(E, ZQBLogoutFunctionCode);
    throw;
  }
}

// Follows the effective user: while internal work has set a null user, the session reads as not
// logged in.
bool TZQBLocalSessionManager::GetLoggedIn() { return FCurrentUser != nullptr; }

void TZQBLocalSessionManager::CheckLoggedIn(const std::u16string& OperationText) {
  if (FCurrentUser == nullptr) RaiseNotLoggedInError(OperationText);
}

// ---- User context ------------------------------------------------------------------------

std::u16string TZQBLocalSessionManager::GetCurrentUserName() {
  // The bottom entry is the user who was current at the first push. If Ann is logged in,
  // PushCurrentUser and then SetCurrentUser(System) leave this name at Ann, while
  // GetEffectiveUserName gives System.
  if (FNumCurrentUsers > 0) {
    TZQBUser* bottom = FCurrentUsers[0];
    return bottom != nullptr ? bottom->Name() : std::u16string();
  }
  return FCurrentUser != nullptr ? FCurrentUser->Name() : std::u16string();
}

std::u16string TZQBLocalSessionManager::GetEffectiveUserName() {
  return FCurrentUser != nullptr ? FCurrentUser->Name() : std::u16string();
}

// Saves the effective user without changing it; SetCurrentUser does the switch, and a matching
// PopCurrentUser restores the saved one.
void TZQBLocalSessionManager::PushCurrentUser() {
  ++FNumCurrentUsers;
  // The vector never shrinks, so FNumCurrentUsers, not its size, is the depth of the stack.
  if (int32_t(FCurrentUsers.size()) < FNumCurrentUsers) FCurrentUsers.resize(size_t(FNumCurrentUsers));
  FCurrentUsers[size_t(FNumCurrentUsers - 1)] = FCurrentUser;
  FCurrentUserName = GetCurrentUserName();
}

void TZQBLocalSessionManager::PopCurrentUser() {
  if (FNumCurrentUsers <= 0) return;
  FCurrentUser = FCurrentUsers[size_t(FNumCurrentUsers - 1)];
  --FNumCurrentUsers;
  // Must follow the decrement, because GetCurrentUserName depends on the depth: going from 1 to 0
  // it takes the name from the restored FCurrentUser instead of the bottom entry.
  FCurrentUserName = GetCurrentUserName();
}

// The newest entry, unlike the bottom one that GetCurrentUserName reads. Null means either an
// empty stack or a push made with no user.
TZQBUser* TZQBLocalSessionManager::GetSavedUser() {
  return FNumCurrentUsers > 0 ? FCurrentUsers[size_t(FNumCurrentUsers - 1)] : nullptr;
}

// Switches the effective user only; the lock taken by Login stays with the user who logged in.
void TZQBLocalSessionManager::SetCurrentUser(TZQBUser* User) {
  FCurrentUser = User;
  FCurrentUserName = GetCurrentUserName();
}

// A null argument stands for the effective user. The match is by object identity, not by name.
bool TZQBLocalSessionManager::IsSystemUser(TZQBUser* User) {
  TZQBUser* user = User != nullptr ? User : FCurrentUser;
  return user != nullptr && FConfig && user == FConfig->SystemUser();
}

bool TZQBLocalSessionManager::IsAdministrator(TZQBUser* User) {
  TZQBUser* user = User != nullptr ? User : FCurrentUser;
  return user != nullptr && FConfig && FConfig->IsAdministrator(user);
}

// ---- Checks and raisers ----------------------------------------------------------------------

void TZQBLocalSessionManager::RequireAdministrator(const std::u16string& OperationText) {
  // Judges the effective user. Having no user gives error 502 here, not 500, so callers that want
  // the not-logged-in error call CheckLoggedIn first, as EnableStatementLogging does.
  if (FCurrentUser == nullptr || !FConfig->IsAdministrator(FCurrentUser))
    RaiseAdministratorPrivilegesError(OperationText);
}

void TZQBLocalSessionManager::RequireConfigWritable(const std::u16string& OperationText) {
  if (FConfig->ReadOnly()) RaiseConfigReadOnlyError(OperationText);
}

void TZQBLocalSessionManager::RequirePrivilege(TZQBPrivilegedConfigObject* Object,
                                               int32_t PrivilegeToCheck,
                                               const std::u16string& OperationText) {
  // The user test comes first, so CheckPrivilege is never called with a null user; Object itself
  // must not be null.
  if (FCurrentUser == nullptr || !Object->CheckPrivilege(FCurrentUser, PrivilegeToCheck))
    RaisePrivilegeError(OperationText);
}

void TZQBLocalSessionManager::RaiseLoginError(const std::u16string& Message) {
  throw EZQBException(501, FormatMessageText(kLoginFailedText, {Message}));
}

void TZQBLocalSessionManager::RaiseNotLoggedInError(const std::u16string& OperationText) {
  throw EZQBException(500, FormatMessageText(kNotLoggedInText, {OperationText}));
}

void TZQBLocalSessionManager::RaiseAdministratorPrivilegesError(
    const std::u16string& OperationText) {
  throw EZQBException(502, FormatMessageText(kAdministratorText, {OperationText}));
}

void TZQBLocalSessionManager::RaiseConfigReadOnlyError(const std::u16string& OperationText) {
  // The arguments follow the order of the three %s in kReadOnlyText: type name, configuration
  // name, operation.
  throw EZQBException(403, FormatMessageText(kReadOnlyText, {FConfig->GetTypeName(),
                                                             FSettings->ConfigName(),
                                                             OperationText}));
}

void TZQBLocalSessionManager::RaisePrivilegeError(const std::u16string& OperationText) {
  throw EZQBException(503, FormatMessageText(kPrivilegeText, {OperationText}));
}
