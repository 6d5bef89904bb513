// Text filters and word generators over the test module libraries, and the
// words a text index takes from a text through them.
#include "engine/catalog/zqbtextfilters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstrlist.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbconfigtables.h"
#include "tests/engine/catalog/zqbmodulesupport.h"

using namespace zqbmoduletest;
using zqbcatalogtest::ErrorCodeOf;
using zqbcatalogtest::SavedBytes;
using zqbcatalogtest::TRecord;

namespace {

// The unique_ptr holds the filter until Add has returned, so a setter or an Add that throws still
// frees it. After release() the returned pointer is only borrowed: the collection in Config has
// the filter, and callers must not delete it.
TZQBTextFilter* AddFilter(TZQBConfig& Config, const std::u16string& Name,
                          const std::u16string& Type, TZQBModule* Module) {
  auto filter = std::make_unique<TZQBTextFilter>(&Config);
  filter->SetName(Name);
  filter->SetFilterType(Type);
  filter->SetModule(Module);
  Config.TextFilters()->Add(filter.get());
  return filter.release();
}

// Follows the same hand-over as AddFilter. There is no type to set, because a generator is passed
// to GetTextIndexWords directly, while a filter is found there by its type.
TZQBWordGenerator* AddGenerator(TZQBConfig& Config, const std::u16string& Name,
                                TZQBModule* Module) {
  auto generator = std::make_unique<TZQBWordGenerator>(&Config);
  generator->SetName(Name);
  generator->SetModule(Module);
  Config.WordGenerators()->Add(generator.get());
  return generator.release();
}

// Copies the first Count() entries rather than the whole container, so whatever Strings() may hold
// past the count stays out of the comparisons.
std::vector<std::u16string> Items(const TZQBStringsList& List) {
  return std::vector<std::u16string>(List.Strings().begin(), List.Strings().begin() + List.Count());
}

TEST(WordGeneratorTest, TheBuiltInDefaultGenerator) {
  auto config = NewConfig();
  TZQBWordGenerator* generator = config->DefaultWordGenerator();
  ASSERT_NE(generator, nullptr);
  // The default generator takes index 0, so in the tests below a generator added by hand is found
  // at index 1.
  EXPECT_EQ(config->WordGenerators()->GetWordGenerator(0), generator);
  EXPECT_EQ(generator->Name(), u"Default");
  EXPECT_EQ(generator->Description(), u"Default Word Generator");
  EXPECT_TRUE(generator->SystemObject());
  EXPECT_EQ(generator->GetCreateSQL(false, false, false), u"");
  EXPECT_EQ(generator->GetDropSQL(false, false), u"DROP WORD GENERATOR \"Default\"");
  // Not stored: the new configuration's body holds no generator.
  EXPECT_EQ(SavedBytes(*config->WordGenerators()), TRecord().I32(0).Bytes());
  // Never opened: its words are the engine's own.
  TZQBStringsList words;
  // The empty type selects no filter, so the text reaches the generator unchanged. The handle is
  // checked only after this call, which shows that splitting by the built-in generator opens no
  // module.
  GetTextIndexWords(config.get(), generator, 0, u"", u"the quick brown fox", 30, false, words);
  EXPECT_EQ(generator->ModuleHandle(), 0u);
  EXPECT_EQ(Items(words), (std::vector<std::u16string>{u"the", u"quick", u"brown", u"fox"}));
}

TEST(TextFilterTest, RecordFormsSQLAndFindByType) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"Parsers", TextFilterModule());
  TZQBTextFilter* first = AddFilter(*config, u"Html", u"HTML", module);
  TZQBTextFilter* second = AddFilter(*config, u"Html2", u"html", module);
  // Both filters match when case is ignored, and the one added first is returned.
  EXPECT_EQ(config->TextFilters()->FindByType(u"Html"), first);
  EXPECT_EQ(config->TextFilters()->FindByType(u"pdf"), nullptr);
  // A change of case only is no change.
  config->SetModified(false);
  // The flag was cleared just before because adding the filters may have set it. The stored
  // spelling must also stay HTML, so a setter that skips only the flag would fail here.
  first->SetFilterType(u"html");
  EXPECT_EQ(first->FilterType(), u"HTML");
  EXPECT_FALSE(config->GetModified());
  // Compare takes the filter type with case.
  second->SetName(u"Html");
  // The names are equal at this point, which leaves the type, HTML against html, as the difference
  // that Compare reports.
  EXPECT_FALSE(first->Compare(second, false));
  // The detour through TXT is needed: going straight from html to HTML differs only in case, so
  // the setter would ignore it and the comparison below would still fail.
  second->SetFilterType(u"TXT");
  second->SetFilterType(u"HTML");
  EXPECT_TRUE(first->Compare(second, false));
  second->SetName(u"Html2");

  // The line break at the end is there to tell the two forms apart: the SQL text drops it, while
  // the full record keeps the description exactly as set.
  first->SetDescription(u"Web pages\r\n");
  EXPECT_EQ(first->GetCreateSQL(false, false, false),
            u"CREATE TEXT FILTER \"Html\"\r\nTYPE 'HTML'\r\nMODULE \"Parsers\"\r\nDESCRIPTION "
            u"'Web pages'");
  EXPECT_EQ(first->GetDropSQL(false, false), u"DROP TEXT FILTER \"Html\"");
  const auto record = TRecord()
                          .I32(first->ID())
                          .Str(u"Html")
                          .Str(u"Web pages\r\n")
                          .Bool(false)
                          .Bool(false)
                          .Str(u"HTML")
                          .Str(u"Parsers")
                          .Bytes();
  EXPECT_EQ(SavedBytes(*first), record);
  // With the second argument true the record is shorter: the ID, the description and one of the
  // two flags are left out, and name, flag, type and module name remain in that order.
  EXPECT_EQ(SavedBytes(*first, true),
            TRecord().Str(u"Html").Bool(false).Str(u"HTML").Str(u"Parsers").Bytes());

  // A generator added by hand does have a CREATE text, unlike the default one. It has no TYPE
  // clause, and its short record is likewise the filter's without the type.
  TZQBWordGenerator* generator = AddGenerator(*config, u"Words", AddModule(*config, u"W", WordGeneratorModule()));
  EXPECT_EQ(generator->GetCreateSQL(false, false, false),
            u"CREATE WORD GENERATOR \"Words\"\r\nMODULE \"W\"");
  EXPECT_EQ(SavedBytes(*generator, true), TRecord().Str(u"Words").Bool(false).Str(u"W").Bytes());

  // The body keeps both collections and reads them back.
  TZQBMemoryStream body(1);
  config->Save(body, false);
  auto loaded = NewConfig();
  // Saving leaves the stream at its end, so it must be rewound before Load can read the body.
  body.Position(0);
  loaded->Load(body);
  ASSERT_EQ(loaded->TextFilters()->Count(), 2);
  EXPECT_EQ(loaded->TextFilters()->GetTextFilter(1)->FilterType(), u"HTML");
  // One of the two comes from the body. The other is the default generator, which the new
  // configuration makes for itself and which is still at index 0 after loading.
  ASSERT_EQ(loaded->WordGenerators()->Count(), 2);
  EXPECT_EQ(loaded->WordGenerators()->GetWordGenerator(0), loaded->DefaultWordGenerator());
  EXPECT_EQ(loaded->WordGenerators()->GetWordGenerator(1)->ModuleName(), u"W");
}

TEST(TextFilterTest, AMissingModuleIs401) {
  auto config = NewConfig();
  auto filter = std::make_unique<TZQBTextFilter>(config.get());
  filter->SetName(u"F");
  std::u16string message;
  // The filter has a name but no module. It is not added to the configuration either, so the
  // unique_ptr stays its owner to the end of the test.
  EXPECT_EQ(ErrorCodeOf([&] { filter->GetCreateSQL(false, false, false); }, &message), 401);
  EXPECT_EQ(ErrorCodeOf([&] { filter->OpenModule(); }), 401);
  EXPECT_EQ(filter->ModuleHandle(), 0u);
}

TEST(TextFilterTest, FilteringOpensTheModuleOnceAndKeepsItOpen) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"M", TextFilterModule());
  TZQBTextFilter* first = AddFilter(*config, u"A", u"TXT", module);
  TZQBTextFilter* second = AddFilter(*config, u"B", u"EMPTY", module);
  // A text that is not empty beforehand shows that the output replaces the old content.
  std::u16string text = u"unchanged";
  first->FilterText(0, u"txt", u"Hello World", text);
  EXPECT_EQ(text, u"HELLO WORLD");
  const uintptr_t handle = first->ModuleHandle();
  EXPECT_NE(handle, 0u);
  first->FilterText(0, u"txt", u"again", text);
  // The second call reuses the first handle, so the module's instance count stays at 1. The count
  // goes by open filters, not by calls: the second filter raises it to 2 with a handle of its own.
  EXPECT_EQ(first->ModuleHandle(), handle);
  EXPECT_EQ(module->ModuleInstanceCount(), 1);
  // An empty output is an empty text.
  second->FilterText(0, u"EMPTY", u"something", text);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(module->ModuleInstanceCount(), 2);
  EXPECT_NE(second->ModuleHandle(), handle);
  // A failing call raises the module's message; the handle stays open.
  std::u16string message;
  // The type passed with the call is what reaches the module: this filter was made for TXT, yet
  // the module's message names FAIL.
  EXPECT_EQ(ErrorCodeOf([&] { first->FilterText(0, u"FAIL", u"x", text); }, &message), 202);
  EXPECT_EQ(message, u"An error occurred with the module M (Module execution error: Cannot filter "
                     u"documents of type FAIL)");
  EXPECT_EQ(first->ModuleHandle(), handle);
  // When the module fails without a message of its own, the error text names the module call
  // instead.
  EXPECT_EQ(ErrorCodeOf([&] { first->FilterText(0, u"NOMSG", u"x", text); }, &message), 202);
  EXPECT_NE(message.find(u"module call CallZQBTextFilter"), std::u16string::npos);
  // Closing one leaves the library loaded for the other.
  first->CloseModule();
  EXPECT_EQ(first->ModuleHandle(), 0u);
  // The second filter still holds an instance, so the library has to stay loaded. Closing the
  // whole collection gives up that last one, and only then do the instance and the count return to
  // 0.
  EXPECT_NE(module->ModuleInstance(), 0u);
  config->TextFilters()->CloseModules();
  config->WordGenerators()->CloseModules();
  EXPECT_EQ(module->ModuleInstance(), 0u);
  EXPECT_EQ(module->ModuleInstanceCount(), 0);
}

TEST(TextFilterTest, AModuleOfTheWrongKindLeavesTheFilterClosed) {
  auto config = NewConfig();
  TZQBModule* kindless = AddModule(*config, u"K", WrongKindModule());
  TZQBTextFilter* filter = AddFilter(*config, u"F", u"TXT", kindless);
  std::u16string text, message;
  // Attaching a module of the wrong kind is accepted. The kind is checked when the first
  // FilterText opens the module, and the failed opening must leave neither a handle nor a counted
  // instance behind.
  EXPECT_EQ(ErrorCodeOf([&] { filter->FilterText(0, u"TXT", u"x", text); }, &message), 202);
  EXPECT_EQ(message, u"An error occurred with the module K (The module is not a Text Filter module)");
  EXPECT_EQ(filter->ModuleHandle(), 0u);
  EXPECT_EQ(kindless->ModuleInstanceCount(), 0);
  TZQBModule* words = AddModule(*config, u"W", WordGeneratorModule());
  TZQBTextFilter* other = AddFilter(*config, u"G", u"TXT", words);
  // A working module of another kind is refused with the same message as the kindless one, so
  // being loadable is not enough.
  EXPECT_EQ(ErrorCodeOf([&] { other->FilterText(0, u"TXT", u"x", text); }, &message), 202);
  EXPECT_EQ(message, u"An error occurred with the module W (The module is not a Text Filter module)");
  EXPECT_EQ(words->ModuleInstanceCount(), 0);
}

TEST(TextFilterTest, RenamingAModuleRenamesItInItsUsers) {
  auto config = NewConfig();
  TZQBModule* module = AddModule(*config, u"Old", TextFilterModule());
  TZQBTextFilter* filter = AddFilter(*config, u"F", u"TXT", module);
  TZQBWordGenerator* generator = AddGenerator(*config, u"G", module);
  // This filter uses a different module and serves as the control: it must not be counted below
  // and must keep the name Else.
  AddFilter(*config, u"Other", u"PDF", AddModule(*config, u"Else", TextFilterModule()));
  // The dependency list is refreshed after the users were added and before it is counted and
  // altered. It then holds the filter F and the generator G.
  module->UpdateDependencies();
  ASSERT_EQ(module->GetDependencies()->Count(), 2);
  module->AlterDependencies(u"New");
  EXPECT_EQ(filter->ModuleName(), u"New");
  EXPECT_EQ(generator->ModuleName(), u"New");
  EXPECT_EQ(config->TextFilters()->GetTextFilter(1)->ModuleName(), u"Else");
}

TEST(TextIndexWordsTest, FilteredAndSplitByTheModules) {
  auto config = NewConfig();
  TZQBModule* filters = AddModule(*config, u"Filters", TextFilterModule());
  AddFilter(*config, u"Text", u"TXT", filters);
  TZQBWordGenerator* generator =
      AddGenerator(*config, u"Blanks", AddModule(*config, u"Words", WordGeneratorModule()));
  TZQBStringsList words;
  // The type txt finds the TXT filter despite its case, and the filter turns the text into "ONE
  // TWO  THREEFOLD". The generator splits that at the blanks, the double blank gives no empty
  // word, and the limit of 5 cuts THREEFOLD to THREE.
  GetTextIndexWords(config.get(), generator, 0, u"txt", u"one two  threefold", 5, false, words);
  EXPECT_EQ(Items(words), (std::vector<std::u16string>{u"ONE", u"TWO", u"THREE"}));
  // Search words, and a type without a filter: the text as it is.
  GetTextIndexWords(config.get(), generator, 0, u"doc", u"Alpha Beta", 30, true, words);
  // With the search argument true the words come out in lower case, whereas the first call passed
  // false and kept the filter's capitals.
  EXPECT_EQ(Items(words), (std::vector<std::u16string>{u"alpha", u"beta"}));
  GetTextIndexWords(config.get(), generator, 0, u"doc", u"", 30, false, words);
  // The list still held alpha and beta before this call, so a count of 0 also shows that old words
  // are cleared when the text is empty.
  EXPECT_EQ(words.Count(), 0);
  // The filters and generators give up their handles first, so the modules are no longer in use
  // when they are unloaded.
  config->TextFilters()->CloseModules();
  config->WordGenerators()->CloseModules();
  config->UnloadAllModules();
}

TEST(TextIndexWordsTest, AGeneratorThatNeverFinishesIsRefused) {
  auto config = NewConfig();
  TZQBWordGenerator* generator =
      AddGenerator(*config, u"Bad", AddModule(*config, u"Words", WordGeneratorModule()));
  TZQBStringsList words;
  std::u16string message;
  // Position left where it was.
  EXPECT_EQ(ErrorCodeOf([&] {
              GetTextIndexWords(config.get(), generator, 0, u"", u"#stuck word", 30, false, words);
            }, &message),
            202);
  // Only part of the message is compared, enough to tell this refusal from the word limit below,
  // which raises the same code.
  EXPECT_NE(message.find(u"without moving on"), std::u16string::npos);
  // Position moving back and forth: stopped at the word limit.
  EXPECT_EQ(ErrorCodeOf([&] {
              GetTextIndexWords(config.get(), generator, 0, u"", u"#back and forth", 30, false,
                                words);
            }, &message),
            202);
  EXPECT_EQ(message, u"An error occurred with the module Words (Module execution error: The word "
                     u"generator Bad gave more than 1024 words for a text of 15 characters)");
  // A word longer than the buffer.
  EXPECT_EQ(ErrorCodeOf([&] {
              GetTextIndexWords(config.get(), generator, 0, u"", u"#long", 30, false, words);
            }),
            202);
  // The generator stays open and usable.
  GetTextIndexWords(config.get(), generator, 0, u"", u"fine words", 30, false, words);
  // The same generator object is used after three refused calls, so a failure must not spoil its
  // open handle or leave words in the list.
  EXPECT_EQ(words.Count(), 2);
}

TEST(TextFilterTest, SystemTables) {
  TZQBTextFilters filters;
  // The collection is built without a configuration, so the layout cannot depend on stored
  // objects. The two layouts differ in the Type column, which only the filters have.
  EXPECT_EQ(zqbconfigtabletest::TableLayout(filters),
            "Name:1(40)i Description:3 Type:1(15)i ModuleName:1(255)i CreateSQL:3i DropSQL:3i "
            "| Name");
  TZQBWordGenerators generators;
  EXPECT_EQ(zqbconfigtabletest::TableLayout(generators),
            "Name:1(40)i Description:3 ModuleName:1(255)i CreateSQL:3i DropSQL:3i | Name");
}

}  // namespace
