// The framework benchmarks' database: a configuration made in a folder of
// this process (zqbbench::BenchFolder) and the data layer's database object
// connected to it, on the engine in this process, as the Administrator.
#pragma once

#include <cstdlib>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/components/zqbcompengine.h"
#include "framework/data/uDB.h"
#include "platform/core/zqbsysutils.h"
#include "tests/framework/data/ukvdataworld.h"

namespace zqbbench {

// Connects the database object to a new configuration in the bench folder
// `Name` (its user settings in the folder's "user"); returns the object.
inline TkvDBObject* ConnectFrameworkBench(const std::string& Name) {
  const std::string folder = BenchFolder(Name).string();
  setenv("ULMEX_CONFIG_DIR", (folder + "/user").c_str(), 1);
  ZQBComponentsInitialize();
  kvtest::PrepareAppConfiguration(folder + "/config");
  TkvDBObject* o = DBObject();
  o->ConnectPauseMs = 0;
  o->SetCharacterSet(csUnicode);
  o->Connect(u"", u"app", u"app", kvtest::kAdmin, ZQBFromUtf8(folder + "/config"), 12010, u"Administrator", u"");
  return o;
}

}  // namespace zqbbench
