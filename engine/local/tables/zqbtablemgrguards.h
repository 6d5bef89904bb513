// Scope guards the table manager's operations share: a row taken from the
// row file goes back, row values are unbound from a row buffer, and the
// session's progress bracket ends, on every way out of a scope, failures
// included.
#pragma once

#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"

namespace zqbtablemgr {

// Gives a row taken from the row file back (none when Row is null).
class TRowPin {
 public:
  TRowPin(TZQBRowsetManager* Rows, TZQBRowsetRow* Row) : FRows(Rows), FRow(Row) {}
  ~TRowPin() {
    if (FRow != nullptr) FRows->PutRow(FRow);
  }
  TRowPin(const TRowPin&) = delete;
  TRowPin& operator=(const TRowPin&) = delete;

 private:
  TZQBRowsetManager* FRows;
  TZQBRowsetRow* FRow;
};

// Binds row values to a row buffer for the scope (the buffer goes back to
// the cache after it).
class TValuesBinding {
 public:
  TValuesBinding(TZQBRowsetRowValues& Values, TZQBRowsetRow* Row) : FValues(Values) {
    FValues.SetRow(Row);
  }
  ~TValuesBinding() { FValues.SetRow(nullptr); }
  TValuesBinding(const TValuesBinding&) = delete;
  TValuesBinding& operator=(const TValuesBinding&) = delete;

 private:
  TZQBRowsetRowValues& FValues;
};

// The session's progress bracket.
class TProgressBracket {
 public:
  explicit TProgressBracket(TZQBTableManager* Manager) : FManager(Manager) {
    FManager->StartProgress();
  }
  ~TProgressBracket() { FManager->EndProgress(); }
  TProgressBracket(const TProgressBracket&) = delete;
  TProgressBracket& operator=(const TProgressBracket&) = delete;

 private:
  TZQBTableManager* FManager;
};

}  // namespace zqbtablemgr
