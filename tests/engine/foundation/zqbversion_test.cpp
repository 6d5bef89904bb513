// Version information: without version resources only the file name is kept.
#include "engine/foundation/zqbversion.h"

#include <gtest/gtest.h>

#include "engine/foundation/zqbenv.h"
#include "platform/zqbpltext.h"

namespace {

TEST(ZQBVersionInfoTest, FieldsStayEmptyWithoutAResource) {
  const TZQBVersionInfo Info("/usr/lib/zqbmodule.so");
  EXPECT_EQ(Info.FileName(), "/usr/lib/zqbmodule.so");
  // The accessors have to return references: the address of a string returned by value could not
  // be taken here.
  for (const std::string* Field :
       {&Info.FileDescription(), &Info.FileVersion(), &Info.OriginalFilename(),
        &Info.CompanyName(), &Info.ProductName(), &Info.ProductVersion(), &Info.InternalName(),
        &Info.LegalCopyright()}) {
    EXPECT_EQ(*Field, "");
  }
}

TEST(ZQBVersionInfoTest, EngineModuleInstance) {
  // ASSERT rather than EXPECT, because a null instance must end the test before the next lines
  // dereference it.
  ASSERT_NE(EngineVersionInfo, nullptr);
  // The name is kept as UTF-8 while the environment gives UTF-16, so it is converted before
  // comparing.
  EXPECT_EQ(EngineVersionInfo->FileName(),
            zqbpl::Utf16ToUtf8(TZQBEnvironment::GetModuleFileName()));
  EXPECT_EQ(EngineVersionInfo->FileVersion(), "");
}

}  // namespace
