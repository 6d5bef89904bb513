// The business objects' actions and action lists.
#include <gtest/gtest.h>

#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

// An image of -1 asks for the default picture of the action's type, and a type without one, such
// as atSearch, keeps -1. An explicit image wins over the default, and 0 counts as explicit:
// atAction with 0 stays 0 instead of becoming 50.
TEST(BusinessActions, TagsImagesAndTheDefaultImagesByType) {
  TkvActionList list(nullptr);
  struct TCase {
    TkvActionType Type;
    int32_t Image;
    int32_t Expected;
  } cases[] = {
      {atAction, -1, 50},  {atChildGrid, -1, 31}, {atNew, -1, 150},  {atDashboard, -1, 40}, {atReport, -1, 29},
      {atSearch, -1, -1},  {atNewChild, -1, -1},  {atWorkSurface, -1, -1}, {atNew, 7, 7},  {atAction, 0, 0},
  };
  // Raised before each comparison, so the ten actions are expected to carry the tags 2 to 11.
  int64_t tag = 1;
  for (const TCase& c : cases) {
    TkvAction* a = list.AddAction(u"a", {}, c.Type, atEntity, 0, c.Image);
    EXPECT_EQ(a->ImageIndex, c.Expected) << int(c.Type);
    // The short form gives the count, the full one MaxTag: always one more.
    EXPECT_EQ(a->Tag, ++tag);
  }
  // The short form alone: the count.
  TkvActionList shortList(nullptr);
  // The count is taken with the new action already in the list, so the first tag is 1 and not 0.
  EXPECT_EQ(shortList.AddAction(u"x", atNone)->Tag, 1);
  EXPECT_EQ(shortList.AddAction(u"y", atNone)->Tag, 2);
}

// Alpha gets tag 2 and Beta 3. Once Alpha is deleted, a tag worked out as the count plus one would
// give Gamma 3 again, the same as Beta's; going by the highest tag in use gives 4.
TEST(BusinessActions, TagsStayUniqueAndAFreedActionLeavesItsList) {
  TkvActionList list(nullptr);
  TkvAction* a = list.AddAction(u"Alpha", {}, atAction, atRecord, 0, -1);
  TkvAction* b = list.AddAction(u"Beta", {}, atAction, atRecord, 0, -1);
  // Deleting the action is enough to take it out of the list; the count of 2 below is Beta and
  // Gamma.
  delete a;
  TkvAction* c = list.AddAction(u"Gamma", {}, atAction, atRecord, 0, -1);
  EXPECT_NE(c->Tag, b->Tag);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.ActionByTag(b->Tag), b);
  EXPECT_EQ(list.ActionCaptions(), u"Beta, \r\nGamma");
  // MaxTag is the next tag to hand out, one above the highest in the list, not the highest itself.
  EXPECT_EQ(list.MaxTag(), c->Tag + 1);
}

// The text is put together from the caption, the words for target and type, and then the optional
// parts. An empty link table adds nothing, and a ResourceID shows only when it is positive: 12 is
// printed, 0 and -3 are not.
TEST(BusinessActions, DetailsTexts) {
  TkvActionList list(nullptr);
  struct TCase {
    TkvActionTarget Target;
    TkvActionType Type;
    const char16_t* LinkTable;
    int32_t ResourceID;
    const char16_t* Expected;
  } cases[] = {
      {atEntity, atSearch, u"", 0, u"Go \"Entity  Search\" "},
      {atRecord, atChildGrid, u"OrderLines", 0, u"Go \"Record  Child Grid\"  linktable: \"OrderLines.\""},
      {atUnknown, atNone, u"", 12, u"Go \"Unknown \"  ResourceID: 12"},
      {atProgramResource, atWorkSurface, u"", 0, u"Go \"Program-Resource "},
      {atScheduler, atNewChild, u"", 0, u"Go \"Scheduler  New Child Record\" "},
      {atSystem, atNew, u"", 0, u"Go \"System  New Record\" "},
      {atTreeview, atLinkTableGrid, u"", 0, u"Go \"Treeview  LinkTable Item\" "},
      {atEntity, atNewLinkTableItem, u"", 0, u"Go \"Entity  New Linked Record\" "},
      {atEntity, atLink, u"", 0, u"Go \"Entity  Links List\" "},
      {atEntity, atDashboard, u"", -3, u"Go \"Entity  Dashboard\" "},
      {atEntity, atReport, u"", 0, u"Go \"Entity  Report\" "},
      {atEntity, atAction, u"", 0, u"Go \"Entity  Action\" "},
  };
  for (const TCase& c : cases) {
    TkvAction* a = list.AddAction(u"Go", {}, c.Type, c.Target, 0, -1);
    // Both fields are set after AddAction and still show up, so Details has to build its text when
    // called and not keep one from the action's creation.
    a->LinkTable = c.LinkTable;
    a->ResourceID = c.ResourceID;
    EXPECT_EQ(a->Details(), c.Expected);
  }
}

// Reads by index answer with a substitute instead of failing. Past either end, numbers come back
// as -1 and texts as a message. For an action that is not a TkvAction, the caption and image are
// still real, while the other numbers are -1 and the other texts name the wrong class.
TEST(BusinessActions, IndexedReadsOutOfRangeAndOfAnotherKindOfAction) {
  TkvActionList list(nullptr);
  TkvAction* a = list.AddAction(u"Find", {}, atSearch, atEntity, 7, 3);
  a->ResourceID = 11;
  a->SQLStr = u"WHERE 1";
  a->ObjectProperties = u"[P]";
  a->LinkTable = u"Orders";
  auto* plain = new TCustomAction(&list);
  plain->SetCaption(u"Plain");
  plain->ImageIndex = 4;
  list.AddAction(plain);
  const char16_t* range = u"Item requested out of index range";
  const char16_t* kind = u"Item requested is not the correct \"Action Class\"";
  struct TCase {
    int32_t Index;
    const char16_t* Caption;
    int32_t ID, Image, Level;
    const char16_t *SQL, *Props, *Link;
  } cases[] = {
      {0, u"Find", 11, 3, 7, u"WHERE 1", u"[P]", u"Orders"},
      {1, u"Plain", -1, 4, -1, kind, kind, kind},
      {2, u" item requested out of index range", -1, -1, -1, range, range, range},
      {-1, u" item requested out of index range", -1, -1, -1, range, range, range},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(list.GetCaption(c.Index), c.Caption) << c.Index;
    EXPECT_EQ(list.GetID(c.Index), c.ID) << c.Index;
    EXPECT_EQ(list.GetImageIndex(c.Index), c.Image) << c.Index;
    EXPECT_EQ(list.GetSecurityLevel(c.Index), c.Level) << c.Index;
    EXPECT_EQ(list.GetSQLStr(c.Index), c.SQL) << c.Index;
    EXPECT_EQ(list.GetObjectProperties(c.Index), c.Props) << c.Index;
    EXPECT_EQ(list.GetLinkTable(c.Index), c.Link) << c.Index;
  }
  // With two actions in the list, index 5 is out of range, and the answer is an empty or false
  // value.
  EXPECT_FALSE(list.GetActionExecute(5));
}

TEST(BusinessActions, ClearingCountingAndFinding) {
  TkvActionList list(nullptr);
  for (const char16_t* c : {u"Report A", u"Report B"}) list.AddAction(c, {}, atReport, atRecord, 0, -1);
  list.AddAction(u"Entity Report", {}, atReport, atEntity, 0, -1);
  TkvAction* d = list.AddAction(u"Board", {}, atDashboard, atRecord, 0, -1);
  d->ResourceID = 5;
  // Target and type must both match: "Entity Report" is a report too, but its target is atEntity,
  // so the count is 2.
  EXPECT_EQ(list.CountByTargetType(atRecord, atReport), 2);
  // Here a separator follows the last caption as well, unlike ActionCaptions, which puts its own
  // only between captions.
  EXPECT_EQ(list.CaptionsByTargetType(atRecord, atReport), u"Report A, Report B, ");
  EXPECT_EQ(list.CaptionsByTargetType(atSystem, atReport), u"");
  // Exists takes a part of a caption from any position, so "t B" is found inside "Report B";
  // ActionByCaption below wants the whole caption in the same case.
  EXPECT_TRUE(list.Exists(u"Rep"));
  EXPECT_TRUE(list.Exists(u"t B"));
  EXPECT_FALSE(list.Exists(u"Chart"));
  EXPECT_TRUE(list.Exists(5));
  EXPECT_EQ(list.ActionByCaption(u"Board"), d);
  EXPECT_EQ(list.ActionByCaption(u"board"), nullptr);
  // Only the two record reports go; "Entity Report" differs in target and "Board" in type, so both
  // stay.
  list.ClearByTargetType(atRecord, atReport);
  EXPECT_EQ(list.ActionCaptions(), u"Entity Report, \r\nBoard");
  list.Delete(5);
  EXPECT_FALSE(list.Exists(5));
  // Deleting a number that nothing in the list has is allowed and does nothing.
  list.Delete(77);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ActionCaptions(), u"");
}

// Adds resource rows to the test world, one for each way a component text is turned into an
// action, plus "Nowhere", whose link table has no business object. The fourth argument is the
// security level and the last one becomes the action's hint.
class ResourceActions : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreResources() override {
    return {
        Resource(u"Order Board", u"Entity", u"Kanban Board", 0, u"Orders"),
        Resource(u"Quick Lines", u"Record", u"Rapid Entry Grid", 0, u"Orders"),
        Resource(u"Order Sheet", u"Record", u"Report", 0, u"Orders", u"SELECT 1", u"the sheet"),
        Resource(u"Desk", u"Record", u"WorkSurface", 0, u"Orders"),
        Resource(u"Odd Item", u"Entity", u"WorkSurface Item", 0, u"Orders"),
        Resource(u"Level Forty", u"Entity", u"Grid", 40, u"Orders"),
        Resource(u"Nowhere", u"Entity", u"Grid", 0, u"Unused"),
    };
  }
};

// The component text decides type and picture, while "Entity" or "Record" decides the target.
// Similar texts part ways: "WorkSurface" gives atWorkSurface with picture 180, "WorkSurface Item"
// gives atDashboard with 135.
TEST_F(ResourceActions, ResourcesBecomeActionsOfTheirTable) {
  BuildObjects();
  TkvActionList* list = BO(u"Orders")->ActionsList;
  struct TCase {
    const char16_t* Name;
    TkvActionType Type;
    TkvActionTarget Target;
    int32_t Image;
  } cases[] = {
      {u"Order Board", atDashboard, atEntity, 145}, {u"Quick Lines", atAction, atRecord, 186},
      {u"Order Sheet", atReport, atRecord, 29},     {u"Desk", atWorkSurface, atRecord, 180},
      {u"Odd Item", atDashboard, atEntity, 135},    {u"Level Forty", atDashboard, atEntity, 31},
  };
  for (const TCase& c : cases) {
    TkvAction* a = list->ActionByCaption(c.Name);
    // Has to stop the test, as the checks after it read through the pointer.
    ASSERT_NE(a, nullptr) << ZQBToUtf8(c.Name);
    EXPECT_EQ(a->ActionType, c.Type) << ZQBToUtf8(c.Name);
    EXPECT_EQ(a->ActionTarget, c.Target) << ZQBToUtf8(c.Name);
    EXPECT_EQ(a->ImageIndex, c.Image) << ZQBToUtf8(c.Name);
    EXPECT_EQ(a->LinkTable, u"Orders");
    EXPECT_EQ(a->ResourceID, ResourceByName(c.Name)->ID);
    EXPECT_TRUE(bool(a->OnExecute));
  }
  EXPECT_EQ(list->ActionByCaption(u"Order Sheet")->Hint(), u"the sheet");
  EXPECT_EQ(list->ActionByCaption(u"Order Sheet")->Category, u"Report");
  // A link table without an object: the message, the others still load.
  EXPECT_NE(std::find(Dialogs.Messages.begin(), Dialogs.Messages.end(),
                      u"No BusinessObject named \"Unused\" in the system."),
            Dialogs.Messages.end());
  // A resource above the user's level gives no action.
  TkvResource high(nullptr);
  high.LinkTable = u"Orders";
  high.SecurityLevel = 51;
  high.Component = u"Grid";
  EXPECT_EQ(list->AddResource(&high), nullptr);
  // The limit is inclusive: 51 was refused above, and 50 is accepted with nothing else changed.
  high.SecurityLevel = 50;
  EXPECT_NE(list->AddResource(&high), nullptr);
  // The level is still the accepted 50, so the null result comes from the unknown table alone.
  high.LinkTable = u"Nobody";
  EXPECT_EQ(list->AddResource(&high), nullptr);
}

}  // namespace
