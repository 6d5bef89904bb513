// External modules: probes, use counts, the module calls over the test
// libraries of tests/modules, the callback, record form, SQL, lock space
// and the Modules listing.
#include "engine/catalog/zqbmodules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstrlist.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbconfigtables.h"
#include "tests/engine/catalog/zqbmodulesupport.h"

using namespace zqbmoduletest;
using zqbcatalogtest::ErrorCodeOf;
using zqbcatalogtest::TRecord;

namespace {

// Exercises modules through a fresh configuration per test: a module is added, loaded for a kind,
// opened to a handle, called, closed and unloaded, in that order. Uses and handles are counted
// apart, so the tests check both after the way out. Failures are compared as text: this head opens
// a parenthesis that the expected endings close, and modules added under another name are renamed
// to M to share it. Loaded libraries outlive a single module object, so counters read from them
// are taken as a baseline first and compared as differences.
const std::u16string Prefix = u"An error occurred with the module M (";

// Compares only the first Head.size() characters; a Text shorter than Head gives false, not an
// error. It serves messages that go on with operating system text, which the tests do not pin
// down.
bool StartsWith(const std::u16string& Text, const std::u16string& Head) {
  return Text.compare(0, Head.size(), Head) == 0;
}

// The 202 message of an action, or a note that there was none.
std::u16string ModuleErrorOf(const std::function<void()>& Action) {
  // ErrorCodeOf runs the action and fills this with the error's text, without the "ZorbricDB Error
  // #202 " part that Message() on the exception itself carries.
  std::u16string message;
  const int32_t code = ErrorCodeOf(Action, &message);
  // Another code is put into the text, so a comparison with a 202 message fails and shows what
  // came instead: code 405 gives "(error 405) " and its message.
  if (code != 202) return u"(error " + zqbpl::Utf8ToUtf16(std::to_string(code)) + u") " + message;
  return message;
}

// The seven cases share one configuration. No test code loads a library here: asking for the type
// or the character set is enough to make the module probe its file.
TEST(ModuleTest, ProbesOfEachLibrary) {
  struct TCase {
    std::u16string Path;
    // 100 to 400 are the kinds a library can answer; 0 means that it loaded but claims none of
    // them, 10 that the file could not be loaded. Both of the latter have an empty type name.
    int32_t Type;
    std::u16string TypeName;
    // 1 is Unicode and 0 is ANSI, so "no answer" needs a value of its own, -1, with an empty name.
    int32_t CharSet;
    std::u16string CharSetName;
  };
  const std::vector<TCase> cases = {
      {RoutinesModule(), 100, u"External Routines", 1, u"Unicode"},
      {TextFilterModule(), 200, u"Text Filter", 1, u"Unicode"},
      {WordGeneratorModule(), 300, u"Word Generator", 1, u"Unicode"},
      {MigratorModule(), 400, u"Migrator", 1, u"Unicode"},
      {WrongKindModule(), 0, u"", -1, u""},
      {WrongCharSetModule(), 200, u"Text Filter", 0, u"ANSI"},
      {FolderOf(RoutinesModule()) + u"/missing.so", 10, u"", -1, u""},
  };
  auto config = NewConfig();
  for (const TCase& c : cases) {
    SCOPED_TRACE(zqbpl::Utf16ToUtf8(c.Path));
    // GetUniqueName derives a free name from M, so that the modules of all cases can stay in the
    // configuration side by side.
    TZQBModule* module = AddModule(*config, config->Modules()->GetUniqueName(u"M"), c.Path);
    EXPECT_EQ(module->ModuleType(), c.Type);
    EXPECT_EQ(module->ModuleTypeName(), c.TypeName);
    EXPECT_EQ(module->ModuleCharSet(), c.CharSet);
    EXPECT_EQ(module->ModuleCharSetName(), c.CharSetName);
    // A probe gives its use back: nothing stays loaded.
    EXPECT_EQ(module->ModuleInstanceCount(), 0);
    // The instance is the loaded library's handle; 0 means that this module holds none.
    EXPECT_EQ(module->ModuleInstance(), 0u);
    EXPECT_FALSE(module->ModuleSetup());
    // No version resources here: both texts are empty.
    EXPECT_EQ(module->ModuleVersion(), u"");
    EXPECT_EQ(module->ModuleDescription(), u"");
  }
}

TEST(ModuleTest, RelativePathsAreTakenFromTheConfigurationFolder) {
  auto config = NewConfig();
  // Size plus one drops the folder and the separator after it, leaving the bare file name. The
  // full path below matches only because the configuration's folder is the one that holds the test
  // library.
  const std::u16string file = RoutinesModule().substr(FolderOf(RoutinesModule()).size() + 1);
  TZQBModule* relative = AddModule(*config, u"R", file);
  EXPECT_EQ(relative->FullPath(), RoutinesModule());
  EXPECT_EQ(relative->ModuleType(), 100);
  // A leading slash, a drive letter and a leading backslash each mark a path as absolute, whatever
  // system the test runs on, so the configuration folder is not put in front.
  for (const std::u16string path : {u"/opt/m.so", u"C:\\m.dll", u"\\m.dll"}) {
    TZQBModule* absolute = AddModule(*config, config->Modules()->GetUniqueName(u"A"), path);
    EXPECT_EQ(absolute->FullPath(), path);
    // A path written for another system is not found here.
    EXPECT_EQ(absolute->ModuleType(), 10);
  }
}

TEST(ModuleTest, WrongKindWrongCharacterSetAndMissingFileAre202) {
  auto config = NewConfig();
  TZQBModule* routines = AddModule(*config, u"M", RoutinesModule());
  // It answers True for 100 and 200; its type is the first, so as a text
  // filter it is refused.
  EXPECT_EQ(ModuleErrorOf([&] { routines->CheckModuleType(200); }),
            Prefix + u"The module is not a Text Filter module)");
  // Matching checks return without a word. An exception here would leave the test body and fail
  // it, so no expectation is needed.
  routines->CheckModuleType(100);
  routines->CheckModuleCharSet(1);
  EXPECT_EQ(ModuleErrorOf([&] { routines->CheckModuleCharSet(0); }),
            Prefix + u"The module is not compiled to use the ANSI character set)");

  TZQBModule* kindless = AddModule(*config, u"K", WrongKindModule());
  // The name is changed only after the module was added, so the configuration does not see a
  // second M at that moment.
  kindless->SetName(u"M");  // same message head
  // A load that is refused for its kind must also give back its use; otherwise the count would
  // stay at 1 and the library would remain loaded with nobody to release it.
  EXPECT_EQ(ModuleErrorOf([&] { kindless->LoadModule(200); }),
            Prefix + u"The module is not a Text Filter module)");
  EXPECT_EQ(kindless->ModuleInstanceCount(), 0);

  TZQBModule* ansi = AddModule(*config, u"N", WrongCharSetModule());
  ansi->SetName(u"M");
  // This library is a Text Filter, so the kind check passes and the character set is what stops
  // the load. The configuration is Unicode, which is why the message names that set.
  EXPECT_EQ(ModuleErrorOf([&] { ansi->LoadModule(200); }),
            Prefix + u"The module is not compiled to use the Unicode character set)");
  EXPECT_EQ(ansi->ModuleInstanceCount(), 0);
  EXPECT_EQ(ansi->ModuleInstance(), 0u);

  TZQBModule* missing = AddModule(*config, u"O", FolderOf(RoutinesModule()) + u"/none.so");
  missing->SetName(u"M");
  // The file is opened before its kind matters, so kind 0 and a real kind end in the same message,
  // and neither attempt leaves a use behind.
  for (int32_t kind : {0, 100}) {
    // System error 2 is "no such file". Of the two closing parentheses in the expected text, one
    // ends the OS Error part and the other the part that the message head opens.
    EXPECT_EQ(ModuleErrorOf([&] { missing->LoadModule(kind); }),
              Prefix + u"The module could not be loaded (OS Error: " +
                  TZQBEnvironment::ErrorMessage(2) + u"))");
    EXPECT_EQ(missing->ModuleInstanceCount(), 0);
  }

  // The whole text carries the engine prefix once.
  try {
    // Caught by hand instead of through ModuleErrorOf, because the complete Message() is wanted
    // here, with the engine's own prefix in front.
    routines->CheckModuleType(300);
    FAIL() << "no error";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.Message(),
              u"ZorbricDB Error #202 " + Prefix + u"The module is not a Word Generator module)");
  }
}

TEST(ModuleTest, AMissingExportFailsWhenItIsCalled) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"M", RoutinesModule());
  // Validated as a text filter, but it exports no text filter entry points.
  module->LoadModule(200);
  uintptr_t handle = module->OpenModule();
  // Entry points are needed only when called: the load and the open above went through without
  // this export, and the error names the export that could not be reached.
  const std::u16string message = ModuleErrorOf([&] { module->CallTextFilter(handle, 0, u"TXT", u"a"); });
  EXPECT_TRUE(StartsWith(message, Prefix + u"An error occurred with the module call CallZQBTextFilter (OS Error: "))
      << zqbpl::Utf16ToUtf8(message);
  module->CloseModule(handle);
  module->UnloadModule();
  // The failed call must not disturb the counts: one close and one unload are still enough to
  // release the library.
  EXPECT_EQ(module->ModuleInstance(), 0u);
}

TEST(ModuleTest, ExternalRoutineCallWithItsParameterBlock) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"M", RoutinesModule());
  // The hooks capture these locals by reference, so they must be removed from the configuration
  // before the test returns.
  int32_t loads = 0, unloads = 0;
  config->OnModuleLoad = [&](TZQBModule* M) {
    EXPECT_EQ(M, module);
    ++loads;
  };
  config->OnModuleUnload = [&](TZQBModule* M) {
    EXPECT_EQ(M, module);
    ++unloads;
  };
  // The first use loads the library and sets it up, which is when OnModuleLoad runs.
  module->LoadModule(100);
  EXPECT_TRUE(module->ModuleSetup());
  EXPECT_EQ(module->ModuleInstanceCount(), 1);
  uintptr_t handle = module->OpenModule();
  EXPECT_NE(handle, 0u);

  TZQBParamValues params(1);
  TZQBParamValue* a = AddParam(params, u"A", ZQB_PARAM_INPUT, ZQB_DT_INTEGER);
  TZQBParamValue* b = AddParam(params, u"B", ZQB_PARAM_OUTPUT, ZQB_DT_INTEGER);
  a->SetAsInteger(41);
  // The inputs travel to the module in a block and the outputs come back in another: A = 41 goes
  // in, B = 42 comes out, and the input value is left as it was.
  module->CallRoutine(handle, u"AddOne", params);
  EXPECT_EQ(b->AsInteger(), 42);
  EXPECT_EQ(a->AsInteger(), 41);
  // Null is carried in both directions: a null A reaches the routine as null, and its null result
  // clears the 42 that B still holds.
  a->SetNull(true);
  module->CallRoutine(handle, u"AddOne", params);
  EXPECT_TRUE(b->Null());

  // No output block: nothing is read, nothing is raised.
  b->SetAsInteger(5);
  module->CallRoutine(handle, u"NoOutput", params);
  EXPECT_EQ(b->AsInteger(), 5);

  // The module's own message; the handle stays open.
  EXPECT_EQ(ModuleErrorOf([&] { module->CallRoutine(handle, u"Fail", params); }),
            Prefix + u"Module execution error: Routine failed on purpose)");
  // After the failure the same handle is used again with A = 1 and gives B = 2, so an execution
  // error does not require closing and reopening the module.
  a->SetAsInteger(1);
  module->CallRoutine(handle, u"AddOne", params);
  EXPECT_EQ(b->AsInteger(), 2);

  module->CloseModule(handle);
  // CloseModule takes the handle by reference and sets it to 0, so that the caller is not left
  // with a closed handle.
  EXPECT_EQ(handle, 0u);
  module->UnloadModule();
  EXPECT_EQ(module->ModuleInstanceCount(), 0);
  EXPECT_EQ(module->ModuleInstance(), 0u);
  EXPECT_FALSE(module->ModuleSetup());
  // Opening, calling and closing do not run the hooks; the single LoadModule and UnloadModule pair
  // accounts for one call of each.
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(unloads, 1);
  // The configuration, destroyed last, releases its modules once more: its
  // hooks must not reach this test's locals then.
  config->OnModuleLoad = nullptr;
  config->OnModuleUnload = nullptr;
}

TEST(ModuleTest, AFailedCallAlwaysRaisesAndBadSizesAreRefused) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"M", RoutinesModule());
  module->LoadModule(100);
  uintptr_t handle = module->OpenModule();
  TZQBParamValues params(1);
  AddParam(params, u"A", ZQB_PARAM_INPUT, ZQB_DT_INTEGER)->SetAsInteger(1);
  AddParam(params, u"B", ZQB_PARAM_OUTPUT, ZQB_DT_INTEGER);
  const std::u16string call = u"An error occurred with the module call ";
  struct TCase {
    // Selects how the test library misbehaves while the case runs; the library itself stays loaded
    // and its handle open across the cases.
    int32_t Mode;
    uintptr_t Handle;  // 0: the call is made without a handle
    const char16_t* Routine;
    // Compared as a head only, since most of these messages continue with the system's error text.
    std::u16string Expected;
  };
  const std::vector<TCase> cases = {
      // A failure without a handle cannot fetch a message: still 202.
      {0, 0, u"Fail", Prefix + call + u"CallZQBRoutine (OS Error: "},
      // The module cannot say why: 202 naming the call.
      {3, handle, u"Fail", Prefix + call + u"CallZQBRoutine (OS Error: "},
      // A negative or impossible output size is refused before anything is read.
      {4, handle, u"AddOne", Prefix + call + u"GetZQBOutputParams (OS Error: "},
      {5, handle, u"AddOne", Prefix + call + u"GetZQBOutputParams (OS Error: "},
      // A block that ends inside a value.
      {7, handle, u"AddOne",
       Prefix + u"Module execution error: Stream read error (GetZQBOutputParams))"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    // Must stand before the call, so that the library is already in this mode when the routine is
    // reached.
    TRoutinesMode mode(c.Mode);
    const std::u16string message =
        ModuleErrorOf([&] { module->CallRoutine(c.Handle, c.Routine, params); });
    EXPECT_TRUE(StartsWith(message, c.Expected)) << zqbpl::Utf16ToUtf8(message);
  }
  // A handle left at 0, or a refusal, is no open module.
  for (int32_t m : {1, 2}) {
    TRoutinesMode mode(m);
    const std::u16string message = ModuleErrorOf([&] { module->OpenModule(); });
    EXPECT_TRUE(StartsWith(message, Prefix + call + u"OpenZQBModule (OS Error: "))
        << zqbpl::Utf16ToUtf8(message);
  }
  {
    TRoutinesMode mode(6);
    // The close is reported as failed, yet the handle is set to 0 all the same, so the caller
    // cannot close it a second time.
    const std::u16string message = ModuleErrorOf([&] { module->CloseModule(handle); });
    EXPECT_TRUE(StartsWith(message, Prefix + call + u"CloseZQBModule (OS Error: "));
    EXPECT_EQ(handle, 0u);
  }
  module->UnloadModule();
}

// Follows uses and handles separately: LoadModule and UnloadModule move the instance count,
// OpenModule and CloseModule the number of open handles.
TEST(ModuleTest, UseCountsHandlesAndCachedLibraries) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"M", RoutinesModule());
  TRoutinesMode hooks(0);
  // The library counts open handles for the whole process, so the test compares with this starting
  // value and not with 0.
  const int32_t before = hooks.OpenHandles();
  module->LoadModule(100);
  uintptr_t first = module->OpenModule();
  // A second load only adds a use; the library is already there. The open that follows still
  // yields a handle of its own.
  module->LoadModule(100);
  uintptr_t second = module->OpenModule();
  EXPECT_NE(first, second);
  EXPECT_EQ(module->ModuleInstanceCount(), 2);
  EXPECT_EQ(hooks.OpenHandles(), before + 2);
  module->CloseModule(first);
  module->UnloadModule();
  // One of two uses is gone, so the library must stay: the second handle is still open in it.
  EXPECT_NE(module->ModuleInstance(), 0u);
  module->CloseModule(second);
  module->UnloadModule();
  EXPECT_EQ(module->ModuleInstance(), 0u);
  EXPECT_EQ(hooks.OpenHandles(), before);

  // Cached: the last use keeps the library loaded and set up until all
  // modules are unloaded.
  config->SetCacheModuleLibraries(true);
  int32_t unloads = 0;
  config->OnModuleUnload = [&](TZQBModule*) { ++unloads; };
  module->LoadModule(100);
  module->UnloadModule();
  // The unload hook runs when the last use goes, even though the library stays loaded. It runs
  // again for UnloadAllModules, which makes 2, so its count does not say how often the library was
  // really released.
  EXPECT_EQ(unloads, 1);
  EXPECT_NE(module->ModuleInstance(), 0u);
  EXPECT_TRUE(module->ModuleSetup());
  config->UnloadAllModules();
  EXPECT_EQ(unloads, 2);
  EXPECT_EQ(module->ModuleInstance(), 0u);
  EXPECT_FALSE(module->ModuleSetup());
  // The configuration, destroyed last, releases its modules once more.
  config->OnModuleUnload = nullptr;
}

TEST(ModuleTest, CallbackAnswersTheSessionsQuestions) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"M", RoutinesModule());
  // The handler captures this object by reference, so a service exchanged later in the test takes
  // effect at the next callback without setting the handler again.
  TZQBModuleCallbackServices services;
  services.ConfigurationFolder = u"/srv/config";
  std::vector<int32_t> progress;
  std::vector<std::u16string> status, log;
  // The comma operator records the percentage and then returns true, which tells the module to go
  // on.
  services.Progress = [&](int32_t Percent) { return progress.push_back(Percent), true; };
  services.StatusMessage = [&](const std::u16string& M) { status.push_back(M); };
  services.LogMessage = [&](const std::u16string& M) { log.push_back(M); };
  // The engine's side of a callback: the module is identified first, then the question is answered
  // in the configuration's character set, with the answer placed in Size or in the memory at Data.
  config->OnModuleCallback = [&](TZQBModule* M, int32_t ID, uintptr_t Data, int32_t& Size) {
    EXPECT_EQ(M, module);
    AnswerModuleCallback(config->CharacterSet(), services, ID, Data, Size);
  };
  module->LoadModule(100);
  uintptr_t handle = module->OpenModule();
  TZQBParamValues params(1);
  TZQBParamValue* folder = AddParam(params, u"Folder", ZQB_PARAM_OUTPUT, ZQB_DT_CHAR, 255);
  TZQBParamValue* percent = AddParam(params, u"Progress", ZQB_PARAM_OUTPUT, ZQB_DT_INTEGER);
  TZQBParamValue* answer = AddParam(params, u"Answer", ZQB_PARAM_OUTPUT, ZQB_DT_INTEGER);
  // The routine calls back into the engine while this call is still running, and stores what it
  // was told in the output parameters checked below.
  module->CallRoutine(handle, u"Callback", params);
  EXPECT_EQ(folder->AsString(), u"/srv/config");
  EXPECT_EQ(percent->AsInteger(), 1);  // go on
  EXPECT_EQ(answer->AsInteger(), 1);
  EXPECT_EQ(progress, std::vector<int32_t>{50});
  EXPECT_EQ(status, std::vector<std::u16string>{u"status text"});
  EXPECT_EQ(log, std::vector<std::u16string>{u"log text"});

  // Cancel, then a handler that raises: the module sees 0, the engine's
  // exception never reaches it.
  services.Progress = [](int32_t) { return false; };
  module->CallRoutine(handle, u"Callback", params);
  EXPECT_EQ(percent->AsInteger(), 0);
  // The exception starts inside a call made by the library. It has to be stopped at the callback
  // entry, since it must not unwind through a module's own code.
  config->OnModuleCallback = [](TZQBModule*, int32_t, uintptr_t, int32_t&) {
    throw EZQBException(100, u"handler failed");
  };
  module->CallRoutine(handle, u"Callback", params);
  EXPECT_EQ(answer->AsInteger(), 0);

  // An Instance the engine never handed out answers False.
  TZQBParamValues one(1);
  TZQBParamValue* stranger = AddParam(one, u"Answer", ZQB_PARAM_OUTPUT, ZQB_DT_INTEGER);
  config->OnModuleCallback = nullptr;
  // Removing the handler is not what causes the 0: a known Instance without a handler answers 1,
  // as checked further down. The unknown Instance is the reason.
  module->CallRoutine(handle, u"CallbackStranger", one);
  EXPECT_EQ(stranger->AsInteger(), 0);
  module->CloseModule(handle);
  module->UnloadModule();

  int32_t size = 0;
  // The module is unloaded by now and its Instance still answers, so the value belongs to the
  // module object and not to a load.
  EXPECT_EQ(ModuleCallbackEntry(module->CallbackInstance(), 1, 0, &size), 1);  // no handler
  // The entry checks the Size pointer before using it, and answers 0 when there is none.
  EXPECT_EQ(ModuleCallbackEntry(module->CallbackInstance(), 1, 0, nullptr), 0);
  // The module's address is not its Instance. Passing it is refused with 0, where the value from
  // CallbackInstance gave 1.
  EXPECT_EQ(ModuleCallbackEntry(reinterpret_cast<uintptr_t>(module), 1, 0, &size), 0);
}

TEST(ModuleTest, CallbackFolderCopyRules) {
  TZQBModuleCallbackServices services;
  services.ConfigurationFolder = u"/cfg";
  services.TemporaryFolder = u"/tmp/zqb";
  for (int32_t charSet : {0, 1}) {
    SCOPED_TRACE(charSet);
    // Bytes per character. Sizes in the callback are bytes, not characters, so every expected size
    // and buffer position below is scaled by this.
    const int32_t unit = charSet == 1 ? 2 : 1;
    int32_t size = -1;
    // With Data at 0 the call only asks for the size: "/tmp/zqb" has 8 characters, so 16 bytes in
    // Unicode and 8 in ANSI.
    AnswerModuleCallback(charSet, services, 2, 0, size);
    EXPECT_EQ(size, 8 * unit);
    // Filled with a value that does not occur in the text, so that untouched bytes can be told
    // from copied ones.
    std::vector<uint8_t> buffer(16, 0xAA);
    // One byte short of the folder's size, 15 or 7. A partial copy would hand the module a cut
    // path, so nothing is written at all.
    int32_t small = size - 1;
    AnswerModuleCallback(charSet, services, 2, uintptr_t(buffer.data()), small);
    EXPECT_EQ(buffer[0], 0xAA);  // too small: nothing copied
    // The other folder, "/cfg", needs 4 characters, fewer than the size offered. Bytes 0 to 4 *
    // unit - 1 are written, so in Unicode the first byte left alone is number 8.
    AnswerModuleCallback(charSet, services, 1, uintptr_t(buffer.data()), size);
    EXPECT_EQ(buffer[0], '/');
    EXPECT_EQ(buffer[unit], 'c');
    EXPECT_EQ(buffer[4 * unit], 0xAA);  // no terminator
  }
  // Without a progress handler the answer is "go on"; unknown IDs do nothing.
  int32_t go = -1;
  AnswerModuleCallback(1, services, 3, 10, go);
  EXPECT_EQ(go, 1);
  int32_t untouched = 7;
  AnswerModuleCallback(1, services, 6, 0, untouched);
  EXPECT_EQ(untouched, 7);
  // A status text without terminator is read only to the bound.
  std::u16string seen;
  services.StatusMessage = [&](const std::u16string& M) { seen = M; };
  // Ten characters more than the bound. The handler must receive exactly the bound, which shows
  // that the reading stops there and does not go on to the terminator.
  std::u16string longText(ZQBMaxModuleMessageLength + 10, u'x');
  AnswerModuleCallback(1, services, 4, uintptr_t(longText.c_str()), untouched);
  EXPECT_EQ(seen.size(), size_t(ZQBMaxModuleMessageLength));
}

TEST(ModuleTest, TwoSessionsShareOneLoadedLibraryEachWithItsInstance) {
  auto first = NewConfig();
  auto second = NewConfig();
  TZQBModule* a = AddModule(*first, u"M", RoutinesModule());
  TZQBModule* b = AddModule(*second, u"M", RoutinesModule());
  // Reaches the library's test exports directly, beside the two modules, to see which Instance
  // values the library was given.
  TLibraryHook hook(RoutinesModule());
  auto count = hook.Get<int32_t (*)()>(u"ZQBTestInstanceCount");
  auto instance = hook.Get<uintptr_t (*)(int32_t)>(u"ZQBTestInstance");
  // The library keeps the Instances it received from earlier use as well, so the two new ones are
  // found at before and before + 1.
  const int32_t before = count();
  a->LoadModule(100);
  b->LoadModule(100);
  // An assertion that ends the test, because the two lookups that follow need both entries to
  // exist.
  ASSERT_EQ(count(), before + 2);
  EXPECT_EQ(instance(before), a->CallbackInstance());
  EXPECT_EQ(instance(before + 1), b->CallbackInstance());
  EXPECT_NE(a->CallbackInstance(), b->CallbackInstance());
  TZQBModule* reachedFirst = nullptr;
  TZQBModule* reachedSecond = nullptr;
  first->OnModuleCallback = [&](TZQBModule* M, int32_t, uintptr_t, int32_t&) { reachedFirst = M; };
  second->OnModuleCallback = [&](TZQBModule* M, int32_t, uintptr_t, int32_t&) { reachedSecond = M; };
  int32_t size = 0;
  // One shared library cannot tell the sessions apart by itself; the Instance does. B's value must
  // lead to the second configuration's handler and leave the first untouched.
  EXPECT_EQ(ModuleCallbackEntry(b->CallbackInstance(), 3, 1, &size), 1);
  EXPECT_EQ(reachedSecond, b);
  EXPECT_EQ(reachedFirst, nullptr);
  a->UnloadModule();
  b->UnloadModule();
  // A freed module's Instance is no longer answered.
  const uintptr_t gone = b->CallbackInstance();
  second.reset();
  EXPECT_EQ(ModuleCallbackEntry(gone, 3, 1, &size), 0);
}

TEST(ModuleTest, WordGeneratorCallRefusesRunawayWords) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"M", WordGeneratorModule());
  // The library has no callback entry point; it loads and works.
  module->LoadModule(300);
  uintptr_t handle = module->OpenModule();
  // Positions count from 1: "alpha" fills 1 to 5, so the call leaves 6, the blank, from which the
  // next word is sought.
  int32_t position = 1;
  std::u16string word;
  module->CallWordGenerator(handle, 0, u"alpha beta", position, word, false);
  EXPECT_EQ(word, u"alpha");
  EXPECT_EQ(position, 6);
  module->CallWordGenerator(handle, 0, u"alpha beta", position, word, true);
  EXPECT_EQ(word, u"beta");
  // When no words are left the result is an empty word and no error, which is how a caller's loop
  // ends.
  module->CallWordGenerator(handle, 0, u"alpha beta", position, word, false);
  EXPECT_EQ(word, u"");

  position = 1;
  // A caller that loops until the word is empty would get the same word forever if the position
  // stood still, so the engine raises an error and names the position.
  EXPECT_EQ(ModuleErrorOf([&] {
              module->CallWordGenerator(handle, 0, u"#stuck here", position, word, false);
            }),
            Prefix + u"Module execution error: The word generator returned a word without moving "
                     u"on from position 1)");
  const std::u16string message =
      ModuleErrorOf([&] { module->CallWordGenerator(handle, 0, u"#long", position, word, false); });
  EXPECT_TRUE(StartsWith(message, Prefix + u"An error occurred with the module call CallZQBWordGenerator"));
  module->CloseModule(handle);
  module->UnloadModule();
}

TEST(ModuleTest, AnsiConfigurationConvertsTextWithTheCollationsCodePage) {
  // Character set 0 makes this configuration ANSI, so the library that a Unicode configuration
  // refuses loads here without complaint.
  auto config = NewConfig(0);
  TZQBModule* module = AddModule(*config, u"M", WrongCharSetModule());
  module->LoadModule(200);
  uintptr_t handle = module->OpenModule();
  // 1033 (English, code page 1252): five characters are five bytes.
  module->CallTextFilter(handle, 1033 | (1 << 20), u"TXT", u"h\u00E9llo");
  EXPECT_EQ(module->Text(), u"h\u00E9llo/5");
  module->CloseModule(handle);
  module->UnloadModule();
}

// Walks through the migrator calls on one open handle. Texts and lists have no fixed length, so
// their size is asked for before they are fetched.
TEST(ModuleTest, MigratorCallsSizeQueriesAndNameLists) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"M", MigratorModule());
  module->LoadModule(400);
  uintptr_t handle = module->OpenModule();
  // Tells whether the library offers the calls by object name and by insert parameters, which a
  // migrator may lack.
  EXPECT_TRUE(module->ObjectMigratorModule());
  EXPECT_TRUE(module->InsertParamsMigratorModule());

  TZQBParamValues params(1);
  module->CallGetParams(handle, params);
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.Params(0)->Name(), u"Source");
  EXPECT_EQ(params.Params(0)->AsString(), u"demo");
  params.Params(0)->SetAsString(u"other");
  module->CallSetParams(handle, params);
  module->CallGetParams(handle, params);
  EXPECT_EQ(params.Params(0)->AsString(), u"other");

  // One list serves all the name calls. Each call replaces the content, so the counts go from 3 to
  // 2 and on to 1 and 0 without clearing in between.
  TZQBStringsList names;
  module->CallGetObjectNames(handle, names);
  ASSERT_EQ(names.Count(), 3);
  // The comma belongs to the name: the list comes over as quoted text, so this stays one entry and
  // is not split in two. The type follows the equals sign.
  EXPECT_EQ(names.Strings()[2], u"Cust,View=VIEW");
  std::u16string text;
  module->CallGetCreateObjectStatement(handle, u"Orders", u"table", true, text);
  EXPECT_EQ(text, u"ALTER table \"Orders\"");
  module->CallGetTableNames(handle, names);
  EXPECT_EQ(names.Count(), 2);
  module->CallGetCreateTableStatement(handle, u"Customers", text);
  EXPECT_EQ(text, u"CREATE TABLE \"Customers\" (\"ID\" INTEGER)");
  module->CallGetIndexNames(handle, u"Customers", names);
  EXPECT_EQ(names.CommaText(), u"\"ByName\"");
  module->CallGetIndexNames(handle, u"Orders", names);
  EXPECT_EQ(names.Count(), 0);  // an empty text is still fetched
  module->CallGetCreateIndexStatement(handle, u"Customers", u"ByName", text);
  EXPECT_EQ(text, u"CREATE INDEX \"ByName\" ON \"Customers\" (\"ID\")");
  module->CallGetTriggerNames(handle, u"Customers", names);
  // Uses the name just fetched, so the list must not be empty when its first entry is taken.
  module->CallGetCreateTriggerStatement(handle, u"Customers", names.Strings()[0], text);
  EXPECT_EQ(text, u"CREATE TRIGGER \"Audit\" AFTER INSERT ON \"Customers\"");
  module->CallGetViewNames(handle, names);
  EXPECT_EQ(names.Strings()[0], u"Cust,View");
  module->CallGetCreateViewStatement(handle, u"Cust,View", text);
  EXPECT_EQ(text, u"CREATE VIEW \"Cust,View\" AS SELECT * FROM \"Customers\"");
  module->CallGetFunctionNames(handle, names);
  module->CallGetCreateFunctionStatement(handle, names.Strings()[0], text);
  EXPECT_EQ(text, u"CREATE FUNCTION \"F1\"");
  module->CallGetProcedureNames(handle, names);
  module->CallGetCreateProcedureStatement(handle, names.Strings()[0], text);
  EXPECT_EQ(text, u"CREATE PROCEDURE \"P1\"");
  int32_t rows = -1;
  module->CallGetRowsToInsert(handle, u"Customers", rows);
  EXPECT_EQ(rows, 3);
  module->CallGetInsertStatement(handle, u"Customers", text);
  EXPECT_EQ(text, u"INSERT INTO \"Customers\" VALUES (1)");
  module->CallGetInsertParamStatement(handle, u"Customers", text);
  EXPECT_EQ(text, u"INSERT INTO \"Customers\" VALUES (:ID)");
  TZQBParamValues row(1);
  // The module keeps the place between calls: the same request gives ID 1 first and ID 2 next,
  // with the block filled anew each time.
  for (int32_t id = 1; id <= 2; ++id) {
    module->CallGetInsertParams(handle, u"Customers", row);
    ASSERT_EQ(row.Count(), 1);
    EXPECT_EQ(row.Params(0)->AsInteger(), id);
  }
  EXPECT_EQ(ModuleErrorOf([&] { module->CallGetRowsToInsert(handle, u"Nothing", rows); }),
            Prefix + u"Module execution error: No such table)");
  module->CloseModule(handle);
  module->UnloadModule();

  // A kindless library opened as a migrator binds nothing: the call names
  // the missing export.
  TZQBModule* ansi = AddModule(*config, u"N", WrongCharSetModule());
  EXPECT_FALSE(ansi->ObjectMigratorModule());
}

// Covers the bytes a module is saved as, the rules for reading its lock slot back, and the slot
// handed out on saving. The library file does not exist, as nothing here needs to load it.
TEST(ModuleTest, RecordFormLockSlotAndVersionGates) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"Parsers", u"parsers.so");
  module->SetDescription(u"Parses");
  EXPECT_EQ(module->LockSlot(), 1);
  const auto full = TRecord()
                        .I32(0)
                        .Str(u"Parsers")
                        .Str(u"Parses")
                        .Bool(false)
                        .Bool(false)
                        .Str(u"parsers.so")
                        .I32(1)
                        .Bytes();
  EXPECT_EQ(zqbcatalogtest::SavedBytes(*module), full);
  // The shorter form leaves out the leading number, the description and one flag, but keeps the
  // lock slot. A changed description therefore does not alter these bytes, while a changed path or
  // slot does.
  const auto crc = TRecord().Str(u"Parsers").Bool(false).Str(u"parsers.so").I32(1).Bytes();
  EXPECT_EQ(zqbcatalogtest::SavedBytes(*module, true), crc);

  // From 2.04 the slot is read; with FixModuleLockSlot it is not, and the
  // next save gives the module a fresh one.
  struct TCase {
    int64_t Version;
    bool Fix;
    int32_t Slot;
  };
  for (const TCase& c : std::vector<TCase>{{20500, false, 1}, {20300, false, 9}, {20500, true, 9}}) {
    auto other = NewConfig();
    other->SetVersion(c.Version);
    other->SetFixModuleLockSlot(c.Fix);
    TZQBModule loaded(other.get());
    // Differs on purpose from the 1 in the record: after loading, 1 means that the slot was read
    // and 9 that it was left alone.
    loaded.SetLockSlot(9);
    TZQBMemoryStream stream(1);
    // Only the first case carries the slot at the end, because 20500 is at least 20400 and the
    // flag is off. The other two records stop after the path.
    auto bytes = c.Version >= 20400 && !c.Fix ? full : TRecord()
                                                           .I32(0)
                                                           .Str(u"Parsers")
                                                           .Str(u"Parses")
                                                           .Bool(false)
                                                           .Bool(false)
                                                           .Str(u"parsers.so")
                                                           .Bytes();
    zqbcatalogtest::FillStream(stream, bytes);
    loaded.Load(stream);
    // The record must be used up exactly. Reading a slot that is not there, or leaving one behind,
    // would put the next record out of step.
    EXPECT_EQ(stream.Position(), int32_t(bytes.size()));
    EXPECT_EQ(loaded.Path(), u"parsers.so");
    EXPECT_EQ(loaded.LockSlot(), c.Slot);
  }
  auto fixing = NewConfig();
  fixing->SetFixModuleLockSlot(true);
  TZQBModule* first = AddModule(*fixing, u"A", u"a.so");
  TZQBModule* second = AddModule(*fixing, u"B", u"b.so");
  second->SetLockSlot(0);
  // Called for its effect and not for its bytes: saving replaces slot 0. The first module holds 1,
  // so the second gets 2.
  zqbcatalogtest::SavedBytes(*second);
  EXPECT_EQ(first->LockSlot(), 1);
  EXPECT_EQ(second->LockSlot(), 2);
}

TEST(ModuleTest, ConfigurationBodyCarriesItsModules) {
  auto config = NewConfig();
  AddModule(*config, u"A", u"a.so");
  AddModule(*config, u"B", RoutinesModule());
  TZQBMemoryStream body(1);
  config->Save(body, false);
  auto loaded = NewConfig();
  // Saving leaves the stream at its end, so it must be wound back before it can be read.
  body.Position(0);
  loaded->Load(body);
  ASSERT_EQ(loaded->Modules()->Count(), 2);
  EXPECT_EQ(loaded->Modules()->GetModule(1)->Name(), u"B");
  EXPECT_EQ(loaded->Modules()->GetModule(1)->Path(), RoutinesModule());
  EXPECT_EQ(loaded->Modules()->GetModule(1)->LockSlot(), 2);
  TZQBModule* kept = loaded->Modules()->GetModule(0);
  // Modules keep ID 0: a reload pairs records with members by position.
  body.Position(0);
  loaded->Load(body);
  // The same object is still there after the reload, so a pointer to a module taken earlier
  // remains usable.
  EXPECT_EQ(loaded->Modules()->GetModule(0), kept);
  EXPECT_EQ(kept->ID(), 0);
}

TEST(ModuleTest, SQLTextAndLockSpace) {
  auto config = NewConfig();
  // The quote in the path and the one in the description are doubled in the SQL text; the line
  // break at the end of the description is dropped.
  TZQBModule* module = AddModule(*config, u"Parsers", u"/lib/o'parsers.so");
  module->SetDescription(u"It's\r\n");
  EXPECT_EQ(module->GetCreateSQL(false, false, false),
            u"CREATE MODULE \"Parsers\"\r\nPATH '/lib/o''parsers.so'\r\nDESCRIPTION 'It''s'");
  // The third argument hides the path but keeps the PATH clause with an empty string, the form
  // also shown to users who are not administrators.
  EXPECT_EQ(module->GetCreateSQL(false, false, true),
            u"CREATE MODULE \"Parsers\"\r\nPATH ''\r\nDESCRIPTION 'It''s'");
  EXPECT_EQ(module->GetDropSQL(false, false), u"DROP MODULE \"Parsers\"");
  module->SetLockSlot(3);
  for (TZQBLockType type : {ltShared, ltExclusive}) {
    // Slot 3 starts at 50339842 + 12288 = 50352130. The step between slots equals the range of
    // 4096, so neighbouring slots touch but do not overlap, and both lock types meet on the same
    // bytes.
    EXPECT_EQ(module->GetLockSpaceOffset(type), 50339842 + 3 * 4096);
    EXPECT_EQ(module->GetLockSpaceRange(type), 4096);
    EXPECT_EQ(module->GetLockIndex(type), 3 + 12291);
    EXPECT_EQ(module->GetLockTimeout(type), 1000);
  }
  // Modules are not locked in these ways: offset and range are 0, and the index is -1 because 0
  // could be taken for a real one.
  for (TZQBLockType type : {ltNone, ltRead, ltWrite, ltTransaction}) {
    EXPECT_EQ(module->GetLockSpaceOffset(type), 0);
    EXPECT_EQ(module->GetLockSpaceRange(type), 0);
    EXPECT_EQ(module->GetLockIndex(type), -1);
  }
}

TEST(ModuleTest, LockSlotsAndTheLimitOf1024Modules) {
  auto config = NewConfig();
  EXPECT_EQ(config->GetNewModuleLockSlot(), 1);
  AddModule(*config, u"A", u"a.so");
  AddModule(*config, u"B", u"b.so");
  // The module is moved to slot 4 after it was added, which leaves 1, 2 and 4 in use. The lowest
  // free slot, 3, is offered next, not 5.
  AddModule(*config, u"D", u"d.so")->SetLockSlot(4);
  EXPECT_EQ(config->GetNewModuleLockSlot(), 3);
  for (int32_t i = config->Modules()->Count(); i < 1024; ++i)
    AddModule(*config, u"M" + zqbpl::Utf8ToUtf16(std::to_string(i)), u"m.so");
  // With 1024 modules the slots 1 to 1024 are all taken; 0 stands for "none left", which is why
  // slots count from 1.
  EXPECT_EQ(config->GetNewModuleLockSlot(), 0);
  std::u16string message;
  // The refusal comes before the module joins the list, so the count below is still 1024.
  EXPECT_EQ(ErrorCodeOf([&] { AddModule(*config, u"Extra", u"x.so"); }, &message), 405);
  EXPECT_EQ(message, u"The maximum number of modules in the configuration ZQBConfig has been reached (1024)");
  EXPECT_EQ(config->Modules()->Count(), 1024);
}

TEST(ModuleTest, ListingsOfUsersWhoAreNotAdministratorsNeverLoadALibrary) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"M", RoutinesModule());
  int32_t loads = 0;
  config->OnModuleLoad = [&](TZQBModule*) { ++loads; };
  // False stands for a user who is not an administrator. The type is not known yet, and finding it
  // out would load the library, so it stays empty.
  TZQBModuleRow row = module->GetModuleRow(false);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(row.Type, u"");
  EXPECT_EQ(row.FilePath, u"");
  EXPECT_EQ(row.CreateSQL, u"CREATE MODULE \"M\"\r\nPATH ''");
  row = module->GetModuleRow(true);
  // Only that a load took place is checked, since the number of loads a probe needs is not part of
  // the rule.
  EXPECT_GT(loads, 0);
  EXPECT_EQ(row.Type, u"External Routines");
  EXPECT_EQ(row.CharacterSet, u"Unicode");
  EXPECT_EQ(row.FilePath, RoutinesModule());
  EXPECT_EQ(module->ModuleInstanceCount(), 0);
  loads = 0;
  // The type found by the administrator's listing is remembered, so it can now be shown without
  // loading the library again.
  row = module->GetModuleRow(false);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(row.Type, u"External Routines");
  EXPECT_EQ(row.DropSQL, u"DROP MODULE \"M\"");
  // A library that cannot be loaded is still listed.
  module->SetPath(u"/nowhere/m.so");
  row = module->GetModuleRow(true);
  EXPECT_EQ(row.Type, u"");
  EXPECT_EQ(row.Name, u"M");
}

TEST(ModuleTest, ModulesSystemTable) {
  TZQBModules modules;
  // The layout is compared as one string, so a column that is added, moved, renamed or resized
  // shows up here, as does a change of the key after the bar.
  EXPECT_EQ(zqbconfigtabletest::TableLayout(modules),
            "Name:1(40)i Description:3 FilePath:1(255)i FileVersion:1(15)i FileDescription:3 "
            "Type:1(30)i CharacterSet:1(30)i CreateSQL:3i DropSQL:3i | Name");
  EXPECT_EQ(modules.GetTableName(), u"Modules");
}

}  // namespace
