// Caches of prepared statements and procedures (see zqbcachedmgrs.h).
#include "engine/local/database/zqbcachedmgrs.h"

#include <vector>

#include "engine/services/zqbprocmgr.h"
#include "engine/services/zqbstmtmgr.h"

// The object the underlying cache holds: the manager with its text. Freeing
// an entry (eviction, Clear(true) of an idle one) frees its manager.
class TZQBCachedManagers::TEntry : public TZQBBaseObject {
 public:
  // Enters itself in the owner's map, so Cached and PutManager can find the entry from the manager
  // alone.
  TEntry(TZQBCachedManagers& Owner, TZQBExecutableManager* Manager, TZQBPreparedText Text)
      : FOwner(Owner), FManager(Manager), FText(std::move(Text)) {
    FOwner.FEntries[FManager] = this;
  }
  // Deleting an entry that still has its manager frees the manager too. The map entry goes first,
  // so Cached already answers false while FRelease runs. A detached entry has nothing left to
  // free.
  ~TEntry() override {
    if (FManager == nullptr) return;
    FOwner.FEntries.erase(FManager);
    TZQBExecutableManager* manager = FManager;
    FManager = nullptr;
    FOwner.FRelease(manager);
  }
  TEntry(const TEntry&) = delete;
  TEntry& operator=(const TEntry&) = delete;

  TZQBExecutableManager* Manager() const { return FManager; }
  const TZQBPreparedText& Text() const { return FText; }
  // The entry leaves without its manager (which stays with its holder).
  void Detach() {
    if (FManager == nullptr) return;
    FOwner.FEntries.erase(FManager);
    FManager = nullptr;
  }

 private:
  TZQBCachedManagers& FOwner;
  TZQBExecutableManager* FManager;
  TZQBPreparedText FText;
};

TZQBCachedManagers::TZQBCachedManagers(int32_t MaxCount, TReleaseManager Release)
    : FRelease(std::move(Release)), FManagers(std::make_unique<TZQBObjectCache>(MaxCount)) {
  // An entry in use that leaves the cache: its manager stays with its holder.
  FManagers->SetOnRemove([](TZQBBaseObject* Object) {
    // Detach must come before delete, otherwise the entry's destructor would release a manager
    // that somebody is still using.
    auto* entry = static_cast<TEntry*>(Object);
    entry->Detach();
    delete entry;
  });
}

TZQBCachedManagers::~TZQBCachedManagers() { Clear(false); }

void TZQBCachedManagers::Clear(bool NotInUseOnly) {
  if (NotInUseOnly) {
    FManagers->Clear(true);
    return;
  }
  // The entries are copied to a list first because Detach erases from FEntries, which would break
  // a loop running over that map. The loop below deletes each entry itself, so Clear(false) of the
  // underlying cache must only drop its pointers.
  std::vector<TEntry*> entries;
  entries.reserve(FEntries.size());
  for (const auto& [manager, entry] : FEntries) entries.push_back(entry);
  FManagers->Clear(false);
  for (TEntry* entry : entries) {
    entry->Detach();
    delete entry;
  }
}

bool TZQBCachedManagers::Cached(const TZQBExecutableManager* Manager) const {
  return Manager != nullptr && FEntries.count(Manager) != 0;
}

// Say two idle entries A and B share an ID and B has the wanted text. If Get hands out A first, A
// is set aside, B is found and stays in use, and A is put back idle. Without setting A aside, the
// loop could receive it again and again.
TZQBExecutableManager* TZQBCachedManagers::GetManager(uint32_t ID, const TZQBPreparedText& Text) {
  // Entries of the same key with another text are taken out of the search
  // (marked in use) and handed back afterwards.
  std::vector<TEntry*> others;
  TEntry* found = nullptr;
  while (TZQBBaseObject* object = FManagers->Get(ID)) {
    auto* entry = static_cast<TEntry*>(object);
    if (entry->Text() == Text) {
      found = entry;
      break;
    }
    others.push_back(entry);
  }
  for (TEntry* entry : others) FManagers->Put(entry);
  return found == nullptr ? nullptr : found->Manager();
}

void TZQBCachedManagers::AddManager(uint32_t ID, TZQBExecutableManager* Manager,
                                    TZQBPreparedText Text) {
  auto entry = std::make_unique<TEntry>(*this, Manager, std::move(Text));
  try {
    FManagers->Add(ID, entry.get());
  } catch (...) {
    // If Add throws, the entry is still owned here and dies with the exception. Detaching it first
    // keeps the manager alive for the caller, who still holds it.
    entry->Detach();
    throw;
  }
  // From here on the underlying cache holds the entry, so the local owner must let go of it.
  entry.release();
}

void TZQBCachedManagers::PutManager(const TZQBExecutableManager* Manager) {
  if (Manager == nullptr) return;
  const auto it = FEntries.find(Manager);
  // A manager that Clear(true) has let go while in use ends here: it is no longer in the map, and
  // its holder has to free it.
  if (it == FEntries.end()) return;
  FManagers->Put(it->second);
}

TZQBStatementManager* TZQBCachedStatementManagers::Get(uint32_t ID, const TZQBPreparedText& Text) {
  return static_cast<TZQBStatementManager*>(GetManager(ID, Text));
}
void TZQBCachedStatementManagers::Add(uint32_t ID, TZQBStatementManager* Manager,
                                      TZQBPreparedText Text) {
  AddManager(ID, Manager, std::move(Text));
}
void TZQBCachedStatementManagers::Put(const TZQBStatementManager* Manager) { PutManager(Manager); }

TZQBProcedureManager* TZQBCachedProcedureManagers::Get(uint32_t ID, const std::u16string& Text,
                                                       const TZQBUser* User) {
  // Procedures have no start position, so both numbers are 0 here and in Add. A match then depends
  // on the text and the user alone.
  return static_cast<TZQBProcedureManager*>(GetManager(ID, {Text, 0, 0, User}));
}
void TZQBCachedProcedureManagers::Add(uint32_t ID, TZQBProcedureManager* Manager,
                                      const std::u16string& Text, const TZQBUser* User) {
  AddManager(ID, Manager, {Text, 0, 0, User});
}
void TZQBCachedProcedureManagers::Put(const TZQBProcedureManager* Manager) { PutManager(Manager); }
