// The platform's root objects, string lists, streams, variants, formatting
// and application queue.
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/zqbapplication.h"
#include "platform/core/zqbclasses.h"
#include "platform/core/zqbstreams.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/core/zqbvariant.h"

namespace {

// Runs the platform's base classes on small local objects and compares what they return, log or
// throw with fixed values. Component tests use TRecorder, which writes its notifications into a
// log the test owns; change events and queued tasks are counted or collected by handlers that
// capture locals. The conversion and format tests walk tables of cases. This helper turns UTF-16
// into narrow text for the log and for failure messages.
std::string U8(const std::u16string& S) { return ZQBToUtf8(S); }

class TRecorder : public TComponent {
  ZQB_CLASS(TRecorder, TComponent)
 public:
  using TComponent::TComponent;
  // Not owned, and null means nothing is recorded. The vector must outlive the component, because
  // freeing an owner still sends notifications.
  std::vector<std::string>* Log = nullptr;
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    // An entry is the receiver's name, a sign and the other component's name, so "O -B" means that
    // O heard of B's removal.
    if (Log) Log->push_back(U8(Name()) + (Operation == opInsert ? " +" : " -") + U8(AComponent->Name()));
  }
  void Loaded() override {
    TComponent::Loaded();
    if (Log) Log->push_back(U8(Name()) + " loaded");
  }
};

TEST(TObjectTest, NamesItsClassAndItsParents) {
  TRecorder r(nullptr);
  EXPECT_EQ(r.ClassName(), u"TRecorder");
  EXPECT_EQ(std::u16string(r.ClassParent()->Name), u"TComponent");
  EXPECT_EQ(std::u16string(r.ClassParent()->Parent->Parent->Name), u"TObject");
  // The walk goes from TComponent over one class between to TObject, whose null parent ends the
  // chain.
  EXPECT_EQ(r.ClassParent()->Parent->Parent->Parent, nullptr);
  EXPECT_TRUE(r.InheritsFrom(TPersistent::StaticClassInfo()));
  EXPECT_FALSE(r.InheritsFrom(TBits::StaticClassInfo()));
}

TEST(TComponentTest, OwnerFreesItsComponentsAndTellsTheOthers) {
  std::vector<std::string> log;
  auto* owner = new TRecorder(nullptr);
  owner->SetName(u"O");
  owner->Log = &log;
  auto* a = new TRecorder(owner);
  a->SetName(u"A");
  a->Log = &log;
  auto* b = new TRecorder(owner);
  b->SetName(u"B");
  EXPECT_EQ(owner->ComponentCount(), 2);
  // The names after the plus are blank because a component is inserted by its constructor, before
  // SetName. A's insertion is heard by O alone; B's is heard by O and then by A, whose log is set
  // by then.
  EXPECT_EQ(b->Owner(), owner);
  // A insertion reaches the owner and every component it holds.
  EXPECT_EQ(log, (std::vector<std::string>{"O +", "O +", "A +"}));
  log.clear();
  delete b;
  EXPECT_EQ(owner->ComponentCount(), 1);
  // B's name must still be readable while it is being freed. B itself has no log and so adds no
  // entry.
  EXPECT_EQ(log, (std::vector<std::string>{"O -B", "A -B"}));
  delete owner;  // frees A too (the sanitizer would report a leak otherwise)
}

TEST(TComponentTest, FreeNotificationReachesAnUnrelatedComponent) {
  std::vector<std::string> log;
  TRecorder watcher(nullptr);
  watcher.SetName(u"W");
  watcher.Log = &log;
  {
    TRecorder watched(nullptr);
    watched.SetName(u"X");
    watched.FreeNotification(&watcher);
  }
  // Asking for the notification logs nothing by itself; the single entry comes from the end of the
  // block.
  EXPECT_EQ(log, (std::vector<std::string>{"W -X"}));
}

TEST(TComponentTest, LoadingScopeSetsTheStateAndEndsWithLoaded) {
  std::vector<std::string> log;
  TRecorder r(nullptr);
  r.SetName(u"R");
  r.Log = &log;
  {
    TLoadingScope scope(r);
    EXPECT_TRUE(r.HasState(csLoading));
    EXPECT_TRUE(r.HasState(csReading));
    scope.Finish();
  }
  EXPECT_FALSE(r.HasState(csLoading));
  EXPECT_FALSE(r.HasState(csReading));
  // One entry only: the scope's destructor must not call Loaded again after Finish.
  EXPECT_EQ(log, (std::vector<std::string>{"R loaded"}));
}

TEST(TPersistentTest, AssignOfAnotherKindRaises) {
  TStringList list;
  TBits bits;
  try {
    list.Assign(nullptr);
    // Reached only if Assign did not throw; FAIL ends the test at once.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign a nil to a TStringList");
  }
  TCollection collection;
  EXPECT_THROW(list.Assign(&collection), EConvertError);
}

TEST(TBitsTest, OpenBitIsTheLowestClearBit) {
  TBits bits;
  EXPECT_EQ(bits.OpenBit(), 0);
  bits.SetBits(0, true);
  bits.SetBits(1, true);
  // Bits 0 and 1 are taken, so the answer is the index just after the set ones.
  EXPECT_EQ(bits.OpenBit(), 2);
  bits.SetBits(0, false);
  EXPECT_EQ(bits.OpenBit(), 0);
  // Reading a bit that was never set gives false without raising, while a negative index raises on
  // writing.
  EXPECT_FALSE(bits.Bits(100));
  EXPECT_THROW(bits.SetBits(-1, true), EConvertError);
}

TEST(TCollectionTest, AddsItemsAndReportsChangesOncePerUpdate) {
  TCollection c;
  int changes = 0;
  c.OnChange = [&](TObject*) { ++changes; };
  c.BeginUpdate();
  c.Add();
  c.Add();
  c.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(c.Count(), 2);
  // An item's Index is its place in the collection, so the second item goes from 1 to 0 once the
  // first is deleted.
  EXPECT_EQ(c.Items(1)->Index(), 1);
  c.Delete(0);
  EXPECT_EQ(c.Items(0)->Index(), 0);
}

TEST(TStringsTest, CommaTextReadsAndWritesItsQuotes) {
  struct TCase {
    std::u16string Text;
    std::vector<std::u16string> Items;
  } cases[] = {
      {u"a,1,2", {u"a", u"1", u"2"}},
      {u"\"my file\", 4 ,\"a,b\"", {u"my file", u"4", u"a,b"}},
      {u"\"say \"\"hi\"\"\"", {u"say \"hi\""}},
      {u"a b", {u"a", u"b"}},
      {u"a,,b", {u"a", u"", u"b"}},
      {u"a,", {u"a", u""}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    // Outside quotes a comma or a blank separates, and blanks next to a comma add no empty item.
    // Inside quotes a doubled quote stands for one. A trailing comma adds an empty last item,
    // whereas an empty text gives no items at all.
    EXPECT_EQ(SplitCommaText(c.Text), c.Items) << U8(c.Text);
  }
  TStringList list;
  list.Add(u"plain");
  list.Add(u"with blank");
  list.Add(u"with,comma");
  list.Add(u"q\"uote");
  list.Add(u"");
  // The empty item is written as two quotes; without them a list holding one empty item would read
  // back as an empty list.
  EXPECT_EQ(list.CommaText(), u"plain,\"with blank\",\"with,comma\",\"q\"\"uote\",\"\"");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(back.Text(), list.Text());
}

TEST(TStringsTest, TextSplitsAtEveryLineBreak) {
  TStringList list;
  list.SetText(u"a\r\nb\nc\rd");
  EXPECT_EQ(list.Count(), 4);
  // A carriage return with line feed counts as one break, so three breaks give four lines. Writing
  // uses that pair throughout and also ends the last line with it.
  EXPECT_EQ(list.Text(), u"a\r\nb\r\nc\r\nd\r\n");
}

TEST(TStringListTest, SortedListsKeepOrderAndTheirDuplicatesRule) {
  TStringList list;
  list.SetSorted(true);
  list.Add(u"beta");
  list.Add(u"Alpha");
  list.Add(u"ALPHA");  // ignored: same text without regard to case
  // The first spelling stays, and Alpha moves before beta although it was added later.
  EXPECT_EQ(list.CommaText(), u"Alpha,beta");
  EXPECT_EQ(list.IndexOf(u"BETA"), 1);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add(u"alpha"), EConvertError);
  // The text is no duplicate; inserting at a chosen place is refused because it could break the
  // order.
  EXPECT_THROW(list.Insert(0, u"x"), EConvertError);
  int changes = 0;
  list.OnChange = [&](TObject*) { ++changes; };
  list.BeginUpdate();
  list.Add(u"c");
  list.Add(u"d");
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  // The list holds four items by now, so index 9 is out of range.
  EXPECT_THROW(list.Get(9), EConvertError);
}

TEST(TStreamTest, MemoryStreamsReadWriteSeekAndCopy) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Size(), 5);
  EXPECT_EQ(m.Seek(1, soBeginning), 1);
  char buffer[8] = {};
  // Only 4 bytes are left after position 1. Read returns the count it got, and 0 at the end,
  // without raising.
  EXPECT_EQ(m.Read(buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "ello");
  EXPECT_EQ(m.Read(buffer, 8), 0);
  m.Seek(2, soEnd);  // past the end: a write fills the gap
  m.WriteBuffer("!", 1);
  // The write lands at 5 + 2 = 7, which makes the size 8.
  EXPECT_EQ(m.Size(), 8);
  EXPECT_THROW(m.Seek(-1, soBeginning), EConvertError);
  // The position is at the end, and ReadBuffer raises when it cannot deliver every byte asked for.
  EXPECT_THROW(m.ReadBuffer(buffer, 1), EConvertError);
  TMemoryStream copy;
  // A count of 0 copies the whole source from its start, even though m stands at its end.
  EXPECT_EQ(copy.CopyFrom(m, 0), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), 5), "hello");
  TStringStream s(u"grüß");
  // In UTF-8 the two plain letters take one byte each and the other two take two each, which makes
  // 6.
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.DataString(), u"grüß");
}

TEST(VariantTest, ConvertsBetweenKindsOrSaysWhy) {
  EXPECT_EQ(Variant(u"42").AsInteger(), 42);
  EXPECT_EQ(Variant(int32_t(7)).AsString(), u"7");
  // Currency is a whole number of ten-thousandths: 15000 stands for 1.5, and 2.5 becomes 25000.
  EXPECT_DOUBLE_EQ(Variant::FromCurrency(15000).AsDouble(), 1.5);
  EXPECT_EQ(Variant(2.5).AsCurrency(), 25000);
  EXPECT_TRUE(Variant(u"true").AsBoolean());
  // True counts as -1 when read as a number.
  EXPECT_EQ(Variant(true).AsInt64(), -1);
  // A byte keeps the low eight bits: 300 - 256 = 44.
  EXPECT_EQ(Variant::FromInt(varByte, 300).AsInt64(), 44);
  EXPECT_EQ(Variant::FromAnsiString("ab").AsString(), u"ab");
  EXPECT_THROW(Variant(u"x1").AsInteger(), EConvertError);
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
  // Two to the power of 40 does not fit 32 bits. Null and range errors raise EVariantError, while
  // text that is no number raises EConvertError.
  EXPECT_THROW(Variant(int64_t(1) << 40).AsInteger(), EVariantError);
  EXPECT_EQ(Variant().VarType(), varEmpty);
  EXPECT_TRUE(Variant::Null().IsNull());
  const Variant array = Variant::FromArray({Variant(int32_t(1)), Variant(u"a")});
  EXPECT_EQ(array.AsArray().size(), 2u);
  EXPECT_EQ(array, Variant::FromArray({Variant(int32_t(1)), Variant(u"a")}));
}

TEST(FormatTest, FillsItsSpecifiers) {
  struct TCase {
    std::u16string Pattern;
    std::vector<Variant> Args;
    std::u16string Expected;
  } cases[] = {
      {u"%s and %s", {u"a", u"b"}, u"a and b"},
      {u"%1:s %0:s %s", {u"x", u"y"}, u"y x y"},
      {u"%d%%", {int32_t(50)}, u"50%"},
      {u"[%5d][%-4s]", {int32_t(42), u"ab"}, u"[   42][ab  ]"},
      {u"%.3d", {int32_t(7)}, u"007"},
      {u"%x", {int32_t(255)}, u"FF"},
      {u"%.2f", {3.14159}, u"3.14"},
      {u"%n", {1234567.891}, u"1,234,567.89"},
      {u"%*d", {int32_t(4), int32_t(1)}, u"   1"},
      {u"%.2s", {u"abcdef"}, u"ab"},
  };
  // An explicit index also moves the counter: after %0:s a plain %s takes argument 1, which gives
  // "y x y". The star takes its width from the arguments before the value. A precision pads whole
  // numbers with zeros but cuts text.
  for (const auto& c : cases) EXPECT_EQ(Format(c.Pattern, c.Args), c.Expected) << U8(c.Pattern);
  // The four failures are an argument of the wrong kind, too few arguments, an unknown letter and
  // a pattern that ends after the percent sign.
  EXPECT_THROW(Format(u"%d", {u"text"}), EConvertError);
  EXPECT_THROW(Format(u"%s %s", {u"one"}), EConvertError);
  EXPECT_THROW(Format(u"%q", {u"one"}), EConvertError);
  EXPECT_THROW(Format(u"%", {}), EConvertError);
}

TEST(FormatFloatTest, WritesByItsPattern) {
  struct TCase {
    const char16_t* Pattern;
    double Value;
    const char16_t* Expected;
  } cases[] = {
      {u"#,##0.00", 1234567.891, u"1,234,567.89"},
      {u"#,##0.00", 0.5, u"0.50"},
      {u"#,##0.00", -2.005, u"-2.01"},
      {u"#,##0.##", 12.5, u"12.5"},
      {u"#,##0.##", 12, u"12"},
      {u"0.000", 1.0, u"1.000"},
      {u"#,##0", 999.5, u"1,000"},
  };
  // A 0 in the pattern forces a digit and a # leaves it out when it is not needed. The double
  // nearest to 2.005 lies slightly below it, so -2.01 needs rounding on the decimal digits and not
  // on the exact binary value.
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.Pattern, c.Value), c.Expected) << c.Value;
}

TEST(TApplicationTest, RunsQueuedTasksInOrderAndKeepsAbortSilent) {
  TApplication app;
  std::vector<int> ran;
  std::thread other([&] { app.Queue([&] { ran.push_back(1); }); });
  // Joining here puts the other thread's task in the queue before the three that follow.
  other.join();
  app.Queue([&] { throw EAbort(); });
  app.Queue([&] { throw EDatabaseError(u"shown"); });
  app.Queue([&] { ran.push_back(2); });
  std::vector<std::u16string> shown;
  app.OnException = [&](TObject*, const Exception& E) { shown.push_back(E.Message()); };
  // The count includes the two tasks that throw, and neither keeps the next one from running.
  // EAbort does not reach OnException.
  EXPECT_EQ(app.ProcessMessages(), 4);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"shown"}));
  EXPECT_EQ(app.ProcessMessages(), 0);
}

TEST(TraceTest, KeepsTheLastLines) {
  // Lines traced earlier in the same process would otherwise still be in the store.
  ClearTraceLines();
  for (int i = 0; i < 300; ++i) TraceMessage(u"line");
  TraceMessage(u"last");
  const auto lines = TraceLines();
  // 301 lines were written and 256 are kept, so the oldest 45 drop out.
  EXPECT_EQ(lines.size(), 256u);
  EXPECT_EQ(lines.back(), u"last");
}

}  // namespace
