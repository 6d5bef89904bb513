// The framework's keyed lists above the data layer's ID store (TkvIDStore,
// framework/data/uSystemDB.h) and key-to-text store (TkvStringStore,
// framework/data/uDBText.h): the program's cache of ID stores by SQL text
// (ListStore), the bounded history of texts and the table-name store. All are unsorted string
// lists that own the objects attached to their entries and find names
// without regard to case. Also the explain-once notice (TkvExplainOnce).
//
// Threading: main thread only (an ID store fills itself on the data layer's
// shared query).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/uSystemDB.h"
#include "platform/core/zqbclasses.h"
#include "platform/core/zqbstrings.h"

class TkvStringObject : public TObject {
  ZQB_CLASS(TkvStringObject, TObject)
 public:
  int32_t ID = 0;
  std::u16string Content;
  std::u16string ObjectProperties;
  bool Modified = false;
};

// An unsorted string list that owns one object per entry (or none).
class TkvObjectList : public TStringList {
  ZQB_CLASS(TkvObjectList, TStringList)
 public:
  int32_t Add(const std::u16string& S) override;
  void Insert(int32_t Index, const std::u16string& S) override;
  void Delete(int32_t Index) override;
  void Clear() override;
  int32_t AddObject(const std::u16string& S, std::unique_ptr<TObject> Object);
  TObject* Objects(int32_t Index) const { return FObjects.at(size_t(Index)).get(); }

 private:
  std::vector<std::unique_ptr<TObject>> FObjects;
};

class TkvListStore : public TkvObjectList {
  ZQB_CLASS(TkvListStore, TkvObjectList)
 public:
  // The store of that SQL text (made and filled once; read again with
  // aNewData); owned by the list store.
  TkvIDStore* ReturnStore(const std::u16string& aSQLStr, bool aNewData);
};
TkvListStore* ListStore();

class TkvHistoryList : public TStringList {
  ZQB_CLASS(TkvHistoryList, TStringList)
 public:
  explicit TkvHistoryList(int32_t aMaxListCount) : MaxListCount(aMaxListCount) {}
  int32_t MaxListCount;
  std::u16string MostRecent;
  int32_t HistoryIndex = 0;
  int32_t IndexPosition = 0;
  void AddToHistory(const std::u16string& aString);
  bool BackEnabled() const { return HistoryIndex > 1; }
  bool ForwardEnabled() const { return IndexPosition < 0; }
  std::u16string BackStr();
  std::u16string ForwardStr();
  std::u16string AsHTMLString() const;

 private:
  void AddBounded(const std::u16string& aString);
};

class TkvIDTableNameResStrStore : public TkvObjectList {
  ZQB_CLASS(TkvIDTableNameResStrStore, TkvObjectList)
 public:
  void AddIDTableNameContent(int32_t aID, const std::u16string& aTableName, const std::u16string& aStr);
  void AddPair(const std::u16string& aTableName, int32_t aID);
  int32_t GetID(int32_t Index) const;
  std::u16string GetTableName(int32_t Index) const { return Get(Index); }
  std::u16string GetContent(int32_t Index) const;
};

// The references met in this run; Check shows a reference's notice the
// first time (and then waits a second through the wait hook). True when it
// showed it.
class TkvExplainOnce : public TStringList {
  ZQB_CLASS(TkvExplainOnce, TStringList)
 public:
  bool Check(const std::u16string& aRef, const std::u16string& aMessage);
};
// The pause after a first explanation (1,000 ms); the forms layer installs
// the GUI's clock, tests one that records.
void SetExplainOnceWait(std::function<void(int32_t Milliseconds)> Wait);
