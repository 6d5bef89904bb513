// The script engine: the language, the registrations a script reaches
// through call-backs, compile errors with their unit and place, the per-line
// event and the step limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/script/zqbscript.h"
#include "platform/zqbpltext.h"

namespace {

// Runs small scripts against host objects and compares what they did with what was expected. The
// fixture registers a class, an object and two routines whose call-backs work on a plain struct of
// rows; a script reports back by calling Log, and Run joins the entries into one string. Tables of
// cases pair a script with its log, or with its error text and place. The later tests change
// registrations between runs, enter the engine again from a call-back, lower the step limit and
// chain units. The engine speaks UTF-16, and the helper here turns its texts into UTF-8 for
// comparing and printing.
std::string U8(const std::u16string& s) { return zqbpl::Utf16ToUtf8(s); }

// A host object with a list of rows, a cursor and a log of what scripts did.
struct TRows {
  std::vector<std::u16string> Names{u"Ann", u"Bob", u"Cy"};
  // May run one past the last row, where Eof becomes true. Name reads with at(), so asking for a
  // row there throws and does not read outside the vector.
  size_t Cur = 0;
  std::vector<std::u16string> Log;
  int64_t Total = 0;
};

// The call-backs receive their object as a void pointer and cast it back to TRows. An object
// registered under a class with such call-backs must therefore really be a TRows, as no check
// would catch another type.
class TScriptEngineTest : public ::testing::Test {
 protected:
  TScriptEngineTest() {
    TScriptClass* cls = Engine.Unit().AddClass(u"TRows", u"TObject");
    cls->AddMethod(u"procedure First", [](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
      static_cast<TRows*>(i)->Cur = 0;
      return TScriptValue();
    });
    // Declared with empty brackets, while First has none. The scripts call First without brackets
    // and Next with them.
    cls->AddMethod(u"procedure Next()", [](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
      ++static_cast<TRows*>(i)->Cur;
      return TScriptValue();
    });
    // Without a setter the property is read-only, and the compile error test counts on an
    // assignment to Eof being refused.
    cls->AddProperty(u"Eof", u"Boolean", [](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
      auto* rows = static_cast<TRows*>(i);
      return TScriptValue(Variant(rows->Cur >= rows->Names.size()));
    });
    cls->AddProperty(u"Name", u"String", [](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
      auto* rows = static_cast<TRows*>(i);
      return TScriptValue(Variant(rows->Names.at(rows->Cur)));
    });
    cls->AddProperty(
        u"Total", u"Integer",
        [](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
          return TScriptValue(Variant(static_cast<TRows*>(i)->Total));
        },
        [](void* i, const TScriptClass*, const std::u16string&, TScriptParams& p) {
          // A setter gets the new value as its first parameter.
          static_cast<TRows*>(i)->Total = p.at(0).Value.AsInt64();
          return TScriptValue();
        });
    // Hands back the same instance with its class, which is what lets a script write
    // Q.Self.Self.Total and still reach the one object.
    cls->AddMethod(u"function Self: TRows", [](void* i, const TScriptClass* c, const std::u16string&,
                                               TScriptParams&) { return TScriptValue::Object(i, c); });
    // The class is named by text and has to be registered already: AddObject throws for a class it
    // does not know. The engine keeps the address, so Rows must stay alive while scripts can reach
    // Q.
    Engine.Unit().AddObject(u"Q", &Rows, u"TRows");
    // A routine outside a class has no object of its own to work on, so this one captures the
    // fixture to reach the log.
    Engine.Unit().AddMethod(u"procedure Log(s: String)",
                            [this](void*, const TScriptClass*, const std::u16string&, TScriptParams& p) {
                              Rows.Log.push_back(p.at(0).Value.AsString());
                              return TScriptValue();
                            });
    // The two parameters stand in separate groups, one of them const, so both ways of declaring
    // are parsed. Twice(2, 3) gives 2 * (2 + 3) = 10.
    Engine.Unit().AddMethod(u"function Twice(const a: Integer; b: Integer): Integer",
                            [](void*, const TScriptClass*, const std::u16string&, TScriptParams& p) {
                              return TScriptValue(Variant(2 * (p.at(0).Value.AsInt64() + p.at(1).Value.AsInt64())));
                            });
  }

  // Runs a script, its log joined with "|".
  std::string Run(const std::u16string& text) {
    Engine.SetText(text);
    // Clears the log alone. The cursor and Total keep their values from one run to the next within
    // a test, so a script that walks the rows has to start with First.
    Rows.Log.clear();
    // Errors are not caught here, so the tests for run-time errors can call Run and catch them
    // outside.
    Engine.Execute();
    std::u16string out;
    // The bar goes in front of an entry once something has been collected, so Ann and Bob become
    // Ann|Bob with no bar at either end.
    for (const auto& l : Rows.Log) out += (out.empty() ? u"" : u"|") + l;
    return U8(out);
  }

  // Declared before the engine and so destroyed after it, since the engine holds a pointer to this
  // member.
  TRows Rows;
  TScriptEngine Engine;
};

TEST_F(TScriptEngineTest, WalksAnObjectThroughItsCallBacks) {
  EXPECT_EQ(Run(u"begin\r\n  Q.First;\r\n  while not Q.Eof do\r\n  begin\r\n    Log(Q.Name);\r\n"
                u"    Q.Next();\r\n  end;\r\nend."),
            "Ann|Bob|Cy");
  // Properties are written through their setter, objects returned by
  // methods reach their members.
  EXPECT_EQ(Run(u"begin Q.Total := Twice(2, 3); Q.Self.Self.Total := Q.Total + 1; Log(IntToStr(Q.Total)) end"),
            "11");
  // Twice(2, 3) stores 10; the second statement reads it, adds 1 and writes 11 through the object
  // that Self returned. Finding 11 in the host struct shows that the script worked on the object
  // itself and not on a copy.
  EXPECT_EQ(Rows.Total, 11);
}

// The scripts share one engine, so each case also shows that a new text fully replaces the program
// before it.
TEST_F(TScriptEngineTest, RunsTheLanguage) {
  struct TCase {
    const char16_t* Script;
    const char* Log;
  };
  // Some results worked out: repeat with steps of 2 passes 2 and 4 and ends at 6, the first value
  // that is at least 5. A for loop from 2 to 1 runs no round. In the nested calls Twice(4, 5) is
  // 18, Twice(3, 18) is 42, Twice(1, 2) is 6 and Twice(6, 42) is 96. On integers the logical words
  // work bit by bit, so 6 and 3 is 2, or gives 7, xor gives 5 and not 0 is -1, which are logged
  // together as 275-1.
  const TCase cases[] = {
      {u"var i, n: Integer; begin n := 0; for i := 1 to 4 do n := n + i; Log(IntToStr(n)) end", "10"},
      {u"var i: Integer; s: String; begin for i := 3 downto 1 do s := s + IntToStr(i); Log(s) end", "321"},
      {u"var i: Integer; begin for i := 2 to 1 do Log('never'); Log('x') end", "x"},
      {u"var i: Integer; begin i := 0; repeat Inc(i, 2) until i >= 5; Log(IntToStr(i)) end", "6"},
      {u"var i: Integer; begin i := 10; while True do begin Dec(i); if i < 7 then break; end; Log(IntToStr(i)) end",
       "6"},
      {u"var i: Integer; begin for i := 1 to 5 do begin if i mod 2 = 0 then continue; Log(IntToStr(i)) end end",
       "1|3|5"},
      {u"begin Log('a'); exit; Log('b') end", "a"},
      {u"begin if 1 > 2 then Log('t') else Log('f'); if (1 < 2) and not False then Log('y') end", "f|y"},
      {u"begin Log(IntToStr(7 div 2) + ',' + IntToStr(7 mod 2) + ',' + FloatToStr(7 / 2)) end", "3,1,3.5"},
      {u"begin Log('it''s' + #13#10 + 'x'); Log(IntToStr(Length('it''s'))) end", "it's\r\nx|4"},
      {u"const Two = 2; Neg = -3; begin Log(IntToStr(Two * Neg)) end", "-6"},
      {u"begin Log(QuotedStr('O''Brien')); Log(UpperCase('ab') + LowerCase('CD') + Trim('  e  ')) end",
       "'O''Brien'|ABcde"},
      {u"begin Log(Copy('abcdef', 2, 3) + IntToStr(Pos('cd', 'abcdef'))) end", "bcd3"},
      {u"{ braces } (* stars *) // line\rBEGIN LOG('case') END.", "case"},
      {u"var b: Boolean; begin b := 3 > 2; if b = True then Log('b'); Log(IntToStr($1F)) end", "b|31"},
      {u"var v: Variant; begin if v = v then Log('unset'); v := 'x'; if v <> 'y' then Log(v) end", "unset|x"},
      {u"begin Log('Ünïcode ✓') end", "Ünïcode ✓"},
      // Calls nested in the arguments of calls.
      {u"begin Log(IntToStr(Twice(Twice(1, 2), Twice(3, Twice(4, 5))))) end", "96"},
      {u"begin Log(IntToStr(6 and 3) + IntToStr(6 or 3) + IntToStr(6 xor 3) + IntToStr(not 0)) end", "275-1"},
      {u"begin if (1 = 1) and (2 <> 3) and (3 >= 3) and (2 <= 1) = False then Log('c') end", "c"},
      {u"begin if 2 < 2.5 then Log('mixed'); if 'abc' < 'abd' then Log('text'); if True xor False then Log('x') end",
       "mixed|text|x"},
      {u"begin Log(FloatToStr(1.5 * 2 - 0.5) + ' ' + FloatToStr(-(2.5)) + ' ' + IntToStr(-(3 - 5))) end", "2.5 -2.5 2"},
      {u"var s: String; i: Integer; begin s := 'x'; i := Length(s + s); Log(s + IntToStr(i) + s) end", "x2x"},
  };
  for (const TCase& c : cases) {
    // Names the script in a failure message, because the cases all fail on the same source line.
    SCOPED_TRACE(U8(c.Script));
    EXPECT_EQ(Run(c.Script), c.Log);
  }
}

TEST_F(TScriptEngineTest, CompileErrorsGiveUnitMessageAndPlace) {
  // Set before compiling, so that the errors can be checked for the unit they name.
  Engine.UnitName = u"Post";
  struct TCase {
    const char16_t* Script;
    const char16_t* Message;
    const char16_t* Pos;
  };
  // Places are line and column, both counted from 1. The first three scripts break their lines
  // with CR, LF and CR LF, and each of these must count as one line break. An error points at the
  // token that is wrong: in begin Q.Frist end the unknown member starts at column 9. An
  // unterminated string or comment is reported where it opens, and an empty script at 1:1.
  const TCase cases[] = {
      {u"begin\r  Frobnicate('x');\rend.", u"Undeclared identifier: 'Frobnicate'", u"2:3"},
      {u"begin\n  Log('x');\n", u"'end' expected", u"3:1"},
      {u"begin\r\n  Log('x', 'y');\r\nend.", u"Wrong number of arguments for 'Log': 1 expected, 2 given", u"2:3"},
      {u"begin Q.Frist end", u"Unknown member: 'TRows.Frist'", u"1:9"},
      {u"begin Log('x') Log('y') end", u"';' expected", u"1:16"},
      {u"begin Log('x) end", u"Unterminated string", u"1:11"},
      {u"begin { open", u"Unterminated comment", u"1:7"},
      {u"var i: Integer; i: String; begin end", u"Identifier redeclared: 'i'", u"1:17"},
      {u"var x: TNoSuch; begin end", u"Undeclared identifier: 'TNoSuch'", u"1:8"},
      {u"begin Q.Eof := True end", u"Property is read-only: 'TRows.Eof'", u"1:13"},
      {u"begin if Q.Eof Log('x') end", u"'then' expected", u"1:16"},
      {u"begin Twice(1, 2) := 3 end", u"Left side cannot be assigned to", u"1:19"},
      {u"begin break end", u"break outside a loop", u"1:7"},
      {u"Log('x')", u"'begin' expected", u"1:1"},
      {u"", u"'begin' expected", u"1:1"},
      {u"begin end. more", u"Text after the end of the script", u"1:12"},
      {u"procedure P; begin end; begin end", u"Routines cannot be declared in a script: write the work in its main block",
       u"1:1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Script));
    Engine.SetText(c.Script);
    // Fatal on purpose, since the error fields checked next say nothing useful after a compile
    // that succeeded.
    ASSERT_FALSE(Engine.Compile());
    EXPECT_EQ(U8(Engine.ErrorMsg()), U8(c.Message));
    EXPECT_EQ(U8(Engine.ErrorPos()), U8(c.Pos));
    EXPECT_EQ(U8(Engine.ErrorUnit()), "Post");
  }
  // Execute raises the compile error and runs nothing.
  Engine.SetText(u"begin Log('ran'); Nope end");
  // Leaves the log empty beforehand, so that the check at the end sees just what this Execute
  // wrote.
  Rows.Log.clear();
  try {
    Engine.Execute();
    FAIL() << "no error raised";
  } catch (const EScriptError& e) {
    // The full message puts the unit in front and the place behind; Nope starts at column 19.
    EXPECT_EQ(U8(e.Message()), "Post: Undeclared identifier: 'Nope' at 1:19");
    EXPECT_EQ(e.Line(), 1);
  }
  // Log('ran') stands before the faulty name, so an empty log proves that the whole text is
  // compiled before its first statement runs.
  EXPECT_TRUE(Rows.Log.empty());
}

TEST_F(TScriptEngineTest, RunTimeErrorsStopTheScriptAtTheirPlace) {
  struct TCase {
    const char16_t* Script;
    const char16_t* Message;
  };
  // The place is that of the operator or call that failed, not the start of the statement: in i :=
  // 1 div i the error is at column 48, where div stands. A failure inside an argument is placed at
  // the inner call, as with StrToInt within Twice. Integers have 64 bits, and adding 1 to the
  // largest one is an error and does not wrap round.
  const TCase cases[] = {
      {u"var i: Integer; begin i := 0; Log('a'); i := 1 div i; Log('b') end", u"Division by zero at 1:48"},
      {u"var i: Integer; begin i := StrToInt('12x') end", u"'12x' is not a valid integer value at 1:28"},
      {u"begin Log(IntToStr(1 + 'a')) end", u"Incompatible types: 'Int64' and 'UnicodeString' for '+' at 1:22"},
      {u"begin if 'x' then Log('a') end", u"Boolean expected, 'UnicodeString' found at 1:10"},
      {u"var i: Integer; begin i := $7FFFFFFFFFFFFFFF; i := i + 1 end", u"Integer overflow at 1:54"},
      {u"begin Log(IntToStr(7 mod 0)) end", u"Division by zero at 1:22"},
      {u"begin Log(IntToStr(1.5 div 2)) end", u"Incompatible types: 'Double' and 'Int64' for 'DIV' at 1:24"},
      {u"begin if 1 and True then end", u"Incompatible types: 'Int64' and 'Boolean' for 'AND' at 1:12"},
      {u"begin Log(IntToStr(Twice(1, StrToInt('x')))) end", u"'x' is not a valid integer value at 1:29"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Script));
    Engine.SetText(c.Script);
    try {
      Run(c.Script);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "no error raised";
    } catch (const EScriptError& e) {
      EXPECT_EQ(U8(e.Message()), U8(c.Message));
    }
  }
  // An error a call-back raises travels as it is.
  Engine.Unit().AddMethod(u"procedure Boom", [](void*, const TScriptClass*, const std::u16string&, TScriptParams&)
                                                 -> TScriptValue { throw EConvertError(u"host failed"); });
  Engine.SetText(u"begin Boom end");
  // The exception keeps its own type and is not turned into an EScriptError, so a host can catch
  // its own errors around Execute.
  EXPECT_THROW(Engine.Execute(), EConvertError);
  // The exception left the run halfway. If the running state stayed set, later runs would be
  // refused as already running.
  EXPECT_FALSE(Engine.Running());
  // After errors inside nested calls, calls run as before.
  EXPECT_EQ(Run(u"begin Log(IntToStr(Twice(Twice(1, 1), 1))) end"), "10");
}

TEST_F(TScriptEngineTest, ARunSeesTheRegistrationsAsTheyAreNow) {
  // Each change of a registration moves the stamp.
  struct TCase {
    const char* What;
    std::function<void()> Change;
  };
  TScriptUnit other(u"O");
  // The order matters: Q2 has to be added before it can be removed, and the other unit gets its
  // routine before it becomes the parent and is cleared. The empty call-backs are there to be
  // registered and are not called.
  const TCase changes[] = {
      {"a class", [&] { Engine.Unit().AddClass(u"TNew", u""); }},
      {"a class's method", [&] { Engine.Unit().FindClass(u"TRows")->AddMethod(u"procedure Nop", {}); }},
      {"a class's property", [&] { Engine.Unit().FindClass(u"TRows")->AddProperty(u"P", u"Integer", {}); }},
      {"an object", [&] { Engine.Unit().AddObject(u"Q2", &Rows, u"TRows"); }},
      {"an object removed", [&] { Engine.Unit().RemoveObject(u"Q2"); }},
      {"a routine", [&] { other.AddMethod(u"procedure Nop", {}); }},
      {"a parent", [&] { Engine.SetParent(&other); }},
      {"a unit cleared", [&] { other.Clear(); }},
  };
  for (const TCase& c : changes) {
    SCOPED_TRACE(c.What);
    const uint64_t before = ScriptRegistrationStamp();
    c.Change();
    // The stamp is tested for being different, not for growing or for a certain step.
    EXPECT_NE(ScriptRegistrationStamp(), before);
  }
  // The other unit is local to the test and ends before the engine does, so the engine must let go
  // of it.
  Engine.SetParent(nullptr);
  // A program compiled once runs again over what its names stand for now:
  // a routine replaced, an object replaced, a routine gone.
  Engine.SetText(u"begin Log(Q.Name) end");
  ASSERT_TRUE(Engine.Compile());
  Rows.Log.clear();
  Engine.Execute();
  // Runs again without a new SetText. The cursor has not moved, so Ann is logged twice.
  Engine.Execute();
  EXPECT_EQ(Rows.Log, (std::vector<std::u16string>{u"Ann", u"Ann"}));
  TRows second;
  second.Names = {u"Dee"};
  // Takes the place of the first Q. The program is not compiled again by the test, yet its next
  // run must read the name from this object.
  Engine.Unit().AddObject(u"Q", &second, u"TRows");
  std::vector<std::u16string> shouted;
  Engine.Unit().AddMethod(u"procedure Log(s: String)",
                          [&](void*, const TScriptClass*, const std::u16string&, TScriptParams& p) {
                            shouted.push_back(p.at(0).Value.AsString() + u"!");
                            return TScriptValue();
                          });
  Engine.Execute();
  // Dee comes from the new object and the exclamation mark from the new routine, so both
  // replacements took effect in the same run.
  EXPECT_EQ(shouted, std::vector<std::u16string>{u"Dee!"});
  // With the names gone the program has nothing to run against and must raise an error. Clearing
  // also drops the references to the local variables above, which end before the engine.
  Engine.Unit().Clear();
  EXPECT_THROW(Engine.Execute(), EScriptError);
}

TEST_F(TScriptEngineTest, AScriptCannotRunItselfFromACallBack) {
  int nested = 0;
  std::u16string error;
  Engine.Unit().AddMethod(u"procedure Again", [&](void*, const TScriptClass*, const std::u16string&, TScriptParams&) {
    ++nested;
    try {
      // The inner error is caught inside the call-back. If it were let out, it would end the outer
      // run as well, and the log would lack its after entry.
      Engine.Execute();
    } catch (const EScriptError& e) {
      // ScriptMessage is the bare text, without the place that Message adds.
      error = e.ScriptMessage();
    }
    return TScriptValue();
  });
  EXPECT_EQ(Run(u"begin Again; Log('after') end"), "after");
  // One call means that the refused Execute did not start the script a second time.
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(U8(error), "The script is already running");
  EXPECT_FALSE(Engine.Running());
}

TEST_F(TScriptEngineTest, EndlessLoopStopsAtTheStepLimit) {
  // Set low so that the endless loops end quickly. The number comes back in the message checked
  // below.
  Engine.StepLimit = 5000;
  // The bodies of the first two loops hold no real statement, so the rounds themselves must count
  // as steps; counting statements alone would let these loops run for ever.
  for (const char16_t* script : {u"begin while True do ; end", u"begin repeat until False end",
                                 u"var i: Integer; begin while True do Inc(i) end"}) {
    SCOPED_TRACE(U8(script));
    Engine.SetText(script);
    try {
      Engine.Execute();
      ADD_FAILURE() << "no error raised";
    } catch (const EScriptError& e) {
      EXPECT_EQ(U8(e.ScriptMessage()), "Script stopped: it ran more than 5000 steps");
    }
  }
  // A run below the limit is not stopped.
  Engine.StepLimit = 100;
  // Forty empty rounds and one call must fit into 100 steps. At three steps a round the loop alone
  // would need 120 and be stopped.
  EXPECT_EQ(Run(u"var i: Integer; begin for i := 1 to 40 do ; Log('done') end"), "done");
}

TEST_F(TScriptEngineTest, PerLineEventSeesEachStatement) {
  std::vector<int32_t> lines;
  Engine.OnRunLine = [&](int32_t line) { lines.push_back(line); };
  Run(u"var i: Integer;\nbegin\n  i := 1;\n  if i = 1 then\n    Log('x');\nend.");
  EXPECT_EQ(lines, (std::vector<int32_t>{3, 4, 5}));
}

TEST_F(TScriptEngineTest, UnitsChainAndReplaceObjects) {
  TScriptUnit global(u"G");
  TRows other;
  other.Names = {u"Zed"};
  // This class has no ancestor, and its Name reads the first row whatever the cursor says, unlike
  // the Name of TRows.
  global.AddClass(u"TNamed", u"")->AddProperty(
      u"Name", u"String", [](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
        return TScriptValue(Variant(static_cast<TRows*>(i)->Names.at(0)));
      });
  Engine.SetParent(&global);
  global.AddMethod(u"function Greet(s: String): String",
                   [](void*, const TScriptClass*, const std::u16string&, TScriptParams& p) {
                     return TScriptValue(Variant(u"hi " + p.at(0).Value.AsString()));
                   });
  // Needs both units in one expression: Greet is in the parent, while Q and Log are in the
  // engine's own unit.
  EXPECT_EQ(Run(u"begin Log(Greet(Q.Name)) end"), "hi Ann");
  // A later object by the same name replaces the earlier one; the engine's
  // own unit is searched before its parent's.
  global.AddObject(u"R", &other, u"TNamed");
  EXPECT_EQ(Run(u"begin Log(R.Name) end"), "Zed");
  global.AddObject(u"R", &Rows, u"TNamed");
  EXPECT_EQ(Run(u"begin Log(R.Name) end"), "Ann");
  EXPECT_THROW(global.AddObject(u"X", &Rows, u"TUnknown"), Exception);
  // The engine already has this unit as its parent. The opposite link would close a ring, in which
  // a search for an unknown name could go round without end.
  EXPECT_THROW(global.SetParent(&Engine.Unit()), Exception);
  global.Clear();
  Engine.SetText(u"begin Log(R.Name) end");
  // R was known through the parent alone, so after the clearing the same text that ran before no
  // longer compiles.
  EXPECT_FALSE(Engine.Compile());
  // The parent is a local variable and would otherwise be gone while the engine still pointed to
  // it.
  Engine.SetParent(nullptr);
  // An ancestor found nowhere is made in the unit, without members.
  TScriptUnit solo;
  TScriptClass* more = solo.AddClass(u"TMore", u"TBase");
  // Class names are compared without regard to case, here and in the search below.
  EXPECT_TRUE(more->InheritsFrom(u"tbase"));
  EXPECT_EQ(solo.FindClass(u"TBASE"), more->Ancestor());
}

TEST(TScriptDeclarationTest, ParsesAndRefusesDeclarations) {
  const TScriptRoutineDecl d = ParseScriptDeclaration(u"function Confirm(sMessage: String): boolean");
  EXPECT_TRUE(d.IsFunction);
  EXPECT_EQ(U8(d.Name), "Confirm");
  ASSERT_EQ(d.Params.size(), 1u);
  EXPECT_EQ(U8(d.Params[0].Name), "sMessage");
  EXPECT_EQ(U8(d.ResultType), "boolean");
  const TScriptRoutineDecl p = ParseScriptDeclaration(u"procedure Move(a, b: Integer; var c: String)");
  // The names a and b share one type but count as two parameters, which makes three with c.
  EXPECT_EQ(p.Params.size(), 3u);
  EXPECT_FALSE(p.IsFunction);
  // In turn: a wrong keyword, a function without a result type, a bracket left open and a routine
  // without a name.
  for (const char16_t* bad : {u"proc X", u"function F(a: Integer)", u"procedure P(a: Integer", u"procedure"})
    EXPECT_THROW(ParseScriptDeclaration(bad), EScriptError) << U8(bad);
}

TEST(TScriptDepthTest, DeepInputIsACompileError) {
  TScriptEngine engine;
  // Input this deep has to be turned down by a limit, because running out of call stack would end
  // the whole test program.
  std::u16string deep = u"begin if ";
  for (int i = 0; i < 5000; ++i) deep += u"(";
  deep += u"True";
  for (int i = 0; i < 5000; ++i) deep += u")";
  deep += u" then end";
  engine.SetText(deep);
  EXPECT_FALSE(engine.Compile());
  EXPECT_EQ(U8(engine.ErrorMsg()), "Script nested too deeply");
  // A long sum opens no brackets, so it is caught by another limit with its own message.
  std::u16string chain = u"var i: Integer; begin i := 0";
  for (int i = 0; i < 5000; ++i) chain += u" + 1";
  engine.SetText(chain + u" end");
  EXPECT_FALSE(engine.Compile());
  EXPECT_EQ(U8(engine.ErrorMsg()), "Expression too complex");
  // The blocks are not closed either. The depth error must come first, before the compiler reaches
  // the end of the text and asks for an end.
  std::u16string blocks;
  for (int i = 0; i < 5000; ++i) blocks += u"begin ";
  engine.SetText(blocks);
  EXPECT_FALSE(engine.Compile());
  EXPECT_EQ(U8(engine.ErrorMsg()), "Script nested too deeply");
}

}  // namespace
