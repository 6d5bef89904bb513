// A stored script walking 10,000 rows of its dataset Q through the script
// data module, reading two fields per row (First, Eof, FieldByName's
// AsInteger and AsString, Next), beside Lua 5.4 running the same loop over
// the same rows through C call-backs of the same dataset calls. Both sides
// are compiled once; each iteration runs the walk.
#include <benchmark/benchmark.h>

extern "C" {
#ifdef ZQB_HAVE_LUA
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#endif
}

#include <string>

#include "bench/zqbbenchpeers.h"
#include "framework/views/uScriptDataModule.h"
#include "platform/data/zqbmemdataset.h"

namespace {

constexpr int kRows = 10000;

// Built on the first call and never deleted, so both benchmarks walk one dataset and share its
// cursor. A walk leaves the cursor at the end, which is why the script and the Lua loop each begin
// with First.
TMemDataSet& Rows() {
  static TMemDataSet* rows = [] {
    auto* ds = new TMemDataSet(nullptr);
    ds->FieldDefs()->Add(u"Name", ftString, 40);
    ds->FieldDefs()->Add(u"Qty", ftInteger);
    ds->CreateDataSet();
    for (int i = 0; i < kRows; ++i) {
      ds->Append();
      ds->FieldByName(u"Name")->SetAsString(u"Row " + Variant(i).AsString());
      // Qty repeats 0 to 96, so row 100 holds 3. A full walk sums 103 whole cycles of 4656 plus 0
      // to 8 from the last nine rows, 479604 in all.
      ds->FieldByName(u"Qty")->SetAsInteger(i % 97);
      ds->Post();
    }
    return ds;
  }();
  return *rows;
}

void BM_ScriptWalk_Engine(benchmark::State& state) {
  TDM dm(nullptr);
  dm.SetQ(&Rows());
  dm.SetScriptContent(
      u"var n: Integer; s: String;\r"
      u"begin\r"
      u"  n := 0;\r"
      u"  First;\r"
      u"  while not Q.Eof do\r"
      u"  begin\r"
      u"    n := n + Q.FieldByName('Qty').AsInteger;\r"
      u"    s := Q.FieldByName('Name').AsString;\r"
      u"    Next;\r"
      u"  end;\r"
      u"end.");
  // Compiled ahead of the loop so that only Execute is timed. An error reported here keeps the
  // loop from running.
  if (!dm.fsScript->Compile()) state.SkipWithError("the script does not compile");
  for (auto _ : state) dm.fsScript->Execute();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ScriptWalk_Engine)->Unit(benchmark::kMillisecond);

#ifdef ZQB_HAVE_LUA
// The dataset travels as upvalue 1 of each closure, a light userdata that Lua neither owns nor
// collects.
TDataSet* LuaDataSet(lua_State* L) { return static_cast<TDataSet*>(lua_touserdata(L, lua_upvalueindex(1))); }

int LuaFirst(lua_State* L) {
  LuaDataSet(L)->First();
  return 0;
}
int LuaNext(lua_State* L) {
  LuaDataSet(L)->Next();
  return 0;
}
int LuaEof(lua_State* L) {
  // The value returned by a call-back tells Lua how many results it pushed.
  lua_pushboolean(L, LuaDataSet(L)->Eof());
  return 1;
}
int LuaAsInteger(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
  // The name is widened char by char, which holds only for ASCII field names such as Qty.
  lua_pushinteger(L, LuaDataSet(L)->FieldByName(std::u16string(name.begin(), name.end()))->AsInteger());
  return 1;
}
int LuaAsString(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
  const std::u16string text = LuaDataSet(L)->FieldByName(std::u16string(name.begin(), name.end()))->AsString();
  const std::string utf8(text.begin(), text.end());  // the rows' text is ASCII
  lua_pushlstring(L, utf8.data(), utf8.size());
  return 1;
}

void BM_ScriptWalk_Lua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::pair<const char*, lua_CFunction> functions[] = {
      {"First", LuaFirst}, {"Next", LuaNext}, {"Eof", LuaEof}, {"AsInteger", LuaAsInteger}, {"AsString", LuaAsString}};
  for (const auto& [name, fn] : functions) {
    lua_pushlightuserdata(L, &Rows());
    lua_pushcclosure(L, fn, 1);
    lua_setglobal(L, name);
  }
  // The chunk returns the walk as a function, so parsing happens once and the loop only calls it.
  const char* walk =
      "return function()\n"
      "  local n = 0\n"
      "  local s\n"
      "  First()\n"
      "  while not Eof() do\n"
      "    n = n + AsInteger('Qty')\n"
      "    s = AsString('Name')\n"
      "    Next()\n"
      "  end\n"
      "  return n\n"
      "end\n";
  if (luaL_dostring(L, walk) != LUA_OK) state.SkipWithError("the Lua walk does not compile");
  // Takes the function off the stack and keeps it in the registry.
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    // lua_pcall consumes the function it calls, so it is pushed afresh for every run.
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) state.SkipWithError("the Lua walk failed");
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    // One value is left either way, the sum or an error message, so one pop keeps the stack level.
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  lua_close(L);
}
BENCHMARK(BM_ScriptWalk_Lua)->Unit(benchmark::kMillisecond);
#endif  // ZQB_HAVE_LUA

// Initialising this constant makes the Peer call before main. It stands outside the ZQB_HAVE_LUA
// block, so the pair is named even in a build without the Lua benchmark.
const bool kPaired = zqbbench::Peer("BM_ScriptWalk_Engine", "BM_ScriptWalk_Lua");

}  // namespace
