// Fixed bitmaps and sparse bitmaps; both number their bits from 1.
//
// TZQBBitmap: 32-bit words; bit n lives in word (n - 1) div 32 at position
// (n - 1) mod 32 (0 = least significant). Invariant: the positions of the last
// word above BitCount are always 0. Storage is a multiple of 8 words, the
// first 8 inside the object.
//
// TZQBSparseBitmap: values 1..2^31 - 1 in a tree of 256-bit nodes; levels 0..2
// are inner nodes (span per child 2^24, 2^16, 256), level 3 a leaf of 256 bits
// with an optional object per bit. Invariant: an inner node's bit c is set
// exactly when child c exists and holds a set bit. BitCount (set by the owner)
// bounds forward searches and whole-set operations, not SetBit. The bitmap
// remembers the last leaf a test, set or forward search ended in (its finger):
// the next one within that leaf's 256 values goes to it straight, so that a
// walk over consecutive values does not descend from the root every time. A
// change that may free or empty nodes forgets the finger; SetBit never does.
//
// Stream forms (integers little-endian):
//   Fixed bitmap        offset size
//     BitCount              0    4   Int32
//     word count W          4    4   Int32 = ceiling(BitCount / 32)
//     words                 8  4*W   UInt32 each, bit 1 = bit 0 of the first word
//   e.g. 40 bits 1 and 40: 28 00 00 00 02 00 00 00 01 00 00 00 80 00 00 00
//   Sparse bitmap: Int32 BitCount, then the root node. A node is Int32 level,
//   its 256-bit bitmap in the fixed form (00 01 00 00 08 00 00 00 + 8 words),
//   then, for an inner node, each child whose bit is set, in ascending order,
//   in the same form (depth first). Stored objects are not written.
// Nothing here locks; owners serialise access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"

class TZQBStream;

using TZQBLongWordArray = std::vector<uint32_t>;

class TZQBBitmap : public TZQBBaseObject {
 public:
  TZQBBitmap() = default;
  // A bitmap of BitCount clear bits.
  explicit TZQBBitmap(int32_t BitCount);
  TZQBBitmap(const TZQBBitmap&) = delete;
  TZQBBitmap& operator=(const TZQBBitmap&) = delete;

  int32_t BitCount() const { return FBitCount; }
  // Resizes; bits 1..Min(old, new) keep their values, bits above read 0.
  void SetBitCount(int32_t Value);

  // Bit numbers outside 1..BitCount read false and are not written.
  bool BitSet(int32_t Value) const;
  void SetBit(int32_t Value);
  void ClearBit(int32_t Value);
  // Sets bits From..To, the part of them within 1..BitCount (none when
  // To < From): whole words at a time.
  void SetBitRange(int32_t From, int32_t To);
  int32_t TotalBitsSet() const;

  // Lowest set (clear) bit n with Value < n <= BitCount.
  bool NextBitSet(int32_t& Value) const;
  bool NextBitClear(int32_t& Value) const;
  // Counts the run of set bits from Value + 1 into ResultValue (accumulating),
  // moving Value to each counted bit; stops at a clear bit, at BitCount, or when
  // ResultValue reaches MaxBits. True when at least one bit was counted.
  bool NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
  // Highest set (clear) bit n with 1 <= n < Value; Value at most BitCount + 1.
  bool PriorBitSet(int32_t& Value) const;
  bool PriorBitClear(int32_t& Value) const;
  // The run of set bits ending at Value - 1, counted downwards.
  bool PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;

  // Combine bits 1..BitCount with Source's (which has at least as many bits).
  void AndBits(const TZQBBitmap& Source);
  void OrBits(const TZQBBitmap& Source);
  void XorBits(const TZQBBitmap& Source);
  void NotBits();
  void ClearBits();
  void SetBits();
  void Assign(const TZQBBitmap& Source);

  void Save(TZQBStream& Stream) const;
  void Load(TZQBStream& Stream);

 private:
  uint32_t EdgeMask() const;
  void ClearEdge();

  // Storage of up to InlineWords words (a sparse bitmap node's 256 bits)
  // lives in the object; more in FLarge. FWords names the one in use.
  static constexpr int32_t InlineWords = 8;
  uint32_t FInline[InlineWords] = {};
  TZQBLongWordArray FLarge;
  uint32_t* FWords = FInline;
  int32_t FWordCount = 0;
  int32_t FCapacity = 0;
  int32_t FBitCount = 0;
  int64_t FAllocatedBitCount = 0;  // FWordCount * 32 (reaches 2^31)
  int32_t FEdgeBitCount = 0;
};

class TZQBSparseBitmapNode;
using TZQBSparseBitmapNodes = std::vector<std::unique_ptr<TZQBSparseBitmapNode>>;
using TZQBSparseBitmapObjects = std::vector<TZQBBaseObject*>;

// One 256-bit node of a sparse bitmap. Values are relative to the node
// (1..span * 256); 0 stands for the start (forwards) or the end (backwards).
class TZQBSparseBitmapNode : public TZQBBaseObject {
 public:
  TZQBSparseBitmapNode(TZQBSparseBitmapNode* Owner, int32_t NodeLevel, bool Minimal,
                       bool OwnsObjects);
  ~TZQBSparseBitmapNode() override;
  TZQBSparseBitmapNode(const TZQBSparseBitmapNode&) = delete;
  TZQBSparseBitmapNode& operator=(const TZQBSparseBitmapNode&) = delete;

  int32_t Level() const { return FLevel; }
  bool IsLeaf() const { return FLevel >= 3; }

  // Nodes come from, and go back to, a pool of the thread's freed nodes
  // (at most NodePoolLimit) before the general heap: a filter's bitmaps
  // make and drop thousands of nodes each time it is built.
  static constexpr int32_t NodePoolLimit = 8192;
  static void* operator new(std::size_t Size);
  static void operator delete(void* Block, std::size_t Size) noexcept;
  // The freed nodes the calling thread holds (tests).
  static int32_t PooledNodes();

  // The value before the node's first bit, counted from the tree's start
  // (kept by the parent whenever it hands the node out for use).
  int64_t First() const { return FFirst; }

  // With Leaf given, the leaf the test (search) ended in goes there.
  bool BitSet(int32_t Value, TZQBBaseObject** StoredObject,
              const TZQBSparseBitmapNode** Leaf = nullptr) const;
  // Store: with StoreObject false the object already stored stays. Returns
  // the leaf the bit went into (nullptr when the value is out of range).
  TZQBSparseBitmapNode* SetBit(int32_t Value, bool StoreObject, TZQBBaseObject* StoredObject,
                               bool FreeStoredObject);
  // Sets From..To (1 <= From <= To, both within the node; stored objects
  // stay); returns the leaf the last bit went into.
  TZQBSparseBitmapNode* SetBitRange(int64_t From, int64_t To);
  // Returns true when the node is empty afterwards.
  bool ClearBit(int32_t Value, bool FreeStoredObject);
  int32_t TotalBitsSet() const;

  bool NextBitSet(int64_t& Value, TZQBBaseObject** StoredObject,
                  const TZQBSparseBitmapNode** Leaf = nullptr) const;
  bool NextBitClear(int64_t& Value) const;
  bool PriorBitSet(int64_t& Value, TZQBBaseObject** StoredObject) const;
  bool PriorBitClear(int64_t& Value) const;
  // Runs: count into Count; true when the run reached the node's far edge.
  bool NextBitsSet(int32_t Value, int32_t& Count, int32_t MaxBits) const;
  bool PriorBitsSet(int32_t Value, int32_t& Count, int32_t MaxBits) const;

  // Whole-set operations over the node's first Count values; each returns
  // whether a bit remains set.
  bool AndBits(const TZQBSparseBitmapNode& Source, int64_t Count);
  bool OrBits(const TZQBSparseBitmapNode& Source, int64_t Count);
  bool NotBits(int64_t Count);
  bool SetBits(int64_t Count);
  void ClearBits();
  void Assign(const TZQBSparseBitmapNode& Source);

  void Save(TZQBStream& Stream) const;
  void Load(TZQBStream& Stream, bool IsRoot);
  std::u16string Dump(int32_t ChildIndex) const;

 private:
  int64_t Span() const;
  TZQBSparseBitmapNode* Child(int32_t Index) const;
  TZQBSparseBitmapNode* ChildForUse(int32_t Index);
  void ReleaseChild(int32_t Index);
  void FreeObjectsFrom(int32_t Index);
  void SetNumNodes(int32_t Value);
  void SetNumObjects(int32_t Value);
  template <typename Op>
  bool LeafOp(int64_t Count, Op op);
  // Runs op(Index, ChildCount) for every child covering the first Count bits,
  // then drops the set children beyond them; reports whether a bit remains.
  template <typename Op>
  bool ChildrenOp(int64_t Count, Op op);
  // Keeps child Index as set when AnySet, else releases it.
  void KeepOrReleaseChild(int32_t Index, bool AnySet);

  int32_t FLevel;
  int64_t FFirst = 0;
  TZQBBitmap FBitmap;
  TZQBSparseBitmapNode* FUpperNode;
  bool FMinimal;
  bool FOwnsObjects;
  TZQBSparseBitmapNodes FNodes;
  int32_t FNumNodes = 0;
  int32_t FNodeCapacity = 0;
  TZQBSparseBitmapObjects FObjects;
  int32_t FNumObjects = 0;
  int32_t FObjectCapacity = 0;
};

class TZQBSparseBitmap : public TZQBBaseObject {
 public:
  // InitialLevel 0..3 fixes the largest value: 2^31 - 1, 2^24, 2^16, 256.
  TZQBSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel);
  ~TZQBSparseBitmap() override;
  TZQBSparseBitmap(const TZQBSparseBitmap&) = delete;
  TZQBSparseBitmap& operator=(const TZQBSparseBitmap&) = delete;

  int32_t BitCount() const { return FBitCount; }
  void SetBitCount(int32_t Value) { FBitCount = Value; }

  bool BitSet(int32_t Value) const;
  bool BitSet(int32_t Value, TZQBBaseObject*& StoredObject) const;
  void SetBit(int32_t Value);
  void SetBit(int32_t Value, TZQBBaseObject* StoredObject, bool FreeStoredObject);
  // Sets From..To as SetBit would each of them (values below 1 or beyond the
  // root's range are passed over; none when To < From), a leaf's share at once.
  void SetBitRange(int32_t From, int32_t To);
  void ClearBit(int32_t Value, bool FreeStoredObject);
  int32_t TotalBitsSet() const;

  // False at once when Value >= BitCount; else the nearest set (clear) bit
  // above Value within the root's range (NextBitClear may pass BitCount).
  bool NextBitSet(int32_t& Value) const;
  bool NextBitSet(int32_t& Value, TZQBBaseObject*& StoredObject) const;
  bool NextBitClear(int32_t& Value) const;
  // False at once when Value < 1; else the nearest set (clear) bit below Value.
  bool PriorBitSet(int32_t& Value) const;
  bool PriorBitSet(int32_t& Value, TZQBBaseObject*& StoredObject) const;
  bool PriorBitClear(int32_t& Value) const;
  // Consecutive set bits directly after (before) Value, at most MaxBits; never 0.
  int32_t NextBitsSet(int32_t Value, int32_t MaxBits) const;
  int32_t PriorBitsSet(int32_t Value, int32_t MaxBits) const;

  void AndBits(const TZQBSparseBitmap& Source);
  void OrBits(const TZQBSparseBitmap& Source);
  void NotBits();
  void SetBits();
  void ClearBits();
  // Copies BitCount and the tree; stored objects are copied as references.
  void Assign(const TZQBSparseBitmap& Source);

  void Save(TZQBStream& Stream) const;
  void Load(TZQBStream& Stream);
  std::u16string Dump() const;

 private:
  // The leaf Value lies in when it is the finger's, else nullptr; Inner is
  // Value within that leaf (1..256, or 0..255 for a search's start).
  const TZQBSparseBitmapNode* FingerFor(int64_t Value, bool Search, int64_t& Inner) const {
    const TZQBSparseBitmapNode* leaf = FFinger.load(std::memory_order_relaxed);
    if (leaf == nullptr) return nullptr;
    Inner = Value - leaf->First();
    return (Search ? Inner >= 0 && Inner < 256 : Inner >= 1 && Inner <= 256) ? leaf : nullptr;
  }
  void Remember(const TZQBSparseBitmapNode* Leaf) const {
    if (Leaf != nullptr) FFinger.store(Leaf, std::memory_order_relaxed);
  }
  void Forget() { FFinger.store(nullptr, std::memory_order_relaxed); }

  int32_t FBitCount = 0;
  std::unique_ptr<TZQBSparseBitmapNode> FRootNode;
  // Only a leaf holding a set bit whose inner nodes mark it is remembered;
  // read by concurrent readers too (a relaxed atomic: one word, no order).
  mutable std::atomic<const TZQBSparseBitmapNode*> FFinger{nullptr};
};
