// Folders a suite's fixture builds once per process and copies for every
// test: the first test that asks for a key builds its template (a folder
// of the process's own temporary folder, closed by whoever built it), every
// test then gets a fresh copy of the template's files in its own folder, so
// no test ever sees another's changes. The templates go when the process
// that made them exits (a forked child leaves them alone).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zqbtest {

class TTemplateFolders {
 public:
  static TTemplateFolders& Instance() {
    static TTemplateFolders folders;
    return folders;
  }
  TTemplateFolders(const TTemplateFolders&) = delete;
  TTemplateFolders& operator=(const TTemplateFolders&) = delete;

  // Makes Target a copy of the template of Key, building the template
  // first with Build(folder) when the process has none. Build answers
  // whether what it made is sound; a template that is not (a script that
  // failed, an exception) is not kept: Target gets what was made, and the
  // next test of that key builds and reports its own failure.
  void CopyInto(const std::string& Key, const std::string& Target,
                const std::function<bool(const std::string&)>& Build) {
    std::string from;
    {
      std::lock_guard<std::recursive_mutex> guard(FLock);
      auto it = FTemplates.find(Key);
      if (it != FTemplates.end()) {
        from = it->second;
      } else {
        const std::string folder = NewFolder();
        bool sound = false;
        try {
          sound = Build(folder);
        } catch (...) {
          std::error_code ec;
          std::filesystem::remove_all(folder, ec);
          throw;
        }
        from = folder;
        if (sound) {
          FTemplates.emplace(Key, folder);
        } else {
          CopyFolder(folder, Target);
          std::error_code ec;
          std::filesystem::remove_all(folder, ec);
          return;
        }
      }
    }
    CopyFolder(from, Target);
  }

 private:
  TTemplateFolders() = default;
  static void CopyFolder(const std::string& From, const std::string& Target) {
    std::filesystem::create_directories(Target);
    std::filesystem::copy(From, Target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  ~TTemplateFolders() {
    if (FRoot.empty() || getpid() != FOwner) return;
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }
  std::string NewFolder() {
    if (FRoot.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "zqbtemplateXXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the template folder");
      FRoot = pattern;
      FOwner = getpid();
    }
    const std::string folder = FRoot + "/" + std::to_string(++FCount);
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::recursive_mutex FLock;  // a template may be built from another
  std::map<std::string, std::string> FTemplates;  // key -> its template folder
  std::string FRoot;
  pid_t FOwner = 0;
  int FCount = 0;
};

}  // namespace zqbtest
