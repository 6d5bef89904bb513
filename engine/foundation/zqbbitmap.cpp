// Fixed and sparse bitmaps (layouts and stream forms in zqbbitmap.h).
// Fixed bitmap searches handle a word of all zeros or all ones in one step.
// Sparse node values are computed in 64 bits: a level-0 root spans 2^32
// values, beyond the 32-bit range of the public interface.
#include "engine/foundation/zqbbitmap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbtype.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Implements sets of 1-based bit numbers in two forms: a fixed bitmap over 32-bit words, and a
// sparse tree of 256-way nodes. In the tree a node's own fixed bitmap marks the children that hold
// set bits, and a leaf's bits may carry objects. Searches and changes go down from the root,
// except that some calls first try the leaf remembered from an earlier hit; operations that may
// empty or replace nodes forget that leaf first. The rule behind the tree is that a marked child
// exists and holds a set bit, so clearing reports emptiness upwards. Freed nodes are pooled per
// thread.
#define ZQB_POISON(Block, Size) ASAN_POISON_MEMORY_REGION(Block, Size)
#define ZQB_UNPOISON(Block, Size) ASAN_UNPOISON_MEMORY_REGION(Block, Size)
#else
#define ZQB_POISON(Block, Size) ((void)(Block), (void)(Size))
#define ZQB_UNPOISON(Block, Size) ((void)(Block), (void)(Size))
#endif

namespace {

constexpr int32_t NodeBits = 256;
// Leaves are at level 3. A root at level 0, 1, 2 or 3 therefore reaches 2^32, 2^24, 65536 or 256
// values.
constexpr int32_t LeafLevel = 3;
constexpr int32_t NodeIncrement = 32;
constexpr int32_t ObjectIncrement = 32;

// A node's span per child is a power of two (2^24, 2^16, 256 or 1): its
// exponent, so that splitting a value shifts instead of dividing.
int SpanShift(int64_t Span) { return std::countr_zero(static_cast<uint64_t>(Span)); }

// Child index c (1-based) and the value inside the child for a forward walk:
// 0 stands for the start (child 1, value 0).
void SplitForward(int64_t Value, int64_t Span, int32_t& Child, int64_t& Inner) {
  // Inner runs from 1 to Span, not from 0. With Span 256, value 256 gives child 1, inner 256, and
  // value 257 gives child 2, inner 1.
  if (Value <= 0) {
    Child = 1;
    Inner = 0;
    return;
  }
  const int shift = SpanShift(Span);
  const int64_t c = ((Value - 1) >> shift) + 1;
  // A value past the node is cut to child 257, which callers recognize as out of range; the cut
  // also keeps the index within 32 bits.
  Child = static_cast<int32_t>(std::min<int64_t>(c, NodeBits + 1));
  Inner = Value - ((c - 1) << shift);
}

// The same for a backward walk: 0 (or a value beyond the node) stands for the
// end (child 256, value 0).
void SplitBackward(int64_t Value, int64_t Span, int32_t& Child, int64_t& Inner) {
  // With Span 256 the node ends at 65536, so 65537 starts from the end. Value 257 gives child 2,
  // inner 1: nothing lies below 1 there, and the walk moves on to child 1.
  if (Value <= 0 || Value > Span * NodeBits) {
    Child = NodeBits;
    Inner = 0;
    return;
  }
  const int shift = SpanShift(Span);
  const int64_t c = ((Value - 1) >> shift) + 1;
  Child = static_cast<int32_t>(c);
  Inner = Value - ((c - 1) << shift);
}

// Last child index and its count for a whole-set operation over Count values.
void SplitCount(int64_t Count, int64_t Span, int32_t& LastChild, int64_t& LastCount) {
  // With Span 256, a count of 300 gives last child 2 with 44 values, child 1 being covered whole.
  // A count of 0 still names child 1, with 0 values, so that the operation empties it.
  if (Count <= 0) {
    LastChild = 1;
    LastCount = 0;
    return;
  }
  if (Count >= Span * NodeBits) {
    LastChild = NodeBits;
    LastCount = Span;
    return;
  }
  SplitForward(Count, Span, LastChild, LastCount);
}

}  // namespace

// ---- TZQBBitmap -----------------------------------------------------------

TZQBBitmap::TZQBBitmap(int32_t BitCount) {
  // Small bitmaps use the words inside the object and need no heap block. For example, 40 bits
  // take 2 words, with 8 bits used in the last one.
  if (BitCount <= 0 || BitCount > InlineWords * 32) {
    SetBitCount(BitCount);
    return;
  }
  // Inside the object, whose words start clear.
  FBitCount = BitCount;
  FEdgeBitCount = BitCount % 32;
  FWordCount = (BitCount + 31) / 32;
  FAllocatedBitCount = int64_t{FWordCount} * 32;
  FCapacity = InlineWords;
}

// Resizes while keeping the bits that still fit; bits that come into range read 0. Two rules make
// this hold: words coming into use are zeroed, and the unused positions of the last word are kept
// clear, so growing from 10 to 20 bits within one word needs no further work.
void TZQBBitmap::SetBitCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FBitCount) return;
  const int32_t oldWords = FWordCount;
  FBitCount = Value;
  FEdgeBitCount = Value % 32;
  const int32_t words = static_cast<int32_t>((int64_t{Value} + 31) / 32);
  FAllocatedBitCount = static_cast<int64_t>(words) * 32;
  FWordCount = words;
  const int32_t capacity = RoundUpToMultiple(words, 8);
  if (capacity != FCapacity) {
    if (capacity <= InlineWords) {
      if (FWords != FInline) {
        // The words must be copied before the heap array is released, because FWords still points
        // into it.
        std::copy_n(FWords, capacity, FInline);
        // Swapping with a temporary frees the memory, which clearing the vector would not do.
        TZQBLongWordArray().swap(FLarge);
        FWords = FInline;
      }
    } else {
      // Leaving the inline words: their content goes into the heap array before it is enlarged.
      if (FWords == FInline) FLarge.assign(FInline, FInline + FCapacity);
      FLarge.resize(static_cast<size_t>(capacity), 0);
      // A resize may move the array, so the pointer is taken again each time.
      FWords = FLarge.data();
    }
    FCapacity = capacity;
  }
  // Shrinking leaves old values in the storage, so words that come back into use are cleared here.
  for (int32_t w = oldWords; w < words; ++w) FWords[static_cast<size_t>(w)] = 0;
  ClearEdge();
}

uint32_t TZQBBitmap::EdgeMask() const {
  // A full last word has an edge count of 0, for which the shift would give an empty mask. With 40
  // bits the edge count is 8 and the mask 0xFF.
  return FEdgeBitCount == 0 ? 0xFFFFFFFFu : ((uint32_t{1} << FEdgeBitCount) - 1);
}

void TZQBBitmap::ClearEdge() {
  // TotalBitsSet, Save and growing in SetBitCount rely on the unused positions being 0, so
  // operations that may set them end with this call.
  if (FWordCount > 0) FWords[static_cast<size_t>(FWordCount - 1)] &= EdgeMask();
}

bool TZQBBitmap::BitSet(int32_t Value) const {
  // Numbers outside 1 to the bit count read as clear, and the setters ignore them. Bit 33 is
  // position 32, which is word 1, bit 0.
  if (Value < 1 || Value > FBitCount) return false;
  const uint32_t n = static_cast<uint32_t>(Value - 1);
  return ((FWords[n >> 5] >> (n & 31)) & 1) != 0;
}

void TZQBBitmap::SetBit(int32_t Value) {
  if (Value < 1 || Value > FBitCount) return;
  const uint32_t n = static_cast<uint32_t>(Value - 1);
  FWords[n >> 5] |= uint32_t{1} << (n & 31);
}

void TZQBBitmap::SetBitRange(int32_t From, int32_t To) {
  if (From < 1) From = 1;
  if (To > FBitCount) To = FBitCount;
  if (To < From) return;
  const uint32_t first = static_cast<uint32_t>(From - 1);
  const uint32_t last = static_cast<uint32_t>(To - 1);
  const uint32_t firstWord = first >> 5;
  const uint32_t lastWord = last >> 5;
  // The bits from the first position up, and up to the last position.
  const uint32_t head = 0xFFFFFFFFu << (first & 31);
  // From 30 to 35: the positions are 29 and 34, head is 0xE0000000 (bits 30 to 32 in word 0) and
  // tail is 7 (bits 33 to 35 in word 1).
  const uint32_t tail = 0xFFFFFFFFu >> (31 - (last & 31));
  // When both ends share a word, only the positions in both masks belong to the range.
  if (firstWord == lastWord) {
    FWords[firstWord] |= head & tail;
    return;
  }
  FWords[firstWord] |= head;
  std::fill(FWords + firstWord + 1, FWords + lastWord, 0xFFFFFFFFu);
  FWords[lastWord] |= tail;
}

void TZQBBitmap::ClearBit(int32_t Value) {
  if (Value < 1 || Value > FBitCount) return;
  const uint32_t n = static_cast<uint32_t>(Value - 1);
  FWords[n >> 5] &= ~(uint32_t{1} << (n & 31));
}

namespace {

// The set bits of a word, counted in place (std::popcount becomes a library
// call on processors the build may not assume the instruction of).
inline int32_t WordBitsSet(uint32_t Word) {
  // Adds up neighbouring counts in place, first in pairs, then in fours, then in bytes; the
  // multiplication sums the bytes into the top one. For 0xFF the steps give 0xAA, 0x44 and 8, and
  // the top byte ends as 8.
  Word = Word - ((Word >> 1) & 0x55555555u);
  Word = (Word & 0x33333333u) + ((Word >> 2) & 0x33333333u);
  Word = (Word + (Word >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int32_t>((Word * 0x01010101u) >> 24);
}

}  // namespace

int32_t TZQBBitmap::TotalBitsSet() const {
  int32_t total = 0;
  for (int32_t w = 0; w < FWordCount; ++w) total += WordBitsSet(FWords[static_cast<size_t>(w)]);
  return total;
}

// Looks strictly after Value, so a walk starts with 0 and passes each result back in. With bits 5
// and 40 set, 5 masks off positions 0 to 4 of word 0, finds the word empty, and takes position 7
// of word 1: 32 + 7 + 1 = 40. Value is unchanged when nothing is found.
bool TZQBBitmap::NextBitSet(int32_t& Value) const {
  if (Value < 0 || Value >= FBitCount) return false;
  const uint32_t start = static_cast<uint32_t>(Value);  // 0-based position of bit Value + 1
  uint32_t w = start >> 5;
  uint32_t word = FWords[w] & (0xFFFFFFFFu << (start & 31));
  for (;;) {
    if (word != 0) {
      const int64_t bit = int64_t{w} * 32 + std::countr_zero(word) + 1;
      if (bit > FBitCount) return false;
      Value = static_cast<int32_t>(bit);
      return true;
    }
    if (++w >= static_cast<uint32_t>(FWordCount)) return false;
    word = FWords[w];
  }
}

bool TZQBBitmap::NextBitClear(int32_t& Value) const {
  if (Value < 0 || Value >= FBitCount) return false;
  const uint32_t start = static_cast<uint32_t>(Value);
  uint32_t w = start >> 5;
  // Inverting turns the search for a clear bit into one for a set bit; a full word becomes 0 and
  // is skipped at once.
  uint32_t word = ~FWords[w] & (0xFFFFFFFFu << (start & 31));
  for (;;) {
    if (word != 0) {
      const int64_t bit = int64_t{w} * 32 + std::countr_zero(word) + 1;
      if (bit > FBitCount) return false;  // the unused positions of the last word
      Value = static_cast<int32_t>(bit);
      return true;
    }
    if (++w >= static_cast<uint32_t>(FWordCount)) return false;
    word = ~FWords[w];
  }
}

// Extends a run of set bits that starts right after Value. ResultValue is added to, not reset, so
// that a sparse node can go on counting across its leaves; MaxBits limits that running total.
// Value ends on the last bit counted.
bool TZQBBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  if (Value < 0) return false;
  bool counted = false;
  while (ResultValue < MaxBits && Value < FBitCount && BitSet(Value + 1)) {
    ++Value;
    ++ResultValue;
    counted = true;
  }
  return counted;
}

bool TZQBBitmap::PriorBitSet(int32_t& Value) const {
  // The search is strictly below Value, so bit count + 1 is accepted and starts at the last bit.
  // The sum is made in 64 bits because it may pass the 32-bit range.
  if (Value <= 1 || int64_t{Value} > int64_t{FBitCount} + 1) return false;
  const uint32_t last = static_cast<uint32_t>(Value - 2);  // 0-based position of bit Value - 1
  uint32_t w = last >> 5;
  const uint32_t pos = last & 31;
  // Keeps positions 0 to pos. Position 31 is handled apart because shifting a 32-bit value by 32
  // is undefined. Value 34 gives word 1, pos 0 and mask 1, which leaves bit 33.
  uint32_t word = FWords[w] & (pos == 31 ? 0xFFFFFFFFu : ((uint32_t{1} << (pos + 1)) - 1));
  for (;;) {
    if (word != 0) {
      Value = static_cast<int32_t>(int64_t{w} * 32 + (31 - std::countl_zero(word)) + 1);
      return true;
    }
    if (w == 0) return false;
    word = FWords[--w];
  }
}

bool TZQBBitmap::PriorBitClear(int32_t& Value) const {
  if (Value <= 1 || int64_t{Value} > int64_t{FBitCount} + 1) return false;
  const uint32_t last = static_cast<uint32_t>(Value - 2);
  uint32_t w = last >> 5;
  const uint32_t pos = last & 31;
  // Unlike NextBitClear, no result needs checking against the bit count: the search starts at or
  // below the last bit and only goes down.
  uint32_t word = ~FWords[w] & (pos == 31 ? 0xFFFFFFFFu : ((uint32_t{1} << (pos + 1)) - 1));
  for (;;) {
    if (word != 0) {
      Value = static_cast<int32_t>(int64_t{w} * 32 + (31 - std::countl_zero(word)) + 1);
      return true;
    }
    if (w == 0) return false;
    word = ~FWords[--w];
  }
}

// The mirror of NextBitsSet: counts set bits right below Value, adds to ResultValue, and leaves
// Value on the lowest bit counted.
bool TZQBBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  if (int64_t{Value} > int64_t{FBitCount} + 1) return false;
  bool counted = false;
  while (ResultValue < MaxBits && Value > 1 && BitSet(Value - 1)) {
    --Value;
    ++ResultValue;
    counted = true;
  }
  return counted;
}

void TZQBBitmap::AndBits(const TZQBBitmap& Source) {
  for (int32_t w = 0; w < FWordCount; ++w) {
    const size_t i = static_cast<size_t>(w);
    // A shorter source counts as clear beyond its end. AND cannot set a bit, so the edge needs no
    // clearing.
    FWords[i] &= w < Source.FWordCount ? Source.FWords[i] : 0;
  }
}

void TZQBBitmap::OrBits(const TZQBBitmap& Source) {
  const int32_t n = std::min(FWordCount, Source.FWordCount);
  for (int32_t w = 0; w < n; ++w)
    FWords[static_cast<size_t>(w)] |= Source.FWords[static_cast<size_t>(w)];
  // A longer source may hold bits that fall in the unused positions of this bitmap's last word.
  ClearEdge();
}

void TZQBBitmap::XorBits(const TZQBBitmap& Source) {
  const int32_t n = std::min(FWordCount, Source.FWordCount);
  for (int32_t w = 0; w < n; ++w)
    FWords[static_cast<size_t>(w)] ^= Source.FWords[static_cast<size_t>(w)];
  ClearEdge();
}

void TZQBBitmap::NotBits() {
  for (int32_t w = 0; w < FWordCount; ++w)
    FWords[static_cast<size_t>(w)] = ~FWords[static_cast<size_t>(w)];
  // The inversion also set the unused positions.
  ClearEdge();
}

void TZQBBitmap::ClearBits() { std::fill(FWords, FWords + FWordCount, 0u); }

void TZQBBitmap::SetBits() {
  std::fill(FWords, FWords + FWordCount, 0xFFFFFFFFu);
  ClearEdge();
}

void TZQBBitmap::Assign(const TZQBBitmap& Source) {
  SetBitCount(Source.FBitCount);
  std::copy(Source.FWords, Source.FWords + FWordCount, FWords);
}

// Writes the bit count, the word count and then the words, each with its low byte first whatever
// the processor's own order.
void TZQBBitmap::Save(TZQBStream& Stream) const {
  Stream.WriteInteger(FBitCount);
  Stream.WriteInteger(FWordCount);
  TZQBBytes bytes(static_cast<size_t>(FWordCount) * 4);
  for (int32_t w = 0; w < FWordCount; ++w) {
    const uint32_t word = FWords[static_cast<size_t>(w)];
    for (int b = 0; b < 4; ++b)
      bytes[static_cast<size_t>(w) * 4 + b] = static_cast<uint8_t>(word >> (8 * b));
  }
  if (!bytes.empty()) Stream.Write(bytes, 0, static_cast<int32_t>(bytes.size()));
}

void TZQBBitmap::Load(TZQBStream& Stream) {
  int32_t bitCount = 0;
  Stream.ReadInteger(bitCount);
  SetBitCount(bitCount);
  int32_t wordCount = 0;
  // The word count is read only to move past it; the number of bytes taken follows from the bit
  // count.
  Stream.ReadInteger(wordCount);  // follows from the bit count
  TZQBBytes bytes(static_cast<size_t>(FWordCount) * 4, 0);
  if (!bytes.empty()) Stream.Read(bytes, 0, static_cast<int32_t>(bytes.size()));
  for (int32_t w = 0; w < FWordCount; ++w) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) word |= uint32_t{bytes[static_cast<size_t>(w) * 4 + b]} << (8 * b);
    FWords[static_cast<size_t>(w)] = word;
  }
  // Stored words may carry bits beyond the bit count, which would break the rule ClearEdge keeps.
  ClearEdge();
}

// ---- TZQBSparseBitmapNode -------------------------------------------------

namespace {

// The thread's freed nodes: plain storage that is never destroyed, so that
// a node freed while the thread's objects go is still safe to take. Its
// array is made with the first pooled node, and so is the cleaner, which at
// the thread's end frees the pooled nodes and the array and closes the pool
// (later nodes go straight to the heap). In an address-sanitized build a
// pooled node stays poisoned until it is reused.
struct TNodePool {
  void** Blocks;
  int32_t Count;
  bool Closed;
};
thread_local TNodePool NodePool{};

struct TNodePoolCleaner {
  bool Made = false;
  ~TNodePoolCleaner() {
    // Closed before the blocks go, so that a node freed later on this thread bypasses the pool,
    // whose array no longer exists.
    NodePool.Closed = true;
    while (NodePool.Count > 0) {
      void* block = NodePool.Blocks[--NodePool.Count];
      // The heap may write into a block it takes back, so the poisoning has to end first.
      ZQB_UNPOISON(block, sizeof(TZQBSparseBitmapNode));
      ::operator delete(block);
    }
    std::free(NodePool.Blocks);
    NodePool.Blocks = nullptr;
  }
};
thread_local TNodePoolCleaner NodePoolCleaner;

}  // namespace

void* TZQBSparseBitmapNode::operator new(std::size_t Size) {
  TNodePool& pool = NodePool;
  // Only blocks of the node's own size are pooled; another size, as a derived class would have,
  // goes to the heap.
  if (Size == sizeof(TZQBSparseBitmapNode) && pool.Count > 0) {
    void* block = pool.Blocks[--pool.Count];
    ZQB_UNPOISON(block, Size);
    return block;
  }
  return ::operator new(Size);
}

void TZQBSparseBitmapNode::operator delete(void* Block, std::size_t Size) noexcept {
  if (Block == nullptr) return;
  TNodePool& pool = NodePool;
  if (Size == sizeof(TZQBSparseBitmapNode) && !pool.Closed && pool.Count < NodePoolLimit) {
    if (pool.Blocks == nullptr) {
      // Touching the member makes the thread construct the cleaner, and only a constructed
      // thread-local object has its destructor run at the thread's end.
      NodePoolCleaner.Made = true;  // registers the cleaner
      pool.Blocks = static_cast<void**>(std::malloc(sizeof(void*) * NodePoolLimit));
    }
    // If the array could not be allocated, the block simply goes back to the heap; this operator
    // must not throw.
    if (pool.Blocks != nullptr) {
      ZQB_POISON(Block, Size);
      pool.Blocks[pool.Count++] = Block;
      return;
    }
  }
  ::operator delete(Block);
}

int32_t TZQBSparseBitmapNode::PooledNodes() { return NodePool.Count; }

TZQBSparseBitmapNode::TZQBSparseBitmapNode(TZQBSparseBitmapNode* Owner, int32_t NodeLevel,
                                           bool Minimal, bool OwnsObjects)
    : FLevel(NodeLevel),
      FBitmap(NodeBits),
      FUpperNode(Owner),
      FMinimal(Minimal),
      FOwnsObjects(OwnsObjects) {}

// Releases the leaf's stored objects; child nodes go with the pointers that own them.
TZQBSparseBitmapNode::~TZQBSparseBitmapNode() { FreeObjectsFrom(0); }

// The number of values one child covers; at a leaf each bit is a single value.
int64_t TZQBSparseBitmapNode::Span() const {
  switch (FLevel) {
    case 0:
      return int64_t{1} << 24;
    case 1:
      return int64_t{1} << 16;
    case 2:
      return NodeBits;
    default:
      return 1;
  }
}

TZQBSparseBitmapNode* TZQBSparseBitmapNode::Child(int32_t Index) const {
  if (Index < 1 || Index >= FNumNodes) return nullptr;
  return FNodes[static_cast<size_t>(Index)].get();
}

// Returns the child, making it if needed. Slot 0 stays unused, so child 5 needs six slots. FFirst
// is the value just before the child's first one: child 3 of a level-2 node whose FFirst is 0 gets
// 512 and covers 513 to 768. The caller has to mark the child itself.
TZQBSparseBitmapNode* TZQBSparseBitmapNode::ChildForUse(int32_t Index) {
  SetNumNodes(Index + 1);
  auto& slot = FNodes[static_cast<size_t>(Index)];
  if (!slot)
    slot = std::make_unique<TZQBSparseBitmapNode>(this, FLevel + 1, FMinimal, FOwnsObjects);
  // A kept child may have served another place (a root whose level changed).
  slot->FFirst = FFirst + int64_t(Index - 1) * Span();
  return slot.get();
}

// Empties a child and takes away its mark, which keeps the rule that a marked child has a set bit.
// A minimal bitmap destroys the node; otherwise the cleared node stays for reuse by ChildForUse.
void TZQBSparseBitmapNode::ReleaseChild(int32_t Index) {
  if (TZQBSparseBitmapNode* child = Child(Index)) {
    if (FMinimal)
      FNodes[static_cast<size_t>(Index)].reset();
    else
      child->ClearBits();
  }
  FBitmap.ClearBit(Index);
}

void TZQBSparseBitmapNode::SetNumNodes(int32_t Value) {
  // The count only grows here. From a capacity of 32, 41 slots give 64; from 64, 71 slots give
  // 128.
  if (Value <= FNumNodes) return;
  FNumNodes = Value;
  if (Value > FNodeCapacity) {
    // Doubling, so that a node filling up moves its children a few times.
    FNodeCapacity = std::max(RoundUpToMultiple(Value, NodeIncrement),
                             std::min(FNodeCapacity * 2, NodeBits + 1));
    FNodes.resize(static_cast<size_t>(FNodeCapacity));
  }
}

void TZQBSparseBitmapNode::SetNumObjects(int32_t Value) {
  // Slots at or past the object count are always null, so raising the count exposes no old
  // pointers.
  if (Value <= FNumObjects) return;
  FNumObjects = Value;
  if (Value > FObjectCapacity) {
    FObjectCapacity = RoundUpToMultiple(Value, ObjectIncrement);
    FObjects.resize(static_cast<size_t>(FObjectCapacity), nullptr);
  }
}

void TZQBSparseBitmapNode::FreeObjectsFrom(int32_t Index) {
  for (int32_t i = std::max(Index, 0); i < FNumObjects; ++i) {
    TZQBBaseObject*& slot = FObjects[static_cast<size_t>(i)];
    TZQBBaseObject* held = slot;
    // The slot is emptied before the object is destroyed, so it never points at a dead object, not
    // even while the destructor runs. A bitmap that does not own its objects just drops the
    // pointers.
    slot = nullptr;
    if (FOwnsObjects) delete held;
  }
}

// Goes down one marked child per level. StoredObject and Leaf are written only when the bit is
// set; a set bit without an object gives null. A value past the node splits to child 257, which
// reads as unmarked.
bool TZQBSparseBitmapNode::BitSet(int32_t Value, TZQBBaseObject** StoredObject,
                                  const TZQBSparseBitmapNode** Leaf) const {
  if (IsLeaf()) {
    if (!FBitmap.BitSet(Value)) return false;
    if (StoredObject)
      *StoredObject = Value < FNumObjects ? FObjects[static_cast<size_t>(Value)] : nullptr;
    if (Leaf) *Leaf = this;
    return true;
  }
  if (Value < 1) return false;
  int32_t c;
  int64_t inner;
  SplitForward(Value, Span(), c, inner);
  if (!FBitmap.BitSet(c)) return false;
  const TZQBSparseBitmapNode* child = Child(c);
  return child != nullptr && child->BitSet(static_cast<int32_t>(inner), StoredObject, Leaf);
}

// Marks each child on the way down and returns the leaf that took the bit, or null when the value
// is out of reach. Only the node first called can be out of reach, since inner values fit their
// child, so a refused value leaves no marks behind.
TZQBSparseBitmapNode* TZQBSparseBitmapNode::SetBit(int32_t Value, bool StoreObject,
                                                   TZQBBaseObject* StoredObject,
                                                   bool FreeStoredObject) {
  if (Value < 1) return nullptr;
  if (IsLeaf()) {
    if (Value > NodeBits) return nullptr;
    FBitmap.SetBit(Value);
    // Setting a bit without an object leaves an object already stored there in place.
    if (!StoreObject) return this;
    SetNumObjects(Value + 1);
    TZQBBaseObject*& slot = FObjects[static_cast<size_t>(Value)];
    TZQBBaseObject* old = slot;
    slot = StoredObject;
    // The old object is deleted only if it is owned, the caller asks for it and it is a different
    // one; storing the same object again must not destroy it.
    if (old != nullptr && old != StoredObject && FOwnsObjects && FreeStoredObject) delete old;
    return this;
  }
  int32_t c;
  int64_t inner;
  SplitForward(Value, Span(), c, inner);
  if (c > NodeBits) return nullptr;
  FBitmap.SetBit(c);
  return ChildForUse(c)->SetBit(static_cast<int32_t>(inner), StoreObject, StoredObject,
                                FreeStoredObject);
}

// Expects 1 <= From <= To within the node's reach. At level 2, 250 to 600 becomes 250 to 256 in
// child 1, all of child 2 and 1 to 88 in child 3. The leaf returned is the one holding To.
TZQBSparseBitmapNode* TZQBSparseBitmapNode::SetBitRange(int64_t From, int64_t To) {
  if (IsLeaf()) {
    FBitmap.SetBitRange(static_cast<int32_t>(From), static_cast<int32_t>(To));
    return this;
  }
  const int64_t span = Span();
  int32_t c;
  int32_t lastChild;
  int64_t inner;
  int64_t lastInner;
  SplitForward(From, span, c, inner);
  SplitForward(To, span, lastChild, lastInner);
  TZQBSparseBitmapNode* leaf = nullptr;
  for (; c <= lastChild; ++c) {
    FBitmap.SetBit(c);
    leaf = ChildForUse(c)->SetBitRange(inner, c == lastChild ? lastInner : span);
    // From the second child on, the range starts at the child's first value.
    inner = 1;
  }
  return leaf;
}

// Returns true when this node has no set bit left, which tells the parent to release it. Emptiness
// thus travels up, and the first node that still holds something stops it.
bool TZQBSparseBitmapNode::ClearBit(int32_t Value, bool FreeStoredObject) {
  if (IsLeaf()) {
    if (Value >= 1 && Value <= NodeBits) {
      if (Value < FNumObjects) {
        TZQBBaseObject*& slot = FObjects[static_cast<size_t>(Value)];
        TZQBBaseObject* old = slot;
        slot = nullptr;
        if (FOwnsObjects && FreeStoredObject) delete old;
      }
      FBitmap.ClearBit(Value);
    }
    int32_t probe = 0;
    return !FBitmap.NextBitSet(probe);
  }
  if (Value < 1) return false;
  int32_t c;
  int64_t inner;
  SplitForward(Value, Span(), c, inner);
  // False here means not emptied by this call, so nodes above keep their marks.
  if (!FBitmap.BitSet(c)) return false;
  TZQBSparseBitmapNode* child = Child(c);
  if (child != nullptr && !child->ClearBit(static_cast<int32_t>(inner), FreeStoredObject))
    return false;
  ReleaseChild(c);
  int32_t probe = 0;
  return !FBitmap.NextBitSet(probe);
}

int32_t TZQBSparseBitmapNode::TotalBitsSet() const {
  if (IsLeaf()) return FBitmap.TotalBitsSet();
  int32_t total = 0;
  int32_t c = 0;
  while (FBitmap.NextBitSet(c))
    if (const TZQBSparseBitmapNode* child = Child(c)) total += child->TotalBitsSet();
  return total;
}

// Searches strictly after Value, which is relative to this node. The start child may hold nothing
// further, as when value 256 splits to child 1, inner 256; the walk then takes the next marked
// child from its beginning. Value is written only on success.
bool TZQBSparseBitmapNode::NextBitSet(int64_t& Value, TZQBBaseObject** StoredObject,
                                      const TZQBSparseBitmapNode** Leaf) const {
  if (IsLeaf()) {
    if (Value >= NodeBits) return false;
    int32_t v = Value < 0 ? 0 : static_cast<int32_t>(Value);
    if (!FBitmap.NextBitSet(v)) return false;
    Value = v;
    if (StoredObject) *StoredObject = v < FNumObjects ? FObjects[static_cast<size_t>(v)] : nullptr;
    if (Leaf) *Leaf = this;
    return true;
  }
  const int64_t span = Span();
  int32_t c;
  int64_t inner;
  SplitForward(Value, span, c, inner);
  if (c > NodeBits) return false;
  for (;;) {
    if (FBitmap.BitSet(c)) {
      const TZQBSparseBitmapNode* child = Child(c);
      if (child != nullptr && child->NextBitSet(inner, StoredObject, Leaf)) {
        // Turns the child's value back into this node's: child 3, inner 7 with span 256 gives 2 *
        // 256 + 7 = 519.
        Value = (c - 1) * span + inner;
        return true;
      }
    }
    if (!FBitmap.NextBitSet(c)) return false;
    inner = 0;
  }
}

bool TZQBSparseBitmapNode::NextBitClear(int64_t& Value) const {
  if (IsLeaf()) {
    if (Value >= NodeBits) return false;
    int32_t v = Value < 0 ? 0 : static_cast<int32_t>(Value);
    if (!FBitmap.NextBitClear(v)) return false;
    Value = v;
    return true;
  }
  const int64_t span = Span();
  int32_t c;
  int64_t inner;
  SplitForward(Value, span, c, inner);
  for (; c <= NodeBits; ++c, inner = 0) {
    const TZQBSparseBitmapNode* child = FBitmap.BitSet(c) ? Child(c) : nullptr;
    if (child == nullptr) {  // missing or empty: all clear
      // Inside an empty child the very next value is clear, unless the start is its last one. From
      // 256 with span 256, child 1 has nothing left, and child 2 with inner 0 gives 257.
      if (inner < span) {
        Value = (c - 1) * span + inner + 1;
        return true;
      }
    } else if (child->NextBitClear(inner)) {
      Value = (c - 1) * span + inner;
      return true;
    }
  }
  return false;
}

bool TZQBSparseBitmapNode::PriorBitSet(int64_t& Value, TZQBBaseObject** StoredObject) const {
  if (IsLeaf()) {
    // A start of 0, or one past the end, becomes 257, from which the fixed bitmap begins at bit
    // 256. Parents pass 0 to search a whole child backwards.
    int32_t v = (Value <= 0 || Value > NodeBits + 1) ? NodeBits + 1 : static_cast<int32_t>(Value);
    if (!FBitmap.PriorBitSet(v)) return false;
    Value = v;
    if (StoredObject) *StoredObject = v < FNumObjects ? FObjects[static_cast<size_t>(v)] : nullptr;
    return true;
  }
  const int64_t span = Span();
  int32_t c;
  int64_t inner;
  SplitBackward(Value, span, c, inner);
  for (;;) {
    if (FBitmap.BitSet(c)) {
      const TZQBSparseBitmapNode* child = Child(c);
      if (child != nullptr && child->PriorBitSet(inner, StoredObject)) {
        Value = (c - 1) * span + inner;
        return true;
      }
    }
    if (!FBitmap.PriorBitSet(c)) return false;
    // The start applied only to the first child; earlier ones are searched from their end.
    inner = 0;
  }
}

bool TZQBSparseBitmapNode::PriorBitClear(int64_t& Value) const {
  if (IsLeaf()) {
    int32_t v = (Value <= 0 || Value > NodeBits + 1) ? NodeBits + 1 : static_cast<int32_t>(Value);
    if (!FBitmap.PriorBitClear(v)) return false;
    Value = v;
    return true;
  }
  const int64_t span = Span();
  int32_t c;
  int64_t inner;
  SplitBackward(Value, span, c, inner);
  for (; c >= 1; --c, inner = 0) {
    const TZQBSparseBitmapNode* child = FBitmap.BitSet(c) ? Child(c) : nullptr;
    if (child == nullptr) {  // missing or empty: all clear
      // In an empty child the value just below the start is clear, or the last one when starting
      // from the end. From 513 with span 256: child 3, inner 1 gives candidate 0, so child 2
      // answers with 256 + 256 = 512.
      const int64_t candidate = inner == 0 ? span : inner - 1;
      if (candidate >= 1) {
        Value = (c - 1) * span + candidate;
        return true;
      }
    } else if (child->PriorBitClear(inner)) {
      Value = (c - 1) * span + inner;
      return true;
    }
  }
  return false;
}

// Adds the run right after Value to Count and returns whether it reached the node's end, in which
// case the parent goes on in the next child. With 250 to 260 set and Value 249, child 1 adds 7 and
// reports its end, child 2 adds 4 and stops, giving 11.
bool TZQBSparseBitmapNode::NextBitsSet(int32_t Value, int32_t& Count, int32_t MaxBits) const {
  if (IsLeaf()) {
    if (Value > NodeBits) return false;
    int32_t v = Value < 0 ? 0 : Value;
    FBitmap.NextBitsSet(v, Count, MaxBits);
    return v == NodeBits;  // the run reached the leaf's end
  }
  const int64_t span = Span();
  int32_t c;
  int64_t inner;
  SplitForward(Value, span, c, inner);
  if (c > NodeBits) return false;
  for (;;) {
    const TZQBSparseBitmapNode* child = FBitmap.BitSet(c) ? Child(c) : nullptr;
    const bool edge = child != nullptr
                          ? child->NextBitsSet(static_cast<int32_t>(inner), Count, MaxBits)
                          : inner == span;
    if (!edge) return false;
    if (c == NodeBits) return true;
    if (Count >= MaxBits) return false;
    int32_t next = c;
    // The next marked child must be the direct neighbour; a gap between them ends the run.
    if (!FBitmap.NextBitSet(next) || next != c + 1) return false;
    c = next;
    inner = 0;
  }
}

// Counts the run right below Value; true means it reached the node's first value. Value 257 splits
// to child 2, inner 1, which is already at that child's start, so the count goes on from the end
// of child 1.
bool TZQBSparseBitmapNode::PriorBitsSet(int32_t Value, int32_t& Count, int32_t MaxBits) const {
  if (IsLeaf()) {
    int32_t v = (Value <= 0 || Value > NodeBits + 1) ? NodeBits + 1 : Value;
    FBitmap.PriorBitsSet(v, Count, MaxBits);
    return v == 1;  // the run reached the leaf's start
  }
  const int64_t span = Span();
  int32_t c;
  int64_t inner;
  SplitBackward(Value, span, c, inner);
  for (;;) {
    const TZQBSparseBitmapNode* child = FBitmap.BitSet(c) ? Child(c) : nullptr;
    const bool edge = child != nullptr
                          ? child->PriorBitsSet(static_cast<int32_t>(inner), Count, MaxBits)
                          : inner == 1;
    if (!edge) return false;
    if (c == 1) return true;
    if (Count >= MaxBits) return false;
    int32_t prior = c;
    if (!FBitmap.PriorBitSet(prior) || prior != c - 1) return false;
    c = prior;
    inner = 0;
  }
}

template <typename Op>
bool TZQBSparseBitmapNode::LeafOp(int64_t Count, Op op) {
  // Shrinking to Count cuts off the bits above it, so the operation sees only the counted ones.
  // With Count 44, NotBits flips bits 1 to 44, and 45 to 256 read 0 afterwards. The result says
  // whether a bit is left.
  FBitmap.SetBitCount(static_cast<int32_t>(std::clamp<int64_t>(Count, 0, NodeBits)));
  op(FBitmap);
  FBitmap.SetBitCount(NodeBits);  // bits above Count read 0 again
  int32_t probe = 0;
  return FBitmap.NextBitSet(probe);
}

namespace {

// Releases every set child beyond LastChild; reports whether a bit remains.
template <typename Release>
bool FinishWholeSet(TZQBBitmap& Bitmap, int32_t LastChild, Release release) {
  // Releasing a child clears its mark during the walk, which is harmless because the search only
  // looks beyond the current position.
  int32_t c = LastChild;
  while (Bitmap.NextBitSet(c)) release(c);
  int32_t probe = 0;
  return Bitmap.NextBitSet(probe);
}

}  // namespace

template <typename Op>
bool TZQBSparseBitmapNode::ChildrenOp(int64_t Count, Op op) {
  // Runs the operation on each child up to the last counted one. At level 2 a count of 300 gives
  // child 1 all 256 values and child 2 the remaining 44; marked children from 3 on are released.
  const int64_t span = Span();
  int32_t last;
  int64_t lastCount;
  SplitCount(Count, span, last, lastCount);
  for (int32_t c = 1; c <= last; ++c) op(c, c < last ? span : lastCount);
  return FinishWholeSet(FBitmap, last, [this](int32_t c) { ReleaseChild(c); });
}

void TZQBSparseBitmapNode::KeepOrReleaseChild(int32_t Index, bool AnySet) {
  // Sets the mark from what the child holds after the operation, so an emptied child never stays
  // marked.
  if (AnySet)
    FBitmap.SetBit(Index);
  else
    ReleaseChild(Index);
}

bool TZQBSparseBitmapNode::AndBits(const TZQBSparseBitmapNode& Source, int64_t Count) {
  if (IsLeaf()) return LeafOp(Count, [&](TZQBBitmap& b) { b.AndBits(Source.FBitmap); });
  return ChildrenOp(Count, [&](int32_t c, int64_t childCount) {
    // An unmarked child is empty, and AND keeps it so.
    if (!FBitmap.BitSet(c)) return;
    TZQBSparseBitmapNode* child = Child(c);
    const TZQBSparseBitmapNode* source = Source.FBitmap.BitSet(c) ? Source.Child(c) : nullptr;
    if (child == nullptr || source == nullptr || !child->AndBits(*source, childCount))
      ReleaseChild(c);
  });
}

bool TZQBSparseBitmapNode::OrBits(const TZQBSparseBitmapNode& Source, int64_t Count) {
  if (IsLeaf()) return LeafOp(Count, [&](TZQBBitmap& b) { b.OrBits(Source.FBitmap); });
  return ChildrenOp(Count, [&](int32_t c, int64_t childCount) {
    const TZQBSparseBitmapNode* source = Source.FBitmap.BitSet(c) ? Source.Child(c) : nullptr;
    if (source == nullptr) return;
    // A child missing here is made empty first, so that OR turns it into a copy of the source's
    // counted bits.
    KeepOrReleaseChild(c, ChildForUse(c)->OrBits(*source, childCount));
  });
}

// Has to visit unmarked children as well, since an empty one becomes full; a full one becomes
// empty and is released. The work and the nodes made follow Count, not the bits set before.
bool TZQBSparseBitmapNode::NotBits(int64_t Count) {
  if (IsLeaf()) return LeafOp(Count, [](TZQBBitmap& b) { b.NotBits(); });
  return ChildrenOp(Count, [this](int32_t c, int64_t childCount) {
    KeepOrReleaseChild(c, ChildForUse(c)->NotBits(childCount));
  });
}

bool TZQBSparseBitmapNode::SetBits(int64_t Count) {
  if (IsLeaf()) return LeafOp(Count, [](TZQBBitmap& b) { b.SetBits(); });
  return ChildrenOp(Count, [this](int32_t c, int64_t childCount) {
    KeepOrReleaseChild(c, ChildForUse(c)->SetBits(childCount));
  });
}

void TZQBSparseBitmapNode::ClearBits() {
  if (IsLeaf()) {
    FreeObjectsFrom(0);
    // The slots are null by now, so a count of 0 keeps the rule SetNumObjects depends on.
    FNumObjects = 0;
  } else {
    int32_t c = 0;
    while (FBitmap.NextBitSet(c)) ReleaseChild(c);
  }
  FBitmap.ClearBits();
}

void TZQBSparseBitmapNode::Assign(const TZQBSparseBitmapNode& Source) {
  // Copying a leaf turns this node into one whatever its level was, so its child nodes go.
  if (Source.IsLeaf()) {
    FLevel = Source.FLevel;
    FBitmap.Assign(Source.FBitmap);
    FNodes.clear();
    FNumNodes = 0;
    FNodeCapacity = 0;
    SetNumObjects(Source.FNumObjects);
    for (int32_t i = 0; i < Source.FNumObjects; ++i) {
      TZQBBaseObject*& slot = FObjects[static_cast<size_t>(i)];
      TZQBBaseObject* old = slot;
      // The pointer is copied, not the object behind it.
      slot = Source.FObjects[static_cast<size_t>(i)];
      if (FOwnsObjects && old != nullptr && old != slot) delete old;
    }
    FreeObjectsFrom(Source.FNumObjects);
    return;
  }
  TZQBBitmap held;  // which children held set bits before
  // The marks are saved first because the next steps overwrite them, and they tell which children
  // need clearing.
  held.Assign(FBitmap);
  FLevel = Source.FLevel;
  FBitmap.Assign(Source.FBitmap);
  FreeObjectsFrom(0);
  FNumObjects = 0;
  // Only the children with set bits hold anything (an empty child kept by a
  // non-minimal bitmap is clear already): the work follows the set bits of
  // both sides, not every child a bitmap ever made.
  int32_t c = 0;
  while (held.NextBitSet(c)) {
    // A child the source has too is left alone here; its own Assign replaces the content and can
    // reuse its nodes.
    if (Source.FBitmap.BitSet(c) && Source.Child(c) != nullptr) continue;
    if (TZQBSparseBitmapNode* child = Child(c)) {
      if (FMinimal)
        FNodes[static_cast<size_t>(c)].reset();
      else
        child->ClearBits();
    }
  }
  c = 0;
  while (Source.FBitmap.NextBitSet(c)) {
    if (const TZQBSparseBitmapNode* source = Source.Child(c))
      ChildForUse(c)->Assign(*source);
    else
      FBitmap.ClearBit(c);
  }
}

// Writes the level, the marks and then the marked children in ascending order. No child count is
// stored: Load derives it from the marks and depends on the same order.
void TZQBSparseBitmapNode::Save(TZQBStream& Stream) const {
  Stream.WriteInteger(FLevel);
  FBitmap.Save(Stream);
  if (IsLeaf()) return;
  int32_t c = 0;
  while (FBitmap.NextBitSet(c)) {
    if (const TZQBSparseBitmapNode* child = Child(c)) {
      child->Save(Stream);
    } else {  // cannot happen while the invariant holds: write an empty child
      TZQBSparseBitmapNode empty(nullptr, FLevel + 1, true, false);
      empty.Save(Stream);
    }
  }
}

void TZQBSparseBitmapNode::Load(TZQBStream& Stream, bool IsRoot) {
  int32_t level = 0;
  // Each node stores its level, so it is read for children too, where the value is not used, to
  // keep the stream in step.
  Stream.ReadInteger(level);
  // The tree keeps its shape whatever the bytes say: the root's level stays
  // within 0..3, a child is one level below its parent, a node has 256 bits.
  // A reused (emptied) child may have served at another level before.
  if (IsRoot)
    FLevel = std::clamp(level, 0, LeafLevel);
  else if (FUpperNode != nullptr)
    FLevel = FUpperNode->FLevel + 1;
  FBitmap.Load(Stream);
  // The marks must be complete before any child is read, since they say which children follow.
  FBitmap.SetBitCount(NodeBits);
  if (IsLeaf()) return;
  int32_t c = 0;
  while (FBitmap.NextBitSet(c)) ChildForUse(c)->Load(Stream, false);
}

std::u16string TZQBSparseBitmapNode::Dump(int32_t ChildIndex) const {
  const std::u16string crlf = u"\r\n";
  std::u16string text = u"Node: " + LargeIntToString(ChildIndex) + crlf + u"Level: " +
                        LargeIntToString(FLevel) + crlf + u"Total Bits Set: " +
                        LargeIntToString(FBitmap.TotalBitsSet()) + crlf + u"Bit Set:";
  int32_t c = 0;
  if (IsLeaf()) {
    while (FBitmap.NextBitSet(c)) {
      const TZQBBaseObject* object = c < FNumObjects ? FObjects[static_cast<size_t>(c)] : nullptr;
      // Shows the low 32 bits of the object's address as a signed number, 0 for no object.
      const auto ref =
          static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)));
      text += crlf + crlf + LargeIntToString(c) + u": " + LargeIntToString(ref);
    }
    return text;
  }
  while (FBitmap.NextBitSet(c)) {
    text += u' ';
    text += LargeIntToString(c);
  }
  c = 0;
  while (FBitmap.NextBitSet(c))
    if (const TZQBSparseBitmapNode* child = Child(c)) text += crlf + crlf + child->Dump(c);
  return text;
}

// ---- TZQBSparseBitmap -----------------------------------------------------

TZQBSparseBitmap::TZQBSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel)
    : FRootNode(std::make_unique<TZQBSparseBitmapNode>(
          nullptr, std::clamp(InitialLevel, 0, LeafLevel), Minimal, OwnsObjects)) {}

TZQBSparseBitmap::~TZQBSparseBitmap() = default;

// The remembered leaf's answer is final for values in its range, set or not. Otherwise the root
// searches, and only a leaf with a set bit is remembered, which SetBit relies on.
bool TZQBSparseBitmap::BitSet(int32_t Value) const {
  if (Value < 1) return false;
  int64_t inner;
  if (const TZQBSparseBitmapNode* leaf = FingerFor(Value, false, inner))
    return leaf->BitSet(static_cast<int32_t>(inner), nullptr);
  const TZQBSparseBitmapNode* found = nullptr;
  if (!FRootNode->BitSet(Value, nullptr, &found)) return false;
  Remember(found);
  return true;
}

bool TZQBSparseBitmap::BitSet(int32_t Value, TZQBBaseObject*& StoredObject) const {
  // Collected in a local so that the caller's variable changes only when the bit is set.
  TZQBBaseObject* object = nullptr;
  if (Value < 1) return false;
  int64_t inner;
  if (const TZQBSparseBitmapNode* leaf = FingerFor(Value, false, inner)) {
    if (!leaf->BitSet(static_cast<int32_t>(inner), &object)) return false;
  } else {
    const TZQBSparseBitmapNode* found = nullptr;
    if (!FRootNode->BitSet(Value, &object, &found)) return false;
    Remember(found);
  }
  StoredObject = object;
  return true;
}

void TZQBSparseBitmap::SetBit(int32_t Value) {
  if (Value < 1) return;
  int64_t inner;
  // The finger's leaf holds a set bit, so its inner nodes mark it already.
  if (const TZQBSparseBitmapNode* leaf = FingerFor(Value, false, inner))
    const_cast<TZQBSparseBitmapNode*>(leaf)->SetBit(static_cast<int32_t>(inner), false, nullptr,
                                                    false);
  else
    Remember(FRootNode->SetBit(Value, false, nullptr, false));
}

void TZQBSparseBitmap::SetBit(int32_t Value, TZQBBaseObject* StoredObject, bool FreeStoredObject) {
  if (Value < 1) return;
  int64_t inner;
  if (const TZQBSparseBitmapNode* leaf = FingerFor(Value, false, inner))
    const_cast<TZQBSparseBitmapNode*>(leaf)->SetBit(static_cast<int32_t>(inner), true,
                                                    StoredObject, FreeStoredObject);
  else
    Remember(FRootNode->SetBit(Value, true, StoredObject, FreeStoredObject));
}

void TZQBSparseBitmap::SetBitRange(int32_t From, int32_t To) {
  if (From < 1) From = 1;
  if (To < From) return;
  int64_t inner;
  // Within the finger's leaf (which marks its inner nodes already): its words.
  if (const TZQBSparseBitmapNode* leaf = FingerFor(From, false, inner);
      leaf != nullptr && inner + (int64_t{To} - From) <= NodeBits) {
    const_cast<TZQBSparseBitmapNode*>(leaf)->SetBitRange(inner, inner + (int64_t{To} - From));
    return;
  }
  // The root's range ends at its span times 256 (a level-0 root reaches past
  // the 32-bit values).
  int64_t span = 1;
  // A level-2 root gives a span of 256 and a reach of 65536; a leaf root keeps span 1 and reaches
  // 256.
  for (int32_t level = FRootNode->Level(); level < LeafLevel; ++level) span *= NodeBits;
  const int64_t end = std::min<int64_t>(To, span * NodeBits);
  // A range that starts past the root's reach sets nothing.
  if (end < From) return;
  Remember(FRootNode->SetBitRange(From, end));
}

void TZQBSparseBitmap::ClearBit(int32_t Value, bool FreeStoredObject) {
  // Clearing can destroy the remembered leaf or leave it without a set bit, so it is forgotten
  // first.
  Forget();
  if (Value >= 1) FRootNode->ClearBit(Value, FreeStoredObject);
}

int32_t TZQBSparseBitmap::TotalBitsSet() const { return FRootNode->TotalBitsSet(); }

namespace {

bool StoreResult(bool Found, int64_t Result, int32_t& Value) {
  // A level-0 root can find a clear value above the 32-bit maximum; it counts as not found, and
  // Value stays as it was.
  if (!Found || Result < 1 || Result > std::numeric_limits<int32_t>::max()) return false;
  Value = static_cast<int32_t>(Result);
  return true;
}

}  // namespace

bool TZQBSparseBitmap::NextBitSet(int32_t& Value) const {
  if (Value >= FBitCount) return false;
  int64_t v = std::max(Value, 0);
  int64_t inner;
  if (const TZQBSparseBitmapNode* leaf = FingerFor(v, true, inner)) {
    // Past the leaf's last set bit the search goes on from the root.
    if (leaf->NextBitSet(inner, nullptr)) return StoreResult(true, leaf->First() + inner, Value);
  }
  const TZQBSparseBitmapNode* found = nullptr;
  if (!FRootNode->NextBitSet(v, nullptr, &found)) return false;
  Remember(found);
  return StoreResult(true, v, Value);
}

bool TZQBSparseBitmap::NextBitSet(int32_t& Value, TZQBBaseObject*& StoredObject) const {
  if (Value >= FBitCount) return false;
  int64_t v = std::max(Value, 0);
  TZQBBaseObject* object = nullptr;
  bool found = false;
  int64_t inner;
  if (const TZQBSparseBitmapNode* leaf = FingerFor(v, true, inner)) {
    found = leaf->NextBitSet(inner, &object);
    if (found) v = leaf->First() + inner;
  }
  if (!found) {
    // The leaf's failed search left v at the start, so the root searches from the same place.
    const TZQBSparseBitmapNode* at = nullptr;
    found = FRootNode->NextBitSet(v, &object, &at);
    if (found) Remember(at);
  }
  if (!StoreResult(found, v, Value)) return false;
  StoredObject = object;
  return true;
}

bool TZQBSparseBitmap::NextBitClear(int32_t& Value) const {
  if (Value >= FBitCount) return false;
  int64_t v = std::max(Value, 0);
  const bool found = FRootNode->NextBitClear(v);
  return StoreResult(found, v, Value);
}

bool TZQBSparseBitmap::PriorBitSet(int32_t& Value) const {
  // The nodes take 0 as a search from the end, so it is stopped here; a backward walk would
  // otherwise start over.
  if (Value < 1) return false;
  int64_t v = Value;
  const bool found = FRootNode->PriorBitSet(v, nullptr);
  return StoreResult(found, v, Value);
}

bool TZQBSparseBitmap::PriorBitSet(int32_t& Value, TZQBBaseObject*& StoredObject) const {
  if (Value < 1) return false;
  int64_t v = Value;
  TZQBBaseObject* object = nullptr;
  const bool found = FRootNode->PriorBitSet(v, &object);
  if (!StoreResult(found, v, Value)) return false;
  StoredObject = object;
  return true;
}

bool TZQBSparseBitmap::PriorBitClear(int32_t& Value) const {
  if (Value < 1) return false;
  int64_t v = Value;
  const bool found = FRootNode->PriorBitClear(v);
  return StoreResult(found, v, Value);
}

int32_t TZQBSparseBitmap::NextBitsSet(int32_t Value, int32_t MaxBits) const {
  if (Value >= FBitCount) return 1;
  int32_t count = 0;
  FRootNode->NextBitsSet(std::max(Value, 0), count, MaxBits);
  // The result is a run length of at least 1, even when the next bit is clear or the start is at
  // or past the bit count.
  return count > 0 ? count : 1;
}

int32_t TZQBSparseBitmap::PriorBitsSet(int32_t Value, int32_t MaxBits) const {
  if (Value < 1) return 1;
  int32_t count = 0;
  FRootNode->PriorBitsSet(Value, count, MaxBits);
  return count > 0 ? count : 1;
}

void TZQBSparseBitmap::AndBits(const TZQBSparseBitmap& Source) {
  Forget();
  // This set's own bit count, not the source's, bounds the operation; a negative one counts as 0.
  FRootNode->AndBits(*Source.FRootNode, std::max(FBitCount, 0));
}

void TZQBSparseBitmap::OrBits(const TZQBSparseBitmap& Source) {
  Forget();
  FRootNode->OrBits(*Source.FRootNode, std::max(FBitCount, 0));
}

void TZQBSparseBitmap::NotBits() {
  Forget();
  FRootNode->NotBits(std::max(FBitCount, 0));
}

void TZQBSparseBitmap::SetBits() {
  Forget();
  FRootNode->SetBits(std::max(FBitCount, 0));
}

void TZQBSparseBitmap::ClearBits() {
  Forget();
  FRootNode->ClearBits();
}

void TZQBSparseBitmap::Assign(const TZQBSparseBitmap& Source) {
  if (&Source == this) return;
  Forget();
  FBitCount = Source.FBitCount;
  FRootNode->Assign(*Source.FRootNode);
}

void TZQBSparseBitmap::Save(TZQBStream& Stream) const {
  Stream.WriteInteger(FBitCount);
  FRootNode->Save(Stream);
}

void TZQBSparseBitmap::Load(TZQBStream& Stream) {
  // Old nodes and objects must go first, because the stream holds only bits: loaded ones carry no
  // object. This also drops the remembered leaf.
  ClearBits();
  int32_t bitCount = 0;
  Stream.ReadInteger(bitCount);
  FBitCount = bitCount;
  FRootNode->Load(Stream, true);
}

std::u16string TZQBSparseBitmap::Dump() const { return FRootNode->Dump(1); }
