// The main of the database server program (see zqbservermain.h). Usage:
//
//   zqbserver --config <folder> [--address <a>] [--port <n>]
//             [--admin-password-file <file>] [--comms-password-file <file>]
//             [--authorized <pattern>]... [--blocked <pattern>]...
//             [--encrypted-only] [--timeout <s>] [--thread-cache <n>]
//             [--dead-session-interval <s>] [--dead-session-expiration <s>]
//             [--max-dead-sessions <n>] [--max-connections <n>]
//             [--max-frame-size <bytes>] [--login-failure-delay <ms>]
//             [--max-concurrent-logins <n>] [--max-waiting-logins <n>]
//             [--max-block-rows <n>] [--max-block-bytes <bytes>]
//             [--max-request-memory <bytes>]
//             [--max-pending-connections <n>] [--max-pending-per-address <n>]
//             [--login-timeout <s>]
//
// Each server event is one line on standard error: its category
// ("Information", "Warning", "Error"), function code, error code and
// description. Passwords are read from files (their first line), never from
// the command line, and are never written anywhere.
#include "tools/zqbserver/zqbservermain.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcompserver.h"
#include "engine/foundation/zqberror.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbfunc.h"
#include "platform/zqbplsignal.h"
#include "platform/zqbpltext.h"

namespace {

// Printed after every command line error and ahead of kHelp for --help. Nothing ties it to the
// option loop in ZQBServerMain, so an option added there has to be written here by hand.
constexpr char kUsage[] =
    "usage: zqbserver --config <folder> [--address <a>] [--port <n>] [--admin-password-file <f>]\n"
    "       [--comms-password-file <f>] [--authorized <pattern>]... [--blocked <pattern>]...\n"
    "       [--encrypted-only] [--timeout <s>] [--thread-cache <n>] [--dead-session-interval <s>]\n"
    "       [--dead-session-expiration <s>] [--max-dead-sessions <n>] [--max-connections <n>]\n"
    "       [--max-frame-size <bytes>] [--login-failure-delay <ms>] [--max-concurrent-logins <n>]\n"
    "       [--max-waiting-logins <n>] [--max-block-rows <n>] [--max-block-bytes <bytes>]\n"
    "       [--max-request-memory <bytes>] [--max-pending-connections <n>]\n"
    "       [--max-pending-per-address <n>] [--login-timeout <s>]\n";

// Starts with an empty line because --help prints it directly after kUsage. The default address
// and port are repeated here as text and must follow the initial values in ZQBServerMain when
// those change.
constexpr char kHelp[] =
    "\n"
    "Serves the databases of the configuration in <folder> (made when missing) to\n"
    "clients on <a>:<n> (default 127.0.0.1:12010), until SIGTERM or SIGINT.\n"
    "Each server event is one line on standard error.\n"
    "\n"
    "  --admin-password-file <f>  the first line of <f> is the Administrator's\n"
    "                             password of a new configuration\n"
    "  --comms-password-file <f>  the comms encryption password (needed to listen\n"
    "                             beyond the loopback address)\n"
    "  --authorized, --blocked    client address patterns (every address by default)\n"
    "  --encrypted-only           refuse connections that are not encrypted\n"
    "  --timeout, --thread-cache, --dead-session-interval, --dead-session-expiration,\n"
    "  --max-dead-sessions, --max-connections, --max-frame-size,\n"
    "  --login-failure-delay, --max-concurrent-logins, --max-waiting-logins,\n"
    "  --max-block-rows, --max-block-bytes, --max-request-memory,\n"
    "  --max-pending-connections, --max-pending-per-address, --login-timeout\n"
    "                             the server settings of these names\n"
    "\n"
    "Exit status: 0 after a stop signal, 1 when the server could not run, 2 for\n"
    "a wrong command line.\n";

// Hands back the exit status for a wrong command line, so that the option loop can report and
// leave in a single return statement. The longer kHelp is left out here and kept for --help.
int Usage(const char* Message) {
  std::fprintf(stderr, "zqbserver: %s\n%s", Message, kUsage);
  return 2;
}

// Value is replaced only when the file opens. A file that opens but is empty succeeds with an
// empty text, which for the comms password has the same effect as not giving the option.
bool ReadFirstLine(const std::string& File, std::u16string& Value) {
  std::ifstream in(File);
  if (!in) return false;
  std::string line;
  // getline removes the line feed but not a carriage return before it: a line read as "abc\r"
  // leaves the loop below as "abc", so a file with CRLF line ends gives the same password as one
  // with LF.
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  Value = zqbpl::Utf8ToUtf16(line);
  return true;
}

// Accepts a whole decimal number from 0 to 1000000000 and leaves Value untouched otherwise.
// Refusing negatives keeps -1 free as the "not given" mark of the settings in ZQBServerMain, and
// the upper limit makes the narrowing to int lossless.
bool ToInt(const char* Text, int& Value) {
  char* end = nullptr;
  const long v = std::strtol(Text, &end, 10);
  // "12x" stops at the x and fails on *end, an empty text fails on end == Text, and a number too
  // large for long comes back from strtol as its largest or smallest value, which the range test
  // refuses.
  if (end == Text || *end != '\0' || v < 0 || v > 1000000000) return false;
  Value = int(v);
  return true;
}

// Any category other than 0 and 1 is written as an error, so a value unknown here is not played
// down in the log.
const char* CategoryText(int32_t Category) {
  switch (Category) {
    case 0:
      return "Information";
    case 1:
      return "Warning";
    default:
      return "Error";
  }
}

}  // namespace

// Works in three stages. The option loop only collects values, so a wrong command line returns 2
// before the folder or the engine is touched. Then the folder is made and the engine component
// configured, with the numeric settings held back for the start hook. Last, the server is
// activated and this thread sleeps until a stop signal. From the try block on, success and failure
// both run through the cleanup at the end, which is why errors there set status instead of
// returning.
int ZQBServerMain(int argc, char** argv, const std::function<void(TZQBServerEngineManager&)>& Extend) {
  std::string config;
  std::u16string address = u"127.0.0.1";
  int port = 12010;
  std::u16string adminPassword;
  std::u16string commsPassword;
  TZQBStringsArray authorized;
  TZQBStringsArray blocked;
  bool authorizedGiven = false;
  bool encryptedOnly = false;
  // -1 means the option was not given. The start hook skips such a setting, so the server keeps
  // the value it already had instead of one repeated here.
  int timeout = -1, threadCache = -1, interval = -1, expiration = -1, maxDead = -1;
  int maxConnections = -1, maxFrameSize = -1, loginDelay = -1, concurrentLogins = -1, waitingLogins = -1;
  int maxBlockRows = -1, maxBlockBytes = -1, maxRequestMemory = -1, maxPending = -1, maxPendingPerAddress = -1, loginTimeout = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value, so the loop's own ++i lands on the next option: with "--port 80"
    // at positions 1 and 2, i becomes 2 here and 3 at the next turn. Null means that the option
    // was the last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // False for a missing value as well as for one that ToInt refuses, so each option below needs
    // only one message for both cases.
    auto number = [&](int& Target) {
      const char* text = value();
      return text != nullptr && ToInt(text, Target);
    };
    // Leaves at once, so options after it are not looked at, while an error in an option before it
    // has already ended the program with 2. The text goes to standard output because it was asked
    // for.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--config") {
      const char* text = value();
      if (text == nullptr) return Usage("--config needs a folder");
      config = text;
    } else if (arg == "--address") {
      const char* text = value();
      if (text == nullptr) return Usage("--address needs an address");
      address = zqbpl::Utf8ToUtf16(text);
    } else if (arg == "--port") {
      // The number is stored before its range is tested, which does no harm because a port out of
      // range ends the program. Port 0 passes ToInt and is refused here.
      if (!number(port) || port < 1 || port > 65535) return Usage("--port needs a port number");
    } else if (arg == "--admin-password-file" || arg == "--comms-password-file") {
      const char* text = value();
      // Both options share the reading code, and the reference picks the variable to fill. Given
      // twice, the later file replaces the earlier one.
      std::u16string& target = arg == "--admin-password-file" ? adminPassword : commsPassword;
      if (text == nullptr || !ReadFirstLine(text, target)) return Usage("the password file cannot be read");
    } else if (arg == "--authorized" || arg == "--blocked") {
      const char* text = value();
      if (text == nullptr) return Usage("an address pattern is missing");
      (arg == "--authorized" ? authorized : blocked).push_back(zqbpl::Utf8ToUtf16(text));
      // Remembered apart from the list because the engine's own list is replaced only when a
      // pattern was given. Repeated patterns add up, unlike the other options, where the last one
      // wins.
      if (arg == "--authorized") authorizedGiven = true;
    } else if (arg == "--encrypted-only") {
      encryptedOnly = true;
    } else if (arg == "--timeout") {
      if (!number(timeout)) return Usage("--timeout needs seconds");
    } else if (arg == "--thread-cache") {
      if (!number(threadCache)) return Usage("--thread-cache needs a count");
    } else if (arg == "--dead-session-interval") {
      if (!number(interval)) return Usage("--dead-session-interval needs seconds");
    } else if (arg == "--dead-session-expiration") {
      if (!number(expiration)) return Usage("--dead-session-expiration needs seconds");
    } else if (arg == "--max-dead-sessions") {
      if (!number(maxDead)) return Usage("--max-dead-sessions needs a count");
    } else if (arg == "--max-connections") {
      // 0 is a valid number for ToInt but not for this setting. The options with such a lower
      // bound of 1 are the ones that the start hook tests with >= 1, the same line drawn twice.
      if (!number(maxConnections) || maxConnections < 1) return Usage("--max-connections needs a count");
    } else if (arg == "--max-frame-size") {
      if (!number(maxFrameSize) || maxFrameSize < 65536) return Usage("--max-frame-size needs bytes (65536 or more)");
    } else if (arg == "--login-failure-delay") {
      if (!number(loginDelay)) return Usage("--login-failure-delay needs milliseconds");
    } else if (arg == "--max-concurrent-logins") {
      if (!number(concurrentLogins) || concurrentLogins < 1) return Usage("--max-concurrent-logins needs a count");
    } else if (arg == "--max-waiting-logins") {
      if (!number(waitingLogins)) return Usage("--max-waiting-logins needs a count");
    } else if (arg == "--max-block-rows") {
      if (!number(maxBlockRows) || maxBlockRows < 1) return Usage("--max-block-rows needs a count");
    } else if (arg == "--max-block-bytes") {
      if (!number(maxBlockBytes) || maxBlockBytes < 1) return Usage("--max-block-bytes needs bytes");
    } else if (arg == "--max-request-memory") {
      if (!number(maxRequestMemory) || maxRequestMemory < 65536)
        return Usage("--max-request-memory needs bytes (65536 or more)");
    } else if (arg == "--max-pending-connections") {
      if (!number(maxPending) || maxPending < 1) return Usage("--max-pending-connections needs a count");
    } else if (arg == "--max-pending-per-address") {
      if (!number(maxPendingPerAddress) || maxPendingPerAddress < 1)
        return Usage("--max-pending-per-address needs a count");
    } else if (arg == "--login-timeout") {
      if (!number(loginTimeout) || loginTimeout < 1) return Usage("--login-timeout needs seconds");
    } else {
      // The joined text is a temporary that lives until the whole return expression is done, so
      // the pointer stays valid while Usage prints it.
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (config.empty()) return Usage("--config is required");
  // A configuration folder that does not exist yet is made (with its
  // parents); one that cannot be made, or a file of that name, is an error.
  {
    std::error_code error;
    std::filesystem::create_directories(config, error);
    // The result is judged by whether a folder is there now, not by the error code: a folder that
    // already existed is no error. The code only adds its reason to the message when it is set.
    if (!std::filesystem::is_directory(config)) {
      std::fprintf(stderr, "zqbserver: the configuration folder %s cannot be made%s%s\n", config.c_str(),
                   error ? ": " : "", error ? error.message().c_str() : "");
      return 1;
    }
  }

  // Before any thread starts, so that only the waiting thread sees them.
  zqbpl::BlockStopSignals();
  int status = 0;
  try {
    TZQBEngine* engine = GetGlobalEngine();
    engine->SetEngineType(etServer);
    engine->SetConfigPath(zqbpl::Utf8ToUtf16(config));
    // An empty password is not passed on, so that the engine keeps its own setting instead of
    // having it replaced by an empty one.
    if (!commsPassword.empty()) engine->SetServerEncryptionPassword(commsPassword);
    engine->SetServerAddress(address);
    engine->SetServerPort(port);
    engine->SetAdministratorPassword(adminPassword);
    // Every address unless patterns are given (the engine's default).
    if (authorizedGiven) {
      TStringList lines;
      for (const auto& pattern : authorized) lines.Add(pattern);
      engine->SetServerAuthorizedAddresses(&lines);
    }
    // Handed over even when empty, unlike the authorized list: no patterns then means an empty
    // blocked list.
    TStringList blockedLines;
    for (const auto& pattern : blocked) blockedLines.Add(pattern);
    engine->SetServerBlockedAddresses(&blockedLines);
    engine->SetServerEncryptedOnly(encryptedOnly);
    // The command line's numbers reach the server as given: the engine
    // component's lower bounds are for applications, an operator (and a
    // test) may ask for shorter times.
    SetServerEngineStartHook([&](TZQBServerEngineManager& Server) {
      // The hook captures the option variables by reference and runs while the engine starts, so
      // they must outlive the activation. It is cleared before this function returns.
      if (timeout >= 0) Server.Timeout = timeout;
      if (threadCache >= 0) Server.ThreadCacheSize = threadCache;
      if (interval >= 0) Server.DeadSessionInterval = interval;
      if (expiration >= 0) Server.DeadSessionExpiration = expiration;
      if (maxDead >= 0) Server.MaxDeadSessions = maxDead;
      if (maxConnections >= 1) Server.MaxConnections = maxConnections;
      if (maxFrameSize >= 0) Server.MaxFrameSize = maxFrameSize;
      if (loginDelay >= 0) Server.LoginFailureDelay = uint32_t(loginDelay);
      if (concurrentLogins >= 1) Server.MaxConcurrentLogins = concurrentLogins;
      if (waitingLogins >= 0) Server.MaxWaitingLogins = waitingLogins;
      if (maxBlockRows >= 1) Server.MaxBlockRows = maxBlockRows;
      if (maxBlockBytes >= 1) Server.MaxBlockBytes = maxBlockBytes;
      if (maxRequestMemory >= 0) Server.MaxRequestMemory = maxRequestMemory;
      if (maxPending >= 1) Server.MaxPendingConnections = maxPending;
      if (maxPendingPerAddress >= 1) Server.MaxPendingPerAddress = maxPendingPerAddress;
      if (loginTimeout >= 1) Server.LoginTimeout = loginTimeout;
      // Set before Extend is called, so a program built on this one can put its own handler in
      // place of this one.
      Server.OnServerLogEvent = [](int32_t Category, int32_t FunctionCode, int32_t ErrorCode,
                                   const std::u16string& Description) {
        // A warning with function code 5 and error code 0 comes out as "Warning 5 0 ", then the
        // function's name, a colon and the description.
        std::fprintf(stderr, "%s %d %d %s: %s\n", CategoryText(Category), int(FunctionCode), int(ErrorCode),
                     zqbpl::Utf16ToUtf8(GetFunctionCodeName(FunctionCode)).c_str(),
                     zqbpl::Utf16ToUtf8(Description).c_str());
        std::fflush(stderr);
      };
      // Comes last so that its changes win over the command line's. An empty function, as passed
      // by the plain server program, is skipped.
      if (Extend) Extend(Server);
    });
    // Everything above has to be set by now, since this starts the server and with it the hook.
    engine->SetActive(true);
    // Blocks this thread for the server's whole working life. It relies on the stop signals having
    // been blocked above, before the engine was touched.
    const int signal = zqbpl::WaitForStopSignal();
    std::fprintf(stderr, "zqbserver: stopping on signal %d\n", signal);
    std::fflush(stderr);
    // Inside the try block, so a failure while stopping is reported and gives status 1 like a
    // failure to start.
    engine->SetActive(false);
  } catch (const EZQBBaseException& E) {
    std::fprintf(stderr, "zqbserver: %s\n", E.what());
    status = 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "zqbserver: %s\n", E.what());
    status = 1;
  }
  // The hook refers to local variables of this function and to Extend, so it must not stay
  // installed after the return. This is reached after a normal stop and after a caught exception
  // alike.
  SetServerEngineStartHook(nullptr);
  ZQBComponentsFinalize();
  return status;
}
