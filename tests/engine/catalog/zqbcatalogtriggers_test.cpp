// Triggers: CREATE TRIGGER texts parsed by the real parser become trigger
// objects of the table "t" of the catalogue double; their bodies and
// conditions compile through the real validater against its columns.
#include "engine/catalog/zqbcatalogtriggers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbstream.h"
#include "tests/engine/catalog/zqbcatalogdouble.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

namespace zqbcatalogtest {
namespace {

// Turns the parser's token for the action time into the trigger constant. An unexpected token
// gives 0, a value that Add refuses, so a misread head ends in an error there instead of becoming
// a trigger with a wrong time.
int32_t ActionTimeOf(TZQBTokenOperator Operator) {
  switch (Operator) {
    case toBEFORE: return ZQBTriggerBefore;
    case toAFTER: return ZQBTriggerAfter;
    case toERROR: return ZQBTriggerError;
    case toINSTEADOF: return ZQBTriggerInsteadOf;
    default: return 0;
  }
}

// The catalogue world with a trigger list on its table "t".
struct TTriggerWorld : TCatalogWorld {
  // The list needs its parent table and that table's columns before a trigger is added. The flag
  // is cleared last, so a later Modified() reports what the test did, not the setup.
  TTriggerWorld() : Triggers(&Config, &Catalog) {
    Triggers.SetParent(T);
    Triggers.SetColumns(&T->Columns);
    Catalog.SetModified(false);
  }

  // The CREATE TRIGGER statement compiled as the catalogue stores
  // statements, then turned into a trigger of "t" and added.
  TZQBTrigger* Create(const std::string& Text) {
    // The token tree read below comes from this local statement, so root and its children are used
    // inside this function and no pointer to them is handed out.
    TZQBCatalogStatement statement(nullptr);
    statement.SetCatalog(&Catalog);
    statement.SetExpression(U16(Text));
    statement.Compile();
    // Shape of the tree as used here: argument 0 holds the name, the action time as its operator
    // and the action type as its ID; 1 is the OF list, 4 the WHEN condition, 5 the description.
    // The body text is the constant of the root itself.
    TZQBExprToken* root = statement.Tokens();
    TZQBExprToken* definition = root->Argument(0);
    // Held by a smart pointer until Add has succeeded. If Add throws, as it does for a duplicate
    // name, the trigger is freed here; release() then gives it up once the list has it.
    std::unique_ptr<TZQBTrigger> trigger(static_cast<TZQBTrigger*>(Triggers.GetNewObject()));
    trigger->SetName(definition->Name);
    trigger->SetActionTime(ActionTimeOf(definition->TokenOperator));
    // The ID is passed on without a mapping, so the parser's numbers for the events have to equal
    // the ZQBTrigger type constants.
    trigger->SetActionType(definition->TokenID);
    // Null when the statement has no OF list; the trigger then keeps an empty column list.
    if (TZQBExprToken* columns = root->Argument(1))
      for (int32_t i = 0; i < columns->NumArguments(); ++i)
        trigger->TriggerColumns()->AddColumn(T->Columns.FindColumn(columns->Argument(i)->Name, true));
    if (TZQBExprToken* condition = root->Argument(4))
      trigger->ConditionExpr()->SetExpression(TZQBConfigObject::TrimSQL(condition->TokenConstant));
    // The constant already has the stored form, starting with TRIGGER "tr" and not with the CREATE
    // TRIGGER head. Tests that set Definition() directly write that short head themselves.
    trigger->Definition()->SetExpression(root->TokenConstant);
    // The count is tested first because the tree may end before argument 5. The description text
    // sits either on a child of that argument or on the argument itself, and the child wins when
    // there is one.
    if (root->NumArguments() > 5 && root->Argument(5) != nullptr) {
      TZQBExprToken* description = root->Argument(5);
      trigger->SetDescription(description->NumArguments() > 0 && description->Argument(0)
                                  ? description->Argument(0)->TokenConstant
                                  : description->TokenConstant);
    }
    // Add comes after every setter because it checks the name, action time and action type.
    Triggers.Add(trigger.get());
    return trigger.release();
  }

  TZQBTriggers Triggers;
};

// Returns the names in list order, so one comparison checks both which triggers are listed and how
// they are ordered.
std::vector<std::u16string> Names(TZQBReferencedTriggers* List) {
  std::vector<std::u16string> result;
  for (int32_t i = 0; i < List->Count(); ++i) result.push_back(List->GetTrigger(i)->Name());
  return result;
}

TEST(Trigger, ParsedCreateTriggerBecomesATrigger) {
  TTriggerWorld w;
  TZQBTrigger* trigger = w.Create(
      "CREATE TRIGGER tr BEFORE UPDATE OF a, c ON t WHEN NewRow.a > 5\r\n"
      "BEGIN\r\n  SET NewRow.c = OldRow.c;\r\nEND\r\nDESCRIPTION 'It''s mine'");
  EXPECT_EQ(trigger->ActionTime(), ZQBTriggerBefore);
  EXPECT_EQ(trigger->ActionType(), ZQBTriggerUpdate);
  EXPECT_EQ(trigger->GetActionTimeName(), u"Before");
  EXPECT_EQ(trigger->GetActionTypeName(), u"Update");
  // ASSERT, not EXPECT, because the next line reads entry 1 and needs both columns to be there.
  ASSERT_EQ(trigger->TriggerColumns()->Count(), 2);
  EXPECT_EQ(trigger->TriggerColumns()->GetTriggerColumn(1)->GetColumn()->Name(), u"c");
  EXPECT_EQ(trigger->Description(), u"It's mine");
  // The body keeps its text behind the stored head.
  EXPECT_EQ(trigger->Definition()->Expression(),
            u"TRIGGER \"tr\"\r\nBEGIN\r\n  SET NewRow.c = OldRow.c;\r\nEND\r\n");
  EXPECT_TRUE(w.Catalog.Modified());

  // One Compile covers both texts, the body and the WHEN condition.
  trigger->Compile();
  EXPECT_TRUE(trigger->Definition()->Compiled());
  EXPECT_TRUE(trigger->ConditionExpr()->Compiled());
  // The statement is composed anew from the parts: names come back quoted, the stored TRIGGER "tr"
  // head gives way to the full one, and the quote that was single in the description is doubled
  // again.
  EXPECT_EQ(U8(trigger->GetCreateSQL(false, false, false)),
            "CREATE TRIGGER \"tr\" BEFORE UPDATE OF \"a\", \"c\" ON \"t\"\r\n"
            "WHEN NewRow.a > 5\r\n"
            "BEGIN\r\n  SET NewRow.c = OldRow.c;\r\nEND\r\n"
            "DESCRIPTION 'It''s mine'");
  EXPECT_EQ(U8(trigger->GetDropSQL(false, false)), "DROP TRIGGER \"tr\" FROM \"t\"");
}

TEST(Trigger, RowReferencesFollowTheActionType) {
  struct TCase {
    const char* Event;
    const char* Body;
    // True when the body compiles for the event, false when it refers to a row the event does not
    // have.
    bool Binds;
  };
  // An insert has just a new row and a delete just an old one, while UPDATE, ALL and LOAD UPDATE
  // accept both prefixes.
  const TCase cases[] = {
      {"INSERT", "SET NewRow.a = 1;", true},
      {"INSERT", "SET NewRow.a = OldRow.a;", false},
      {"DELETE", "IF OldRow.a > 1 THEN RAISE ERROR CODE 10000 MESSAGE 'x'; END IF;", true},
      {"DELETE", "IF NewRow.a > 1 THEN RAISE ERROR CODE 10000 MESSAGE 'x'; END IF;", false},
      {"UPDATE", "SET NewRow.a = OldRow.a;", true},
      {"ALL", "SET NewRow.a = OldRow.a;", true},
      {"LOAD UPDATE", "SET NewRow.a = OldRow.a;", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Event) + ": " + c.Body);
    TTriggerWorld w;
    // The statement binds only what the event allows, so the body is
    // given to the trigger directly.
    auto* trigger = static_cast<TZQBTrigger*>(w.Triggers.GetNewObject());
    trigger->SetName(u"tr");
    trigger->SetActionTime(ZQBTriggerBefore);
    // The last branch takes each text not named before it, so a new event in the table needs a
    // branch of its own.
    trigger->SetActionType(std::string(c.Event) == "INSERT"   ? ZQBTriggerInsert
                           : std::string(c.Event) == "DELETE" ? ZQBTriggerDelete
                           : std::string(c.Event) == "UPDATE" ? ZQBTriggerUpdate
                           : std::string(c.Event) == "ALL"    ? ZQBTriggerAll
                                                              : ZQBTriggerLoadUpdate);
    trigger->Definition()->SetExpression(u"TRIGGER \"tr\"\r\nBEGIN\r\n" + U16(c.Body) + u"\r\nEND");
    // Add accepts a body that cannot bind; the row references are checked at Compile, which is why
    // that call alone is wrapped below.
    w.Triggers.Add(trigger);
    std::u16string message;
    const int32_t code = ErrorCodeOf([&] { trigger->Compile(); }, &message);
    if (c.Binds) {
      EXPECT_EQ(code, 0) << U8(message);
    } else {
      // A prefix for a missing row is not known as a row at all, so the complaint is the same as
      // for a column without a prefix. For INSERT, OldRow.a fails this way although column a
      // exists.
      EXPECT_EQ(code, 700);
      EXPECT_NE(U8(message).find("the column reference must be prefaced with a row identifier"),
                std::string::npos)
          << U8(message);
      EXPECT_NE(U8(message).find("tr trigger"), std::string::npos) << U8(message);
    }
  }
}

TEST(Trigger, CompilingListsTheRowColumnsRead) {
  TTriggerWorld w;
  TZQBTrigger* trigger = w.Create(
      "CREATE TRIGGER tr AFTER UPDATE ON t WHEN OldRow.d <> NewRow.d\r\n"
      "BEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = NewRow.a + OldRow.a + NewRow.a;\r\nEND");
  trigger->Compile();
  // The body reads OldRow.a once and NewRow.a twice, and the condition reads d of both rows. Each
  // list therefore holds a and d, with the repeated NewRow.a entered once, and a stands before d
  // although the condition comes first in the text.
  ASSERT_EQ(trigger->ReferencedOldRowColumns()->Count(), 2);
  EXPECT_EQ(trigger->ReferencedOldRowColumns()->GetColumn(0)->Name(), u"a");
  EXPECT_EQ(trigger->ReferencedOldRowColumns()->GetColumn(1)->Name(), u"d");
  ASSERT_EQ(trigger->ReferencedNewRowColumns()->Count(), 2);
  EXPECT_EQ(trigger->ReferencedNewRowColumns()->GetColumn(0)->Name(), u"a");

  // What refers to a column of the table: the trigger, once.
  TZQBColumn* a = w.T->Columns.FindColumn(u"a", true);
  // Column a is in both the old and the new list, yet the trigger is entered once as its
  // dependent. Column c is in neither, so the second call adds nothing.
  trigger->CollectDependency(a);
  EXPECT_EQ(a->GetDependencies()->Count(), 1);
  TZQBColumn* c = w.T->Columns.FindColumn(u"c", true);
  trigger->CollectDependency(c);
  EXPECT_EQ(c->GetDependencies()->Count(), 0);

  trigger->Decompile();
  EXPECT_EQ(trigger->ReferencedOldRowColumns()->Count(), 0);
  EXPECT_EQ(trigger->ReferencedNewRowColumns()->Count(), 0);
}

TEST(Trigger, ConditionMustBeBoolean) {
  TTriggerWorld w;
  TZQBTrigger* trigger = w.Create("CREATE TRIGGER tr AFTER INSERT ON t BEGIN END");
  // CURRENT_DATE is a valid expression that needs no column, so the one thing wrong with it as a
  // condition is that it yields a date.
  trigger->ConditionExpr()->SetExpression(u"CURRENT_DATE");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { trigger->Compile(); }, &message), 700);
  // The condition is reported as a check constraint expression of "tr", whereas a fault in the
  // body is reported under "tr trigger"; the wording tells which of the two texts failed.
  EXPECT_NE(U8(message).find("tr check constraint expression"), std::string::npos) << U8(message);
}

TEST(Trigger, ErrorTriggersAloneMayHandleExceptions) {
  // A bare RAISE passes on the exception being handled, so it counts as exception handling. RAISE
  // ERROR CODE with its own message does not: the DELETE case above compiles in a Before trigger.
  const char* body = "TRIGGER \"tr\"\r\nBEGIN\r\n  RAISE;\r\nEND";
  for (int32_t time : {ZQBTriggerBefore, ZQBTriggerAfter, ZQBTriggerError, ZQBTriggerInsteadOf}) {
    SCOPED_TRACE(time);
    TTriggerWorld w;
    auto* trigger = static_cast<TZQBTrigger*>(w.Triggers.GetNewObject());
    trigger->SetName(u"tr");
    trigger->SetActionTime(time);
    trigger->SetActionType(ZQBTriggerInsert);
    trigger->Definition()->SetExpression(U16(body));
    w.Triggers.Add(trigger);
    std::u16string message;
    const int32_t code = ErrorCodeOf([&] { trigger->Compile(); }, &message);
    if (time == ZQBTriggerError) {
      EXPECT_EQ(code, 0) << U8(message);
    } else {
      EXPECT_EQ(code, 700);
      EXPECT_NE(U8(message).find("exception handling statements and functions not allowed"),
                std::string::npos)
          << U8(message);
    }
  }
}

TEST(Trigger, DerivedListsFollowTimeTypeAndOrder) {
  struct TCase {
    int32_t Time, Type;
    // Index = group of the time (Before 0, After 4, Error 8) plus place of the event (Insert 0,
    // Update 1, Delete 2, Load 3). After Delete gives 4 + 2 = 6, Error LoadUpdate 8 + 3 = 11, and
    // ALL fills the four lists of its group. Instead Of triggers go into none.
    std::vector<int> Lists;  // indexes into the twelve lists below
  };
  // 0..3 Before Insert/Update/Delete/Load, 4..7 After, 8..11 Error.
  const TCase cases[] = {
      {ZQBTriggerBefore, ZQBTriggerInsert, {0}},
      {ZQBTriggerBefore, ZQBTriggerUpdate, {1}},
      {ZQBTriggerAfter, ZQBTriggerDelete, {6}},
      {ZQBTriggerAfter, ZQBTriggerAll, {4, 5, 6, 7}},
      {ZQBTriggerError, ZQBTriggerLoadUpdate, {11}},
      {ZQBTriggerError, ZQBTriggerAll, {8, 9, 10, 11}},
      {ZQBTriggerInsteadOf, ZQBTriggerAll, {}},
      {ZQBTriggerInsteadOf, ZQBTriggerInsert, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Time) + "/" + std::to_string(c.Type));
    TTriggerWorld w;
    auto* trigger = static_cast<TZQBTrigger*>(w.Triggers.GetNewObject());
    trigger->SetName(u"tr");
    trigger->SetActionTime(c.Time);
    trigger->SetActionType(c.Type);
    w.Triggers.Add(trigger);
    TZQBTriggers& l = w.Triggers;
    // The order of these calls gives the indexes in Lists their meaning, so both have to change
    // together.
    TZQBReferencedTriggers* lists[12] = {
        l.GetBeforeInsertTriggers(), l.GetBeforeUpdateTriggers(), l.GetBeforeDeleteTriggers(),
        l.GetBeforeLoadTriggers(),   l.GetAfterInsertTriggers(),  l.GetAfterUpdateTriggers(),
        l.GetAfterDeleteTriggers(),  l.GetAfterLoadTriggers(),    l.GetErrorInsertTriggers(),
        l.GetErrorUpdateTriggers(),  l.GetErrorDeleteTriggers(),  l.GetErrorLoadTriggers()};
    // All twelve lists are checked, so a trigger that also lands in a wrong list fails the case
    // too.
    for (int i = 0; i < 12; ++i) {
      const bool expected = std::find(c.Lists.begin(), c.Lists.end(), i) != c.Lists.end();
      EXPECT_EQ(lists[i]->Count(), expected ? 1 : 0) << "list " << i;
    }
  }

  // Three Before Insert triggers stand in the table's order; a disabled one
  // is listed too; moving one changes the list at the rebuild.
  TTriggerWorld w;
  for (const char* name : {"one", "two", "three"})
    w.Create(std::string("CREATE TRIGGER ") + name + " BEFORE INSERT ON t BEGIN END");
  w.Triggers.GetTrigger(1)->SetEnabled(false);
  EXPECT_EQ(Names(w.Triggers.GetBeforeInsertTriggers()),
            (std::vector<std::u16string>{u"one", u"two", u"three"}));
  TZQBTrigger* three = w.Triggers.GetTrigger(2);
  // Remove takes the trigger out of the list but leaves the object alive, since the same pointer
  // is inserted again. The derived list was already read above, so it has to be rebuilt to show
  // the new order.
  w.Triggers.Remove(three);
  w.Triggers.Insert(0, three);
  EXPECT_EQ(Names(w.Triggers.GetBeforeInsertTriggers()),
            (std::vector<std::u16string>{u"three", u"one", u"two"}));
  EXPECT_EQ(w.Triggers.GetAfterInsertTriggers()->Count(), 0);
}

TEST(Trigger, ValidationRefusesBadTimesTypesAndNames) {
  struct TCase {
    int32_t Time, Type;
    const char* Message;
  };
  // Each case spoils one field and keeps the other valid, so the message can come from one check
  // alone. The time 0 is also what ActionTimeOf gives for an unknown token.
  const TCase cases[] = {
      {0, ZQBTriggerInsert, "The trigger action time is invalid"},
      {5, ZQBTriggerInsert, "The trigger action time is invalid"},
      {ZQBTriggerAfter, 0, "The trigger action type is invalid"},
      {ZQBTriggerAfter, 6, "The trigger action type is invalid"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TTriggerWorld w;
    std::unique_ptr<TZQBTrigger> trigger(static_cast<TZQBTrigger*>(w.Triggers.GetNewObject()));
    trigger->SetName(u"tr");
    trigger->SetActionTime(c.Time);
    trigger->SetActionType(c.Type);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { w.Triggers.Add(trigger.get()); }, &message), 100);
    EXPECT_NE(U8(message).find(c.Message), std::string::npos) << U8(message);
    // A refused trigger must stay out of the list, because the smart pointer in this loop still
    // owns it and frees it.
    EXPECT_EQ(w.Triggers.Count(), 0);
  }
  TTriggerWorld w;
  w.Create("CREATE TRIGGER tr AFTER INSERT ON t BEGIN END");
  // Time and type differ from the first trigger, so the name alone causes the clash: "TR" and "tr"
  // count as equal. This error has code 400, not the 100 of the range checks.
  EXPECT_EQ(ErrorCodeOf([&] { w.Create("CREATE TRIGGER TR BEFORE DELETE ON t BEGIN END"); }), 400);
  EXPECT_EQ(w.Triggers.Count(), 1);
}

TEST(Trigger, RecordFormAndRoundTrip) {
  TTriggerWorld w;
  TZQBTrigger* insert = w.Create("CREATE TRIGGER i AFTER INSERT ON t BEGIN END");
  const std::u16string body = u"TRIGGER \"i\"\r\nBEGIN END";
  // An insert trigger has no OF list in its record.
  EXPECT_EQ(SavedBytes(*insert), TRecord()
                                     .I32(insert->ID())
                                     .Str(u"i")
                                     .Str(u"")
                                     .Bool(false)
                                     .Bool(false)
                                     .I32(ZQBTriggerAfter)
                                     .I32(ZQBTriggerInsert)
                                     .Str(u"")
                                     .Str(body)
                                     .I64(20500)
                                     .Bytes());
  // An update trigger without columns writes an empty list.
  TZQBTrigger* update = w.Create("CREATE TRIGGER u AFTER UPDATE ON t BEGIN END");
  // The I32(0) after the type is the count of OF columns. The insert record above goes straight
  // from type to condition, so a reader has to know the action type before it can tell what
  // follows.
  EXPECT_EQ(SavedBytes(*update), TRecord()
                                     .I32(update->ID())
                                     .Str(u"u")
                                     .Str(u"")
                                     .Bool(false)
                                     .Bool(false)
                                     .I32(ZQBTriggerAfter)
                                     .I32(ZQBTriggerUpdate)
                                     .I32(0)
                                     .Str(u"")
                                     .Str(u"TRIGGER \"u\"\r\nBEGIN END")
                                     .I64(20500)
                                     .Bytes());
  // The checksum form leaves out IDs and descriptions.
  EXPECT_EQ(SavedBytes(*insert, true), TRecord()
                                           .Str(u"i")
                                           .Bool(false)
                                           .I32(ZQBTriggerAfter)
                                           .I32(ZQBTriggerInsert)
                                           .Str(u"")
                                           .Str(body)
                                           .I64(20500)
                                           .Bytes());

  // The whole list reloads into other objects byte for byte, enabled.
  w.Create("CREATE TRIGGER c BEFORE UPDATE OF c, a ON t WHEN OldRow.c <> NewRow.c BEGIN END");
  // Disabled before saving, so that the loaded trigger being enabled shows that the flag is not
  // part of the bytes.
  w.Triggers.GetTrigger(0)->SetEnabled(false);
  const TBytes saved = SavedBytes(w.Triggers);
  TTriggerWorld other;
  TZQBMemoryStream stream(1);
  FillStream(stream, saved);
  other.Triggers.Load(stream);
  ASSERT_EQ(other.Triggers.Count(), 3);
  EXPECT_EQ(SavedBytes(other.Triggers), saved);
  EXPECT_TRUE(other.Triggers.GetTrigger(0)->Enabled());
  TZQBTrigger* loaded = other.Triggers.GetTrigger(2);
  ASSERT_EQ(loaded->TriggerColumns()->Count(), 2);
  // The OF list keeps the order in which it was written, c before a.
  EXPECT_EQ(loaded->TriggerColumns()->GetTriggerColumn(0)->GetColumn()->Name(), u"c");
  EXPECT_TRUE(loaded->Compare(w.Triggers.GetTrigger(2), true));
  // The derived lists are filled for loaded triggers too, without another Add.
  EXPECT_EQ(other.Triggers.GetBeforeUpdateTriggers()->Count(), 1);
  EXPECT_EQ(other.Triggers.GetAfterInsertTriggers()->Count(), 1);
  // Loading brings in the texts, not what they refer to; Compile finds NewRow.c in the condition,
  // the single new row column read.
  loaded->Compile();
  EXPECT_EQ(loaded->ReferencedNewRowColumns()->Count(), 1);
}

TEST(Trigger, OlderCatalogueBodiesKeepTheirVersionUntilChanged) {
  TTriggerWorld w;
  // Set before the trigger is made, because the trigger takes its routine version from the
  // catalogue: 20300 stands for 2.03.
  w.Catalog.SetVersion(20300);
  // START TRANSACTION ON TABLES names its tables as texts before 2.04.
  auto* trigger = static_cast<TZQBTrigger*>(w.Triggers.GetNewObject());
  trigger->SetName(u"tr");
  trigger->SetActionTime(ZQBTriggerAfter);
  trigger->SetActionType(ZQBTriggerInsert);
  trigger->Definition()->SetExpression(
      u"TRIGGER \"tr\"\r\nBEGIN START TRANSACTION ON TABLES t; COMMIT; END");
  w.Triggers.Add(trigger);
  EXPECT_EQ(trigger->RoutineVersion(), 20300);
  // A 2.03 record has no routine version.
  const TBytes saved = SavedBytes(*trigger);
  EXPECT_EQ(saved, TRecord()
                       .I32(trigger->ID())
                       .Str(u"tr")
                       .Str(u"")
                       .Bool(false)
                       .Bool(false)
                       .I32(ZQBTriggerAfter)
                       .I32(ZQBTriggerInsert)
                       .Str(u"")
                       .Str(u"TRIGGER \"tr\"\r\nBEGIN START TRANSACTION ON TABLES t; COMMIT; END")
                       .Bytes());
  trigger->Compile();
  const TZQBExprToken* tables = nullptr;
  // Depth-first search for the first START TRANSACTION token. It is a std::function because the
  // lambda calls itself by name, and once tables is set each pending call returns at once.
  std::function<void(const TZQBExprToken*)> find = [&](const TZQBExprToken* t) {
    if (t == nullptr || tables != nullptr) return;
    if (t->TokenType == ttCONTROL && t->TokenOperator == toSTARTTRANS) tables = t->Argument(0);
    for (int32_t i = 0; i < t->NumArguments(); ++i) find(t->Argument(i));
  };
  find(trigger->Definition()->Tokens());
  ASSERT_NE(tables, nullptr);
  ASSERT_EQ(tables->NumArguments(), 1);
  // The bare t of the text has become a constant, so it is not looked up as a column and the body
  // compiles.
  EXPECT_EQ(tables->Argument(0)->TokenType, ttCONST);

  // Loaded in a 2.03 catalogue, it takes the catalogue's version.
  TTriggerWorld other;
  // The version must be in place before Load, since a 2.03 record ends without a routine version
  // and is laid out accordingly. The first world is still at 2.03 when its bytes are taken below.
  other.Catalog.SetVersion(20300);
  TZQBMemoryStream stream(1);
  FillStream(stream, SavedBytes(w.Triggers));
  other.Triggers.Load(stream);
  ASSERT_EQ(other.Triggers.Count(), 1);
  EXPECT_EQ(other.Triggers.GetTrigger(0)->RoutineVersion(), 20300);

  // Changed under 2.05, the body no longer has its names converted: the
  // bare name is then a column reference, which a body cannot use there.
  w.Catalog.SetVersion(20500);
  // Changing the description is enough: the body text stays as it was, yet the routine version
  // moves from 20300 to 20500.
  trigger->SetDescription(u"now");
  EXPECT_EQ(trigger->RoutineVersion(), 20500);
  // The body is still compiled from the 2.03 run, so that result is dropped first and Compile
  // reads the text again under the new version.
  trigger->Decompile();
  EXPECT_EQ(ErrorCodeOf([&] { trigger->Compile(); }), 700);
}

TEST(Trigger, RenamingAReadColumnRewritesTheTexts) {
  TTriggerWorld w;
  TZQBTrigger* trigger = w.Create(
      "CREATE TRIGGER tr BEFORE UPDATE OF c ON t WHEN NewRow.a > 1 BEGIN SET NewRow.a = OldRow.a; "
      "END");
  trigger->Compile();
  // Create has set the flag, so it is cleared here to let the check below see the rename alone.
  w.Catalog.SetModified(false);
  TZQBColumn* a = w.T->Columns.FindColumn(u"a", true);
  // The texts are rewritten before the column gets its new name. In NewRow.a the prefix stays and
  // the column part is replaced by the quoted name, giving NewRow."New Name".
  trigger->ReferenceRenamed(a, u"New Name");
  a->SetName(u"New Name");
  EXPECT_EQ(U8(trigger->ConditionExpr()->Expression()), "NewRow.\"New Name\" > 1");
  EXPECT_EQ(U8(trigger->Definition()->Expression()),
            "TRIGGER \"tr\"\r\nBEGIN SET NewRow.\"New Name\" = OldRow.\"New Name\"; END");
  EXPECT_TRUE(w.Catalog.Modified());

  // A column named only in the OF list changes no text.
  w.Catalog.SetModified(false);
  const std::u16string before = trigger->GetCreateSQL(false, false, false);
  // The column itself is not renamed here, so the OF list still prints "c" and the whole CREATE
  // text stays equal.
  trigger->ReferenceRenamed(w.T->Columns.FindColumn(u"c", true), u"cc");
  EXPECT_EQ(trigger->Definition()->Expression(),
            u"TRIGGER \"tr\"\r\nBEGIN SET NewRow.\"New Name\" = OldRow.\"New Name\"; END");
  EXPECT_FALSE(w.Catalog.Modified());
  EXPECT_EQ(trigger->GetCreateSQL(false, false, false), before);
  // ... but the OF list follows the column's new ID.
  TZQBColumn* c = w.T->Columns.FindColumn(u"c", true);
  // The OF list refers to its columns by ID, so a new ID has to be passed on or the entry would
  // keep the old one.
  trigger->ReferenceIDChanged(c, 999);
  EXPECT_EQ(trigger->TriggerColumns()->GetTriggerColumn(0)->ColumnID(), 999);
}

TEST(Trigger, ASecondRenameEditsTheNamesTheFirstWrote) {
  TTriggerWorld w;
  TZQBTrigger* trigger = w.Create(
      "CREATE TRIGGER tr BEFORE UPDATE ON t WHEN NewRow.a > 1 BEGIN SET NewRow.a = OldRow.a; END");
  trigger->Compile();
  TZQBColumn* a = w.T->Columns.FindColumn(u"a", true);
  trigger->ReferenceRenamed(a, u"Longer Name");
  a->SetName(u"Longer Name");
  // There is no Compile between the two renames, so the places of the names must have been updated
  // by the first. It replaced one character by the 13 of "Longer Name" with its quotes, which
  // moves the second name in the body 12 places to the right.
  trigger->ReferenceRenamed(a, u"z");
  a->SetName(u"z");
  // The quotes written by a rename stay even for a short name that was unquoted in the original
  // text.
  EXPECT_EQ(U8(trigger->ConditionExpr()->Expression()), "NewRow.\"z\" > 1");
  EXPECT_EQ(U8(trigger->Definition()->Expression()),
            "TRIGGER \"tr\"\r\nBEGIN SET NewRow.\"z\" = OldRow.\"z\"; END");
}

TEST(Trigger, EnabledIsSavedAndRestoredInMemoryOnly) {
  TTriggerWorld w;
  TZQBTrigger* trigger = w.Create("CREATE TRIGGER tr AFTER DELETE ON t BEGIN END");
  EXPECT_TRUE(trigger->Enabled());
  // SaveEnabled has to come before the change: RestoreEnabled goes back to the value held at that
  // moment, here true.
  trigger->SaveEnabled();
  trigger->SetEnabled(false);
  EXPECT_FALSE(trigger->Enabled());
  trigger->RestoreEnabled();
  EXPECT_TRUE(trigger->Enabled());
}

TEST(Trigger, AlterTextOfADifferenceAndCopies) {
  TTriggerWorld w;
  TZQBTrigger* source = w.Create("CREATE TRIGGER tr AFTER DELETE ON t BEGIN END");
  // A second world is needed because one list refuses two triggers of the same name.
  TTriggerWorld target;
  TZQBTrigger* same = target.Create("CREATE TRIGGER tr AFTER DELETE ON t BEGIN END");
  source->BuildAlterSQL(ZQBDifferenceAltered, same, u';');
  EXPECT_EQ(source->GetAlterSQL(), u"");
  same->SetDescription(u"changed");
  // The ALTER text describes the trigger passed in, not the one it is called on: the description
  // 'changed' comes from "same", and further down the name "tr2" comes from "other". Each call
  // replaces the text of the one before; without a difference it is empty.
  source->BuildAlterSQL(ZQBDifferenceAltered, same, u';');
  EXPECT_EQ(U8(source->GetAlterSQL()),
            "ALTER TRIGGER \"tr\" AFTER DELETE ON \"t\"\r\nBEGIN END\r\nDESCRIPTION 'changed'");
  TZQBTrigger* other = target.Create(
      "CREATE TRIGGER tr2 BEFORE INSERT ON t WHEN NewRow.a = 1 BEGIN SET NewRow.c = 'x'; END");
  source->BuildAlterSQL(ZQBDifferenceAltered, other, u';');
  EXPECT_EQ(U8(source->GetAlterSQL()),
            "ALTER TRIGGER \"tr2\" BEFORE INSERT ON \"t\"\r\nWHEN NewRow.a = 1\r\nBEGIN SET "
            "NewRow.c = 'x'; END");
  // New and Dropped have no counterpart, so the pointer is null and the text is built from the
  // source itself.
  source->BuildAlterSQL(ZQBDifferenceNew, nullptr, u';');
  EXPECT_EQ(U8(source->GetAlterSQL()), "CREATE TRIGGER \"tr\" AFTER DELETE ON \"t\"\r\nBEGIN END");
  source->BuildAlterSQL(ZQBDifferenceDropped, nullptr, u';');
  EXPECT_EQ(U8(source->GetAlterSQL()), "DROP TRIGGER \"tr\" FROM \"t\"");

  // A copy is equal without IDs; Enabled is neither copied nor compared.
  std::unique_ptr<TZQBTrigger> copy(static_cast<TZQBTrigger*>(w.Triggers.GetNewObject()));
  other->SetEnabled(false);
  copy->Assign(other, false);
  EXPECT_TRUE(copy->Enabled());
  EXPECT_EQ(copy->ActionTime(), ZQBTriggerBefore);
  EXPECT_EQ(copy->ConditionExpr()->Expression(), u"NewRow.a = 1");
  EXPECT_EQ(copy->RoutineVersion(), other->RoutineVersion());
  EXPECT_TRUE(copy->Compare(other, true));
  EXPECT_FALSE(copy->Compare(source, false));
}

TEST(Trigger, SystemTablesOfTriggersAndTheirColumns) {
  TTriggerWorld w;
  // Writes a table layout as one string, so a single comparison covers names, types, lengths, case
  // handling, order and indexes. A CHAR column of length 40 that ignores case reads "Name:1(40)i",
  // and the index names follow the bar.
  auto layout = [&](TZQBConfigObjects& Kind) {
    TZQBBaseTable table(&w.Config, &w.Catalog);
    table.CreateSystemColumns();
    Kind.BuildTable(&w.Catalog, &table);
    std::string text;
    for (int32_t i = 0; i < table.Columns()->Count(); ++i) {
      TZQBColumn* c = table.Columns()->GetColumn(i);
      text += U8(c->Name()) + ":" + std::to_string(c->DataType());
      if (c->DataType() == ZQB_DT_CHAR) text += "(" + std::to_string(c->Length()) + ")";
      text += c->IgnoreCase() ? "i " : " ";
    }
    text += "|";
    for (int32_t i = 0; i < table.Indexes()->Count(); ++i)
      text += " " + U8(table.Indexes()->GetIndex(i)->Name());
    // The sizes are checked inside the helper because both system tables share them.
    EXPECT_EQ(table.BlobBlockSize(), 128);
    EXPECT_EQ(table.MaxRowBufferSize(), 4096);
    EXPECT_EQ(table.MaxIndexBufferSize(), 8192);
    EXPECT_EQ(table.MaxBlobBufferSize(), 4096);
    return text;
  };
  EXPECT_EQ(layout(w.Triggers),
            "__RowID:6 TableName:1(40)i Name:1(40)i Description:3 ActionTime:1(15)i "
            "ActionType:1(15)i Condition:3 Definition:3 Enabled:4 OrdinalPos:6 CreateSQL:3i "
            "DropSQL:3i | TableName Name");
  // This list has no parent and no entries; building the layout needs just the configuration and
  // the catalogue.
  TZQBTriggerColumns columns(&w.Config, &w.Catalog);
  EXPECT_EQ(layout(columns),
            "__RowID:6 TableName:1(40)i TriggerName:1(40)i ColumnName:1(40)i OrdinalPos:6 | "
            "TableName TriggerName ColumnName");
}

}  // namespace
}  // namespace zqbcatalogtest
