// Fixed and sparse bitmaps: searches, runs, whole-set operations, stored
// objects and the stream forms byte for byte.
#include "engine/foundation/zqbbitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/foundation/zqbstream.h"

namespace {

// Exercises two bitmap classes through their public calls: a fixed one stored in 32-bit words and
// a sparse one built as a tree of nodes with 256 positions. Values count from 1, and a search
// moves its in/out argument strictly past the starting value, so a forward scan starts at 0. The
// fixed bitmap drops bits beyond its count, whereas the sparse one stores them and uses the count
// to limit where forward searches may start. Small tables of cases cover the edges, and the longer
// tests replay the same steps on a plain reference container and compare. The pseudo-random
// sequences start from fixed seeds, so a failure repeats on the next run.
constexpr int32_t MaxValue = std::numeric_limits<int32_t>::max();

// Counts its destructions.
class TCounted : public TZQBBaseObject {
 public:
  explicit TCounted(int& Freed) : FFreed(Freed) {}
  ~TCounted() override { ++FFreed; }

 private:
  // Held by reference so that the count can be read after the object is gone; the counter must
  // outlive the object.
  int& FFreed;
};

// Lists the set bits in ascending order. The found value is the start of the next search, and the
// loop ends when a search returns false.
std::vector<int32_t> SetBits(const TZQBBitmap& B) {
  std::vector<int32_t> bits;
  int32_t v = 0;
  while (B.NextBitSet(v)) bits.push_back(v);
  return bits;
}

// Works as the fixed version does, but the sparse search refuses to start at or above BitCount.
// The list is therefore empty while BitCount is 0, and it may end with one bit that lies beyond
// the count.
std::vector<int32_t> SetBits(const TZQBSparseBitmap& B) {
  std::vector<int32_t> bits;
  int32_t v = 0;
  while (B.NextBitSet(v)) bits.push_back(v);
  return bits;
}

// Copies the whole contents from the start of the memory, whatever the stream's current position
// is.
TZQBBytes StreamBytes(const TZQBMemoryStream& S) {
  return TZQBBytes(S.Memory(), S.Memory() + S.Size());
}

// Sets both ends and goes bit by bit, so the expected state does not depend on SetBitRange. To
// must stay below MaxValue, or ++v would overflow.
void SetRange(TZQBSparseBitmap& B, int32_t From, int32_t To) {
  for (int32_t v = From; v <= To; ++v) B.SetBit(v);
}

// ---- fixed bitmap ----------------------------------------------------------

TEST(TZQBBitmap, FortyBitsSetInvertAndResize) {
  TZQBBitmap b;
  b.SetBitCount(40);
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 40);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitClear(v));
  // A failed search leaves its argument where it was.
  EXPECT_EQ(v, 0);
  b.NotBits();
  EXPECT_EQ(b.TotalBitsSet(), 0);
  b.SetBits();
  // Shrinking to 10 discards bits 11 to 40, so growing back to 40 must not bring them back.
  b.SetBitCount(10);
  b.SetBitCount(40);
  EXPECT_EQ(SetBits(b), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The first 256 bits live in the object, more on the heap: bits survive
// each move between the two, and those above a shrink read 0 after growing.
TEST(TZQBBitmap, ResizesAcrossTheInlineStorage) {
  struct TStep {
    int32_t BitCount;
    std::vector<int32_t> Expected;
  };
  TZQBBitmap b;
  b.SetBitCount(256);
  for (int32_t v : {1, 200, 256}) b.SetBit(v);
  // The steps run in order on one bitmap, and each starts from what the previous one left. Bit 256
  // survives 257 and 5000, is lost at 200 and stays lost at 4096; after 0 nothing is left to
  // return at 300.
  const TStep steps[] = {
      {257, {1, 200, 256}},
      {5000, {1, 200, 256}},
      {200, {1, 200}},
      {4096, {1, 200}},
      {0, {}},
      {300, {}},
  };
  for (const TStep& step : steps) {
    b.SetBitCount(step.BitCount);
    EXPECT_EQ(b.BitCount(), step.BitCount);
    EXPECT_EQ(SetBits(b), step.Expected) << step.BitCount;
    if (step.BitCount == 5000) {
      b.SetBit(4999);
      b.SetBitCount(260);  // 4999 goes; the storage stays on the heap
      b.SetBitCount(5000);
      EXPECT_EQ(SetBits(b), step.Expected);
    }
  }
  TZQBBitmap large, small;
  large.SetBitCount(1000);
  large.SetBit(999);
  small.SetBitCount(10);
  small.SetBit(3);
  // Assign takes over the bit count as well: small grows from 10 to 1000 here, and shrinks to 8
  // with the second Assign.
  small.Assign(large);
  EXPECT_EQ(SetBits(small), (std::vector<int32_t>{999}));
  large.SetBitCount(8);
  large.SetBits();
  small.Assign(large);
  EXPECT_EQ(small.BitCount(), 8);
  EXPECT_EQ(small.TotalBitsSet(), 8);
}

// A bitmap made with its size starts clear, inside the object or on the
// heap, and then behaves as one sized afterwards.
TEST(TZQBBitmap, MadeWithItsSize) {
  // The sizes cover an empty bitmap, a partly used word (1, 31, 40), the last size kept inside the
  // object (256) and the first that needs the heap (257).
  for (int32_t bitCount : {0, 1, 31, 40, 256, 257, 5000}) {
    TZQBBitmap b(bitCount);
    EXPECT_EQ(b.BitCount(), bitCount);
    EXPECT_EQ(b.TotalBitsSet(), 0) << bitCount;
    b.SetBits();
    // For 31 bits the single word has one position to spare; counting it would give 32.
    EXPECT_EQ(b.TotalBitsSet(), bitCount) << bitCount;
    int32_t v = 0;
    EXPECT_EQ(b.NextBitClear(v), false) << bitCount;
    b.ClearBits();
    b.SetBit(1);
    // With a size of 0 this is bit 0 and the line before sets a bit beyond the end, so neither is
    // stored. With a size of 1 both lines name the same bit.
    b.SetBit(bitCount);
    b.SetBit(bitCount + 1);  // beyond the bitmap: not written
    // Growing makes position bitCount + 1 part of the bitmap, so a bit wrongly written there would
    // now show up in the list.
    b.SetBitCount(bitCount + 300);
    const std::vector<int32_t> expected =
        bitCount == 0 ? std::vector<int32_t>{}
        : bitCount == 1 ? std::vector<int32_t>{1}
                        : std::vector<int32_t>{1, bitCount};
    EXPECT_EQ(SetBits(b), expected) << bitCount;
  }
}

// A word has room for 32 positions, so the last one may contain positions that do not belong to
// the bitmap. Searches, counts and whole-set operations have to leave those out.
TEST(TZQBBitmap, LastWordPositionsAboveBitCountAreNeverReported) {
  TZQBBitmap b;
  // 4098 is 128 * 32 + 2, so the last word has two valid positions and 30 spare ones. With the
  // valid ones set, an unlimited search would answer 4099.
  b.SetBitCount(4098);
  for (int32_t i = 1; i <= 4098; ++i) b.SetBit(i);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitClear(v));
  EXPECT_EQ(b.TotalBitsSet(), 4098);
  // A source with more bits cannot set positions above our count either.
  TZQBBitmap wide;
  // 4128 is 129 * 32: the same number of words as 4098 bits need, but with the last word full.
  // Combining whole words without a mask would bring in 30 extra bits.
  wide.SetBitCount(4128);
  wide.SetBits();
  TZQBBitmap narrow;
  narrow.SetBitCount(4098);
  narrow.OrBits(wide);
  EXPECT_EQ(narrow.TotalBitsSet(), 4098);
  // Cleared first, so that XorBits acts as a copy and spare positions would be switched on, not
  // cancelled.
  narrow.ClearBits();
  narrow.XorBits(wide);
  EXPECT_EQ(narrow.TotalBitsSet(), 4098);
}

TEST(TZQBBitmap, Searches) {
  TZQBBitmap b;
  b.SetBitCount(100);
  // Bits 64 and 65 lie on either side of a word boundary, and 100 is in a last word that is partly
  // used.
  for (int32_t i : {1, 33, 64, 65, 100}) b.SetBit(i);
  // The member pointer lets one table drive the four searches, which share a signature. Where
  // found is false, to equals from, because a failed search must not move the value.
  struct Case {
    const char* name;
    bool (TZQBBitmap::*search)(int32_t&) const;
    int32_t from;
    bool found;
    int32_t to;
  } cases[] = {
      {"next set from 0", &TZQBBitmap::NextBitSet, 0, true, 1},
      {"next set over a zero word", &TZQBBitmap::NextBitSet, 1, true, 33},
      {"next set across words", &TZQBBitmap::NextBitSet, 64, true, 65},
      {"next set last", &TZQBBitmap::NextBitSet, 65, true, 100},
      {"next set at count", &TZQBBitmap::NextBitSet, 100, false, 100},
      {"next set negative", &TZQBBitmap::NextBitSet, -1, false, -1},
      {"next clear", &TZQBBitmap::NextBitClear, 0, true, 2},
      {"next clear after run", &TZQBBitmap::NextBitClear, 63, true, 66},
      {"next clear none", &TZQBBitmap::NextBitClear, 99, false, 99},
      {"prior set from count + 1", &TZQBBitmap::PriorBitSet, 101, true, 100},
      {"prior set over a zero word", &TZQBBitmap::PriorBitSet, 33, true, 1},
      {"prior set from 1", &TZQBBitmap::PriorBitSet, 1, false, 1},
      {"prior set beyond count + 1", &TZQBBitmap::PriorBitSet, 102, false, 102},
      {"prior clear", &TZQBBitmap::PriorBitClear, 66, true, 63},
      {"prior clear none", &TZQBBitmap::PriorBitClear, 2, false, 2},
  };
  for (const Case& c : cases) {
    int32_t v = c.from;
    // A backward search may start one past the count, so 101 finds bit 100, but from 102 it is
    // refused. A negative start is refused as well.
    EXPECT_EQ((b.*c.search)(v), c.found) << c.name;
    EXPECT_EQ(v, c.to) << c.name;
  }
}

// The run functions take the position and the running total by reference. They return whether at
// least one bit was added, and leave the position on the last bit counted.
TEST(TZQBBitmap, RunsOfSetBits) {
  TZQBBitmap b;
  b.SetBitCount(40);
  for (int32_t i : {1, 2, 3, 4, 5, 38, 39, 40}) b.SetBit(i);
  struct Case {
    const char* name;
    bool forward;
    // result is the total handed in, and maxBits limits that total, not the bits added by one
    // call. Starting with 2 and a limit of 3 takes just one more bit: the position goes from 0 to
    // 1 and the total becomes 3.
    int32_t from, result, maxBits;
    bool counted;
    int32_t to, total;
  } cases[] = {
      {"MaxBits stops the run", true, 0, 0, 3, true, 3, 3},
      {"clear bit stops the run", true, 0, 0, 100, true, 5, 5},
      {"result accumulates", true, 0, 2, 3, true, 1, 3},
      {"no run after a clear bit", true, 5, 0, 100, false, 5, 0},
      {"BitCount stops the run", true, 37, 0, 100, true, 40, 3},
      {"backwards from count + 1", false, 41, 0, 100, true, 38, 3},
      {"backwards to bit 1", false, 6, 0, 100, true, 1, 5},
      {"backwards MaxBits", false, 6, 0, 2, true, 4, 2},
      {"backwards none", false, 37, 0, 100, false, 37, 0},
  };
  for (const Case& c : cases) {
    int32_t v = c.from;
    int32_t r = c.result;
    const bool counted =
        c.forward ? b.NextBitsSet(v, r, c.maxBits) : b.PriorBitsSet(v, r, c.maxBits);
    EXPECT_EQ(counted, c.counted) << c.name;
    EXPECT_EQ(v, c.to) << c.name;
    EXPECT_EQ(r, c.total) << c.name;
  }
}

// Fills one bitmap with SetBitRange and a second one bit by bit, then compares the two, so the
// expected lists need not be written out.
TEST(TZQBBitmap, RangeSetMatchesSettingEachBit) {
  struct Case {
    int32_t From;
    int32_t To;
  };
  // 100 bits: the last word holds bits 97..100 only.
  const Case cases[] = {
      {10, 9},   {50, 1},   {0, 0},    {1, 1},    {32, 32},  {33, 33},  {31, 34},
      {32, 33},  {1, 32},   {33, 64},  {33, 96},  {2, 95},   {1, 100},  {97, 100},
      {100, 100}, {90, 200}, {101, 300}, {-5, 3},  {-10, -1}, {64, 65},
  };
  for (const Case& c : cases) {
    // The second pass starts with bits 1, 40 and 99, which a range must keep when it writes the
    // words around them.
    for (const bool withOthers : {false, true}) {
      TZQBBitmap range(100);
      TZQBBitmap each(100);
      if (withOthers) {
        for (int32_t v : {1, 40, 99}) {
          range.SetBit(v);
          each.SetBit(v);
        }
      }
      range.SetBitRange(c.From, c.To);
      // Relies on SetBit ignoring values outside 1 to 100. The range -5..3 thus leaves 1 to 3 set,
      // 90..200 ends at 100, and a reversed range such as 50..1 runs no step.
      for (int32_t v = c.From; v <= c.To; ++v) each.SetBit(v);
      EXPECT_EQ(SetBits(range), SetBits(each)) << c.From << ".." << c.To << " " << withOthers;
      EXPECT_EQ(range.TotalBitsSet(), each.TotalBitsSet()) << c.From << ".." << c.To;
      // Nothing beyond the bit count: a resize shows no stray bits.
      range.SetBitCount(128);
      // 128 is the end of the word that holds bits 97 to 100, so spare positions 101 to 128 become
      // readable without adding a word.
      each.SetBitCount(128);
      EXPECT_EQ(SetBits(range), SetBits(each)) << c.From << ".." << c.To;
    }
  }
  TZQBBitmap none;
  none.SetBitRange(1, 10);
  EXPECT_EQ(none.TotalBitsSet(), 0);
  // Beyond the inline words.
  TZQBBitmap large(1000);
  // The range starts below bit 256 and ends well above it; 777 - 250 + 1 gives the 528 bits
  // expected.
  large.SetBitRange(250, 777);
  EXPECT_EQ(large.TotalBitsSet(), 528);
  int32_t v = 0;
  EXPECT_TRUE(large.NextBitSet(v));
  EXPECT_EQ(v, 250);
  v = 777;
  EXPECT_FALSE(large.NextBitSet(v));
}

TEST(TZQBBitmap, CombineAndAssign) {
  TZQBBitmap a, s;
  a.SetBitCount(40);
  s.SetBitCount(64);
  for (int32_t i : {1, 2, 3, 40}) a.SetBit(i);
  // Bits 41 and 64 share the second word with bit 40 but lie beyond the 40 bits of a. They must be
  // missing from the OR and XOR results.
  for (int32_t i : {2, 3, 4, 40, 41, 64}) s.SetBit(i);
  TZQBBitmap x;
  x.Assign(a);
  x.AndBits(s);
  EXPECT_EQ(SetBits(x), (std::vector<int32_t>{2, 3, 40}));
  x.Assign(a);
  x.OrBits(s);
  EXPECT_EQ(SetBits(x), (std::vector<int32_t>{1, 2, 3, 4, 40}));
  x.Assign(a);
  x.XorBits(s);
  // 2, 3 and 40 are in both operands and cancel out; 1 comes from a and 4 from s.
  EXPECT_EQ(SetBits(x), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(x.BitCount(), 40);
}

TEST(TZQBBitmap, StreamFormOfFortyBits) {
  TZQBBitmap b;
  b.SetBitCount(40);
  b.SetBit(1);
  b.SetBit(40);
  TZQBMemoryStream s(1);
  b.Save(s);
  // Little-endian 32-bit values: the bit count 40 (0x28), the word count 2, then the words. Bit 1
  // is the lowest bit of the first word; bit 40 is the eighth of the second, hence 0x80.
  const TZQBBytes expected = {0x28, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x80, 0, 0, 0};
  EXPECT_EQ(StreamBytes(s), expected);

  s.Position(0);
  TZQBBitmap loaded;
  // The target starts with other contents, which shows that Load replaces them and does not merge.
  loaded.SetBitCount(7);
  loaded.SetBits();
  loaded.Load(s);
  EXPECT_EQ(loaded.BitCount(), 40);
  EXPECT_EQ(SetBits(loaded), (std::vector<int32_t>{1, 40}));
  // 4 + 4 + 2 * 4 bytes: Load must stop exactly at the end of its own data, so that whatever
  // follows in a stream can be read next.
  EXPECT_EQ(s.Position(), 16);
}

TEST(TZQBBitmap, LoadKeepsTheLastWordClean) {
  // A word with positions above the bit count set (not written by Save).
  TZQBMemoryStream s(1);
  s.WriteInteger(4);
  s.WriteInteger(1);
  // The header announces 4 bits in one word, yet all 32 are on. Load has to mask the word, or the
  // total would be 32 and the clear search would find position 5.
  s.WriteTZQBLongWord(0xFFFFFFFFu);
  s.Position(0);
  TZQBBitmap b;
  b.Load(s);
  EXPECT_EQ(b.TotalBitsSet(), 4);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitClear(v));
}

// ---- sparse bitmap ----------------------------------------------------------

TEST(TZQBSparseBitmap, SetSearchAndCountAcrossLevels) {
  TZQBSparseBitmap b(true, false, 0);
  b.SetBitCount(MaxValue);
  // 1 and 256 are the ends of the first leaf and 257 opens the second. 70000 lies above 65536 (256
  // leaves of 256) and so needs a second node on the level above.
  for (int32_t v : {1, 256, 257, 70000}) b.SetBit(v);
  EXPECT_EQ(b.TotalBitsSet(), 4);
  EXPECT_EQ(SetBits(b), (std::vector<int32_t>{1, 256, 257, 70000}));
  int32_t v = 70000;
  EXPECT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 257);
  v = MaxValue;
  EXPECT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 70000);
  v = 1;
  EXPECT_FALSE(b.PriorBitSet(v));
  EXPECT_TRUE(b.BitSet(70000));
  EXPECT_FALSE(b.BitSet(70001));
  // 0 is the starting point of forward searches and not a member, so testing it gives false.
  EXPECT_FALSE(b.BitSet(0));

  b.SetBit(MaxValue);
  v = 70000;
  EXPECT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, MaxValue);
  // The bit after 2^31 - 1 does not exist.
  v = MaxValue - 1;
  EXPECT_FALSE(b.NextBitClear(v));
}

// A search for a clear bit has to step over full nodes and also treat a missing node as clear.
TEST(TZQBSparseBitmap, ClearSearches) {
  TZQBSparseBitmap b(true, false, 0);
  b.SetBitCount(100000);
  SetRange(b, 1, 256);  // one full leaf
  int32_t v = 0;
  EXPECT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 257);
  v = 300;
  EXPECT_TRUE(b.PriorBitClear(v));
  // Nothing has been set in the second leaf (257 to 512), so the bit just before 300 counts as
  // clear.
  EXPECT_EQ(v, 299);
  v = 257;
  // Every value from 1 to 256 is set, so there is no clear bit to go back to.
  EXPECT_FALSE(b.PriorBitClear(v));
  SetRange(b, 257, 65536);  // a full level-2 node
  v = 10;
  EXPECT_TRUE(b.NextBitClear(v));
  // The search starts in the first leaf and passes 256 full leaves before it reaches the first
  // value of the next level-2 node.
  EXPECT_EQ(v, 65537);
}

TEST(TZQBSparseBitmap, ForwardSearchesStopAtBitCount) {
  TZQBSparseBitmap fresh(true, false, 0);
  fresh.SetBit(5);
  int32_t v = 0;
  EXPECT_FALSE(fresh.NextBitSet(v));  // BitCount 0
  TZQBSparseBitmap b(true, false, 0);
  b.SetBitCount(10);
  // Unlike the fixed bitmap, the sparse one stores a bit above its count; the count does not limit
  // SetBit.
  b.SetBit(20);
  v = 10;
  EXPECT_FALSE(b.NextBitSet(v));
  v = 9;
  EXPECT_TRUE(b.NextBitSet(v));  // the result itself may lie beyond BitCount
  EXPECT_EQ(v, 20);
}

TEST(TZQBSparseBitmap, ClearingTheOnlyBitReleasesThePath) {
  // A minimal bitmap frees nodes that become empty and the other kind keeps them. The dump must
  // look the same either way.
  for (const bool minimal : {true, false}) {
    TZQBSparseBitmap b(minimal, false, 0);
    b.SetBitCount(MaxValue);
    const std::u16string empty = b.Dump();
    b.SetBit(70000);
    EXPECT_NE(b.Dump(), empty);
    // The second argument says whether an object stored with the bit is to be freed; there is none
    // here.
    b.ClearBit(70000, false);
    EXPECT_EQ(b.TotalBitsSet(), 0) << minimal;
    EXPECT_EQ(b.Dump(), empty) << minimal;
    int32_t v = 0;
    EXPECT_FALSE(b.NextBitSet(v));
    b.SetBit(70001);  // emptied nodes are reused or re-created
    EXPECT_EQ(SetBits(b), (std::vector<int32_t>{70001}));
  }
}

// Compares SetBitRange with single sets by both the bit list and the dump, so the node structure
// has to agree as well. Cases are placed around the ends of leaves (256), level-2 nodes (65536)
// and level-1 nodes (16777216).
TEST(TZQBSparseBitmap, RangeSetMatchesSettingEachBit) {
  struct Case {
    int32_t Level;
    int32_t From;
    int32_t To;
  };
  // A root at level 3 spans 256 values, at level 2 65536 and at level 1 16777216. The cases with
  // those levels run past or start beyond that span, where a range must do just what single sets
  // do.
  const Case cases[] = {
      {0, 5, 4},           {0, 1, 1},           {0, 256, 257},        {0, 250, 260},
      {0, 1, 256},         {0, 257, 512},       {0, 100, 1000},       {0, 65530, 65545},
      {0, 65536, 65537},   {0, 60000, 200000},  {0, 16777200, 16777300},
      {0, -3, 2},          {0, MaxValue - 3, MaxValue}, {1, 16777210, 16777300},
      {2, 65000, 70000},   {3, 250, 300},       {3, 1, 256},          {3, 257, 400},
  };
  for (const Case& c : cases) {
    for (const bool minimal : {true, false}) {
      TZQBSparseBitmap range(minimal, false, c.Level);
      TZQBSparseBitmap each(minimal, false, c.Level);
      range.SetBitCount(MaxValue);
      each.SetBitCount(MaxValue);
      // A bit before, one inside and one after, each in its own leaf or not.
      for (int32_t v : {3, 300, 70001}) {
        range.SetBit(v);
        each.SetBit(v);
      }
      range.SetBitRange(c.From, c.To);
      // The counter is 64 bits wide because To can be MaxValue, and a 32-bit counter would
      // overflow on the step after it.
      for (int64_t v = c.From; v <= c.To; ++v)
        if (v >= 1) each.SetBit(static_cast<int32_t>(v));
      EXPECT_EQ(range.Dump(), each.Dump()) << c.Level << " " << c.From << ".." << c.To;
      EXPECT_EQ(SetBits(range), SetBits(each)) << c.Level << " " << c.From << ".." << c.To;
      // The leaf remembered by the range answers the next steps as the tree.
      for (int64_t next : {int64_t{c.To}, int64_t{c.To} + 1, int64_t{c.From} - 1, int64_t{300}}) {
        // For a range ending at MaxValue, To + 1 is 2^31 and does not fit the 32-bit argument.
        if (next > MaxValue) continue;
        const int32_t v = static_cast<int32_t>(next);
        EXPECT_EQ(range.BitSet(v), each.BitSet(v)) << v;
        range.SetBit(v);
        each.SetBit(v);
      }
      EXPECT_EQ(range.Dump(), each.Dump()) << c.Level << " " << c.From << ".." << c.To;
      // Setting bits that are already set must not count them twice.
      range.SetBitRange(c.From, c.To);
      EXPECT_EQ(range.TotalBitsSet(), each.TotalBitsSet());
    }
  }
  // Inside one remembered leaf, then beyond it.
  TZQBSparseBitmap b(true, false, 0);
  b.SetBitCount(MaxValue);
  // 513 is the first value of the third leaf, 513 to 768. 515..600 stays inside it, 700..800
  // crosses into the next, and 760..780 covers bits already set on both sides of that boundary.
  b.SetBit(513);
  b.SetBitRange(515, 600);
  b.SetBitRange(700, 800);
  b.SetBitRange(760, 780);
  std::vector<int32_t> expected{513};
  for (int32_t v = 515; v <= 600; ++v) expected.push_back(v);
  for (int32_t v = 700; v <= 800; ++v) expected.push_back(v);
  EXPECT_EQ(SetBits(b), expected);
  b.ClearBit(513, false);
  b.ClearBits();
  EXPECT_EQ(b.TotalBitsSet(), 0);
  // The leaf used last may have been freed or emptied by the two clears, so the range has to find
  // its way from the root again.
  b.SetBitRange(1, 3);
  EXPECT_EQ(SetBits(b), (std::vector<int32_t>{1, 2, 3}));
}

// Here the run functions take the start by value and return the length. The result is at least 1,
// even when the neighbouring bit is clear or the start is out of range.
TEST(TZQBSparseBitmap, RunsForReadAhead) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    bool forward;
    // maxBits caps the returned length: from 255, with 256 to 300 set, a limit of 100 gives 45 and
    // a limit of 10 gives 10.
    int32_t from, maxBits, expected;
  } cases[] = {
      {"run crosses the leaf boundary", {{256, 300}}, true, 255, 100, 45},
      {"first bit clear", {{257, 300}}, true, 255, 100, 1},
      {"run ends at the leaf edge", {{250, 256}, {258, 258}}, true, 249, 100, 7},
      {"MaxBits", {{256, 300}}, true, 255, 10, 10},
      {"start at the leaf end", {{257, 260}}, true, 256, 100, 4},
      {"run crosses a level-2 boundary", {{65530, 65545}}, true, 65529, 100, 16},
      {"backwards across the leaf boundary", {{256, 300}}, false, 301, 100, 45},
      {"backwards first bit clear", {{256, 299}}, false, 301, 100, 1},
      {"backwards from below 1", {{1, 5}}, false, 0, 100, 1},
      {"backwards to bit 1", {{1, 5}}, false, 6, 100, 5},
  };
  for (const Case& c : cases) {
    TZQBSparseBitmap b(true, false, 0);
    b.SetBitCount(100000);
    for (const auto& r : c.ranges) SetRange(b, r.first, r.second);
    const int32_t got =
        c.forward ? b.NextBitsSet(c.from, c.maxBits) : b.PriorBitsSet(c.from, c.maxBits);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  TZQBSparseBitmap b(true, false, 0);
  b.SetBitCount(10);
  SetRange(b, 1, 20);
  // Bits 11 to 20 are set, but a forward run may not start at the count, so the minimum of 1 comes
  // back.
  EXPECT_EQ(b.NextBitsSet(10, 100), 1);  // Value >= BitCount
}

TEST(TZQBSparseBitmap, WholeSetOperations) {
  for (const bool minimal : {true, false}) {
    TZQBSparseBitmap a(minimal, false, 0), s(minimal, false, 0);
    a.SetBitCount(10);
    s.SetBitCount(10);
    for (int32_t v : {1, 2, 3}) a.SetBit(v);
    for (int32_t v : {2, 3, 4}) s.SetBit(v);
    a.AndBits(s);
    EXPECT_EQ(SetBits(a), (std::vector<int32_t>{2, 3}));

    TZQBSparseBitmap n(minimal, false, 0);
    // NotBits inverts 1 to BitCount and not the whole leaf of 256 values, so the result ends at 4.
    n.SetBitCount(4);
    n.SetBit(2);
    n.NotBits();
    EXPECT_EQ(SetBits(n), (std::vector<int32_t>{1, 3, 4}));

    TZQBSparseBitmap o(minimal, false, 0);
    o.SetBitCount(100000);
    o.SetBit(1);
    TZQBSparseBitmap os(minimal, false, 0);
    // The source's own BitCount is still 0; OrBits takes its stored bits regardless.
    os.SetBit(70000);
    os.SetBit(200000);  // beyond the receiving bitmap's count
    o.OrBits(os);
    // A search starting at 70000 is still below the count and would report 200000 if that bit had
    // been copied, so the list shows that it was left out.
    EXPECT_EQ(SetBits(o), (std::vector<int32_t>{1, 70000}));

    TZQBSparseBitmap all(minimal, false, 0);
    all.SetBitCount(300);
    all.SetBit(1000);  // above BitCount: released by the whole-set operation
    all.SetBits();
    // 300 bits fill one leaf and 44 positions of the next. The total would be 301 if bit 1000 had
    // stayed.
    EXPECT_EQ(all.TotalBitsSet(), 300);
    int32_t v = 0;
    EXPECT_TRUE(all.NextBitClear(v));
    // A clear search, like a set search, may return a value beyond the count.
    EXPECT_EQ(v, 301);

    all.ClearBits();
    EXPECT_EQ(all.TotalBitsSet(), 0);
  }
}

TEST(TZQBSparseBitmap, StoredObjects) {
  int freedA = 0, freedB = 0, freedC = 0;
  {
    TZQBSparseBitmap b(true, true, 0);
    b.SetBitCount(1000);
    auto* a = new TCounted(freedA);
    auto* bb = new TCounted(freedB);
    b.SetBit(5, a, true);
    // The last argument decides about the object being replaced, not the new one: true frees the
    // object stored first.
    b.SetBit(5, bb, true);
    EXPECT_EQ(freedA, 1);
    TZQBBaseObject* got = nullptr;
    EXPECT_TRUE(b.BitSet(5, got));
    EXPECT_EQ(got, bb);
    b.SetBit(5);  // the stored object stays
    // Reset before each lookup, so that a pointer left over from the previous one cannot satisfy
    // the check.
    got = nullptr;
    EXPECT_TRUE(b.BitSet(5, got));
    EXPECT_EQ(got, bb);
    int32_t v = 0;
    got = nullptr;
    EXPECT_TRUE(b.NextBitSet(v, got));
    EXPECT_EQ(got, bb);
    v = 1000;
    got = nullptr;
    EXPECT_TRUE(b.PriorBitSet(v, got));
    EXPECT_EQ(got, bb);
    b.ClearBit(5, true);
    EXPECT_EQ(freedB, 1);
    b.SetBit(7, new TCounted(freedC), true);
  }
  EXPECT_EQ(freedC, 1);  // freed with the bitmap

  int freedKept = 0, freedNew = 0;
  auto* kept = new TCounted(freedKept);
  {
    TZQBSparseBitmap b(true, true, 0);
    // Sets the bit without a SetBitCount call: storing an object does not depend on the count.
    b.SetBit(5, kept, true);
    b.SetBit(5, new TCounted(freedNew), false);  // kept is only forgotten
    EXPECT_EQ(freedKept, 0);
  }
  EXPECT_EQ(freedNew, 1);
  EXPECT_EQ(freedKept, 0);
  // The bitmap let go of this object without freeing it, so it is up to the test to delete it.
  delete kept;
}

TEST(TZQBSparseBitmap, StreamFormByteForByte) {
  TZQBSparseBitmap b(true, false, 2);
  b.SetBitCount(1000);
  b.SetBit(1);
  b.SetBit(300);
  TZQBMemoryStream s(1);
  b.Save(s);

  TZQBBytes expected = {0xE8, 0x03, 0, 0};  // BitCount 1000
  // Appends one node: level, 256 positions and 8 words as 32-bit values, then the words, of which
  // just one is nonzero. That is 12 + 32 = 44 bytes, and three nodes plus the leading count make
  // 136.
  auto node = [&](uint8_t level, int word, uint32_t bits) {
    const TZQBBytes head = {level, 0, 0, 0, 0x00, 0x01, 0, 0, 0x08, 0, 0, 0};
    expected.insert(expected.end(), head.begin(), head.end());
    for (int w = 0; w < 8; ++w)
      for (int k = 0; k < 4; ++k)
        expected.push_back(w == word ? static_cast<uint8_t>(bits >> (8 * k)) : 0);
  };
  // A node is followed by its children in ascending order, so the root comes first and the leaves
  // after it.
  node(2, 0, 0x3);    // root of level 2: children 1 and 2
  node(3, 0, 0x1);    // leaf 1: value 1
  node(3, 1, 0x800);  // leaf 2: value 300 = bit 44 of the leaf = word 1, bit 11
  EXPECT_EQ(StreamBytes(s), expected);
  ASSERT_EQ(expected.size(), 136u);

  s.Position(0);
  TZQBSparseBitmap loaded(false, false, 0);  // the stream's root level replaces 0
  // A bit set before loading must be gone afterwards.
  loaded.SetBit(77);
  loaded.Load(s);
  EXPECT_EQ(loaded.BitCount(), 1000);
  EXPECT_EQ(SetBits(loaded), (std::vector<int32_t>{1, 300}));
  TZQBMemoryStream again(1);
  loaded.Save(again);
  // Saving the loaded bitmap gives the same bytes although it was made non-minimal: that setting
  // leaves no trace in the stream.
  EXPECT_EQ(StreamBytes(again), expected);
}

TEST(TZQBSparseBitmap, SaveAndLoadLevelZero) {
  TZQBSparseBitmap b(true, false, 0);
  b.SetBitCount(MaxValue);
  // The values fall on both sides of a leaf boundary, in a second level-2 node (70000) and in a
  // second level-1 node (16777217 is 256 * 256 * 256 + 1). The last one is the largest an int32_t
  // can hold.
  for (int32_t v : {1, 256, 257, 70000, 16777217, MaxValue}) b.SetBit(v);
  TZQBMemoryStream s(1);
  b.Save(s);
  s.Position(0);
  TZQBSparseBitmap loaded(true, false, 0);
  loaded.Load(s);
  EXPECT_EQ(loaded.BitCount(), MaxValue);
  EXPECT_EQ(SetBits(loaded), SetBits(b));
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(TZQBSparseBitmap, AssignCopiesBitCountAndTree) {
  TZQBSparseBitmap src(true, false, 0), dst(true, false, 0);
  src.SetBitCount(100000);
  for (int32_t v : {3, 700, 70000}) src.SetBit(v);
  dst.SetBit(5);
  // Lies below the source's count, so a search would still find it if Assign merged the trees.
  dst.SetBit(90000);
  dst.Assign(src);
  EXPECT_EQ(dst.BitCount(), 100000);
  EXPECT_EQ(SetBits(dst), (std::vector<int32_t>{3, 700, 70000}));
  EXPECT_EQ(dst.Dump(), src.Dump());
}

// A bitmap assigned again and again (a cursor's filter bitmap) gets exactly
// the source's bits each time, whether it keeps its emptied nodes (not
// minimal) or drops them, and also from a source with stored objects.
TEST(TZQBSparseBitmap, RepeatedAssignGivesExactlyTheSourceBits) {
  // The order matters: sets shrink, grow, become empty and fill up again, so nodes emptied by one
  // Assign are needed by a later one.
  const std::vector<std::vector<int32_t>> sources = {
      {5}, {70000, 5}, {}, {1, 256, 257, 65536, 65537, 16777217}, {300}, {5}};
  for (bool minimal : {false, true}) {
    TZQBSparseBitmap dst(minimal, false, 0);
    dst.SetBitCount(20000000);
    // Starts completely full, so the first Assign has to remove everything but bit 5.
    dst.SetBits();
    for (const std::vector<int32_t>& bits : sources) {
      TZQBSparseBitmap src(true, false, 0);
      src.SetBitCount(20000000);
      for (int32_t v : bits) src.SetBit(v);
      dst.Assign(src);
      EXPECT_EQ(SetBits(dst), SetBits(src)) << minimal;
      EXPECT_EQ(dst.TotalBitsSet(), int32_t(bits.size())) << minimal;
      int32_t v = 0;
      EXPECT_EQ(dst.NextBitClear(v), true);
      if (!bits.empty()) {
        // A backward search on the sparse bitmap may start far above the count, so it can begin at
        // the largest value.
        int32_t last = std::numeric_limits<int32_t>::max();
        ASSERT_TRUE(dst.PriorBitSet(last));
        EXPECT_EQ(last, SetBits(src).back()) << minimal;
      }
    }
  }
  int freed = 0;
  TZQBSparseBitmap owner(true, false, 2);
  owner.SetBitCount(1000);
  // Lives on the stack, so no bitmap may delete it. Both bitmaps are made with false where the
  // StoredObjects test passes true.
  TCounted kept(freed);
  owner.SetBit(10, &kept, false);
  TZQBSparseBitmap copy(false, false, 2);
  copy.SetBitCount(1000);
  copy.SetBit(600);
  copy.Assign(owner);
  TZQBBaseObject* stored = nullptr;
  EXPECT_TRUE(copy.BitSet(10, stored));
  // Assign copies the pointer, so both bitmaps now refer to the same object.
  EXPECT_EQ(stored, &kept);
  EXPECT_FALSE(copy.BitSet(600));
  EXPECT_EQ(freed, 0);
}

// Freed nodes wait in the thread's pool and make the next bitmaps' nodes:
// a node taken from the pool starts empty (no bits, children or objects of
// its earlier bitmap), the pool never holds more than its limit, and a
// thread's pool goes with the thread (a leak check would report it).
TEST(TZQBSparseBitmap, PooledNodesComeBackEmpty) {
  auto build = [](int32_t Step, bool Objects, int& Freed) {
    auto b = std::make_unique<TZQBSparseBitmap>(true, true, 0);
    b->SetBitCount(3000000);
    for (int32_t v = Step; v <= 3000000; v += Step) {
      // With a step of 1000 an object goes to each multiple of 7000; 3000000 / 7000 gives the 428
      // destructions expected below.
      if (Objects && v % (Step * 7) == 0)
        b->SetBit(v, new TCounted(Freed), true);
      else
        b->SetBit(v);
    }
    return b;
  };
  int freed = 0;
  {
    auto first = build(1000, true, freed);
    EXPECT_EQ(first->TotalBitsSet(), 3000);
  }
  EXPECT_EQ(freed, 428);
  // Bits 1000 apart never share a leaf of 256 values, so 3000 bits need 3000 leaves, and the nodes
  // above them take the number higher.
  EXPECT_GT(TZQBSparseBitmapNode::PooledNodes(), 3000);
  EXPECT_LE(TZQBSparseBitmapNode::PooledNodes(), TZQBSparseBitmapNode::NodePoolLimit);
  // The reused nodes hold only the new bitmap's bits and no object.
  auto second = build(997, false, freed);
  // Counted by the same steps that build takes: 3009 multiples of 997 up to 3000000.
  int32_t expected = 0;
  for (int32_t v = 997; v <= 3000000; v += 997) ++expected;
  EXPECT_EQ(second->TotalBitsSet(), expected);
  int32_t v = 0;
  int32_t count = 0;
  TZQBBaseObject* stored = nullptr;
  while (second->NextBitSet(v, stored)) {
    ++count;
    ASSERT_EQ(v % 997, 0) << v;
    // A pointer left in a reused node would show up here as an object that this bitmap was never
    // given.
    ASSERT_EQ(stored, nullptr) << v;
  }
  EXPECT_EQ(count, expected);
  TZQBSparseBitmap copy(true, false, 0);
  copy.Assign(*second);
  EXPECT_EQ(SetBits(copy), SetBits(*second));
  second.reset();
  // A very large bitmap frees more nodes than the pool keeps.
  { auto many = build(200, false, freed); }
  // Bits 200 apart touch every leaf up to 3000000, about 11700 nodes. If the limit is raised well
  // above that, this check needs a larger bitmap.
  EXPECT_EQ(TZQBSparseBitmapNode::PooledNodes(), TZQBSparseBitmapNode::NodePoolLimit);
  // Nodes reach the pool when the bitmap is destroyed, hence the reset before the check. The join
  // must come before freed is read or goes out of scope, because the lambda captures it by
  // reference.
  std::thread other([&] {
    auto b = build(500, false, freed);
    b.reset();
    EXPECT_GT(TZQBSparseBitmapNode::PooledNodes(), 0);
  });
  other.join();
  EXPECT_EQ(freed, 428);
}

TEST(TZQBSparseBitmap, DumpText) {
  TZQBSparseBitmap b(true, false, 2);
  b.SetBit(3);
  b.SetBit(300);
  // Nodes are numbered by their position in the parent, counted from 1, and a leaf lists positions
  // within itself: 300 appears in node 2 as 44, which is 300 - 256. No bit count was set, so the
  // dump does not depend on it.
  EXPECT_EQ(b.Dump(),
            u"Node: 1\r\nLevel: 2\r\nTotal Bits Set: 2\r\nBit Set: 1 2"
            u"\r\n\r\nNode: 1\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n3: 0"
            u"\r\n\r\nNode: 2\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n44: 0");
}

// The sparse bitmap against a plain reference set, over clustered random
// values so that runs cross leaf and level-2 boundaries.
TEST(TZQBSparseBitmap, AgreesWithAReferenceSet) {
  // More than two level-2 nodes of 65536 values, so the runs reach a third one.
  constexpr int32_t Limit = 140000;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t Range) {
    seed = seed * 1103515245u + 12345u;
    // The low eight bits are dropped because in a generator of this kind they repeat after short
    // periods. The unsigned multiplication wraps by definition.
    return static_cast<int32_t>((seed >> 8) % Range);
  };
  // Indexed by value, so entry 0 goes unused. Entry Limit + 1 stays false and ends the scans for a
  // clear bit even when everything up to Limit is set.
  std::vector<bool> ref(Limit + 2, false);
  TZQBSparseBitmap b(false, false, 1);
  TZQBSparseBitmap other(true, false, 1);
  std::vector<bool> otherRef(Limit + 2, false);
  b.SetBitCount(Limit);
  for (int i = 0; i < 300; ++i) {
    // The largest start is Limit - 600 and the longest run 600, so the last value written is Limit
    // - 1 at most and the reference index stays in range.
    const int32_t from = 1 + next(Limit - 600);
    const int32_t length = 1 + next(600);
    for (int32_t v = from; v < from + length; ++v) {
      b.SetBit(v);
      ref[static_cast<size_t>(v)] = true;
    }
    const int32_t o = 1 + next(Limit);
    other.SetBit(o);
    otherRef[static_cast<size_t>(o)] = true;
  }
  for (int i = 0; i < 200; ++i) {
    const int32_t v = 1 + next(Limit);
    b.ClearBit(v, false);
    ref[static_cast<size_t>(v)] = false;
  }
  // Compares the total and then 400 random positions in both directions. An ASSERT that fails
  // leaves this lambda, not the whole test.
  auto check = [&](const char* step) {
    int32_t total = 0;
    for (int32_t v = 1; v <= Limit; ++v) total += ref[static_cast<size_t>(v)] ? 1 : 0;
    ASSERT_EQ(b.TotalBitsSet(), total) << step;
    for (int i = 0; i < 400; ++i) {
      const int32_t start = next(Limit);
      int32_t expect = start + 1;
      while (expect <= Limit && !ref[static_cast<size_t>(expect)]) ++expect;
      int32_t v = start;
      const bool found = b.NextBitSet(v);
      ASSERT_EQ(found, expect <= Limit) << step << " next set " << start;
      if (found) {
        ASSERT_EQ(v, expect) << step << " next set " << start;
      }
      expect = start + 1;
      while (ref[static_cast<size_t>(expect)]) ++expect;
      v = start;
      // Succeeds even if the rest of the range is set, because Limit + 1 is then the answer.
      ASSERT_TRUE(b.NextBitClear(v));
      ASSERT_EQ(v, expect) << step << " next clear " << start;
      const int32_t high = start + 1;
      expect = high - 1;
      while (expect >= 1 && !ref[static_cast<size_t>(expect)]) --expect;
      v = high;
      ASSERT_EQ(b.PriorBitSet(v), expect >= 1) << step << " prior set " << high;
      if (expect >= 1) {
        ASSERT_EQ(v, expect) << step << " prior set " << high;
      }
      expect = high - 1;
      while (expect >= 1 && ref[static_cast<size_t>(expect)]) --expect;
      v = high;
      ASSERT_EQ(b.PriorBitClear(v), expect >= 1) << step << " prior clear " << high;
      if (expect >= 1) {
        ASSERT_EQ(v, expect) << step << " prior clear " << high;
      }
      int32_t run = 0;
      while (run < 1000 && start + run + 1 <= Limit + 1 &&
             ref[static_cast<size_t>(start + run + 1)])
        ++run;
      // The reference run can be 0, while the function returns at least 1.
      ASSERT_EQ(b.NextBitsSet(start, 1000), std::max(run, 1)) << step << " run " << start;
      run = 0;
      while (run < 1000 && high - run - 1 >= 1 && ref[static_cast<size_t>(high - run - 1)]) ++run;
      ASSERT_EQ(b.PriorBitsSet(high, 1000), std::max(run, 1)) << step << " prior run " << high;
    }
  };
  check("set");
  b.OrBits(other);
  for (int32_t v = 1; v <= Limit; ++v)
    ref[static_cast<size_t>(v)] = ref[static_cast<size_t>(v)] || otherRef[static_cast<size_t>(v)];
  check("or");
  b.NotBits();
  for (int32_t v = 1; v <= Limit; ++v) ref[static_cast<size_t>(v)] = !ref[static_cast<size_t>(v)];
  check("not");
  // NotBits works up to BitCount, and this bitmap has had none so far; without the count the
  // inverse would not cover the reference's range.
  other.SetBitCount(Limit);
  other.NotBits();
  for (int32_t v = 1; v <= Limit; ++v)
    otherRef[static_cast<size_t>(v)] = !otherRef[static_cast<size_t>(v)];
  b.AndBits(other);
  for (int32_t v = 1; v <= Limit; ++v)
    ref[static_cast<size_t>(v)] = ref[static_cast<size_t>(v)] && otherRef[static_cast<size_t>(v)];
  check("and");
  TZQBMemoryStream s(1);
  b.Save(s);
  s.Position(0);
  TZQBSparseBitmap loaded(true, false, 1);
  loaded.Load(s);
  EXPECT_EQ(SetBits(loaded), SetBits(b));
}

// Tests, sets and searches near the last one go to the remembered leaf; every
// change that frees or empties nodes (a clear, the whole-set operations, an
// assignment from a tree of another level, a load) must leave no stale leaf
// behind. Mixed steps with locality, on every shape, against a reference set.
TEST(TZQBSparseBitmap, NearbyStepsAgreeWithAReferenceSetThroughEveryChange) {
  struct TShape {
    bool Minimal;
    int32_t Level;
    int32_t Limit;
  };
  // 20000 values take 79 leaves, enough to move between remembered leaves. A level-3 root is a
  // single leaf, so its limit is 256.
  for (const TShape shape : {TShape{true, 0, 20000}, TShape{false, 0, 20000},
                             TShape{true, 1, 20000}, TShape{false, 2, 20000},
                             TShape{true, 3, 256}, TShape{false, 3, 256}}) {
    SCOPED_TRACE(testing::Message() << "minimal " << shape.Minimal << " level " << shape.Level);
    const int32_t limit = shape.Limit;
    uint32_t seed = 777;
    auto next = [&seed](int32_t Range) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(Range));
    };
    // An ordered set, because upper_bound gives the first value strictly above a position, just as
    // NextBitSet does.
    std::set<int32_t> ref;
    TZQBSparseBitmap b(shape.Minimal, false, shape.Level);
    b.SetBitCount(limit);
    // A leaf emptied by a clear (freed when minimal), or by clearing all,
    // then set again near the last step: a search from the start finds it.
    for (int round = 0; round < 2; ++round) {
      b.SetBit(200);
      if (round == 0)
        b.ClearBit(200, false);
      else
        b.ClearBits();
      b.SetBit(201);
      int32_t first = 0;
      ASSERT_TRUE(b.NextBitSet(first)) << round;
      EXPECT_EQ(first, 201) << round;
      EXPECT_EQ(b.TotalBitsSet(), 1) << round;
      // Leaves the bitmap empty again, to match the empty reference that the steps below start
      // from.
      b.ClearBit(201, false);
    }
    // A usual step moves by -12 to +27 and is held within 1 to limit, so positions drift upward
    // through neighbouring leaves; about one in eight jumps elsewhere.
    int32_t at = 1;
    for (int step = 0; step < 8000; ++step) {
      // Mostly near the last value, now and then anywhere.
      at = next(8) == 0 ? 1 + next(limit) : std::clamp(at + next(40) - 12, 1, limit);
      // Out of 100 steps about 40 set, 12 clear, 18 test and 27 search. Clearing everything,
      // inverting and copying get about one each, since they cost the most or wipe out the state
      // built so far.
      const int32_t kind = next(100);
      if (kind < 40) {
        b.SetBit(at);
        ref.insert(at);
      } else if (kind < 52) {
        b.ClearBit(at, false);
        ref.erase(at);
      } else if (kind < 70) {
        ASSERT_EQ(b.BitSet(at), ref.count(at) > 0) << "test " << at << " step " << step;
      } else if (kind < 97) {
        const auto expect = ref.upper_bound(at);
        int32_t v = at;
        const bool found = b.NextBitSet(v);
        ASSERT_EQ(found, expect != ref.end()) << "next " << at << " step " << step;
        if (found) {
          ASSERT_EQ(v, *expect) << "next " << at << " step " << step;
        }
      } else if (kind < 98) {
        // Emptied (or freed) as a whole, then built again.
        b.ClearBits();
        ref.clear();
      } else if (kind < 99) {
        b.NotBits();
        std::set<int32_t> inverse;
        // Values come in ascending order, so end() is the right hint for each insertion.
        for (int32_t v = 1; v <= limit; ++v)
          if (ref.count(v) == 0) inverse.insert(inverse.end(), v);
        ref.swap(inverse);
      } else {
        // A copy through a tree of another level and back, then a load.
        TZQBSparseBitmap copy(!shape.Minimal, false, shape.Level == 3 ? 3 : 0);
        copy.Assign(b);
        b.ClearBits();
        // Puts a fresh bit, and with it a recently used leaf, into the tree that Assign is about
        // to replace.
        b.SetBit(1 + next(limit));
        b.Assign(copy);
        TZQBMemoryStream stream(1);
        copy.Save(stream);
        stream.Position(0);
        // The stream holds the same bits that b had before this step, so the reference set needs
        // no change.
        b.Load(stream);
      }
    }
    EXPECT_EQ(b.TotalBitsSet(), int32_t(ref.size()));
  }
}

}  // namespace
