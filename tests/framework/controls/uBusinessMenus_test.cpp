// The business objects' menus: sections under their headings, the user's
// level, newest-first order, the recent list's records.
#include <gtest/gtest.h>

#include "framework/controls/uBusinessMenus.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

std::vector<std::u16string> Captions(TPopupMenu& Menu) {
  std::vector<std::u16string> c;
  for (int32_t i = 0; i < Menu.Items()->Count(); ++i) {
    TMenuItem* item = Menu.Items()->Items(i);
    c.push_back(item->Caption() + (item->Enabled ? u"" : u" (off)"));
  }
  return c;
}

class BusinessMenus : public TBusinessWorld {
 protected:
  void SetUp() override {
    TBusinessWorld::SetUp();
    BuildObjects();
  }
};

TEST_F(BusinessMenus, AnObjectsSectionUnderItsHeading) {
  TkvBusinessObject* sales = BO(u"SalesOrders");
  std::vector<std::u16string> ran;
  for (const char16_t* c : {u"Ship", u"Invoice"})
    sales->AddAction(c, [&ran, c](TObject*) { ran.push_back(c); }, atAction, atEntity, 0, -1);
  sales->AddAction(u"Audit", {}, atAction, atEntity, 51, -1);  // above the user
  TkvAction* off = sales->AddAction(u"Archive", {}, atAction, atEntity, 0, -1);
  off->SetEnabled(false);
  sales->AddAction(u"Per record", {}, atAction, atRecord, 0, -1);
  TkvPopupMenu menu(nullptr);
  AssignBusinessObjectActions(sales, &menu, atAction, atEntity);
  EXPECT_EQ(Captions(menu), (std::vector<std::u16string>{u"SALES ORDERS  ACTIONS (off)", u"Ship", u"Invoice",
                                                         u"Archive (off)"}));
  // An item runs its action, whose handler finds the action by the Tag.
  menu.Items()->Items(2)->Click();
  EXPECT_EQ(ran, std::vector<std::u16string>{u"Invoice"});
  // Newest first.
  TkvPopupMenu last(nullptr);
  AssignActions(sales->ActionsList, &last, atEntity, atAction, true);
  EXPECT_EQ(Captions(last), (std::vector<std::u16string>{u"Archive (off)", u"Invoice", u"Ship"}));
  // A record section has no heading; a pair without actions adds nothing.
  TkvPopupMenu record(nullptr);
  AssignBusinessObjectActions(sales, &record, atAction, atRecord);
  EXPECT_EQ(Captions(record), std::vector<std::u16string>{u"Per record"});
  TkvPopupMenu none(nullptr);
  AssignBusinessObjectActions(sales, &none, atReport, atEntity);
  EXPECT_TRUE(Captions(none).empty());
  // An action freed with its item still in a menu: the item forgets it.
  delete sales->ActionsList->ActionByCaption(u"Ship");
  EXPECT_EQ(menu.Items()->Items(1)->Action, nullptr);
}

TEST_F(BusinessMenus, AMastersExtensionsFollowAfterASeparator) {
  TkvBusinessObject* people = BO(u"People");
  people->AddAction(u"Call", {}, atAction, atRecord, 0, -1);
  BO(u"PeopleExtra")->AddAction(u"Nickname", {}, atAction, atRecord, 0, -1);
  BO(u"PeopleMore")->AddAction(u"Hobbies", {}, atAction, atRecord, 0, -1);
  people->SetID(2);
  TkvPopupMenu menu(nullptr);
  AssignBusinessObjectActions(people, &menu, atAction, atRecord);
  EXPECT_EQ(Captions(menu), (std::vector<std::u16string>{u"PEOPLE  ACTIONS (off)", u"Call", u"-",
                                                         u"PEOPLE EXTRA  ACTIONS (off)", u"Nickname", u"-",
                                                         u"PEOPLE MORE  ACTIONS (off)", u"Hobbies"}));
}

TEST_F(BusinessMenus, TheRecentListNewestFirst) {
  TkvBusinessObject* orders = BO(u"Orders");
  orders->RecentList->Add(u"first", 1, false);
  orders->RecentList->Add(u"closed", 2, false);
  orders->RecentList->MarkDeleted(1);
  TkvPopupMenu menu(nullptr);
  menu.AddItem(u"old", nullptr, u"", -1, true);
  AssignRecentList(orders->RecentList, &menu, true);
  EXPECT_EQ(Captions(menu), (std::vector<std::u16string>{u"closed", u"[DELETED] first (off)"}));
  EXPECT_EQ(menu.Items()->Items(0)->ImageIndex, 14);
  EXPECT_EQ(menu.Items()->Items(0)->Hint, u"Show the edit-window for the record listed here");
  menu.Items()->Items(0)->Click();
  EXPECT_EQ(orders->GetID(), 2);
}

}  // namespace

namespace {

using namespace kvtest;

class BusinessButtons : public TBusinessWorld {
 protected:
  void SetUp() override {
    TBusinessWorld::SetUp();
    BuildObjects();
  }
};

TEST_F(BusinessButtons, OneButtonPerReachableActionDownTheContainer) {
  TkvBusinessObject* sales = BO(u"SalesOrders");
  std::vector<std::u16string> ran;
  for (const char16_t* c : {u"Ship", u"Invoice"})
    sales->AddAction(c, [&ran, sales, c](TObject* S) {
      ran.push_back(std::u16string(c) + u" " + sales->ActionsList->ActionByTag(SenderTag(S))->Caption());
    }, atAction, atEntity, 0, -1);
  sales->AddAction(u"Audit", {}, atAction, atEntity, 51, -1);  // above the user: no button
  TkvAction* off = sales->AddAction(u"Archive", {}, atAction, atEntity, 0, -1);
  off->SetEnabled(false);
  sales->AddAction(u"Per record", {}, atAction, atRecord, 0, -1);
  TPanel panel(nullptr);
  panel.SetBounds(0, 0, 300, 300);
  const std::vector<TButton*> buttons = AssignButtons(sales->ActionsList, &panel, atEntity, atAction);
  ASSERT_EQ(buttons.size(), 3u);
  struct TCase {
    const char16_t* Caption;
    int32_t Top;
    bool Enabled;
  } cases[] = {{u"Ship", 20, true}, {u"Invoice", 50, true}, {u"Archive", 80, false}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(buttons[i]->Caption(), cases[i].Caption);
    EXPECT_EQ(buttons[i]->Left(), 20);
    EXPECT_EQ(buttons[i]->Top(), cases[i].Top);
    EXPECT_EQ(buttons[i]->Width(), 200);
    EXPECT_EQ(buttons[i]->Parent(), &panel);
    EXPECT_EQ(buttons[i]->Enabled(), cases[i].Enabled);
    EXPECT_EQ(buttons[i]->Owner(), sales->ActionsList);
  }
  // A button runs its action, which finds itself by the button's Tag.
  buttons[1]->Click();
  EXPECT_EQ(ran, std::vector<std::u16string>{u"Invoice Invoice"});
  EXPECT_TRUE(AssignButtons(sales->ActionsList, &panel, atEntity, atReport).empty());
}

}  // namespace
