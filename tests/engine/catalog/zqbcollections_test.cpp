// Configuration object collections: membership, IDs, errors, the record form
// and merge-load, dependency order and differences; a damaged configuration
// body refused without touching the loaded configuration.
#include "engine/catalog/zqbcollections.h"

#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <memory>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbstores.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

using namespace zqbcatalogtest;

namespace {

// Config is declared before Things, so it exists when Things takes its address and outlives the
// collection at destruction, which runs in reverse order.
struct TFixture {
  TFixture() {
    Config.SetCharacterSet(1);
    Config.SetVersion(ZQBCurrentConfigVersion);
    Things.SetParent(&Config);
  }
  TZQBConfig Config;
  TRefObjects Things{&Config};
};

}  // namespace

TEST(ConfigObjectsTest, AddFindRenameAndIDs) {
  TFixture f;
  // IDs are expected relative to LastID, so the test does not depend on how many IDs the new
  // configuration has already used for itself.
  const int32_t first = f.Config.LastID() + 1;
  TRefObject* a = f.Things.AddThing(u"Alpha");
  TRefObject* b = f.Things.AddThing(u"Beta");
  EXPECT_EQ(a->ID(), first);
  EXPECT_EQ(b->ID(), first + 1);
  EXPECT_EQ(a->Position(), 0);
  EXPECT_EQ(b->Position(), 1);
  EXPECT_EQ(b->Parent(), &f.Things);
  // Two members but room for eight: storage is reserved ahead of the count.
  EXPECT_EQ(f.Things.Capacity(), 8);
  // A look-up ignores case and trailing blanks. With false as the second argument a miss returns
  // null; with true, as in the ID look-up below, it raises error 401.
  EXPECT_EQ(f.Things.FindByName(u"BETA  ", false), b);
  EXPECT_EQ(f.Things.FindByID(first, false), a);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { f.Things.FindByID(77, true); }, &message), 401);
  EXPECT_EQ(message, u"The thing 77 does not exist");
  EXPECT_EQ(ErrorCodeOf([&] { f.Things.AddThing(u"alpha"); }, &message), 400);
  // The message quotes the stored spelling Alpha, not the alpha that was asked for. The count
  // checked next shows that the refused member was not left in the collection.
  EXPECT_EQ(message, u"The thing Alpha already exists");
  EXPECT_EQ(f.Things.Count(), 2);
  // The object being renamed does not clash with itself, so a mere change of case passes. Another
  // member's name gives 400, and a name that begins with a digit gives 406.
  EXPECT_EQ(ErrorCodeOf([&] { f.Things.CheckRename(a, u"ALPHA"); }), 0);
  EXPECT_EQ(ErrorCodeOf([&] { f.Things.CheckRename(a, u"beta"); }), 400);
  EXPECT_EQ(ErrorCodeOf([&] { f.Things.CheckRename(a, u"9x"); }), 406);
  // An existing ID is kept.
  TRefObject* c = f.Things.AddThing(u"Gamma", {}, 500);
  EXPECT_EQ(c->ID(), 500);
  // Delete and Remove do not free; positions follow.
  f.Things.Remove(a);
  EXPECT_TRUE(a->Removed());
  EXPECT_EQ(b->Position(), 0);
  EXPECT_EQ(c->Position(), 1);
  // Remove has handed the object back to the caller, so the fixture's collection will not free it.
  // Positions have closed up behind it, moving b from 1 to 0.
  delete a;
}

TEST(ConfigObjectsTest, TemporaryMembersTakeLocalIDs) {
  TFixture f;
  // Members of a temporary collection are numbered from 1 by the collection itself. The
  // configuration's LastID must not move, or temporary objects would use up IDs meant for stored
  // ones. The members take over the temporary mark.
  f.Things.SetTemporary(true);
  const int32_t lastID = f.Config.LastID();
  EXPECT_EQ(f.Things.AddThing(u"T1")->ID(), 1);
  EXPECT_EQ(f.Things.AddThing(u"T2")->ID(), 2);
  EXPECT_EQ(f.Config.LastID(), lastID);
  EXPECT_TRUE(f.Things.Object(0)->Temporary());
}

TEST(ConfigObjectsTest, MaximumIsCheckedBeforeTheMemberIsPlaced) {
  TFixture f;
  f.Things.MaxCount = 2;
  f.Things.AddThing(u"A");
  f.Things.AddThing(u"B");
  std::u16string message;
  // The third member is refused while the count is still 2, so a failed add leaves the collection
  // as it was. The message carries the plural name of the kind and the limit.
  EXPECT_EQ(ErrorCodeOf([&] { f.Things.AddThing(u"C"); }, &message), 405);
  EXPECT_EQ(message, u"The maximum number of things has been reached (2)");
  EXPECT_EQ(f.Things.Count(), 2);
  // A collection holding exactly its maximum still validates.
  EXPECT_EQ(ErrorCodeOf([&] { f.Things.Validate(); }), 0);
}

TEST(ConfigObjectsTest, UniqueNames) {
  TFixture f;
  f.Things.AddThing(u"T1");
  f.Things.AddThing(u"t2");
  // T1 is taken, and t2 stands in the way of T2 because names ignore case, so T3 is the lowest
  // free number.
  EXPECT_EQ(f.Things.GetUniqueName(u"T"), u"T3");
  const std::u16string internal = f.Things.GetUniqueInternalName(u"9 tmp");
  // A name may not begin with a digit, so the 9 becomes an underscore. Only the first five units
  // are compared, since the rest is whatever makes the name unique.
  EXPECT_EQ(internal.substr(0, 5), u"_ tmp");
}

TEST(ConfigObjectsTest, SaveSkipsSystemMembersAndMergeLoadKeepsIdentity) {
  TFixture f;
  TRefObject* system = f.Things.AddThing(u"Sys");
  system->SetSystemObject(true);
  // The record form starts with a four-byte member count. The system member is left out of the
  // count as well as the records, so a collection holding nothing else saves as a plain zero.
  EXPECT_EQ(SavedBytes(f.Things), (TBytes{0, 0, 0, 0}));
  TRefObject* a = f.Things.AddThing(u"A", {}, 10);
  TRefObject* b = f.Things.AddThing(u"B", {}, 11);
  TRefObject* c = f.Things.AddThing(u"C", {}, 12);
  // Stored body: C, A (B is gone) and a new D.
  TRecord body;
  // After the count, a record holds the ID, the name, the description and two flags, the first of
  // which is the hidden flag. Records are matched to members by ID: 12 arrives as C2 and must
  // rename the existing C, while 13 is unknown and makes a new member.
  body.I32(3);
  body.I32(12).Str(u"C2").Str(u"").Bool(false).Bool(false);
  body.I32(10).Str(u"A").Str(u"desc").Bool(false).Bool(false);
  body.I32(13).Str(u"D").Str(u"").Bool(false).Bool(false);
  std::vector<TZQBConfigObject*> removed;
  f.Config.OnObjectRemoved = [&](TZQBConfigObject* Object) { removed.push_back(Object); };
  TZQBMemoryStream stream(1);
  FillStream(stream, body.Bytes());
  f.Things.Load(stream);
  // The system member plus the three stored records. The system member stays in front although the
  // body does not mention it, and the others take the order of the body, so C now precedes A.
  // Comparing pointers proves that the objects were kept and not replaced by equal ones.
  ASSERT_EQ(f.Things.Count(), 4);
  EXPECT_EQ(f.Things.Object(0), system);
  EXPECT_EQ(f.Things.Object(1), c);
  EXPECT_EQ(c->Name(), u"C2");
  EXPECT_EQ(f.Things.Object(2), a);
  EXPECT_EQ(a->Description(), u"desc");
  EXPECT_EQ(f.Things.Object(3)->ID(), 13);
  EXPECT_EQ(f.Things.Object(3)->Position(), 3);
  ASSERT_EQ(removed.size(), 1u);
  // Only the address is compared, so the check does not depend on whether B still exists after the
  // load.
  EXPECT_EQ(removed[0], b);
  // The same records saved again give the stored bytes back.
  EXPECT_EQ(SavedBytes(f.Things), body.Bytes());
}

namespace {

// A kind that keeps the name index, and a non-owning one over the same
// members.
class TIndexedThings : public TRefObjects {
 public:
  explicit TIndexedThings(TZQBConfig* Config) : TRefObjects(Config) { SetNameIndexed(true); }
};
class TIndexedList : public TZQBConfigObjects {
 public:
  TIndexedList() : TZQBConfigObjects(nullptr, false) { SetNameIndexed(true); }
};

// The member the plain list scan finds for Name.
TZQBConfigObject* ScanByName(const TZQBConfigObjects& Objects, const std::u16string& Name) {
  // This is the reference the index is measured against, so it must not go through FindByName. It
  // skips empty slots and returns the first match in list order.
  for (TZQBConfigObject* member : Objects.Objects())
    if (member && EqualsIgnoreCase(member->Name(), Name)) return member;
  return nullptr;
}

}  // namespace

TEST(ConfigObjectsTest, TheNameIndexFindsWhatTheListScanFinds) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  TIndexedThings things(&config);
  things.SetParent(&config);
  // Declared after things and so destroyed before it, while the members it points to but does not
  // own still exist.
  TIndexedList list;
  // Some probes name members that exist only at a later step, such as renamed, late and gone.
  // Until then, and again after they disappear, both ways of searching must miss them.
  std::vector<std::u16string> probes{u"sys", u"renamed", u"late", u"gone", u"nothing", u""};
  for (int32_t i = 0; i < 20; ++i) probes.push_back(u"Thing" + IntToString(i));
  // Run after each change to the members. The 26 probes in three forms (as given, in upper case,
  // with three trailing blanks) make 78 look-ups per collection, and a stale index entry shows up
  // as a difference from the scan.
  const auto expectSame = [&](const char* Step) {
    for (const std::u16string& name : probes)
      for (const std::u16string& form : {name, UpperCaseString(name), name + u"   "}) {
        EXPECT_EQ(things.FindByName(form, false), ScanByName(things, form))
            << Step << ": " << zqbpl::Utf16ToUtf8(form);
        EXPECT_EQ(list.FindByName(form, false), ScanByName(list, form))
            << Step << ": list " << zqbpl::Utf16ToUtf8(form);
      }
  };
  things.AddThing(u"Sys", {}, 5)->SetSystemObject(true);
  // Sys holds position 0, so Thing0 to Thing19 sit at positions 1 to 20 with IDs 10 to 29. Thing7
  // is therefore Object(8).
  for (int32_t i = 0; i < 20; ++i) things.AddThing(u"Thing" + IntToString(i), {}, 10 + i);
  for (TZQBConfigObject* member : things.Objects()) list.Add(member);
  expectSame("added");
  EXPECT_EQ(things.FindByName(u"THING7 ", false), things.Object(8));
  // Only trailing blanks are ignored; a blank inside the name makes it a different name.
  EXPECT_EQ(things.FindByName(u"Thing 7", false), nullptr);

  // Position 3 is Thing2. The rename goes through the object and not through a collection, yet
  // both indexes must drop the old name and find the new one.
  things.Object(3)->SetName(u"Renamed");
  expectSame("renamed");
  EXPECT_EQ(list.FindByName(u"renamed", false), things.Object(3));
  EXPECT_EQ(list.FindByName(u"Thing2", false), nullptr);

  TZQBConfigObject* gone = things.Object(5);
  // The object, Thing4, leaves both collections before it is deleted, so that neither keeps a
  // pointer to freed memory.
  list.Remove(gone);
  things.Remove(gone);
  delete gone;
  TZQBConfigObject* late = things.GetNewObject();
  late->SetName(u"Late");
  // Inserting at 0 shifts the members behind it. Late joins things but not list, so from here the
  // two indexes must give different answers for that name.
  things.Insert(0, late);
  expectSame("deleted and inserted");

  // A merge-load renames one member, drops the others and keeps the system
  // member, which is never stored.
  TRecord body;
  // Twelve records: ID 12, which was Thing2 and then Renamed, becomes Gone; ID 30 is a new Thing4,
  // since the old one with ID 14 was deleted; Thing5 to Thing14 keep IDs 15 to 24. Late, Thing0,
  // Thing1, Thing3 and Thing15 to Thing19 have no record and are dropped.
  body.I32(12);
  body.I32(12).Str(u"Gone").Str(u"").Bool(false).Bool(false);
  body.I32(30).Str(u"Thing4").Str(u"").Bool(false).Bool(false);
  for (int32_t i = 5; i < 15; ++i)
    body.I32(10 + i).Str(u"Thing" + IntToString(i)).Str(u"").Bool(false).Bool(false);
  TZQBMemoryStream stream(1);
  FillStream(stream, body.Bytes());
  // The load drops members that list only points to, so list is emptied first and refilled from
  // what remains.
  list.Clear();
  things.Load(stream);
  for (TZQBConfigObject* member : things.Objects()) list.Add(member);
  // The twelve stored records and the system member.
  ASSERT_EQ(things.Count(), 13);
  expectSame("merge-loaded");
  EXPECT_EQ(things.FindByName(u"late", false), nullptr);
  EXPECT_EQ(things.FindByName(u"sys", false)->ID(), 5);
  EXPECT_EQ(things.FindByName(u"GONE", false)->ID(), 12);
  // Position 1 holds Gone, the first record after the system member. Neither the different case
  // nor the trailing blank hides the clash with Thing4.
  EXPECT_EQ(ErrorCodeOf([&] { things.CheckRename(things.Object(1), u"thing4 "); }), 400);
}

// Below eight members an indexed collection scans its list, telling most
// names apart by their first unit or their length: every form of every
// name is found as the full comparison finds it (blanks leading, trailing
// or alone, case folded beyond ASCII, names that share a first unit).
TEST(ConfigObjectsTest, ASmallIndexedCollectionFindsWhatTheListScanFinds) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  TIndexedThings things(&config);
  things.SetParent(&config);
  const std::vector<std::u16string> names{u"Ab", u"aC", u"x", u"\u00C4rger", u"id", u"idx"};
  for (size_t i = 0; i < names.size(); ++i) things.AddThing(names[i], {}, int32_t(10 + i));
  // Keeps the test on the scanning path: with eight or more names it would no longer exercise the
  // short cuts it is meant for.
  ASSERT_LT(things.Count(), 8);
  // The probes aim at the quick rejections. The ones with a leading blank must miss, i is only the
  // start of id and idx, and arger must not match the name with the umlaut, while the lower-case
  // umlaut must.
  std::vector<std::u16string> probes{u"", u" ", u"   ", u" id", u" ID ", u"a", u"AB ", u"ac",
                                     u"\u00E4RGER", u"arger", u"ID", u"i", u"idx", u"X  "};
  for (const std::u16string& name : names) {
    probes.push_back(name);
    probes.push_back(UpperCaseString(name));
    probes.push_back(name + u"  ");
  }
  for (const std::u16string& probe : probes)
    EXPECT_EQ(things.FindByName(probe, false), ScanByName(things, probe))
        << zqbpl::Utf16ToUtf8(probe);
  EXPECT_EQ(things.FindByName(u"\u00E4rger", false), things.Object(3));
  EXPECT_EQ(things.FindByName(u" id", false), nullptr);
  EXPECT_EQ(things.FindByName(u"ID  ", false), things.Object(4));
  EXPECT_EQ(things.FindByName(u"IDX", false), things.Object(5));
}

// Objects named before any index holds them (a result table's columns, a
// table being defined) leave every index current; once held, a rename is
// seen by every index that holds the object, and a member taken in after an
// index was built is found under the name it has at the look-up.
TEST(ConfigObjectsTest, NamingAnObjectNoIndexHoldsLeavesTheIndexesCurrent) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  TIndexedThings things(&config);
  things.SetParent(&config);
  TIndexedList list;
  for (int32_t i = 0; i < 20; ++i) things.AddThing(u"Thing" + IntToString(i), {}, 10 + i);
  for (TZQBConfigObject* member : things.Objects()) list.Add(member);
  // These look-ups come first so that both indexes are already built when the naming below begins;
  // otherwise a later build could hide a missed update.
  ASSERT_EQ(list.FindByName(u"thing3", false), things.Object(3));
  ASSERT_EQ(things.FindByName(u"thing3", false), things.Object(3));

  // The epoch is one static value shared by all objects, not a count kept by a collection. It must
  // stay put while an unheld object is named, here twice, and must have changed once an object
  // held by both indexes is renamed.
  const uint64_t epoch = TZQBConfigObject::NamesEpoch();
  TZQBConfigObject* fresh = things.GetNewObject();
  fresh->SetName(u"Fresh");
  fresh->SetName(u"Fresher");
  EXPECT_EQ(TZQBConfigObject::NamesEpoch(), epoch);
  EXPECT_EQ(things.FindByName(u"fresher", false), nullptr);

  things.Add(fresh);
  // Renamed between being added and the first look-up, so an index that had kept the name from the
  // moment of adding would still answer to Fresher.
  fresh->SetName(u"Freshest");
  EXPECT_EQ(things.FindByName(u"FRESHEST", false), fresh);
  EXPECT_EQ(things.FindByName(u"fresher", false), nullptr);
  list.Add(fresh);
  EXPECT_EQ(list.FindByName(u"freshest", false), fresh);

  // Held by both indexes now: a rename reaches both.
  fresh->SetName(u"Renamed");
  EXPECT_NE(TZQBConfigObject::NamesEpoch(), epoch);
  EXPECT_EQ(things.FindByName(u"renamed", false), fresh);
  EXPECT_EQ(list.FindByName(u"renamed", false), fresh);
  EXPECT_EQ(list.FindByName(u"freshest", false), nullptr);
  things.Object(7)->SetName(u"Seven");
  EXPECT_EQ(list.FindByName(u"seven", false), things.Object(7));
  EXPECT_EQ(list.FindByName(u"thing7", false), nullptr);
  // A neighbour that was not renamed is still found after the update.
  EXPECT_EQ(things.FindByName(u"thing8", false), things.Object(8));
}

TEST(ConfigObjectsTest, LoadIntoEmptyCollectionAndDamagedCount) {
  TFixture f;
  TRecord body;
  // One record: ID 5, name X, no description, hidden set.
  body.I32(1).I32(5).Str(u"X").Str(u"").Bool(true).Bool(false);
  TZQBMemoryStream stream(1);
  FillStream(stream, body.Bytes());
  f.Things.Load(stream);
  ASSERT_EQ(f.Things.Count(), 1);
  EXPECT_TRUE(f.Things.Object(0)->Hidden());
  EXPECT_EQ(f.Things.Object(0)->Parent(), &f.Things);
  TRefObjects empty(&f.Config);
  TZQBMemoryStream damaged(1);
  // The count announces a million members but no bytes follow. The load must fail with error 100
  // and leave no partly made members behind.
  FillStream(damaged, TRecord().I32(1000000).Bytes());
  EXPECT_EQ(ErrorCodeOf([&] { empty.Load(damaged); }), 100);
  EXPECT_EQ(empty.Count(), 0);
}

TEST(ConfigObjectsTest, AssignAndCompare) {
  TFixture f;
  f.Things.AddThing(u"A");
  f.Things.AddThing(u"B");
  TRefObjects copy(&f.Config);
  copy.Assign(&f.Things, false);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_TRUE(copy.Compare(&f.Things, true));
  copy.Object(1)->SetDescription(u"other");
  // A changed description alone is enough to make the collections differ.
  EXPECT_FALSE(copy.Compare(&f.Things, false));
  TRefObjects empty1, empty2;
  EXPECT_TRUE(empty1.Compare(&empty2, true));
}

// A collection copies the members of any collection, whatever its class
// (the copy's own, a class derived from it, its base's other branch); a source
// that is no collection leaves it as it was.
TEST(ConfigObjectsTest, AssignFromEveryKindOfSource) {
  // A derived class that adds nothing but inherits the constructors, so it differs from its base
  // by type alone.
  class TMoreRefObjects : public TRefObjects {
   public:
    using TRefObjects::TRefObjects;
  };
  TFixture f;
  f.Things.AddThing(u"A")->Definition = u"da";
  f.Things.AddThing(u"B")->Definition = u"db";
  TMoreRefObjects more(&f.Config);
  more.Assign(&f.Things, false);
  TRefObject single(&f.Config);
  single.SetName(u"Z");
  struct TCase {
    const char* Name;
    TZQBConfigObject* Source;
    bool Copies;
  };
  for (const TCase& c : {TCase{"same class", &f.Things, true},
                         TCase{"derived class", &more, true},
                         TCase{"not a collection", &single, false}}) {
    SCOPED_TRACE(c.Name);
    // The sources are tried on a target of the base class and on one of the derived class. The
    // target is used through a base reference, so the same calls serve both.
    for (bool derivedTarget : {false, true}) {
      TRefObjects plain(&f.Config);
      TMoreRefObjects derived(&f.Config);
      TRefObjects& copy = derivedTarget ? derived : plain;
      // Old tells the outcomes apart: a copy replaces it, giving two members and not three, while
      // a refused source leaves it as the only one.
      copy.AddThing(u"Old");
      copy.Assign(c.Source, false);
      if (!c.Copies) {
        ASSERT_EQ(copy.Count(), 1);
        EXPECT_EQ(copy.Object(0)->Name(), u"Old");
        continue;
      }
      ASSERT_EQ(copy.Count(), 2);
      EXPECT_TRUE(copy.Compare(&f.Things, true));
      EXPECT_EQ(static_cast<TRefObject*>(copy.Object(1))->Definition, u"db");
      // The name look-up must answer from the copied members, not from the ones they replaced.
      EXPECT_EQ(copy.FindByName(u"b", false), copy.Object(1));
    }
  }
}

TEST(SelectedConfigObjectsTest, DependencyOrder) {
  TFixture f;
  // 1 refers to 2; 3 and 4 refer to each other; 5 -> 6 -> 7 -> 5 is a cycle.
  f.Things.AddThing(u"R1", {2}, 1);
  f.Things.AddThing(u"R2", {}, 2);
  f.Things.AddThing(u"M3", {4}, 3);
  f.Things.AddThing(u"M4", {3}, 4);
  f.Things.AddThing(u"C5", {6}, 5);
  f.Things.AddThing(u"C6", {7}, 6);
  f.Things.AddThing(u"C7", {5}, 7);
  TRefSelection selection(&f.Things);
  selection.Build();
  std::vector<int32_t> order;
  for (int32_t i = 0; i < selection.Count(); ++i) order.push_back(selection.Object(i)->ID());
  // R1 has to wait for R2 and so also lands behind M3 and M4. Two members that refer to each other
  // do not hold each other back. The cycle of three has no valid order, so its members come last
  // in their list order.
  EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 4, 1, 5, 6, 7}));
  // The dependants of R2 are R1 only.
  TZQBConfigObject* r2 = f.Things.FindByID(2, true);
  // Asserted because the next line takes the first dependant without checking that there is one.
  // Dependencies here run backwards: they are the objects that refer to R2, which is why dropping
  // it is refused with 201.
  ASSERT_TRUE(r2->GetHasDependencies());
  EXPECT_EQ(r2->GetDependencies()->Object(0)->ID(), 1);
  EXPECT_EQ(ErrorCodeOf([&] { r2->CheckDependencies(u"dropped"); }), 201);
  EXPECT_TRUE(f.Things.FindByID(3, true)->GetHasMutualDependencies());
  EXPECT_FALSE(r2->GetHasMutualDependencies());
}

TEST(ConfigObjectsDifferenceTest, NewAlteredAndDroppedObjects) {
  TFixture f;
  TRefObjects target(&f.Config);
  target.SetParent(&f.Config);
  f.Things.AddThing(u"Same", {}, 1);
  static_cast<TRefObject*>(f.Things.AddThing(u"Changed", {}, 2))->Definition = u"old";
  f.Things.AddThing(u"Gone", {}, 3);
  // The IDs differ on purpose, 1 against 11: objects of the two sides are paired by name, so Same
  // yields no entry.
  target.AddThing(u"Same", {}, 11);
  static_cast<TRefObject*>(target.AddThing(u"Changed", {}, 12))->Definition = u"new";
  target.AddThing(u"Fresh", {}, 13);
  TRefSelection source(&f.Things), targets(&target);
  TZQBConfigObjectsDifference difference(&f.Config);
  // The difference leads from the first selection to the second. Fresh, present only in the
  // target, is therefore new, and Gone, present only in the source, is dropped.
  difference.Build(&source, &targets, u';');
  std::vector<std::u16string> texts;
  for (int32_t i = 0; i < difference.Count(); ++i)
    texts.push_back(difference.Object(i)->GetAlterSQL());
  // The entries come as changes, then new objects, then drops, whatever the position of the
  // members in their collections.
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"ALTER Changed", u"NEW Fresh", u"DROP Gone"}));
  EXPECT_EQ(difference.NewObjects().Count(), 1);
}

TEST(ConfigObjectsTest, CreateAndDropTextsSkipHiddenMembers) {
  TFixture f;
  f.Things.AddThing(u"A");
  f.Things.AddThing(u"B")->SetHidden(true);
  EXPECT_EQ(f.Things.GetCreateSQL(false, false, false), u"");
}

namespace {

// A configuration with two stored users and a stored role granted to one
// of them, as its body.
TBytes TwoUsersAndARoleBody() {
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  auto* role = static_cast<TZQBRole*>(config.Roles()->GetNewObject());
  role->SetName(u"Team");
  // The role joins the configuration before the users are made, so it is already a member when it
  // is granted to Ann below.
  config.Roles()->Add(role);
  for (const char16_t* name : {u"Ann", u"Bob"}) {
    auto* user = static_cast<TZQBUser*>(config.Users()->GetNewObject());
    user->SetName(name);
    // Each user takes its own lock slot from the configuration before being added.
    user->SetLockSlot(config.GetNewUserLockSlot());
    config.Users()->Add(user);
  }
  // With true a missing Ann would raise an error here, not pass a null pointer on to the grant.
  static_cast<TZQBUser*>(config.Users()->FindByName(u"Ann", true))
      ->GrantRole(config.SystemUser(), role);
  return SavedBytes(config);
}

// What a loaded configuration holds: user names with their granted roles'
// IDs, then role names.
std::vector<std::u16string> Contents(TZQBConfig& Config) {
  // Flattens users, grants and roles into plain strings, so the state before and after a failed
  // load can be compared as two vectors.
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < Config.Users()->Count(); ++i) {
    auto* user = static_cast<TZQBUser*>(Config.Users()->Object(i));
    std::u16string entry = u"user " + user->Name();
    for (int32_t r = 0; r < user->UserRoles()->Count(); ++r)
      entry += u" role " + IntToString(user->UserRoles()->Object(r)->ID());
    out.push_back(entry);
  }
  for (int32_t i = 0; i < Config.Roles()->Count(); ++i)
    out.push_back(u"role " + Config.Roles()->Object(i)->Name());
  return out;
}

}  // namespace

TEST(ConfigObjectsTest, ADamagedBodyIsRefusedAndLeavesTheLoadedConfigurationAsItWas) {
  const TBytes body = TwoUsersAndARoleBody();
  // Version (8), LastID (4) and three empty collections (12): the users'
  // count is at 24.
  constexpr size_t usersCount = 24;
  // Works on a copy of the body and overwrites four bytes in place, so the length stays right and
  // the count is the only damage.
  auto withInt32 = [&](size_t Offset, int32_t Value) {
    TBytes bytes = body;
    std::memcpy(bytes.data() + Offset, &Value, 4);
    return bytes;
  };
  // The first three cases shorten the body: in the middle, by its last byte, and by 16 bytes,
  // which are four empty collections of one four-byte count each. The other three keep the length
  // but give a count that is negative, larger than the remaining bytes could hold, or the largest
  // a 32-bit integer can take.
  struct TCase {
    const char* Name;
    TBytes Bytes;
  } cases[] = {
      {"cut to 40 bytes", TBytes(body.begin(), body.begin() + 40)},
      {"cut one byte short", TBytes(body.begin(), body.end() - 1)},
      {"cut before the last four empty collections", TBytes(body.begin(), body.end() - 16)},
      {"negative member count", withInt32(usersCount, -5)},
      {"member count beyond the stream", withInt32(usersCount, 1000)},
      {"member count of the largest integer", withInt32(usersCount, 2147483647)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new configuration per case, first loaded from the intact body, so one case cannot affect
    // the next.
    TZQBConfig config;
    config.SetCharacterSet(1);
    TZQBMemoryStream stream(1);
    FillStream(stream, body);
    config.Load(stream);
    const std::vector<std::u16string> before = Contents(config);
    // Guards the comparison at the end, which would prove nothing if the first load had produced
    // too little.
    ASSERT_EQ(before.size(), 7u);  // System, Administrator, Ann, Bob; Administrators, Public, Team
    TZQBMemoryStream damaged(1);
    FillStream(damaged, c.Bytes);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { config.Load(damaged); }, &message), 100);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of the message depends on where the damage was noticed.
    EXPECT_EQ(message.rfind(u"There is an error in the metadata for the ", 0), 0u) << U8(message);
    EXPECT_EQ(Contents(config), before);
  }
}

TEST(ConfigSystemTablesTest, LayoutsOfTheConfigurationTables) {
  // Each layout: the columns after the hidden row identifier as name, data
  // type, length of a character column and "i" when it ignores case, then
  // the indexes.
  TZQBConfig config;
  config.SetCharacterSet(1);
  TZQBCatalog catalog(&config);
  struct TCase {
    const char* Table;
    // A factory and not an object, so the collection is made only when its case runs. It captures
    // config by reference, which is declared earlier and outlives the cases.
    std::function<std::unique_ptr<TZQBConfigObjects>()> Kind;
    const char* Layout;
  };
  const TCase cases[] = {
      {"Users", [&] { return std::make_unique<TZQBUsers>(&config); },
       "Name:1(40)i Password:1(40) PasswordLastChanged:12 Description:3 Attributes:3 "
       "CreateSQL:3i DropSQL:3i | Name"},
      {"Roles", [&] { return std::make_unique<TZQBRoles>(&config); },
       "Name:1(40)i Description:3 Attributes:3 CreateSQL:3i DropSQL:3i | Name"},
      {"UserRoles", [&] { return std::make_unique<TZQBUserRoles>(&config); },
       "Name:1(40)i GrantedTo:1(40)i GrantedBy:1(40)i CreateSQL:3i DropSQL:3i | Name GrantedTo"},
      {"Authorizations", [&] { return std::make_unique<TZQBAuthorizations>(&config); },
       "Name:1(40)i Description:3 Attributes:3 CreateSQL:3i DropSQL:3i | Name"},
      {"StorePrivileges", [&] { return std::make_unique<TZQBStorePrivileges>(&config); },
       "Name:1(40)i Privilege:1(15)i GrantedTo:1(40)i GrantedBy:1(40)i | Name GrantedTo"},
      {"ConfigObjects", [&] { return std::make_unique<TZQBSelectedConfigObjects>(&config); },
       "ParentName:1(40)i ParentType:1(30)i Name:1(40)i Type:1(30)i CreateSQL:3i "
       "PostCreateSQL:3i PreDropSQL:3i DropSQL:3i | ParentName ParentType Name Type"},
      {"ConfigDifference", [&] { return std::make_unique<TZQBConfigObjectsDifference>(&config); },
       "ParentName:1(40)i ParentType:1(30)i Name:1(40)i Type:1(30)i AlterSQL:3i | ParentName "
       "ParentType Name Type"},
      {"Dependencies", [&] { return std::make_unique<TZQBDependencies>(&config); },
       "ParentName:1(40)i ParentType:1(15)i Name:1(40)i Type:1(15)i DependentParentName:1(40)i "
       "DependentParentType:1(15)i DependentName:1(40)i DependentType:1(40)i | ParentName "
       "ParentType Name Type DependentParentName DependentParentType DependentName "
       "DependentType"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    std::unique_ptr<TZQBConfigObjects> kind = c.Kind();
    EXPECT_EQ(U8(kind->GetTableName()), c.Table);
    TZQBBaseTable table(&config, &catalog);
    // Comes before BuildTable so that the row identifier takes column 0; the loop below starts at
    // 1 to leave it out of the text.
    table.CreateSystemColumns();
    kind->BuildTable(&catalog, &table);
    std::string text;
    for (int32_t i = 1; i < table.Columns()->Count(); ++i) {
      TZQBColumn* column = table.Columns()->GetColumn(i);
      text += U8(column->Name()) + ":" + std::to_string(column->DataType());
      if (column->DataType() == ZQB_DT_CHAR) text += "(" + std::to_string(column->Length()) + ")";
      if (column->DataType() == ZQB_DT_BLOB) {
        EXPECT_EQ(column->SubType(), ZQB_ST_CLOB);
      }
      // The text is built in the notation of the table above: a character column of length 40 that
      // ignores case gives Name:1(40)i and a blank. Password has no i, as its case counts.
      text += column->IgnoreCase() ? "i " : " ";
    }
    text += "|";
    for (int32_t i = 0; i < table.Indexes()->Count(); ++i) {
      TZQBIndex* index = table.Indexes()->GetIndex(i);
      EXPECT_EQ(index->IndexType(), ZQBIndexPlain);
      // The layout text names only the index, so its single column is checked here.
      ASSERT_EQ(index->IndexColumns()->Count(), 1);
      text += " " + U8(index->Name());
    }
    EXPECT_EQ(text, c.Layout);
    EXPECT_EQ(table.Columns()->GetColumn(0)->Name(), u"__RowID");
    // The buffer sizes are the same for all eight tables, so they are checked here and not listed
    // per case.
    EXPECT_EQ(table.BlobBlockSize(), 128);
    EXPECT_EQ(table.MaxRowBufferSize(), 4096);
    EXPECT_EQ(table.MaxIndexBufferSize(), 8192);
    EXPECT_EQ(table.MaxBlobBufferSize(), 4096);
  }
}
