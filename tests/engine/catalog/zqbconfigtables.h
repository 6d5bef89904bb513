// The layout of a system table of the Configuration database as one line of
// text ("Name:1(40)i Port:6 | Name"): each column after the hidden row
// column with its data type, the length of a character column and "i" when
// it ignores case, then the index names; the frame of every system table
// (BLOB block 128 in a Unicode configuration, buffers 4096, 8192, 4096) is
// checked on the way.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"

namespace zqbconfigtabletest {

inline std::string TableLayout(TZQBConfigObjects& Kind) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  TZQBCatalog catalog(&config);
  TZQBBaseTable table(&config, &catalog);
  table.CreateSystemColumns();
  Kind.BuildTable(&catalog, &table);
  std::string text;
  for (int32_t i = 1; i < table.Columns()->Count(); ++i) {
    TZQBColumn* c = table.Columns()->GetColumn(i);
    text += zqbpl::Utf16ToUtf8(c->Name()) + ":" + std::to_string(c->DataType());
    if (c->DataType() == ZQB_DT_CHAR) text += "(" + std::to_string(c->Length()) + ")";
    if (c->DataType() == ZQB_DT_DECIMAL) text += "," + std::to_string(c->Scale());
    text += c->IgnoreCase() ? "i " : " ";
  }
  text += "|";
  for (int32_t i = 0; i < table.Indexes()->Count(); ++i)
    text += " " + zqbpl::Utf16ToUtf8(table.Indexes()->GetIndex(i)->Name());
  EXPECT_EQ(zqbpl::Utf16ToUtf8(table.Columns()->GetColumn(0)->Name()), "__RowID");
  EXPECT_EQ(table.BlobBlockSize(), 128);
  EXPECT_EQ(table.MaxRowBufferSize(), 4096);
  EXPECT_EQ(table.MaxIndexBufferSize(), 8192);
  EXPECT_EQ(table.MaxBlobBufferSize(), 4096);
  return text;
}

}  // namespace zqbconfigtabletest
