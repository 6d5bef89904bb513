// The engine's string list: name=value access, comma text, growth, stream form.
#include "engine/foundation/zqbstrlist.h"

#include <gtest/gtest.h>

#include "engine/foundation/zqbstream.h"

namespace {

// Reads through AssignTo, which yields just the live items; Strings() also exposes slots beyond
// the count, as the Delete check below relies on.
TZQBStringsArray Items(const TZQBStringsList& List) {
  TZQBStringsArray items;
  List.AssignTo(items);
  return items;
}

void Fill(TZQBStringsList& List, std::initializer_list<const char16_t*> Values) {
  List.Clear();
  for (const char16_t* v : Values) List.Add(v);
}

TEST(TZQBStringsList, CommaTextRead) {
  TZQBStringsList list;
  EXPECT_EQ(list.CommaText(), u"");
  Fill(list, {u"a", u"b,c", u"it's"});
  EXPECT_EQ(list.CommaText(), u"\"a\",\"b,c\",\"it's\"");
  Fill(list, {u"say \"hi\"", u""});
  // Quotes inside an item are doubled and the whole item is wrapped in another pair. An empty item
  // becomes two quotes, which keeps it distinct from an empty list, whose text is empty.
  EXPECT_EQ(list.CommaText(), u"\"say \"\"hi\"\"\",\"\"");
}

TEST(TZQBStringsList, CommaTextWrite) {
  struct Case {
    const char16_t* text;
    TZQBStringsArray items;
  };
  // A closing quote ends an item even without a comma, so "x"y,z gives three items. A leading
  // comma yields an empty item but a trailing one adds none, and a blank after a comma stays in
  // the item.
  const Case cases[] = {
      {u"\"a\",\"b,c\",\"it's\"", {u"a", u"b,c", u"it's"}},
      {u",a,", {u"", u"a"}},
      {u"a, b", {u"a", u" b"}},
      {u"\"x\"y,z", {u"x", u"y", u"z"}},
      {u"", {}},
      {u"\"\"\"\"\"\"", {u"\""}},  // four quotes inside: undoubled twice
      {u"\"open", {u"open"}},      // an unterminated quote runs to the end
      {u"a\"\"b", {u"a\"b"}},      // unquoted items are undoubled once
  };
  for (const Case& c : cases) {
    TZQBStringsList list;
    // This item must be gone afterwards in each case, also for the empty text, which leaves no
    // items.
    list.Add(u"old");
    list.SetCommaText(c.text);
    EXPECT_EQ(Items(list), c.items) << std::u16string_view(c.text).size();
  }
}

TEST(TZQBStringsList, CommaTextRoundTrip) {
  TZQBStringsList a;
  Fill(a, {u"a", u"b,c", u"it's", u" spaced "});
  TZQBStringsList b;
  b.SetCommaText(a.CommaText());
  EXPECT_EQ(Items(b), Items(a));
}

TEST(TZQBStringsList, NamesAndValues) {
  TZQBStringsList list;
  // Lookup by whole item ignores letter case and trailing blanks. Names match without case too and
  // the first match wins, so Port gives 12010, not 1. The split is at the first equals sign: a=b=c
  // has name a and value b=c.
  Fill(list, {u"name  ", u"PORT=12010", u"Port=1", u"a=b=c", u"plain"});
  EXPECT_EQ(list.IndexOf(u"NAME"), 0);
  EXPECT_EQ(list.IndexOf(u"none"), -1);
  EXPECT_EQ(list.GetValue(u"Port"), u"12010");
  EXPECT_EQ(list.GetValue(u"missing"), u"");
  EXPECT_EQ(list.GetName(3), u"a");
  EXPECT_EQ(list.GetValueFromIndex(3), u"b=c");
  EXPECT_EQ(list.GetName(4), u"");
  EXPECT_EQ(list.GetValueFromIndex(4), u"");

  Fill(list, {u"host=a"});
  // A name that is not in the list is not added; for one that is, the value changes and the stored
  // spelling of the name stays.
  list.SetValue(u"Other", u"x");
  EXPECT_EQ(Items(list), TZQBStringsArray{u"host=a"});
  list.SetValue(u"Host", u"x");
  EXPECT_EQ(Items(list), TZQBStringsArray{u"host=x"});
}

TEST(TZQBStringsList, AddDeleteRemoveAndText) {
  TZQBStringsList list;
  Fill(list, {u"a", u"b", u"c"});
  EXPECT_EQ(list.Text(), u"a\r\nb\r\nc");
  list.Delete(1);
  EXPECT_EQ(Items(list), (TZQBStringsArray{u"a", u"c"}));
  EXPECT_EQ(list.Strings()[2], u"");  // the freed slot is cleared
  EXPECT_TRUE(list.Remove(u"C "));
  EXPECT_FALSE(list.Remove(u"zz"));
  EXPECT_EQ(Items(list), TZQBStringsArray{u"a"});
  const int32_t capacity = list.Capacity();
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), capacity);
}

TEST(TZQBStringsList, GrowsInSteps) {
  TZQBStringsList list;
  EXPECT_EQ(list.Capacity(), 0);
  for (int i = 0; i < 16; ++i) list.Add(u"x");
  EXPECT_EQ(list.Capacity(), 16);
  // Sixteen items fill the capacity exactly; this seventeenth Add is what raises it.
  list.Add(u"x");
  EXPECT_EQ(list.Capacity(), 32);
  EXPECT_EQ(list.Count(), 17);
}

class TCountingList : public TZQBStringsList {
 public:
  int changes = 0;

 protected:
  void Changed() override { ++changes; }
};

TEST(TZQBStringsList, ChangedHookAndAssign) {
  TCountingList list;
  list.Add(u"a");
  list.Add(u"b");
  EXPECT_EQ(list.changes, 2);
  list.SetValue(u"a", u"1");  // no Changed
  EXPECT_EQ(list.changes, 2);

  TZQBStringsList source;
  Fill(source, {u"x", u"y"});
  list.changes = 0;
  list.Assign(source);
  EXPECT_EQ(Items(list), Items(source));
  EXPECT_EQ(list.changes, 4);  // Clear, two Adds, the final Changed

  list.Assign(TZQBStringsArray{u"p", u"q", u"r"});
  EXPECT_EQ(Items(list), (TZQBStringsArray{u"p", u"q", u"r"}));
}

TEST(TZQBStringsList, StreamForm) {
  TZQBStringsList list;
  Fill(list, {u"a", u"bc"});
  TZQBMemoryStream stream(1);
  list.Save(stream);
  // Count 2, then for each item its length in UTF-16 units and the units themselves, integers
  // taking four bytes, low byte first: 4 + (4 + 2) + (4 + 4) = 18 bytes.
  const uint8_t expected[] = {0x02, 0,    0, 0, 0x01, 0,    0, 0,    0x61,
                              0,    0x02, 0, 0, 0,    0x62, 0, 0x63, 0};
  ASSERT_EQ(stream.Size(), int32_t(sizeof(expected)));
  EXPECT_EQ(TZQBBytes(stream.Memory(), stream.Memory() + stream.Size()),
            TZQBBytes(expected, expected + sizeof(expected)));

  TZQBStringsList copy;
  // Three old items against two loaded ones: a Load that merely overwrote would leave old3 behind.
  Fill(copy, {u"old1", u"old2", u"old3"});
  stream.Position(0);
  copy.Load(stream);
  EXPECT_EQ(Items(copy), Items(list));
}

TEST(TZQBStringsList, LoadOfZeroEmpties) {
  TZQBMemoryStream stream(1);
  stream.WriteInteger(0);
  stream.Position(0);
  TZQBStringsList list;
  Fill(list, {u"a"});
  list.Load(stream);
  EXPECT_EQ(list.Count(), 0);
}

TEST(TZQBStringsList, LoadBoundsACountFromOutside) {
  struct Case {
    int32_t count;
    int32_t expectedCount;
  };
  // The stream holds the count and one item ('z'): 4 + 6 bytes after the count.
  const Case cases[] = {{-5, 0}, {1, 1}, {0x7FFFFFFF, 1}};
  for (const Case& c : cases) {
    TZQBMemoryStream stream(1);
    stream.WriteInteger(c.count);
    stream.WriteString(u"z");
    stream.Position(0);
    TZQBStringsList list;
    list.Load(stream);
    ASSERT_EQ(list.Count(), c.expectedCount) << c.count;
    if (c.expectedCount > 0) {
      EXPECT_EQ(list.Strings()[0], u"z");
    }
    // A huge count must not size the storage: with 0x7FFFFFFF announced and one item present, the
    // capacity stays within 16.
    EXPECT_LE(list.Capacity(), 16);
  }
}

}  // namespace
