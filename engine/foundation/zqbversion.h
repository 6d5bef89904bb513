// Version information of a module file: the descriptive texts a module's
// version resource carries (description, file and product versions, company,
// copyright). Shared libraries and executables here carry no version
// resource, so every field but the file name stays empty. The fields are set
// in the constructor and only read afterwards.
#pragma once

#include <string>

#include "engine/foundation/zqbcommon.h"

class TZQBVersionInfo : public TZQBBaseObject {
 public:
  // Stores ModuleFileName and reads the module's version resource.
  explicit TZQBVersionInfo(const std::string& ModuleFileName);
  ~TZQBVersionInfo() override = default;
  TZQBVersionInfo(const TZQBVersionInfo&) = delete;
  TZQBVersionInfo& operator=(const TZQBVersionInfo&) = delete;

  const std::string& FileName() const { return FFileName; }
  const std::string& FileDescription() const { return FFileDescription; }
  const std::string& FileVersion() const { return FFileVersion; }
  const std::string& OriginalFilename() const { return FOriginalFilename; }
  const std::string& CompanyName() const { return FCompanyName; }
  const std::string& ProductName() const { return FProductName; }
  const std::string& ProductVersion() const { return FProductVersion; }
  const std::string& InternalName() const { return FInternalName; }
  const std::string& LegalCopyright() const { return FLegalCopyright; }

 private:
  std::string FFileName;
  std::string FFileDescription;
  std::string FFileVersion;
  std::string FOriginalFilename;
  std::string FCompanyName;
  std::string FProductName;
  std::string FProductVersion;
  std::string FInternalName;
  std::string FLegalCopyright;
};

// The version information of the engine's own module, created when the
// foundation library is loaded and freed at exit; nil afterwards.
extern TZQBVersionInfo* EngineVersionInfo;
