// Tests of value lists and key values: slot growth and ownership, the list
// and key orderings, binary search and sort, and the stream form byte for
// byte in both character sets, including refused truncated streams.
#include "engine/values/zqbvaluelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

// The caller owns the returned pointer. In these tests it goes to an owning list, a TOwnedValues
// or a unique_ptr; a key only refers to a value, so a value given to a key alone would leak.
TZQBValue* NewInteger(int32_t CharacterSet, int32_t Value) {
  auto* v = new TZQBContainedValue(CharacterSet);
  v->SetDataType(ZQB_DT_INTEGER);
  v->SetAsInteger(Value);
  return v;
}

// The collation is set only when it is nonzero, so 0 leaves the value with the collation it
// already has.
TZQBValue* NewText(int32_t CharacterSet, const std::u16string& Value, int32_t Collation = 0) {
  auto* v = new TZQBContainedValue(CharacterSet);
  v->SetDataType(ZQB_DT_CHAR);
  v->SetSubType(ZQB_ST_VARIABLE);
  if (Collation != 0) v->SetCollation(Collation);
  v->SetAsString(Value);
  return v;
}

// The value has a type but is never assigned, which leaves it NULL. The stream tests rely on this
// for their 0x01 entry.
TZQBValue* NewNullInteger(int32_t CharacterSet) {
  auto* v = new TZQBContainedValue(CharacterSet);
  v->SetDataType(ZQB_DT_INTEGER);
  return v;
}

// An owning list that creates (Integer, VarChar, Integer) by position, the
// shape of the lists in these tests.
class TTypedValues : public TZQBValues {
 public:
  explicit TTypedValues(int32_t CharacterSet) : TZQBValues(CharacterSet) {}
  // Index % 3 picks the type: 0 and 2 give a NULL Integer, 1 and 4 give an empty VarChar. The
  // stream bytes carry no type, so a loading list must create the right type for each position.
  TZQBValue* CreateValue(int32_t Index) override {
    ++FCreated;
    if (Index % 3 == 1) return NewText(FCharacterSet, u"");
    return NewNullInteger(FCharacterSet);
  }
  // Counts the CreateValue calls, so that a test can show that a refused load created nothing.
  int32_t FCreated = 0;
};

// A key over values owned elsewhere, with per-position collation and
// direction.
class TTestKey : public TZQBKeyValues {
 public:
  explicit TTestKey(int32_t CharacterSet, std::vector<bool> Descending = {})
      : TZQBKeyValues(CharacterSet), FDescending(std::move(Descending)) {}
  int32_t GetColumnCollation(int32_t /*Index*/) override { return FCollation; }
  // Positions beyond the vector count as ascending, so a key built without directions is ascending
  // in every column.
  bool GetColumnDescending(int32_t Index) override {
    return static_cast<size_t>(Index) < FDescending.size() && FDescending[Index];
  }
  int32_t GetRowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

  std::vector<bool> FDescending;
  int32_t FCollation = 0;
  int32_t FRowID = 0;
};

// Values a key refers to.
class TOwnedValues {
 public:
  // Returns the same pointer so that the call can be nested in a key's Add. Declare the owner
  // before the keys that use it: locals are destroyed in reverse order, so the values then outlive
  // the keys.
  TZQBValue* Add(TZQBValue* Value) {
    FValues.emplace_back(Value);
    return Value;
  }

 private:
  std::vector<std::unique_ptr<TZQBValue>> FValues;
};

// Copies the whole stream from its start, whatever the current position is.
TZQBBytes StreamBytes(TZQBMemoryStream& Stream) {
  return TZQBBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

TEST(ValueListTest, CapacityGrowsInStepsOfEight) {
  TZQBValues list(0);
  EXPECT_EQ(list.Capacity(), 0);
  list.Add(NewInteger(0, 1));
  EXPECT_EQ(list.Capacity(), 8);
  for (int32_t i = 2; i <= 8; ++i) list.Add(NewInteger(0, i));
  EXPECT_EQ(list.Capacity(), 8);
  list.Add(NewInteger(0, 9));
  EXPECT_EQ(list.Capacity(), 16);
  EXPECT_EQ(list.Count(), 9);
  // Requests are rounded up to a multiple of eight: 17 becomes 24, as the ninth Add took 8 to 16.
  list.SetCapacity(17);
  EXPECT_EQ(list.Capacity(), 24);
}

TEST(ValueListTest, ShrinkingFreesOwnedValuesBeyondTheNewCapacity) {
  TZQBValues list(0);
  // Twelve values take the capacity to 16, so the shrink below cuts into used slots and the count
  // must drop from 12 to 8.
  for (int32_t i = 0; i < 12; ++i) list.Add(NewInteger(0, i));
  list.SetCapacity(3);  // rounds to 8: values 8..11 are freed (ASan checks)
  EXPECT_EQ(list.Capacity(), 8);
  EXPECT_EQ(list.Count(), 8);
  EXPECT_EQ(list.Items(7)->AsInteger(), 7);
  EXPECT_THROW(list.Items(8), std::out_of_range);
}

TEST(ValueListTest, InsertDeleteAndDeleteAll) {
  TOwnedValues owned;
  TZQBValues list(0);
  // A list whose removed values are freed by the test: Delete frees nothing.
  TZQBValue* a = NewInteger(0, 1);
  TZQBValue* b = NewInteger(0, 2);
  TZQBValue* c = NewInteger(0, 3);
  list.Add(a);
  list.Add(c);
  list.Insert(1, b);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0), a);
  EXPECT_EQ(list.Items(1), b);
  EXPECT_EQ(list.Items(2), c);
  // Delete only takes the pointer out of its slot. From here the list no longer frees a, so it is
  // handed to owned; b and c follow after DeleteAll. Handing one over while the list still held it
  // would free it twice.
  list.Delete(0);
  owned.Add(a);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), b);
  // With two items left, position 5 lies past the end and is refused, so the null pointer is never
  // stored.
  EXPECT_THROW(list.Insert(5, nullptr), std::out_of_range);
  list.DeleteAll();
  owned.Add(b);
  owned.Add(c);
  EXPECT_EQ(list.Count(), 0);
  list.Delete(0);  // empty: nothing
  EXPECT_EQ(list.Count(), 0);
}

TEST(ValueListTest, ClearSetsEveryValueNull) {
  TZQBValues list(0);
  list.Add(NewInteger(0, 5));
  list.Add(NewText(0, u"abc"));
  // Clear keeps the slots and the value objects and only empties their contents, unlike DeleteAll,
  // which brings the count to 0.
  list.Clear();
  EXPECT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.Items(0)->Null());
  EXPECT_TRUE(list.Items(1)->Null());
}

TEST(ValueListTest, AssignOwningCopiesValuesReferencesCopySlots) {
  TZQBValues source(0);
  source.Add(NewInteger(0, 7));
  source.Add(NewText(0, u"xy"));
  TZQBValues target(0);
  target.Add(NewInteger(0, 0));
  target.Add(NewText(0, u""));
  target.Add(NewInteger(0, 9));
  // The source has two values and the target three: positions 0 and 1 are overwritten, while
  // position 2 keeps its 9 and the count stays 3.
  target.Assign(&source);
  EXPECT_EQ(target.Count(), 3);
  EXPECT_EQ(target.Items(0)->AsInteger(), 7);
  EXPECT_EQ(target.Items(1)->AsString(), u"xy");
  EXPECT_NE(target.Items(0), source.Items(0));
  EXPECT_EQ(target.Items(2)->AsInteger(), 9);

  TTestKey key(0);
  // Assign does not set the count, as the target above shows, so the key gets its two slots first.
  // Afterwards it holds the source's own pointers, and the source must outlive it.
  key.SetCount(2);
  key.Assign(&source);
  EXPECT_EQ(key.Count(), 2);
  EXPECT_EQ(key.Items(0), source.Items(0));
  EXPECT_EQ(key.Items(1), source.Items(1));
}

TEST(ValueListTest, CompareStopsAtTheShorterList) {
  TZQBValues a(0);
  a.Add(NewInteger(0, 1));
  a.Add(NewText(0, u"xy"));
  TZQBValues b(0);
  b.Add(NewInteger(0, 1));
  // Only position 0 exists in both lists, and 1 equals 1, so the extra text is ignored in either
  // direction.
  EXPECT_EQ(a.Compare(&b, 0, false), 0);
  EXPECT_EQ(b.Compare(&a, 0, false), 0);
  TZQBValues c(0);
  c.Add(NewInteger(0, 1));
  c.Add(NewText(0, u"xz"));
  EXPECT_EQ(a.Compare(&c, 0, false), -1);
  EXPECT_EQ(c.Compare(&a, 0, false), 1);
  // The partial length applies at the other list's last position only.
  EXPECT_EQ(a.Compare(&c, 1, false), 0);
  TZQBValues d(0);
  d.Add(NewText(0, u"ab"));
  d.Add(NewText(0, u"c"));
  TZQBValues e(0);
  e.Add(NewText(0, u"ax"));
  e.Add(NewText(0, u"c"));
  // Position 0 is not the last of e, so 'ab' and 'ax' are compared whole and b before x gives -1.
  // With a length of 1 there, the lists would be equal.
  EXPECT_EQ(d.Compare(&e, 1, false), -1);
}

TEST(KeyValuesTest, EmptyKeysAndDescendingColumns) {
  TTestKey empty1(0);
  TTestKey empty2(0);
  // Two keys without columns give -1, not 0, so a zero result cannot be used to recognise a pair
  // of empty keys.
  EXPECT_EQ(empty1.Compare(&empty2, 0, false), -1);

  TOwnedValues owned;
  TTestKey b(0, {false, true});
  b.Add(owned.Add(NewInteger(0, 1)));
  b.Add(owned.Add(NewText(0, u"b")));
  TTestKey a(0, {false, true});
  a.Add(owned.Add(NewInteger(0, 1)));
  a.Add(owned.Add(NewText(0, u"a")));
  EXPECT_EQ(b.Compare(&a, 0, false), -1);  // (1, 'b') before (1, 'a')
  EXPECT_EQ(a.Compare(&b, 0, false), 1);
  b.SetRowID(4);
  a.SetRowID(9);
  // This key keeps row ID 0 while b has 4, so a comparison that looked at row IDs could not give
  // 0.
  TTestKey same(0, {false, true});
  same.Add(owned.Add(NewInteger(0, 1)));
  same.Add(owned.Add(NewText(0, u"b")));
  EXPECT_EQ(b.Compare(&same, 0, false), 0);  // the row ID takes no part
}

TEST(KeyValuesTest, PartialLengthOnTheLastGivenColumnOnly) {
  TOwnedValues owned;
  TTestKey full(0);
  full.Add(owned.Add(NewText(0, u"abcd")));
  full.Add(owned.Add(NewText(0, u"wxyz")));
  TTestKey partial(0);
  partial.Add(owned.Add(NewText(0, u"abzz")));
  // The single column of partial is its last, so 'abcd' and 'abzz' are compared over two
  // characters, 'ab' with 'ab'. The second column of full has no counterpart and is not looked at.
  // A length of 0 means whole values, hence the difference below.
  EXPECT_EQ(full.Compare(&partial, 2, false), 0);
  EXPECT_NE(full.Compare(&partial, 0, false), 0);
  TTestKey two(0);
  two.Add(owned.Add(NewText(0, u"abzz")));
  // This column would match over two characters, 'wx' with 'wx', so the inequality can come only
  // from the first, 'abcd' against 'abzz'.
  two.Add(owned.Add(NewText(0, u"wx")));
  // The first column is not the last given one: compared whole.
  EXPECT_NE(full.Compare(&two, 2, false), 0);
}

TEST(KeyValuesTest, AssignCopiesTheRowID) {
  TOwnedValues owned;
  TTestKey source(0);
  source.Add(owned.Add(NewInteger(0, 3)));
  source.SetRowID(42);
  TTestKey target(0);
  target.SetCount(1);
  target.Assign(&source);
  EXPECT_EQ(target.RowID(), 42);
  EXPECT_EQ(target.Items(0), source.Items(0));
}

TEST(ValueListTest, FindValueGivesTheInsertPosition) {
  TZQBValues list(0);
  std::unique_ptr<TZQBValue> one(NewInteger(0, 1));
  // Starts away from 0 so that the check shows FindValue writes the position even for an empty
  // list.
  int32_t index = 5;
  EXPECT_EQ(list.FindValue(one.get(), 0, index), 1);  // empty list
  EXPECT_EQ(index, 0);
  for (int32_t v : {10, 20, 30, 40}) list.Add(NewInteger(0, v));
  struct Case {
    int32_t Probe;
    int32_t Result;
    int32_t Index;
  };
  // Above every item: -1 with the count; below every item: 1 with 0; a
  // missing value between items: the place that keeps the order.
  const Case cases[] = {{50, -1, 4}, {5, 1, 0}, {20, 0, 1}, {40, 0, 3},
                        {10, 0, 0},  {25, 1, 2}, {15, -1, 1}};
  for (const Case& c : cases) {
    std::unique_ptr<TZQBValue> probe(NewInteger(0, c.Probe));
    // Reset for each probe, so that a position left from the previous case cannot pass.
    index = -1;
    EXPECT_EQ(list.FindValue(probe.get(), 0, index), c.Result) << c.Probe;
    EXPECT_EQ(index, c.Index) << c.Probe;
  }
}

TEST(ValueListTest, SortOrdersNumbersAndTexts) {
  // The fixed seed makes each run sort the same numbers.
  std::mt19937 random(12345);
  TZQBValues list(0);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 500; ++i) {
    // The remainder 0..99 is cast to a signed type before 50 is subtracted, giving -50..49; an
    // unsigned subtraction would wrap below zero. 500 draws from 100 possible values must repeat
    // some.
    const int32_t v = static_cast<int32_t>(random() % 100) - 50;  // many duplicates
    expected.push_back(v);
    list.Add(NewInteger(0, v));
  }
  list.Sort(0);
  std::sort(expected.begin(), expected.end());
  for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Items(i)->AsInteger(), expected[i]);

  // Already sorted and reversed inputs.
  TZQBValues reversed(0);
  for (int32_t i = 1000; i > 0; --i) reversed.Add(NewInteger(0, i));
  reversed.Sort(0);
  for (int32_t i = 0; i < reversed.Count(); ++i) EXPECT_EQ(reversed.Items(i)->AsInteger(), i + 1);

  TZQBValues texts(0);
  for (const char16_t* t : {u"pear", u"apple", u"fig", u"banana"}) texts.Add(NewText(0, t));
  texts.Sort(0);
  EXPECT_EQ(texts.Items(0)->AsString(), u"apple");
  EXPECT_EQ(texts.Items(3)->AsString(), u"pear");
  std::unique_ptr<TZQBValue> fig(NewText(0, u"fig"));
  int32_t index = 0;
  // The search needs the order made by Sort: apple, banana, fig, pear, so fig is at 2.
  EXPECT_EQ(texts.FindValue(fig.get(), 0, index), 0);
  EXPECT_EQ(index, 2);
}

// The list stream form: Int32 count, the values, and for keys the row ID.
struct StreamCase {
  int32_t CharacterSet;
  std::vector<uint8_t> Expected;
};

class ValueListStreamFormTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ValueListStreamFormTest, ListAndKeyBytes) {
  const StreamCase& c = GetParam();
  const int32_t cs = c.CharacterSet;
  TZQBValues list(cs);
  list.Add(NewInteger(cs, 7));
  list.Add(NewText(cs, u"ab"));
  list.Add(NewNullInteger(cs));
  TZQBMemoryStream stream(cs);
  list.Save(stream);
  EXPECT_EQ(StreamBytes(stream), c.Expected);

  TTestKey key(cs);
  key.SetCount(3);
  key.Assign(&list);
  key.SetRowID(42);
  TZQBMemoryStream keyStream(cs);
  key.Save(keyStream);
  // A key's form is the list's form followed by the row ID as a little-endian Int32, so 42 adds 2A
  // 00 00 00.
  std::vector<uint8_t> expectedKey = c.Expected;
  for (uint8_t b : {0x2A, 0x00, 0x00, 0x00}) expectedKey.push_back(b);
  EXPECT_EQ(StreamBytes(keyStream), expectedKey);

  // Round trips: an empty owning list creates its values; a key loads into
  // the values it refers to.
  TTypedValues loaded(cs);
  stream.Position(0);
  loaded.Load(stream);
  // Load must stop exactly behind the last value, since other data, such as a key's row ID, may
  // follow.
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_EQ(loaded.Count(), 3);
  EXPECT_EQ(loaded.Items(0)->AsInteger(), 7);
  EXPECT_EQ(loaded.Items(1)->AsString(), u"ab");
  EXPECT_TRUE(loaded.Items(2)->Null());

  TOwnedValues owned;
  TTestKey target(cs);
  // Each starting value differs from what is loaded: NULL becomes 7, 'zzz' becomes 'ab' and 1
  // becomes NULL. The types already match the stream by position.
  target.Add(owned.Add(NewNullInteger(cs)));
  target.Add(owned.Add(NewText(cs, u"zzz")));
  target.Add(owned.Add(NewInteger(cs, 1)));
  keyStream.Position(0);
  target.Load(keyStream);
  EXPECT_EQ(target.RowID(), 42);
  EXPECT_EQ(target.Items(0)->AsInteger(), 7);
  EXPECT_EQ(target.Items(1)->AsString(), u"ab");
  EXPECT_TRUE(target.Items(2)->Null());
}

// Each value starts with a flag byte, 0 for a value and 1 for NULL, and nothing follows a NULL.
// The text length counts characters, not bytes: it is 2 in both cases, though 'ab' takes two bytes
// in set 0 and four in set 1.
INSTANTIATE_TEST_SUITE_P(
    BothCharacterSets, ValueListStreamFormTest,
    ::testing::Values(
        StreamCase{0,
                    {0x03, 0x00, 0x00, 0x00,                          // count
                     0x00, 0x07, 0x00, 0x00, 0x00,                    // Integer 7
                     0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62,        // 'ab' (8-bit)
                     0x01}},                                          // NULL
        StreamCase{1,
                    {0x03, 0x00, 0x00, 0x00,                          // count
                     0x00, 0x07, 0x00, 0x00, 0x00,                    // Integer 7
                     0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00,  // 'ab' UTF-16LE
                     0x01}}));                                        // NULL

TEST(ValueListStreamTest, LoadingFewerValuesFreesTheSurplus) {
  TTypedValues list(0);
  for (int32_t i = 0; i < 6; ++i) list.Add(list.CreateValue(i));
  TZQBMemoryStream stream(0);
  // Builds the list form by hand: a count of 1, then one Integer, the type that the list has at
  // position 0.
  stream.WriteInteger(1);
  std::unique_ptr<TZQBValue> v(NewInteger(0, 11));
  v->Save(stream);
  stream.Position(0);
  list.Load(stream);  // values 1..5 are freed (ASan checks)
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0)->AsInteger(), 11);
}

TEST(ValueListStreamTest, TruncatedStreamsAreRefused) {
  for (int32_t cs : {0, 1}) {
    TZQBValues list(cs);
    list.Add(NewInteger(cs, 7));
    list.Add(NewText(cs, u"abc"));
    list.Add(NewInteger(cs, -1));
    TZQBMemoryStream full(cs);
    list.Save(full);
    const TZQBBytes bytes = StreamBytes(full);
    // Cuts at every length short of the full one, so the stream ends once at each field border and
    // inside each longer field.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      TZQBMemoryStream stream(cs);
      // With the list starting at 1 instead of 0, the position check tells a return to where Load
      // began from a plain rewind to the stream's start.
      stream.WriteByte(0xEE);  // the list starts at position 1
      if (cut > 0) stream.Write(bytes.data(), static_cast<int32_t>(cut));
      stream.Position(1);
      TTypedValues target(cs);
      EXPECT_THROW(target.Load(stream), EZQBPlainException) << "cs " << cs << " cut " << cut;
      EXPECT_EQ(stream.Position(), 1) << "cs " << cs << " cut " << cut;
    }
    // A key list also needs its row ID.
    TTestKey key(cs);
    key.SetCount(3);
    key.Assign(&list);
    TZQBMemoryStream keyStream(cs);
    // The list part is complete here, so only the short row ID can cause the refusal.
    keyStream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    keyStream.WriteWord(0);  // two of the four row-ID bytes
    keyStream.Position(0);
    EXPECT_THROW(key.Load(keyStream), EZQBPlainException);
    EXPECT_EQ(keyStream.Position(), 0);
  }
}

TEST(ValueListStreamTest, ImpossibleCountsAreRefusedBeforeAllocating) {
  // One byte follows the count. Since even a NULL takes a byte, 5 values cannot fit, just as the
  // largest Int32 cannot, and -1 is no count at all. The checks on FCreated and Capacity show that
  // the refusal comes before any value or slot is made.
  for (int32_t count : {-1, 2147483647, 5}) {
    TZQBMemoryStream stream(0);
    stream.WriteInteger(count);
    stream.WriteByte(1);
    stream.Position(0);
    TTypedValues list(0);
    EXPECT_THROW(list.Load(stream), EZQBPlainException) << count;
    EXPECT_EQ(list.FCreated, 0) << count;
    EXPECT_EQ(list.Capacity(), 0) << count;
  }
}

TEST(ValueListStreamTest, AReferenceListWithoutAValueCannotLoad) {
  TZQBMemoryStream stream(0);
  stream.WriteInteger(1);
  std::unique_ptr<TZQBValue> v(NewInteger(0, 3));
  v->Save(stream);
  // Completes the key form, so the refusal cannot be put down to a truncated stream. The cause is
  // that the key has no value to load into and, unlike TTypedValues, does not create one.
  stream.WriteInteger(0);  // row ID behind the value
  stream.Position(0);
  TTestKey key(0);
  EXPECT_THROW(key.Load(stream), EZQBPlainException);
  EXPECT_EQ(stream.Position(), 0);
}

}  // namespace
