// Actions, action lists and the class registry without a user interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/zqbactions.h"
#include "platform/core/zqbclassregistry.h"

namespace {

// Drives actions, their lists, their bindings and the class makers by direct calls and notes the
// effects in local counters and vectors. An action made with a list as owner is freed with it,
// while one on the stack lives as long as its block, and the tests use both to check who forgets
// whom. This binding shows two events in one int: each ActionChanged adds 1, and its destruction
// overwrites the count with -100.
class TCountingBinding : public TActionBinding {
 public:
  explicit TCountingBinding(int* Counter) : FCounter(Counter) {}
  ~TCountingBinding() override { *FCounter = -100; }
  void ActionChanged() override { ++*FCounter; }

 private:
  // Not owned; it must outlive the binding, whose destructor still writes to it.
  int* FCounter;
};

TEST(Actions, ExecuteRunsTheHandlerOnlyWhenEnabled) {
  TCustomAction a(nullptr);
  EXPECT_FALSE(a.Execute()) << "no handler";
  std::vector<TObject*> senders;
  a.OnExecute = [&](TObject* Sender) { senders.push_back(Sender); };
  EXPECT_TRUE(a.Execute());
  a.SetEnabled(false);
  EXPECT_FALSE(a.Execute());
  // Two calls were made since the handler was set, and the one on the disabled action must leave
  // no entry.
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], &a);
}

TEST(Actions, ListsKeepOrderAndForgetFreedActions) {
  TCustomActionList list(nullptr);
  auto* a = new TCustomAction(&list);
  auto* b = new TCustomAction(&list);
  // It has no owner, so the list may hold it but must not free it.
  TCustomAction outside(nullptr);
  list.AddAction(a);
  list.AddAction(b);
  list.AddAction(&outside);
  list.AddAction(a);  // already there: stays in place
  ASSERT_EQ(list.ActionCount(), 3);
  EXPECT_EQ(list.ActionAt(0), a);
  EXPECT_EQ(list.ActionAt(2), &outside);
  EXPECT_EQ(a->ActionList(), &list);
  // Deleting the action is enough to take it out of the list, and b moves from index 1 to 0.
  delete a;
  ASSERT_EQ(list.ActionCount(), 2);
  EXPECT_EQ(list.ActionAt(0), b);
  // Moving to another list leaves the first.
  TCustomActionList other(nullptr);
  // One call on the action updates both sides: the old list keeps only b, and the new one has the
  // action at index 0.
  outside.SetActionList(&other);
  EXPECT_EQ(list.ActionCount(), 1);
  EXPECT_EQ(other.IndexOfAction(&outside), 0);
}

TEST(Actions, AListFreedFirstLeavesItsOutsideActionsWithoutAList) {
  TCustomAction outside(nullptr);
  {
    TCustomActionList list(nullptr);
    list.AddAction(&outside);
    new TCustomAction(&list);  // owned: freed with the list
  }
  // The action outlives the list here, so a pointer it kept would dangle.
  EXPECT_EQ(outside.ActionList(), nullptr);
}

TEST(Actions, TheBindingHearsEveryShownChange) {
  int changes = 0;
  {
    TCustomAction a(nullptr);
    a.SetBinding(std::make_unique<TCountingBinding>(&changes));
    // Drops whatever attaching the binding may have counted, so the six setters below start from
    // 0.
    changes = 0;
    a.SetCaption(u"&Find");
    a.SetHint(u"Find|Find text");
    a.SetShortCut(u"Ctrl+F");
    a.SetEnabled(false);
    a.SetChecked(true);
    a.SetVisible(false);
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(a.Caption(), u"&Find");
    EXPECT_EQ(a.ShortCut(), u"Ctrl+F");
  }
  EXPECT_EQ(changes, -100) << "the action frees its binding";
}

TEST(Actions, UpdateActionsRunsEachHandlerAndSkipsOnesRemovedMeanwhile) {
  TCustomActionList list(nullptr);
  auto* first = new TCustomAction(&list);
  auto* second = new TCustomAction(&list);
  list.AddAction(first);
  list.AddAction(second);
  std::vector<int> ran;
  first->OnUpdate = [&](TObject*) {
    ran.push_back(1);
    // The list shrinks while UpdateActions is still going through it. A walk over a copy would
    // have to check that each action is still listed, or 2 would run as well.
    list.RemoveAction(second);
  };
  second->OnUpdate = [&](TObject*) { ran.push_back(2); };
  list.UpdateActions();
  EXPECT_EQ(ran, std::vector<int>{1});
}

class TMade : public TComponent {
  ZQB_CLASS(TMade, TComponent)
 public:
  TMade(TComponent* Owner, std::u16string Arg) : TComponent(Owner), Made(std::move(Arg)) {}
  // Holds the text its maker passed, which tells the test which maker ran.
  std::u16string Made;
};

TEST(ClassRegistry, NamesFindTheirMakers) {
  RegisterClassMaker(u"uPeople.TPeopleQ", [](TComponent* Owner, const std::u16string& Arg) {
    return new TMade(Owner, u"people:" + Arg);
  });
  RegisterClassMaker(u"uOrders.TOrdersQ", [](TComponent* Owner, const std::u16string& Arg) {
    return new TMade(Owner, u"orders:" + Arg);
  });
  struct TCase {
    const char16_t* Name;
    const char16_t* Made;  // nullptr: none
  } cases[] = {
      {u"uPeople.TPeopleQ", u"people:x"},
      {u"TPeopleQ", u"people:x"},
      {u"tpeopleq", u"people:x"},
      {u"UORDERS.TORDERSQ", u"orders:x"},
      {u"uOther.TPeopleQ", nullptr},
      {u"TPeople", nullptr},
      {u"", nullptr},
  };
  TComponent owner(nullptr);
  // Either the whole name or the part after the dot matches, without regard to case. A wrong unit
  // is not ignored, so uOther.TPeopleQ finds nothing, and neither does TPeople, which is only the
  // beginning of a name.
  for (const TCase& c : cases) {
    TComponent* made = CreateRegisteredComponent(c.Name, &owner, u"x");
    if (c.Made == nullptr) {
      // The message gives the length of the name, which tells the three failing cases apart: 15, 7
      // and 0.
      EXPECT_EQ(made, nullptr) << std::u16string(c.Name).size();
      continue;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Owner(), &owner);
    // The cast holds because both makers return a TMade.
    EXPECT_EQ(static_cast<TMade*>(made)->Made, c.Made);
  }
  EXPECT_EQ(FindClassName(u"TOrdersQ"), u"uOrders.TOrdersQ");
  // Registering again replaces the maker.
  RegisterClassMaker(u"uPeople.TPeopleQ", [](TComponent* Owner, const std::u16string&) {
    return new TMade(Owner, u"again");
  });
  TComponent* again = CreateRegisteredComponent(u"TPeopleQ", &owner, u"");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<TMade*>(again)->Made, u"again");
  // The makers are kept outside the test's objects, so they are taken out again. uPeople.TPeopleQ
  // was registered twice but needs one removal, as the second maker replaced the first.
  EXPECT_TRUE(UnregisterClassMaker(u"uPeople.TPeopleQ"));
  EXPECT_TRUE(UnregisterClassMaker(u"uOrders.TOrdersQ"));
  EXPECT_FALSE(UnregisterClassMaker(u"uOrders.TOrdersQ"));
  EXPECT_FALSE(FindClassMaker(u"TPeopleQ"));
}

}  // namespace
