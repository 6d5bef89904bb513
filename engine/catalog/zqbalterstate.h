// The changes an ALTER TABLE can need. A table collects members 0 to 19; an
// index holds 20 and 21. Alter states are never stored.
#pragma once

#include <cstdint>
#include <initializer_list>

enum TZQBAlterState : uint8_t {
  asRebuild,
  asRebuildAll,
  asRebuildRows,
  asRebuildIndexes,
  asRebuildAllIndexes,
  asRebuildUpdates,
  asIdentityColumnsAltered,
  asColumnsAltered,
  asColumnAdded,
  asColumnAltered,
  asColumnDropped,
  asIndexesAltered,
  asIndexesDropped,
  asConstraintsAltered,
  asKeyConstraintAdded,
  asKeyConstraintAltered,
  asKeyConstraintDropped,
  asCheckConstraintAdded,
  asCheckConstraintAltered,
  asCheckConstraintDropped,
  asIndexAltered,
  asRebuildIndex
};

// Member n is bit n.
class TZQBAlterStates {
 public:
  constexpr TZQBAlterStates() = default;
  constexpr TZQBAlterStates(std::initializer_list<TZQBAlterState> States) {
    for (TZQBAlterState s : States) FBits |= Bit(s);
  }
  constexpr bool Has(TZQBAlterState State) const { return (FBits & Bit(State)) != 0; }
  constexpr TZQBAlterStates& operator+=(TZQBAlterStates Other) {
    FBits |= Other.FBits;
    return *this;
  }
  constexpr bool operator==(const TZQBAlterStates&) const = default;
  constexpr uint32_t Bits() const { return FBits; }

 private:
  static constexpr uint32_t Bit(TZQBAlterState State) { return uint32_t(1) << State; }
  uint32_t FBits = 0;
};
