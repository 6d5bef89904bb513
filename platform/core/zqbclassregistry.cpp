// The class registry (see zqbclassregistry.h).
#include "platform/core/zqbclassregistry.h"

#include <utility>

#include "platform/core/zqbclasses.h"

namespace {

// Keeps the makers in one list in registration order and finds them by name. Lookups go through
// Find, which tries the whole name before the class part; registering and unregistering match the
// whole name only. Creating an object copies the maker out of the list and calls it.
struct TEntry {
  std::u16string Name;
  TComponentMaker Maker;
};

// Built on the first call, so a registration made during static initialisation finds a constructed
// list whatever the order of the modules.
std::vector<TEntry>& Registry() {
  static std::vector<TEntry> entries;
  return entries;
}

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool SameName(const std::u16string& A, const std::u16string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (Lower(A[i]) != Lower(B[i])) return false;
  return true;
}

std::u16string ClassPart(const std::u16string& Name) {
  const size_t dot = Name.rfind(u'.');
  return dot == std::u16string::npos ? Name : Name.substr(dot + 1);
}

// Whole names win over class parts: with uOne.TList and uTwo.TList registered in that order,
// "TList" gives the first, "utwo.tlist" the second and "uThree.TList" nullptr. The pointer holds
// until the registry changes.
const TEntry* Find(const std::u16string& Name) {
  if (Name.empty()) return nullptr;
  for (const TEntry& e : Registry())
    if (SameName(e.Name, Name)) return &e;
  if (Name.find(u'.') != std::u16string::npos) return nullptr;
  for (const TEntry& e : Registry())
    if (SameName(ClassPart(e.Name), Name)) return &e;
  return nullptr;
}

}  // namespace

void RegisterClassMaker(const std::u16string& QualifiedName, TComponentMaker Maker) {
  for (TEntry& e : Registry())
    if (SameName(e.Name, QualifiedName)) {
      // Replacing in place keeps the entry's rank, and so which class a name without a module
      // finds.
      e.Maker = std::move(Maker);
      return;
    }
  Registry().push_back({QualifiedName, std::move(Maker)});
}

bool UnregisterClassMaker(const std::u16string& QualifiedName) {
  auto& r = Registry();
  for (auto it = r.begin(); it != r.end(); ++it)
    if (SameName(it->Name, QualifiedName)) {
      r.erase(it);
      return true;
    }
  return false;
}

TComponentMaker FindClassMaker(const std::u16string& Name) {
  const TEntry* e = Find(Name);
  return e ? e->Maker : TComponentMaker();
}

std::u16string FindClassName(const std::u16string& Name) {
  const TEntry* e = Find(Name);
  return e ? e->Name : std::u16string();
}

TComponent* CreateRegisteredComponent(const std::u16string& Name, TComponent* Owner, const std::u16string& Arg) {
  TComponentMaker maker = FindClassMaker(Name);
  return maker ? maker(Owner, Arg) : nullptr;
}

std::vector<std::u16string> RegisteredClassNames() {
  std::vector<std::u16string> names;
  for (const TEntry& e : Registry()) names.push_back(e.Name);
  return names;
}
