// The options both example programs (zqbrunsql, ulmexhost) read: --address,
// --port, --database, --password-file and --help, and the other words in
// their order. Either of --address and --port names a server.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

struct TExampleOptions {
  std::string Address;  // empty: none given
  int32_t Port = 12010;
  std::string Database = "example";
  std::string PasswordFile;
  bool Remote = false;
  bool Help = false;  // --help or -h: nothing after it is read
  std::vector<std::string> Names;
};

// "" when the arguments read (Help set for --help); else what is wrong,
// for the usage message.
inline std::string ReadExampleOptions(int argc, char** argv, TExampleOptions& Options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") {
      Options.Help = true;
      return "";
    }
    if (arg == "--address" || arg == "--port" || arg == "--password-file" || arg == "--database") {
      if (value == nullptr) return std::string(arg) + " needs a value";
      ++i;
      if (arg == "--address") {
        Options.Address = value;
        Options.Remote = true;
      } else if (arg == "--port") {
        char* end = nullptr;
        const long port = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || port < 1 || port > 65535)
          return "--port needs a port number, not " + std::string(value);
        Options.Port = int32_t(port);
        Options.Remote = true;
      } else if (arg == "--database") {
        const std::string_view name = value;
        bool plain = !name.empty() && name.size() <= 60;
        for (const char c : name)
          plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
        if (!plain) return "--database needs a name of letters, digits and '_', not " + std::string(value);
        Options.Database = value;
      } else {
        Options.PasswordFile = value;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + std::string(arg);
    } else {
      Options.Names.emplace_back(arg);
    }
  }
  return "";
}
