// A configuration file manager for the object manager's tests and fuzz
// target: the file Test.ZQBCfg with its backup copy Test.ZQBCfg.Old, the
// engine settings' digests, and a close at destruction that swallows errors.
#pragma once

#include "engine/foundation/zqbcrypt.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbobjmgr.h"

namespace zqblocktest {

class TSettingsObjectManager : public TZQBConfigObjectManager {
 public:
  TSettingsObjectManager(TZQBLockableConfigObject* Object, TZQBLockManager* Locks,
                         TZQBFileManager* Files, bool AEncrypted,
                         const TZQBEngineManagerSettings& ASettings)
      : TZQBConfigObjectManager(Object, Locks, Files), FEncrypted(AEncrypted), FSettings(ASettings) {
    SetFileName(u"Test.ZQBCfg");
    SetBackupCopyFileName(u"Test.ZQBCfg.Old");
  }
  ~TSettingsObjectManager() override {
    try {
      Close();
    } catch (...) {
    }
  }
  const TZQBDigest& GetEngineSignatureDigest() override { return FSettings.SignatureDigest(); }
  bool ValidateSignature(const TZQBDigest& Digest) override {
    return FSettings.ValidateSignature(Digest);
  }
  bool GetEngineEncrypted() override { return FEncrypted; }
  const TZQBDigest& GetEnginePasswordDigest() override {
    return FSettings.EncryptionPasswordDigest();
  }

 private:
  bool FEncrypted;
  const TZQBEngineManagerSettings& FSettings;
};

}  // namespace zqblocktest
