// A named session of the utility written into the stand-in registry as the
// settings window saves it: the family list with the application's and the
// system database, then the session's values with its password in the
// stored form.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framework/data/uSysRegSettings.h"
#include "platform/core/zqbinifiles.h"

namespace kvtest {

inline void WriteRegistrySession(const std::u16string& aName, const std::u16string& aPath,
                                 const std::u16string& aDatabase, const std::u16string& aIP, int32_t aPort,
                                 const std::u16string& aPassword) {
  TRegistryStore reg;
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex", true));
  reg.WriteString(u"Databases", u" app, SystemDB,");
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\" + aName, true));
  reg.WriteString(u"DatabasePath", aPath);
  reg.WriteString(u"DatabaseName", aDatabase);
  reg.WriteString(u"RemoteIP", aIP);
  reg.WriteInteger(u"Port", aPort);
  reg.WriteString(u"Signature", u"");
  reg.WriteString(u"DBP", TkvSysRegSettings::StoredFormOf(aPassword));
}

}  // namespace kvtest
