// Tests of row values over a row buffer laid out from a column list (a test
// double of the catalogue's): the slot bytes of every type in both character
// sets, reads and writes in place, NULL handling, truncation, large objects
// loaded on first use and stored back, computed columns, and comparison of
// values bound in place against the raw-slot path.
#include "engine/values/zqbrow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrowlist.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

using zqbtest::TTestColumns;
using zqbtest::TTestRowValues;
using zqbtest::TValueReference;

// Copies bytes from the row buffer itself, past the value objects, so a test sees what a write
// stored and not what a getter makes of it. The caller must keep Offset plus Count within the
// buffer; nothing is checked here.
TZQBBytes SlotBytes(TTestRowValues& Row, int32_t Offset, int32_t Count) {
  const uint8_t* p = Row.FBuffer.Memory() + Offset;
  return TZQBBytes(p, p + Count);
}

// Only the address of Marker is used, as a recognisable token pointer. There is no token behind
// it, so kDoubleA may be compared but must not be dereferenced.
int32_t Marker = 0;
TZQBExprToken* const kDoubleA = reinterpret_cast<TZQBExprToken*>(&Marker);

// __RowID Integer, Name VarChar(10), A Integer, B computed A * 2.
void BuildSample(TTestColumns& Columns) {
  Columns.Add(u"__RowID", ZQB_DT_INTEGER).FHidden = true;
  Columns.Add(u"Name", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 10);
  Columns.Add(u"A", ZQB_DT_INTEGER);
  zqbtest::TTestColumn& b = Columns.Add(u"B", ZQB_DT_INTEGER);
  b.FComputed = true;
  b.FTokens = kDoubleA;
  // Tells column A that B's expression depends on it. Through this entry a write to A also marks B
  // as modified, and B is computed afresh on its next read.
  Columns.Column(2).FReferencing.FColumns.push_back(&b);
  Columns.Layout();
}

// Installs the evaluator that stands for B's expression: it checks that the column's own tokens
// arrive, then doubles A, with NULL giving NULL. The lambda refers to Row and is stored in Row, so
// the row must stay at the same address while it is in use.
void EvaluateDoubleA(TTestRowValues& Row) {
  Row.FEvaluate = [&Row](TZQBExprToken* Tokens, TZQBValue* Result) {
    ASSERT_EQ(Tokens, kDoubleA);
    TZQBValue* a = Row.Items(2);
    if (a->Null())
      Result->SetNull(true);
    else
      Result->SetAsInteger(a->AsInteger() * 2);
  };
}

// Each slot is a presence byte plus its data. The first starts at 17; __RowID takes 1 + 4 bytes,
// so Name is at 22; Name takes 1 + 2 + 10, so A is at 35; A ends at 40. B starts there but adds
// nothing to the row size, as a computed column is not stored. In Unicode the ten characters take
// 20 bytes, which moves the end to 50.
TEST(RowValueTest, LayoutFromTheColumnList) {
  TTestColumns ansi(0);
  BuildSample(ansi);
  EXPECT_EQ(ansi.Column(0).RowOffset(), 17);
  EXPECT_EQ(ansi.Column(1).RowOffset(), 22);
  EXPECT_EQ(ansi.Column(2).RowOffset(), 35);
  EXPECT_EQ(ansi.Column(3).RowOffset(), 40);
  EXPECT_EQ(ansi.RowsetRowSize(), 40);
  TTestColumns unicode(1);
  BuildSample(unicode);
  EXPECT_EQ(unicode.Column(2).RowOffset(), 22 + 1 + 2 + 20);
  EXPECT_EQ(unicode.RowsetRowSize(), 50);

  TTestRowValues row(0, ansi);
  ASSERT_EQ(row.Count(), 4);
  EXPECT_NE(dynamic_cast<TZQBStaticRowValue*>(row.Items(2)), nullptr);
  EXPECT_NE(dynamic_cast<TZQBComputedRowValue*>(row.Items(3)), nullptr);
  // With false as the third argument the computed column gets an ordinary stored value object
  // instead of an evaluating one.
  TTestRowValues plain(0, ansi, false);
  EXPECT_NE(dynamic_cast<TZQBStaticRowValue*>(plain.Items(3)), nullptr);
  EXPECT_EQ(row.Items(1)->DataType(), ZQB_DT_CHAR);
  EXPECT_EQ(row.Items(1)->CharacterSet(), 0);
}

// Every fixed-width type: the slot bytes written by the typed setter and
// the value read back, in place.
TEST(RowValueTest, FixedWidthSlots) {
  TTestColumns columns(0);
  columns.Add(u"Bool", ZQB_DT_BOOLEAN);
  columns.Add(u"Small", ZQB_DT_SMALLINT);
  columns.Add(u"Int", ZQB_DT_INTEGER);
  columns.Add(u"Big", ZQB_DT_BIGINT);
  columns.Add(u"Float", ZQB_DT_FLOAT);
  columns.Add(u"Dec", ZQB_DT_DECIMAL, 0, 0, 2);
  columns.Add(u"Date", ZQB_DT_DATE);
  columns.Add(u"Time", ZQB_DT_TIME);
  columns.Add(u"Stamp", ZQB_DT_TIMESTAMP);
  columns.Add(u"Months", ZQB_DT_YEARMONTH_INTERVAL, ZQB_ST_MONTH);
  columns.Add(u"Ms", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_MSECOND);
  columns.Layout();
  TTestRowValues row(0, columns);
  row.Items(0)->SetAsBoolean(true);
  row.Items(1)->SetAsSmallInt(-2);
  row.Items(2)->SetAsInteger(7);
  row.Items(3)->SetAsLargeInt(0x0102030405060708LL);
  row.Items(4)->SetAsDouble(1.5);
  row.Items(5)->SetAsCurrency(23600);
  row.Items(6)->SetAsDate(738945);
  row.Items(7)->SetAsTime(1000);
  row.Items(8)->SetAsTimeStamp(63776680200000LL);
  row.Items(9)->SetAsYearMonthInterval(30);
  row.Items(10)->SetAsDayTimeInterval(5);
  // Slot is the presence byte, 1 for a value, followed by the data with the low byte first. For
  // example 23600 is 0x5C30 and is stored as 30 5C and six zeros, while SmallInt -2 is stored as
  // FE FF.
  struct Case {
    int32_t Index;
    TZQBBytes Slot;
  };
  const Case cases[] = {
      {0, {0x01, 0x01}},
      {1, {0x01, 0xFE, 0xFF}},
      {2, {0x01, 0x07, 0x00, 0x00, 0x00}},
      {3, {0x01, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {4, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}},
      {5, {0x01, 0x30, 0x5C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {6, {0x01, 0x81, 0x46, 0x0B, 0x00}},
      {7, {0x01, 0xE8, 0x03, 0x00, 0x00}},
      {8, {0x01, 0x40, 0x47, 0x5E, 0x2A, 0x01, 0x3A, 0x00, 0x00}},
      {9, {0x01, 0x1E, 0x00, 0x00, 0x00}},
      {10, {0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const int32_t offset = columns.Column(c.Index).RowOffset();
    EXPECT_EQ(SlotBytes(row, offset, static_cast<int32_t>(c.Slot.size())), c.Slot) << c.Index;
  }
  EXPECT_TRUE(row.Items(0)->AsBoolean());
  EXPECT_EQ(row.Items(1)->AsSmallInt(), -2);
  EXPECT_EQ(row.Items(2)->AsInteger(), 7);
  EXPECT_EQ(row.Items(3)->AsLargeInt(), 0x0102030405060708LL);
  EXPECT_EQ(row.Items(4)->AsDouble(), 1.5);
  EXPECT_EQ(row.Items(5)->AsCurrency(), 23600);
  EXPECT_EQ(row.Items(6)->AsDate(), 738945);
  EXPECT_EQ(row.Items(7)->AsTime(), 1000);
  EXPECT_EQ(row.Items(8)->AsTimeStamp(), 63776680200000LL);
  EXPECT_EQ(row.Items(9)->AsYearMonthInterval(), 30);
  EXPECT_EQ(row.Items(10)->AsDayTimeInterval(), 5);
  // The size counts the data only, without the presence byte.
  EXPECT_EQ(row.Items(2)->Size(), 4);

  // Bytes written straight into the buffer are what the value reads.
  row.FBuffer.Memory()[columns.Column(2).RowOffset() + 1] = 0x2A;
  // Only the lowest byte was changed, from 7 to 0x2A. The other three were already zero, so the
  // value reads 42.
  EXPECT_EQ(row.Items(2)->AsInteger(), 42);
  // Clearing the presence byte alone is enough to make the value NULL; the four data bytes still
  // hold 42.
  row.FBuffer.Memory()[columns.Column(2).RowOffset()] = 0;
  EXPECT_TRUE(row.Items(2)->Null());
}

// Variable columns store a two-byte count after the presence byte; fixed ones have no count and
// are filled up, text with spaces and bytes with zeros. A fixed value therefore reads back at its
// full length: xy in a column of 5 has length 5. In Unicode the count is still in characters, so
// ab has count 2 and four bytes.
TEST(RowValueTest, CharacterAndByteSlotsInBothCharacterSets) {
  for (int32_t cs : {0, 1}) {
    TTestColumns columns(cs);
    columns.Add(u"Var", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 4);
    columns.Add(u"Fixed", ZQB_DT_CHAR, ZQB_ST_FIXED, 5);
    columns.Add(u"VarBytes", ZQB_DT_BYTES, ZQB_ST_VARIABLE, 3);
    columns.Add(u"FixedBytes", ZQB_DT_BYTES, ZQB_ST_FIXED, 4);
    columns.Layout();
    TTestRowValues row(cs, columns);
    row.Items(0)->SetAsString(u"ab");
    row.Items(1)->SetAsString(u"xy");
    row.Items(2)->SetAsBytes({0xAA, 0xBB});
    row.Items(3)->SetAsBytes({0x01, 0x02});

    const int32_t var = columns.Column(0).RowOffset();
    const int32_t fixed = columns.Column(1).RowOffset();
    if (cs == 0) {
      EXPECT_EQ(SlotBytes(row, var, 5), (TZQBBytes{0x01, 0x02, 0x00, 'a', 'b'}));
      EXPECT_EQ(SlotBytes(row, fixed, 6), (TZQBBytes{0x01, 'x', 'y', ' ', ' ', ' '}));
    } else {
      EXPECT_EQ(SlotBytes(row, var, 7), (TZQBBytes{0x01, 0x02, 0x00, 'a', 0, 'b', 0}));
      EXPECT_EQ(SlotBytes(row, fixed, 11),
                (TZQBBytes{0x01, 'x', 0, 'y', 0, ' ', 0, ' ', 0, ' ', 0}));
    }
    EXPECT_EQ(SlotBytes(row, columns.Column(2).RowOffset(), 5),
              (TZQBBytes{0x01, 0x02, 0x00, 0xAA, 0xBB}));
    EXPECT_EQ(SlotBytes(row, columns.Column(3).RowOffset(), 5),
              (TZQBBytes{0x01, 0x01, 0x02, 0x00, 0x00}));

    EXPECT_EQ(row.Items(0)->AsString(), u"ab");
    EXPECT_EQ(row.Items(0)->Length(), 2);
    EXPECT_EQ(row.Items(1)->AsString(), u"xy   ");
    EXPECT_EQ(row.Items(1)->Length(), 5);
    EXPECT_EQ(row.Items(2)->AsBytes(), (TZQBBytes{0xAA, 0xBB}));
    EXPECT_EQ(row.Items(3)->AsBytes(), (TZQBBytes{0x01, 0x02, 0x00, 0x00}));

    // The buffer forms point into the row buffer itself.
    int32_t length = 0;
    // The data starts 3 bytes into the slot, after the presence byte and the count. This form
    // gives its length in bytes, 4 for ab in Unicode, while the two string forms below give it in
    // characters.
    const uint8_t* data = row.Items(0)->GetBytesBuffer(length);
    EXPECT_EQ(data, row.FBuffer.Memory() + var + 3);
    EXPECT_EQ(length, 2 * (cs == 1 ? 2 : 1));
    if (cs == 0) {
      const char* text = row.Items(0)->GetAnsiStringBuffer(length);
      EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "ab");
    } else {
      const char16_t* text = row.Items(0)->GetUnicodeStringBuffer(length);
      EXPECT_EQ(std::u16string(text, static_cast<size_t>(length)), u"ab");
    }
    // Same-type comparison reads in place too.
    std::unique_ptr<TZQBValue> other(new TZQBContainedValue(cs));
    other->SetDataType(ZQB_DT_CHAR);
    other->SetAsString(u"ab");
    EXPECT_EQ(row.Items(0)->Compare(other.get(), 0, false, 0), 0);
  }
}

// Trailing spaces beyond the column's length are dropped without an error, so five characters fit
// a column of 3. Any other excess raises, and the old value stays in the slot.
TEST(RowValueTest, VariableTextTruncation) {
  TTestColumns columns(0);
  columns.Add(u"Code", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 3);
  columns.Layout();
  TTestRowValues row(0, columns);
  TZQBValue* code = row.Items(0);
  code->SetAsString(u"abc  ");
  EXPECT_EQ(code->AsString(), u"abc");
  try {
    code->SetAsString(u"abcd");
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
    EXPECT_EQ(e.ErrorMsg(),
              u"An error occurred with the column Code (The value abcd would result in truncation)");
  }
  EXPECT_EQ(code->AsString(), u"abc");
  // Bytes written to a text column obey the same limit, but the message shows them in hexadecimal:
  // w, x, y, z become 7778797A.
  try {
    code->SetAsBytes({'w', 'x', 'y', 'z'});
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorMsg(), u"An error occurred with the column Code (The value 7778797A would "
                            u"result in truncation)");
  }
  // The switch is set on the row and reaches its values: the same text that raised above is now
  // cut to abc.
  row.SetRaiseTruncationErrors(false);
  code->SetAsString(u"abcd");
  EXPECT_EQ(code->AsString(), u"abc");
}

// Assign of a stored value copies a value of its own type that fits the
// slot straight into the buffer: every pair of column and source gives the
// bytes, the flags and the errors of the general assignment (the same writes
// made through a reference, then the assignment's own mark), over a NULL
// slot and over one that holds a value; so do the typed copies of the
// source's datum, with the assignment where they do not apply.
TEST(RowValueTest, AssignInPlaceMatchesTheGeneralAssignment) {
  // Three rows take the same source into the same column: direct through Assign, general through a
  // reference that writes the slot, and typed through the Copy methods. The general row is the
  // yardstick for the other two.
  for (int32_t cs : {0, 1}) {
    TTestColumns columns(cs);
    columns.Add(u"Small", ZQB_DT_SMALLINT);
    columns.Add(u"Int", ZQB_DT_INTEGER);
    columns.Add(u"Big", ZQB_DT_BIGINT);
    columns.Add(u"Date", ZQB_DT_DATE);
    columns.Add(u"Time", ZQB_DT_TIME);
    columns.Add(u"Stamp", ZQB_DT_TIMESTAMP);
    columns.Add(u"Float", ZQB_DT_FLOAT);
    columns.Add(u"Var", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 5);
    columns.Add(u"Fixed", ZQB_DT_CHAR, ZQB_ST_FIXED, 4);
    columns.Layout();
    // Sources: contained values of every kind the columns take, NULL, text
    // that fits, that fills the column, that is too long, and the other
    // character set.
    std::vector<std::unique_ptr<TZQBValue>> sources;
    auto add = [&](int32_t DataType, int32_t SubType, int32_t Set,
                   const std::function<void(TZQBValue&)>& Fill) {
      auto value = std::make_unique<TZQBContainedValue>(Set);
      value->SetDataType(DataType);
      value->SetSubType(SubType);
      // A fixed text source needs its own declared length; 6 is longer than either text column, so
      // its filled-up text must be fitted to the target.
      if (DataType == ZQB_DT_CHAR && SubType == ZQB_ST_FIXED) value->SetLength(6);
      Fill(*value);
      sources.push_back(std::move(value));
    };
    // Two sources for each type, one NULL and one with a small value that fits each integer
    // column. Dates, times and timestamps need their own setters.
    for (int32_t type : {ZQB_DT_SMALLINT, ZQB_DT_INTEGER, ZQB_DT_BIGINT, ZQB_DT_DATE, ZQB_DT_TIME,
                         ZQB_DT_TIMESTAMP, ZQB_DT_FLOAT}) {
      add(type, 0, cs, [](TZQBValue& V) { V.SetNull(true); });
      add(type, 0, cs, [type](TZQBValue& V) {
        if (type == ZQB_DT_DATE)
          V.SetAsDate(738945);
        else if (type == ZQB_DT_TIME)
          V.SetAsTime(1000);
        else if (type == ZQB_DT_TIMESTAMP)
          V.SetAsTimeStamp(63776680200000LL);
        else
          V.SetAsSmallInt(-3);
      });
    }
    // Needs more than 32 bits, so the SmallInt and Integer columns cannot hold it. All routes must
    // agree on the error and on the bytes left behind.
    add(ZQB_DT_BIGINT, 0, cs, [](TZQBValue& V) { V.SetAsLargeInt(0x0102030405060708LL); });
    // Both character sets are used whatever the row's own set is, so half of these texts must be
    // converted. Var holds 5 characters: abcde just fills it and abcdef is one too long.
    for (int32_t set : {0, 1})
      for (const char16_t* text : {u"", u"ab", u"abcde", u"abcdef", u"ab  "})
        add(ZQB_DT_CHAR, 0, set, [&](TZQBValue& V) { V.SetAsString(text); });
    add(ZQB_DT_CHAR, ZQB_ST_FIXED, cs, [](TZQBValue& V) { V.SetAsString(u"xy"); });
    add(ZQB_DT_CHAR, 0, cs, [](TZQBValue& V) { V.SetNull(true); });
    // Counted anew for each character set. One source each for SmallInt, Integer, Date, Time and
    // Timestamp and two for BigInt make 7 sure copies; over the empty and the filled slot that
    // gives the 14 required below. Text copies come on top.
    int32_t copies = 0;
    for (bool filled : {false, true}) {
      for (int32_t column = 0; column < columns.Count(); ++column) {
        for (size_t source = 0; source < sources.size(); ++source) {
          SCOPED_TRACE(std::to_string(cs) + " " + std::to_string(filled) + " column " +
                       std::to_string(column) + " source " + std::to_string(source));
          TTestRowValues direct(cs, columns);
          TTestRowValues general(cs, columns);
          TTestRowValues typed(cs, columns);
          // Puts an older value into the slot, so that leftovers of a longer or different value
          // would show in the byte comparison. Reset then clears the marks of this preparation,
          // and the flags compared later come from the assignment alone.
          if (filled) {
            for (TTestRowValues* row : {&direct, &general, &typed}) {
              TZQBValue* slot = row->Items(column);
              if (slot->DataType() == ZQB_DT_CHAR)
                slot->SetAsString(u"1");
              else if (slot->DataType() == ZQB_DT_DATE)
                slot->SetAsDate(1);
              else if (slot->DataType() == ZQB_DT_TIME)
                slot->SetAsTime(5);
              else if (slot->DataType() == ZQB_DT_TIMESTAMP)
                slot->SetAsTimeStamp(5);
              else
                slot->SetAsSmallInt(1);
              row->Reset();
            }
          }
          TZQBValue* from = sources[source].get();
          auto* target = static_cast<TZQBRowValue*>(direct.Items(column));
          auto* expected = static_cast<TZQBRowValue*>(general.Items(column));
          // Zero stands for no error. The codes are compared later, so a route that raises where
          // another does not fails the test.
          int32_t directError = 0;
          int32_t generalError = 0;
          try {
            target->Assign(from);
          } catch (const EZQBException& e) {
            directError = e.ErrorCode();
          }
          try {
            TValueReference reference(expected);
            reference.Assign(from);
            // Skipped when the assignment throws, so after an error the general row has just the
            // marks its writes made, and the direct row must match that.
            expected->SetModified(true);
          } catch (const EZQBException& e) {
            generalError = e.ErrorCode();
          }
          // The typed copies of the source's datum, the assignment where
          // none applies.
          auto* copyTarget = dynamic_cast<TZQBStaticRowValue*>(typed.Items(column));
          ASSERT_NE(copyTarget, nullptr);
          bool copied = false;
          int32_t typedError = 0;
          try {
            // NULL sources and sources of another type have no typed copy and go to Assign. The
            // subtype is not compared, so variable text does reach the fixed column, where
            // CopyUnits has to decline.
            if (!from->GetNull() && from->DataType() == copyTarget->DataType()) {
              int32_t count = 0;
              const char16_t* units = nullptr;
              switch (from->DataType()) {
                case ZQB_DT_SMALLINT:
                  copied = copyTarget->CopySmallInt(from->GetSmallInt());
                  break;
                case ZQB_DT_INTEGER:
                // Date and Time share the four-byte integer copy with Integer, just as Timestamp
                // below shares the eight-byte copy with BigInt.
                case ZQB_DT_DATE:
                case ZQB_DT_TIME:
                  copied = copyTarget->CopyInteger(from->GetInteger());
                  break;
                case ZQB_DT_BIGINT:
                case ZQB_DT_TIMESTAMP:
                  copied = copyTarget->CopyLargeInt(from->GetLargeInt());
                  break;
                case ZQB_DT_CHAR:
                  // CopyUnits takes 16-bit units, which only a source in character set 1 can hand
                  // out; a source in the other set goes to Assign.
                  if (from->CharacterSet() == 1) {
                    units = from->GetUnicodeStringBuffer(count);
                    copied = copyTarget->CopyUnits(units, count);
                  }
                  break;
                default:
                  break;
              }
            }
            // Also reached when a Copy method was called and returned false. False must mean that
            // the slot still needs the assignment, or the value would be lost.
            if (!copied) copyTarget->Assign(from);
          } catch (const EZQBException& e) {
            typedError = e.ErrorCode();
          }
          // Never a copy into a slot of another kind: the float and the
          // fixed text columns take the assignment, and so does text that
          // does not fit.
          if (column == 6 || column == 8) EXPECT_FALSE(copied);  // Float, Fixed
          if (copied) ++copies;
          EXPECT_EQ(directError, generalError);
          EXPECT_EQ(typedError, generalError);
          // Compares whole buffers from offset 0, so a write that strays into a neighbouring
          // column shows up too.
          EXPECT_EQ(SlotBytes(direct, 0, direct.FBuffer.Size()),
                    SlotBytes(general, 0, general.FBuffer.Size()));
          EXPECT_EQ(SlotBytes(typed, 0, typed.FBuffer.Size()),
                    SlotBytes(general, 0, general.FBuffer.Size()));
          EXPECT_EQ(target->Modified(), expected->Modified());
          EXPECT_EQ(target->LastModified(), expected->LastModified());
          EXPECT_EQ(copyTarget->Modified(), expected->Modified());
          EXPECT_EQ(copyTarget->LastModified(), expected->LastModified());
          EXPECT_EQ(direct.Modified(), general.Modified());
          EXPECT_EQ(typed.Modified(), general.Modified());
          // After an error the slot's text is not compared, but its bytes and flags have been
          // checked above.
          if (directError == 0) EXPECT_EQ(target->AsString(), expected->AsString());
          if (typedError == 0) EXPECT_EQ(copyTarget->AsString(), expected->AsString());
        }
      }
    }
    // The integer kinds copy their sources of their own type (in both
    // character sets), whatever the text column makes of its texts.
    EXPECT_GE(copies, 14);
  }
}

// The direct assignment marks a referencing (computed) column as the
// general one does.
TEST(RowValueTest, AssignInPlaceMarksReferencingColumns) {
  TTestColumns columns(0);
  BuildSample(columns);
  TTestRowValues direct(0, columns);
  TTestRowValues general(0, columns);
  EvaluateDoubleA(direct);
  EvaluateDoubleA(general);
  TZQBContainedValue five(0);
  five.SetDataType(ZQB_DT_INTEGER);
  five.SetAsInteger(5);
  direct.Items(2)->Assign(&five);
  {
    TValueReference reference(general.Items(2));
    reference.Assign(&five);
    static_cast<TZQBRowValue*>(general.Items(2))->SetModified(true);
  }
  for (int32_t i : {2, 3}) {
    auto* a = static_cast<TZQBRowValue*>(direct.Items(i));
    auto* b = static_cast<TZQBRowValue*>(general.Items(i));
    EXPECT_EQ(a->Modified(), b->Modified()) << i;
    EXPECT_EQ(a->LastModified(), b->LastModified()) << i;
  }
  EXPECT_EQ(direct.Items(3)->AsInteger(), 10);
  EXPECT_EQ(SlotBytes(direct, 0, direct.FBuffer.Size()),
            SlotBytes(general, 0, general.FBuffer.Size()));
}

// Compares two ways to NULL. SetNullFlag clears the presence byte and leaves the old 9 in the
// data, while SetNull also writes zeros over it. In both cases the next typed write makes the
// value present again.
TEST(RowValueTest, NullHandling) {
  TTestColumns columns(0);
  columns.Add(u"Name", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 5);
  columns.Add(u"N", ZQB_DT_INTEGER);
  columns.Layout();
  TTestRowValues row(0, columns);
  const int32_t n = columns.Column(1).RowOffset();
  EXPECT_TRUE(row.Items(1)->Null());  // a zeroed buffer reads NULL
  row.Items(1)->SetAsInteger(9);
  row.Items(0)->SetAsString(u"abc");
  // SetNullFlag alone changes only the flag.
  row.Items(1)->SetNullFlag(true);
  EXPECT_EQ(SlotBytes(row, n, 5), (TZQBBytes{0x00, 0x09, 0x00, 0x00, 0x00}));
  row.Items(1)->SetAsInteger(9);
  EXPECT_FALSE(row.Items(1)->Null());
  // The Null property writes the empty value first.
  row.Items(1)->SetNull(true);
  EXPECT_EQ(SlotBytes(row, n, 5), (TZQBBytes{0x00, 0x00, 0x00, 0x00, 0x00}));
  row.Items(0)->SetNull(true);
  // Three bytes cover the presence byte and the count; the count must be zero as well, not only
  // the presence.
  EXPECT_EQ(SlotBytes(row, columns.Column(0).RowOffset(), 3), (TZQBBytes{0x00, 0x00, 0x00}));
  row.Items(1)->SetAsInteger(3);
  EXPECT_EQ(SlotBytes(row, n, 2), (TZQBBytes{0x01, 0x03}));
}

// A write marks the value, the values that refer to it and the row, but not its neighbours: Name
// stays unmarked. Reset clears the marks of values and row.
TEST(RowValueTest, ModifiedFlagsAndReferencingColumns) {
  TTestColumns columns(0);
  BuildSample(columns);
  TTestRowValues row(0, columns);
  EvaluateDoubleA(row);
  auto* a = static_cast<TZQBRowValue*>(row.Items(2));
  auto* b = static_cast<TZQBRowValue*>(row.Items(3));
  EXPECT_FALSE(row.Modified());
  a->SetAsInteger(5);
  EXPECT_TRUE(a->Modified());
  EXPECT_TRUE(b->Modified());  // B's expression names A
  EXPECT_TRUE(row.Modified());
  EXPECT_FALSE(static_cast<TZQBRowValue*>(row.Items(1))->Modified());
  row.Reset();
  EXPECT_FALSE(a->Modified());
  EXPECT_FALSE(row.Modified());
  a->SetModified(true);
  // LastModified holds what the flag was before the latest SetModified. It was false before the
  // call with true, and true before the call with false.
  EXPECT_FALSE(a->LastModified());
  a->SetModified(false);
  EXPECT_TRUE(a->LastModified());
  EXPECT_TRUE(row.Modified());  // setting False touches nothing else
  // Setting the row's flag to true marks its values too, which is why Name is modified without
  // having been written.
  row.SetModified(true);
  EXPECT_TRUE(static_cast<TZQBRowValue*>(row.Items(1))->Modified());
}

// Counts evaluations to show that B is computed on first read and then kept. The second read of 8
// costs nothing, a write to A makes the next read compute again, and so does Reset even though A
// still holds 21.
TEST(RowValueTest, ComputedColumnEvaluatesOncePerChange) {
  TTestColumns columns(0);
  BuildSample(columns);
  TTestRowValues row(0, columns);
  EvaluateDoubleA(row);
  row.Items(2)->SetAsInteger(4);
  EXPECT_EQ(row.FEvaluations, 0);  // not evaluated before the first read
  EXPECT_EQ(row.Items(3)->AsInteger(), 8);
  EXPECT_EQ(row.Items(3)->AsInteger(), 8);
  EXPECT_EQ(row.FEvaluations, 1);
  row.Items(2)->SetAsInteger(21);
  EXPECT_EQ(row.Items(3)->AsInteger(), 42);
  EXPECT_EQ(row.FEvaluations, 2);
  row.Reset();
  EXPECT_EQ(row.Items(3)->AsInteger(), 42);
  EXPECT_EQ(row.FEvaluations, 3);
  auto* b = static_cast<TZQBComputedRowValue*>(row.Items(3));
  EXPECT_EQ(b->Expr()->Tokens(), kDoubleA);
  // The expression only borrows the column's tokens. Here they are the address of an int, so an
  // expression that tried to free them would break the test.
  EXPECT_FALSE(b->Expr()->GetOwnsTokens());
  EXPECT_EQ(b->Expr()->GetTypeName(), u"computed column expression");
}

TEST(RowValueTest, ComputedColumnIsReadOnly) {
  TTestColumns columns(0);
  BuildSample(columns);
  TTestRowValues row(0, columns);
  EvaluateDoubleA(row);
  row.Items(2)->SetAsInteger(3);
  std::unique_ptr<TZQBValue> seven(new TZQBContainedValue(0));
  seven->SetDataType(ZQB_DT_INTEGER);
  seven->SetAsInteger(7);
  // Writes to a computed column are dropped without an error: neither 7 nor 100 arrives, and the
  // read still gives 3 * 2 = 6. Only CheckReadOnly raises.
  row.Items(3)->Assign(seven.get());
  row.Items(3)->SetAsInteger(100);
  EXPECT_EQ(row.Items(3)->AsInteger(), 6);
  try {
    static_cast<TZQBRowValue*>(row.Items(3))->CheckReadOnly();
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
    EXPECT_EQ(e.ErrorMsg(),
              u"An error occurred with the column B (The assignment target is read-only)");
  }
  static_cast<TZQBRowValue*>(row.Items(2))->CheckReadOnly();  // a plain column passes
}

// A value that arrives by stream counts as already evaluated: B reads 77 although A * 2 would give
// something else, and the evaluator is not called.
TEST(RowValueTest, ComputedColumnLoadedFromAStreamIsEvaluated) {
  TTestColumns columns(0);
  BuildSample(columns);
  TTestRowValues row(0, columns);
  EvaluateDoubleA(row);
  TZQBMemoryStream stream(0);
  stream.WriteByte(0);
  stream.WriteInteger(77);
  stream.Position(0);
  row.Items(3)->Load(stream);
  EXPECT_EQ(row.Items(3)->AsInteger(), 77);
  EXPECT_EQ(row.FEvaluations, 0);
  // Save evaluates through the reads.
  row.Items(2)->SetAsInteger(1);
  TZQBMemoryStream saved(0);
  // The write to A just before has made the loaded 77 out of date, so saving evaluates once and
  // writes the flag 0 and the integer 2.
  row.Items(3)->Save(saved);
  EXPECT_EQ(TZQBBytes(saved.Memory(), saved.Memory() + saved.Size()),
            (TZQBBytes{0x00, 0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(row.FEvaluations, 1);
}

// A large-object column: slot 9 bytes (presence, first block, size).
class RowBlobTest : public ::testing::Test {
 protected:
  // The layout must be done before the row is built, since the row takes its offsets from it; this
  // is why row is a pointer filled here. The compression setting is what makes later reads ask for
  // decompression.
  void SetUp() override {
    columns.Add(u"ID", ZQB_DT_INTEGER);
    columns.Add(u"Data", ZQB_DT_BLOB).FBlobCompression = 6;
    columns.Layout();
    row = std::make_unique<TTestRowValues>(0, columns);
    offset = columns.Column(1).RowOffset();
  }

  // Stores a BLOB reference in the slot as a row read from the file has it.
  void StoreReference(uint8_t Presence, int32_t Block, int32_t Size) {
    // Writes straight into the buffer, so no value is marked as modified and no stream is loaded.
    // A stream that was loaded earlier stays, so a test that reuses the row calls Reset first.
    uint8_t* p = row->FBuffer.Memory() + offset;
    p[0] = Presence;
    std::memcpy(p + 1, &Block, 4);
    std::memcpy(p + 5, &Size, 4);
  }

  // The cast is valid because column 1 is not computed and so gets the stored kind of value.
  TZQBStaticRowValue* Blob() { return static_cast<TZQBStaticRowValue*>(row->Items(1)); }

  // Declared before row and so destroyed after it: the row values are built over this column list.
  TTestColumns columns{0};
  std::unique_ptr<TTestRowValues> row;
  int32_t offset = 0;
};

// Block number, null test and loaded test are answered from the slot alone. The first call that
// needs the content reads it once, rewinds the stream and keeps it for later calls, until Reset
// drops it and the next access reads again.
TEST_F(RowBlobTest, ReadOnFirstUseOnly) {
  row->FBlobFile[5] = {'h', 'e', 'l', 'l', 'o'};
  StoreReference(1, 5, 5);
  EXPECT_FALSE(Blob()->BlobStreamLoaded());
  EXPECT_FALSE(Blob()->Null());
  EXPECT_EQ(Blob()->BlobBlockNumber(), 5);
  EXPECT_EQ(row->FBlobReads, 0);  // neither binding nor the null test reads
  EXPECT_EQ(Blob()->AsBytes(), (TZQBBytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(row->FBlobReads, 1);
  EXPECT_TRUE(row->FLastDecompress);  // the column compresses
  EXPECT_EQ(Blob()->Size(), 5);
  EXPECT_EQ(Blob()->BlobStream()->Position(), 0);
  EXPECT_EQ(row->FBlobReads, 1);
  EXPECT_FALSE(Blob()->Modified());  // loading marks nothing
  // Rebinding the row (Reset) drops a stream that is not modified.
  row->Reset();
  EXPECT_FALSE(Blob()->BlobStreamLoaded());
  EXPECT_EQ(Blob()->AsBytes().size(), 5u);
  EXPECT_EQ(row->FBlobReads, 2);
}

// Covers a present value without a block and an absent value that names block 7. Both give an
// empty stream that counts as loaded, whatever the size in the slot says (3 here), and the BLOB
// file is not touched.
TEST_F(RowBlobTest, NoBlockOrNotPresentLoadsEmptyWithoutReading) {
  struct Case {
    uint8_t Presence;
    int32_t Block;
  };
  for (const Case& c : {Case{1, 0}, Case{0, 7}}) {
    // Drops the stream loaded for the case before; otherwise the second case would look at the
    // first one's stream.
    row->Reset();
    StoreReference(c.Presence, c.Block, 3);
    EXPECT_EQ(Blob()->BlobStream()->Size(), 0);
    EXPECT_TRUE(Blob()->BlobStreamLoaded());
  }
  EXPECT_EQ(row->FBlobReads, 0);
}

// The caller writes to the stream and not to the value, yet value and row are marked and the
// presence is set, so the stream must report its writes back. Fetching the stream alone marks
// nothing.
TEST_F(RowBlobTest, WritingThroughTheStreamMarksModifiedAndNotNull) {
  EXPECT_TRUE(Blob()->Null());
  TZQBMemoryStream* stream = Blob()->BlobStream();
  EXPECT_FALSE(Blob()->Modified());
  const char data[] = "abc";
  stream->Write(data, 3);
  EXPECT_TRUE(Blob()->Modified());
  EXPECT_FALSE(Blob()->Null());
  EXPECT_TRUE(row->Modified());
  EXPECT_EQ(Blob()->AsBytes(), (TZQBBytes{'a', 'b', 'c'}));
}

// Setting the value changes the size in the slot at once, from 3 to 4, and keeps block 5, so the
// save overwrites the old object in its place.
TEST_F(RowBlobTest, SettersWriteTheSizeAndSaveStoresTheObject) {
  row->FBlobFile[5] = {'o', 'l', 'd'};
  StoreReference(1, 5, 3);
  Blob()->SetAsBytes({1, 2, 3, 4});
  EXPECT_EQ(row->FBlobReads, 0);  // replaced whole: the old object is not read
  EXPECT_EQ(SlotBytes(*row, offset, 9),
            (TZQBBytes{0x01, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}));
  row->SaveBlobStreams(3);
  EXPECT_EQ(row->FBlobWrites, 1);
  EXPECT_EQ(row->FLastRowVersion, 3);
  EXPECT_EQ(row->FBlobFile[5], (TZQBBytes{1, 2, 3, 4}));
  // A new object gets its first block from the BLOB file.
  row->Reset();
  // Block 0 means that the object has no place in the file yet. The save obtains one, 100 in this
  // test double, and puts the number into the slot.
  StoreReference(1, 0, 0);
  Blob()->SetAsBytes({'x', 'y'});
  row->SaveBlobStreams(4);
  EXPECT_EQ(Blob()->BlobBlockNumber(), 100);
  EXPECT_EQ(Blob()->BlobSize(), 2);
  EXPECT_EQ(row->FBlobFile[100], (TZQBBytes{'x', 'y'}));
  // Not modified: nothing is stored.
  row->Reset();
  row->SaveBlobStreams(5);
  EXPECT_EQ(row->FBlobWrites, 2);
}

// The slot has size 2 and block 0 before the save and must be the same after the failure. A block
// number written early would refer to an object that was never stored.
TEST_F(RowBlobTest, FailedSaveLeavesTheSlotUnchanged) {
  StoreReference(1, 0, 0);
  Blob()->SetAsBytes({9, 9});
  const TZQBBytes before = SlotBytes(*row, offset, 9);
  row->FFailBlobWrites = true;
  EXPECT_THROW(row->SaveBlobStreams(1), EZQBException);
  EXPECT_EQ(SlotBytes(*row, offset, 9), before);
}

// Reset clears Modified before it unloads, so a changed object that was not
// saved is dropped too: the row then shows the stored object again.
TEST_F(RowBlobTest, ResetDropsAnUnsavedChange) {
  row->FBlobFile[5] = {'o', 'l', 'd'};
  StoreReference(1, 5, 3);
  // Changes only the loaded stream. Without a save the file still holds the old object under block
  // 5, which is what the last read gets back.
  Blob()->BlobStream()->Write("new!", 4);
  EXPECT_TRUE(Blob()->Modified());
  row->Reset();
  EXPECT_FALSE(Blob()->BlobStreamLoaded());
  EXPECT_FALSE(Blob()->Modified());
  EXPECT_EQ(Blob()->AsBytes(), (TZQBBytes{'o', 'l', 'd'}));
}

// An ID of 0 exempts the column from the unloading that Reset does elsewhere: the stream stays
// loaded and the read count stays at 1.
TEST_F(RowBlobTest, ColumnWithoutIDKeepsItsStream) {
  columns.Column(1).FID = 0;
  row->FBlobFile[5] = {'k'};
  StoreReference(1, 5, 1);
  EXPECT_EQ(Blob()->AsBytes(), (TZQBBytes{'k'}));
  row->Reset();
  EXPECT_TRUE(Blob()->BlobStreamLoaded());
  EXPECT_EQ(row->FBlobReads, 1);
}

TEST_F(RowBlobTest, SetNullEmptiesTheStream) {
  Blob()->SetAsBytes({1, 2});
  Blob()->SetNull(true);
  EXPECT_TRUE(Blob()->Null());
  EXPECT_EQ(Blob()->BlobStream()->Size(), 0);
}

// Length counts characters and Size counts bytes, so Ulm gives 3 and 6 in Unicode. The size kept
// in the slot is the byte count, while the string buffer reports characters.
TEST(RowValueTest, ClobInUnicode) {
  TTestColumns columns(1);
  columns.Add(u"Notes", ZQB_DT_BLOB, ZQB_ST_CLOB);
  columns.Layout();
  TTestRowValues row(1, columns);
  row.Items(0)->SetAsString(u"Ulm");
  EXPECT_EQ(row.Items(0)->Length(), 3);
  EXPECT_EQ(row.Items(0)->Size(), 6);
  EXPECT_EQ(row.Items(0)->AsString(), u"Ulm");
  EXPECT_EQ(static_cast<TZQBRowValue*>(row.Items(0))->BlobSize(), 6);
  int32_t length = 0;
  const char16_t* text = row.Items(0)->GetUnicodeStringBuffer(length);
  EXPECT_EQ(std::u16string(text, static_cast<size_t>(length)), u"Ulm");
}

// Asking a text column for a stream gives a copy of its characters alone, without presence byte or
// count. Making the copy must not mark the value as modified.
TEST(RowValueTest, CharacterColumnsLoadAStreamCopy) {
  TTestColumns columns(1);
  columns.Add(u"Name", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 8);
  columns.Layout();
  TTestRowValues row(1, columns);
  row.Items(0)->SetAsString(u"ab");
  row.Reset();
  TZQBMemoryStream* stream = static_cast<TZQBRowValue*>(row.Items(0))->BlobStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(TZQBBytes(stream->Memory(), stream->Memory() + stream->Size()),
            (TZQBBytes{'a', 0, 'b', 0}));
  EXPECT_FALSE(static_cast<TZQBRowValue*>(row.Items(0))->Modified());
}

// The slot starts at 17 with the presence byte, followed by the count at 18 and 19 and the
// characters from 20. A read is limited twice: by the column's length, so a count of 65535 gives
// 10, and by the buffer, so a size of 22 leaves only the characters at 20 and 21.
TEST(RowValueTest, ReadsNeverPassTheBufferEnd) {
  TTestColumns columns(0);
  columns.Add(u"Name", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 10);
  columns.Layout();
  TTestRowValues row(0, columns);
  row.Items(0)->SetAsString(u"abc");
  // A damaged count (65535) reads at most the column's length.
  row.FBuffer.Memory()[18] = 0xFF;
  row.FBuffer.Memory()[19] = 0xFF;
  EXPECT_EQ(row.Items(0)->Length(), 10);
  // A buffer cut short reads what is there.
  row.FBuffer.SetSize(22);
  EXPECT_EQ(row.Items(0)->Length(), 2);
  EXPECT_EQ(row.Items(0)->AsString().size(), 2u);
}

// ---- Comparison in place -------------------------------------------------------

struct TCompareCase {
  const char* Name;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;
  // Writes value I (0 .. 5) of the case into a row value.
  std::function<void(TZQBValue*, int32_t)> Set;
};

constexpr int32_t kCaseValues = 6;

std::vector<TCompareCase> CompareCases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Handles the NULL shared by all cases: for index 0 it sets NULL and returns true, so the caller
  // skips its own write. The first entry of each value array below is therefore only a filler.
  auto null = [](TZQBValue* V, int32_t I) {
    if (I == 0) V->SetNull(true);
    return I == 0;
  };
  return {
      {"Boolean", ZQB_DT_BOOLEAN, 0, 0,
       [=](TZQBValue* V, int32_t I) { if (!null(V, I)) V->SetAsBoolean(I % 2 == 0); }},
      {"SmallInt", ZQB_DT_SMALLINT, 0, 0,
       [=](TZQBValue* V, int32_t I) {
         // Both ends of the range and the neighbours of zero. A comparison of the bits without
         // their sign would place -1 after 1.
         const int16_t v[] = {0, -32768, -1, 0, 1, 32767};
         if (!null(V, I)) V->SetAsSmallInt(v[I]);
       }},
      {"Integer", ZQB_DT_INTEGER, 0, 0,
       [=](TZQBValue* V, int32_t I) {
         // The lowest bytes run against the true order: -256 ends in 00 and 255 ends in FF, so the
         // whole signed number has to be compared.
         const int32_t v[] = {0, INT32_MIN, -256, 0, 255, INT32_MAX};
         if (!null(V, I)) V->SetAsInteger(v[I]);
       }},
      {"Date", ZQB_DT_DATE, 0, 0,
       [=](TZQBValue* V, int32_t I) { if (!null(V, I)) V->SetAsDate(738945 + I * 300 - 700); }},
      {"BigInt", ZQB_DT_BIGINT, 0, 0,
       [=](TZQBValue* V, int32_t I) {
         // The two middle powers have zeros in their lower 32 bits, so a comparison that looked at
         // only that half would call them equal to 0.
         const int64_t v[] = {0, INT64_MIN, -(INT64_C(1) << 40), 0, INT64_C(1) << 33, INT64_MAX};
         if (!null(V, I)) V->SetAsLargeInt(v[I]);
       }},
      {"Timestamp", ZQB_DT_TIMESTAMP, 0, 0,
       [=](TZQBValue* V, int32_t I) {
         // Steps of one day in milliseconds, from two days before the base value to two days after
         // it.
         if (!null(V, I)) V->SetAsTimeStamp(INT64_C(63776680200000) + (I - 3) * INT64_C(86400000));
       }},
      {"Decimal", ZQB_DT_DECIMAL, 0, 0,
       [=](TZQBValue* V, int32_t I) {
         const int64_t v[] = {0, -123450000, -1, 0, 1, INT64_C(922337203685477)};
         if (!null(V, I)) V->SetAsCurrency(v[I]);
       }},
      {"Float", ZQB_DT_FLOAT, 0, 0,
       [=](TZQBValue* V, int32_t I) {
         // Negative and positive zero differ in their bits but are equal as numbers, and a NaN
         // compares false with each number, so neither a byte comparison nor plain operators would
         // do.
         const double v[] = {0, -INFINITY, -0.0, 0.0, nan, 2.5};
         if (!null(V, I)) V->SetAsDouble(v[I]);
       }},
      {"VarChar", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 6,
       [=](TZQBValue* V, int32_t I) {
         // Index 1 is the empty text, to be told apart from NULL. The others differ by trailing
         // spaces only, by case only, and by a character outside ASCII.
         const char16_t* v[] = {u"", u"", u"ab", u"ab  ", u"aB", u"abc\u00e9"};
         if (!null(V, I)) V->SetAsString(v[I]);
       }},
      {"LongVarChar", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 12,
       [=](TZQBValue* V, int32_t I) {
         // Four of these texts share their first eight characters and differ only after them;
         // abcdefgi differs in the eighth. A comparison that works in blocks must get both the
         // shared part and the rest right.
         const char16_t* v[] = {u"", u"abcdefgh", u"abcdefgh  ", u"abcdefgi",
                                u"abcdefgh\u00e9xyz", u"abcdefgh\uffff"};
         if (!null(V, I)) V->SetAsString(v[I]);
       }},
      {"Char", ZQB_DT_CHAR, ZQB_ST_FIXED, 4,
       [=](TZQBValue* V, int32_t I) {
         // The column is fixed at 4, so shorter texts are stored with spaces behind them; AB and
         // ab then differ in case alone.
         const char16_t* v[] = {u"", u"", u"AB", u"ab", u"abc", u"abcd"};
         if (!null(V, I)) V->SetAsString(v[I]);
       }},
      {"VarBytes", ZQB_DT_BYTES, ZQB_ST_VARIABLE, 4,
       [=](TZQBValue* V, int32_t I) {
         // One value is another plus a trailing zero, and 7F must come before FF, which it would
         // not if bytes were taken as signed.
         const TZQBBytes v[] = {{}, {}, {0x01}, {0x01, 0x00}, {0x7F}, {0xFF, 0x00}};
         if (!null(V, I)) V->SetAsBytes(v[I]);
       }},
      {"FixedBytes", ZQB_DT_BYTES, ZQB_ST_FIXED, 2,
       [=](TZQBValue* V, int32_t I) {
         // Short values are filled with zeros, so 80 is stored as 80 00 and differs from 80 01
         // only in the second byte.
         const TZQBBytes v[] = {{}, {0x00}, {0x80}, {0x80, 0x01}, {0x7F, 0xFF}, {0xFF, 0xFF}};
         if (!null(V, I)) V->SetAsBytes(v[I]);
       }},
  };
}

// Every pair of the case's values in two rows: the in-place result equals the
// raw-slot result, with the collations and options that change text results.
TEST(RowValueTest, InPlaceComparisonMatchesTheRawSlots) {
  for (int32_t cs = 0; cs <= 1; ++cs) {
    for (const TCompareCase& c : CompareCases()) {
      SCOPED_TRACE(std::string(c.Name) + (cs == 0 ? " ANSI" : " Unicode"));
      // One row holds all six values of the case, in columns V0 to V5 of the same type, so both
      // operands of each comparison lie in the same buffer.
      TTestColumns columns(cs);
      for (int32_t i = 0; i < kCaseValues; ++i)
        columns.Add(u"V" + std::u16string(1, char16_t(u'0' + i)), c.DataType, c.SubType,
                    c.Length);
      columns.Layout();
      TTestRowValues row(cs, columns);
      for (int32_t i = 0; i < kCaseValues; ++i) c.Set(row.Items(i), i);
      for (int32_t i = 0; i < kCaseValues; ++i) {
        for (int32_t j = 0; j < kCaseValues; ++j) {
          TZQBValue* a = row.Items(i);
          TZQBValue* b = row.Items(j);
          // Without this check the test could pass for the wrong reason: an unbound value would
          // not take the in-place path at all.
          ASSERT_TRUE(a->SlotBound());
          TValueReference rawA(a);
          TValueReference rawB(b);
          // Partial 9 goes beyond the short columns' lengths and just past the eight characters
          // shared in LongVarChar. With three partial lengths and both case settings, the 36
          // pairs, taken in both orders and with themselves, give 216 comparisons for each type
          // and character set.
          for (int32_t partial : {0, 1, 9}) {
            for (bool caseInsensitive : {false, true}) {
              const int32_t expected = rawA.Compare(&rawB, partial, caseInsensitive, 0);
              EXPECT_EQ(a->Compare(b, partial, caseInsensitive, 0), expected) << i << " " << j;
              EXPECT_EQ(a->CompareInPlace(b, partial, caseInsensitive, 0), expected)
                  << i << " " << j;
            }
          }
        }
      }
    }
  }
}

// States the order itself, where the test above only asks that two paths agree: NULL comes before
// numbers, numbers before NaN, and NaN equals NaN. Trailing spaces do not count in text.
TEST(RowValueTest, InPlaceComparisonOrder) {
  TTestColumns columns(1);
  columns.Add(u"N", ZQB_DT_FLOAT);
  columns.Add(u"M", ZQB_DT_FLOAT);
  columns.Add(u"S", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 4);
  columns.Add(u"T", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 4);
  columns.Layout();
  TTestRowValues row(1, columns);
  TZQBValue* n = row.Items(0);
  TZQBValue* m = row.Items(1);
  n->SetNull(true);
  m->SetAsDouble(-1.0);
  EXPECT_EQ(n->CompareInPlace(m, 0, false, 0), -1);  // NULL first
  EXPECT_EQ(m->CompareInPlace(n, 0, false, 0), 1);
  n->SetAsDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(n->CompareInPlace(m, 0, false, 0), 1);  // NaN after every number
  EXPECT_EQ(m->CompareInPlace(n, 0, false, 0), -1);
  m->SetAsDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(n->CompareInPlace(m, 0, false, 0), 0);  // and equal to NaN
  row.Items(2)->SetAsString(u"ab");
  row.Items(3)->SetAsString(u"ab  ");
  EXPECT_EQ(row.Items(2)->Compare(row.Items(3), 0, false, 0), 0);  // trailing spaces
}

// Values are bound to positions in the buffer, so each change of the buffer (another stream, a new
// size, none at all) must rebind them. A stale pointer would read the old contents or freed
// memory.
TEST(RowValueTest, InPlaceComparisonFollowsTheBuffer) {
  TTestColumns columns(0);
  columns.Add(u"A", ZQB_DT_INTEGER);
  columns.Add(u"B", ZQB_DT_INTEGER);
  columns.Layout();
  TTestRowValues row(0, columns);
  row.Items(0)->SetAsInteger(5);
  row.Items(1)->SetAsInteger(7);
  EXPECT_EQ(row.Items(0)->CompareInPlace(row.Items(1), 0, false, 0), -1);
  // Another buffer with B below A.
  TZQBMemoryStream other(0);
  // The new buffer needs room for a full row before the values are written into it. It is declared
  // after row and so destroyed first; the last step of the test takes it away from the row before
  // that happens.
  other.SetSize(columns.RowsetRowSize());
  row.SetBufferStream(&other);
  row.Items(0)->SetAsInteger(9);
  row.Items(1)->SetAsInteger(8);
  EXPECT_EQ(row.Items(0)->CompareInPlace(row.Items(1), 0, false, 0), 1);
  // A buffer grown (and so moved) in between.
  other.SetSize(1 << 16);
  EXPECT_EQ(row.Items(0)->CompareInPlace(row.Items(1), 0, false, 0), 1);
  // A buffer cut short: the raw slots read what is there (B as 0, then as
  // NULL once its presence byte is gone), as before.
  other.SetSize(columns.Column(1).RowOffset() + 2);
  // B starts at 22, so the buffer ends after 24 bytes, inside B's integer. A lies wholly before
  // the cut and still reads 9.
  EXPECT_EQ(row.Items(0)->CompareInPlace(row.Items(1), 0, false, 0), 1);
  other.SetSize(columns.Column(1).RowOffset());
  // B has lost its presence byte and counts as NULL, which sorts before A's 9.
  EXPECT_EQ(row.Items(1)->CompareInPlace(row.Items(0), 0, false, 0), -1);
  // No buffer: the raw slots raise as before.
  row.SetBufferStream(nullptr);
  EXPECT_FALSE(row.Items(0)->SlotBound());
  EXPECT_THROW(row.Items(0)->CompareInPlace(row.Items(1), 0, false, 0), EZQBPlainException);
}

// The in-place call accepts operands it cannot compare in place, of another type or outside a row
// buffer, and still gives the ordinary answer. The contained value is tried on both sides, since
// either operand may be the unbound one.
TEST(RowValueTest, InPlaceAgainstOtherValuesUsesTheGeneralRules) {
  TTestColumns columns(1);
  columns.Add(u"I", ZQB_DT_INTEGER);
  columns.Add(u"F", ZQB_DT_FLOAT);
  columns.Layout();
  TTestRowValues row(1, columns);
  row.Items(0)->SetAsInteger(5);
  row.Items(1)->SetAsDouble(5.0);
  // Mixed types: Integer against Float compares the numbers.
  EXPECT_EQ(row.Items(0)->CompareInPlace(row.Items(1), 0, false, 0), 0);
  // A contained value of the same type is not bound.
  TZQBContainedValue six(1);
  six.SetDataType(ZQB_DT_INTEGER);
  six.SetAsInteger(6);
  EXPECT_FALSE(six.SlotBound());
  EXPECT_EQ(row.Items(0)->CompareInPlace(&six, 0, false, 0), -1);
  EXPECT_EQ(six.CompareInPlace(row.Items(0), 0, false, 0), 1);
}

}  // namespace
