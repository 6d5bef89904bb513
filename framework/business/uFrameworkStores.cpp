// The framework's keyed lists (see uFrameworkStores.h).
#include "framework/business/uFrameworkStores.h"

#include <chrono>
#include <functional>
#include <thread>

#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Keeps string lists in step with a parallel array of owned objects, and builds on them a cache of
// ID stores by SQL text and a table-name store. An entry and its object share one index, so the
// overrides change both sides together. The bounded history also appends the texts that steps back
// and forward revisit, with HistoryIndex marking the place reached. The notice list remembers a
// reference before it shows the message and pauses.
std::function<void(int32_t)> gExplainWait;

std::u16string ReplaceCR(const std::u16string& S) {
  std::u16string r;
  for (char16_t c : S) {
    if (c == u'\r')
      r += u"<br>";
    else
      r += c;
  }
  return r;
}

}  // namespace

int32_t TkvObjectList::Add(const std::u16string& S) {
  const int32_t at = TStringList::Add(S);
  // The base list chooses the position, so the empty object slot goes in at the index it returned;
  // otherwise later entries could be paired with the wrong object.
  FObjects.insert(FObjects.begin() + at, nullptr);
  return at;
}

void TkvObjectList::Insert(int32_t Index, const std::u16string& S) {
  TStringList::Insert(Index, S);
  FObjects.insert(FObjects.begin() + Index, nullptr);
}

void TkvObjectList::Delete(int32_t Index) {
  TStringList::Delete(Index);
  // Erasing the slot destroys the object, so pointers obtained for this entry from Objects or
  // ReturnStore dangle afterwards.
  FObjects.erase(FObjects.begin() + Index);
}

void TkvObjectList::Clear() {
  TStringList::Clear();
  FObjects.clear();
}

int32_t TkvObjectList::AddObject(const std::u16string& S, std::unique_ptr<TObject> Object) {
  const int32_t at = Add(S);
  FObjects[size_t(at)] = std::move(Object);
  return at;
}

TkvIDStore* TkvListStore::ReturnStore(const std::u16string& aSQLStr, bool aNewData) {
  BeginUpdate();
  TkvIDStore* store = nullptr;
  try {
    const int32_t at = IndexOf(aSQLStr);
    if (at < 0) {
      // The entry is added after the store is built, so a constructor that throws leaves no entry
      // without a store.
      auto made = std::make_unique<TkvIDStore>(aSQLStr);
      store = made.get();
      AddObject(aSQLStr, std::move(made));
    } else {
      store = static_cast<TkvIDStore*>(Objects(at));
      if (aNewData) store->RefreshList();
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return store;
}

TkvListStore* ListStore() {
  static TkvListStore* store = new TkvListStore;  // kept for the run
  return store;
}

void TkvHistoryList::AddToHistory(const std::u16string& aString) {
  if (aString == MostRecent) return;
  MostRecent = aString;
  AddBounded(aString);
  HistoryIndex = Count();
  IndexPosition = 0;
}

void TkvHistoryList::AddBounded(const std::u16string& aString) {
  // The second test ends the loop on an empty list when MaxListCount is zero or less; the list
  // then still takes one text.
  while (Count() >= MaxListCount && Count() > 0) {
    Delete(0);
    --HistoryIndex;
  }
  Add(aString);
}

std::u16string TkvHistoryList::BackStr() {
  if (HistoryIndex < 2) {
    HistoryIndex = 0;
    return Count() > 0 ? Get(0) : u"";
  }
  // With A, B, C and HistoryIndex 3 this copies B, the index falls to 2 and the list becomes A, B,
  // C, B; the next step back gives A. The copy comes first because AddBounded may delete entry 0
  // and shift the rest.
  const std::u16string s = Get(HistoryIndex - 2);
  --HistoryIndex;
  AddBounded(s);
  --IndexPosition;
  return s;
}

std::u16string TkvHistoryList::ForwardStr() {
  if (HistoryIndex < Count()) {
    const std::u16string s = Get(HistoryIndex);
    ++HistoryIndex;
    ++IndexPosition;
    AddBounded(s);
    return s;
  }
  HistoryIndex = Count();
  return Count() > 0 ? Get(Count() - 1) : u"";
}

std::u16string TkvHistoryList::AsHTMLString() const {
  std::u16string s = u"<p> <b>Recent Messages (most recent first)</b> </p>";
  for (int32_t i = Count() - 1; i >= 0; --i)
    s += u"<hr><p><b>" + ZQBFromUtf8(std::to_string(i + 1)) + u". </b>" + ReplaceCR(Get(i)) + u"</p> ";
  return s;
}

void TkvIDTableNameResStrStore::AddIDTableNameContent(int32_t aID, const std::u16string& aTableName,
                                                      const std::u16string& aStr) {
  auto object = std::make_unique<TkvStringObject>();
  object->ID = aID;
  object->Content = aStr;
  AddObject(aTableName, std::move(object));
}

void TkvIDTableNameResStrStore::AddPair(const std::u16string& aTableName, int32_t aID) {
  auto object = std::make_unique<TkvStringObject>();
  object->ID = aID;
  AddObject(aTableName, std::move(object));
}

int32_t TkvIDTableNameResStrStore::GetID(int32_t Index) const {
  const auto* object = static_cast<const TkvStringObject*>(Objects(Index));
  return object != nullptr ? object->ID : -1;
}

std::u16string TkvIDTableNameResStrStore::GetContent(int32_t Index) const {
  const auto* object = static_cast<const TkvStringObject*>(Objects(Index));
  return object != nullptr ? object->Content : u"";
}

void SetExplainOnceWait(std::function<void(int32_t)> Wait) { gExplainWait = std::move(Wait); }

bool TkvExplainOnce::Check(const std::u16string& aRef, const std::u16string& aMessage) {
  if (IndexOf(aRef) >= 0) return false;
  // Recorded before the message and the pause, so a nested call for the same reference returns
  // false.
  Add(aRef);
  ShowTimedMessage(aMessage);
  if (gExplainWait)
    gExplainWait(1000);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return true;
}
