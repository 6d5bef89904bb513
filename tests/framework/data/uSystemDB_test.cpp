// The settings of the framework on a real local database: the settings
// store of ConfigurationSettings per section, element and user, the INI text
// through its four targets, the GUI settings with and without a connection,
// and the help entries.
#include <fstream>

#include "framework/data/uSystemDB.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

using namespace kvtest;

// Looks at ConfigurationSettings directly beside the settings store, so that a wrong row cannot
// hide behind a matching wrong read.
class TSettingsTest : public TDataWorldTest {
 protected:
  // The stored (value, StaffID) rows of a section.
  std::vector<std::u16string> Rows(const std::u16string& Section) {
    // Uses a query of its own on the same session, without going through the store under test.
    TZQBQuery q(nullptr);
    q.SetDatabaseName(SystemDatabase()->DatabaseName());
    q.SetSessionName(DBObject()->SessionName());
    // Joins the three columns into one string per row, such as "X=2@0": element X, value 2,
    // StaffID 0 for the shared row. Ordering by ID keeps the order in which the rows were first
    // written.
    q.SQL()->SetText(u"SELECT ElementName || '=' || Value || '@' || CAST(StaffID AS VARCHAR(9)) FROM "
                     u"ConfigurationSettings WHERE SectionName = :S ORDER BY ID");
    q.ParamByName(u"S")->SetValue(Variant(Section));
    q.Open();
    std::vector<std::u16string> rows;
    for (q.First(); !q.Eof(); q.Next()) rows.push_back(q.Fields(0)->AsString());
    return rows;
  }
  // Sets author 7, so a user's own rows end in "@7" and the shared ones in "@0".
  TkvDBObject* LoggedOn() {
    TkvDBObject* db = ConnectLocal();
    db->SetAuthorID(7);
    return db;
  }
};

TEST_F(TSettingsTest, WritesAndReadsPerSectionElementAndUser) {
  LoggedOn();
  TkvIniFile* ini = SystemIniFile();
  ini->WriteString(u"Globals", u"X", u"1", false);
  // The last argument chooses between the user's own row (true) and the shared one (false). Only
  // the shared row exists so far, so the default comes back.
  EXPECT_EQ(ini->ReadString(u"Globals", u"X", u"def", true), u"def") << "no fall-back to the shared row";
  EXPECT_EQ(ini->ReadString(u"globals", u"x", u"def", false), u"1") << "names ignore case";
  // Other letter case, same row: the value becomes 2 and no second shared row appears, as the
  // comparison below shows.
  ini->WriteString(u"GLOBALS", u"x", u"2", false);
  ini->WriteString(u"Globals", u"X", u"mine", true);
  EXPECT_EQ(Rows(u"Globals"), (std::vector<std::u16string>{u"X=2@0", u"X=mine@7"}));
  EXPECT_EQ(ini->ReadString(u"Globals", u"X", u"", true), u"mine");

  ini->WriteBool(u"B", u"On", true, false);
  ini->WriteBool(u"B", u"Off", false, false);
  ini->WriteString(u"B", u"Two", u"2", false);
  ini->WriteString(u"B", u"Word", u"yes", false);
  EXPECT_EQ(Rows(u"B")[0], u"On=1@0");
  EXPECT_EQ(Rows(u"B")[1], u"Off=0@0");
  EXPECT_TRUE(ini->ReadBool(u"B", u"On", false, false));
  EXPECT_FALSE(ini->ReadBool(u"B", u"Off", true, false));
  // The stored 2 reads as false although the default is true: only a missing element gives the
  // default.
  EXPECT_FALSE(ini->ReadBool(u"B", u"Two", true, false));
  EXPECT_TRUE(ini->ReadBool(u"B", u"Missing", true, false));
  // A text that is no number raises instead of giving the default, so a damaged setting is
  // noticed.
  EXPECT_THROW(ini->ReadBool(u"B", u"Word", false, false), EConvertError);
  EXPECT_THROW(ini->ReadInteger(u"B", u"Word", 0, false), EConvertError);
  ini->WriteInteger(u"N", u"Long", 0, false);
  ini->WriteString(u"N", u"Long", u"12345678901234567890999", false);
  // Cut to 20 characters the text is 12345678901234567890, still far beyond 32 bits, so it raises.
  EXPECT_THROW(ini->ReadInteger(u"N", u"Long", 0, false), EConvertError) << "the first 20 characters";
  ini->WriteInteger(u"N", u"Count", -42, false);
  EXPECT_EQ(ini->ReadInteger(u"N", u"Count", 0, false), -42);
  ini->WriteFloat(u"N", u"F", 2.5, false);
  EXPECT_DOUBLE_EQ(ini->ReadFloat(u"N", u"F", 0, false), 2.5);
  EXPECT_THROW(ini->ReadFloat(u"B", u"Word", 0, false), EConvertError);
  ini->WriteDateTime(u"N", u"When", 45000.5, false);
  // The tolerance of a millionth of a day is just under a tenth of a second, room for the
  // conversion to text and back.
  EXPECT_NEAR(ini->ReadDateTime(u"N", u"When", 0, false), 45000.5, 1e-6);

  // Quotes in names and values are values, not statement text.
  ini->WriteString(u"Q'\"", u"K'\"", u"it's \"so\"", false);
  EXPECT_EQ(ini->ReadString(u"q'\"", u"k'\"", u"", false), u"it's \"so\"");

  EXPECT_TRUE(ini->SectionExists(u"B", false));
  EXPECT_FALSE(ini->SectionExists(u"B", true));
  EXPECT_TRUE(ini->ElementExists(u"globals", u"x", true));
  // The second argument is the value stored in user 7's row, while the element is X; that row goes
  // and the shared one stays.
  ini->DeleteKey(u"Globals", u"mine");
  EXPECT_EQ(Rows(u"Globals"), (std::vector<std::u16string>{u"X=2@0"}));
  ini->WriteString(u"Globals", u"Y", u"mine", true);
  // With false the user's row Y is erased too, not just the shared rows of the section.
  ini->EraseSection(u"Globals", false);
  EXPECT_TRUE(Rows(u"Globals").empty()) << "every user's rows and the shared ones";

  TStringStream in(u"large\r\ntext");
  ini->WriteCLOB(u"C", u"Body", &in, false);
  // The caller owns the returned stream, hence the unique_ptr.
  std::unique_ptr<TStringStream> out(ini->ReadCLOB(u"C", u"Body", nullptr, false));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->DataString(), u"large\r\ntext");
  std::unique_ptr<TStringStream> none(ini->ReadCLOB(u"C", u"None", nullptr, false));
  // A missing element gives an empty stream and not null, so a caller can read it without a check.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Size(), 0);
}

TEST_F(TSettingsTest, ALostSessionStopsTheWritesAndTheyRaiseNothing) {
  LoggedOn();
  TkvIniFile* ini = SystemIniFile();
  ini->WriteString(u"S", u"A", u"1", false);
  // With the flag down a write is dropped silently and a read gives the default, so code running
  // after a lost connection does not fail here.
  DBConnected = false;
  EXPECT_NO_THROW(ini->WriteString(u"S", u"A", u"2", false));
  EXPECT_EQ(ini->ReadString(u"S", u"A", u"def", false), u"def");
  DBConnected = true;
  // Still 1: the write of 2 was dropped for good, not kept for later.
  EXPECT_EQ(ini->ReadString(u"S", u"A", u"def", false), u"1");
}

TEST_F(TSettingsTest, IniTextThroughItsFourTargetsByteForByte) {
  TkvDBObject* db = LoggedOn();
  db->ExecData(u"INSERT INTO Resources (Name) VALUES ('r')");
  db->ExecData(u"INSERT INTO BusinessObjects (Name) VALUES ('People')");
  // Returns the first column of the first row, or 0 when there is none, which the ASSERTs on the
  // IDs would catch. The query is closed before the return, as the next caller of DBExecQ() may
  // need it.
  auto idOf = [&](const std::u16string& SQL) {
    TkvQuery* q = DBExecQ();
    q->RefreshData(SQL);
    const int32_t id = q->DataPresent() ? q->Fields(0)->AsInteger() : 0;
    q->CloseUnprepare();
    return id;
  };
  const int32_t resource = idOf(u"SELECT ID FROM Resources"), object = idOf(u"SELECT ID FROM BusinessObjects");
  ASSERT_GT(resource, 0);
  TkvMemIni ini;
  // A new object has nothing to save; each write clears Saved until a save or a load sets it
  // again.
  EXPECT_TRUE(ini.Saved);
  ini.WriteString(u"A", u"k", u"v");
  EXPECT_FALSE(ini.Saved);
  ini.WriteInteger(u"B", u"k2", 10);
  ini.WriteBool(u"B", u"on", false);
  // Lines end in CRLF, each section is followed by an empty line, and false is written as 0. The
  // targets have to keep this text unchanged.
  const std::u16string text = u"[A]\r\nk=v\r\n\r\n[B]\r\nk2=10\r\non=0\r\n\r\n";
  EXPECT_EQ(ini.AsString(), text);

  ini.SaveToTable(resource, u"ObjectProperties", u"Resources");
  EXPECT_TRUE(ini.Saved);
  ini.SaveToBusinessObjects(u"People");
  ini.SaveToConfigSettings(u"Forms", u"Main", true);
  ini.SaveToFile(U16(Path("mem.ini")));

  // Loads into a fresh object each time, so the returned text can come only from the target that
  // was read.
  auto loaded = [&](auto Load) {
    TkvMemIni back;
    Load(back);
    EXPECT_TRUE(back.Saved);
    return back.AsString();
  };
  EXPECT_EQ(loaded([&](TkvMemIni& m) { m.LoadFromTable(resource, u"ObjectProperties", u"Resources"); }), text);
  EXPECT_EQ(loaded([&](TkvMemIni& m) { m.LoadFromBusinessObjects(u"People"); }), text);
  EXPECT_EQ(loaded([&](TkvMemIni& m) { m.LoadFromConfigSettings(u"Forms", u"Main", true); }), text);
  EXPECT_EQ(loaded([&](TkvMemIni& m) { m.LoadFromFile(U16(Path("mem.ini"))); }), text);
  EXPECT_EQ(ReadText("mem.ini"), U8(text));
  // No row has this ID: the object stays empty, and the check in loaded() shows that it counts as
  // saved.
  EXPECT_EQ(loaded([&](TkvMemIni& m) { m.LoadFromTable(999, u"ObjectProperties", u"Resources"); }), u"");

  // Load keeps the save type, so Save writes back where Load read.
  TkvMemIni bo;
  // Load() and Save() without arguments find their place through FrameworkSaveType and ID, so both
  // are set before the first call.
  bo.FrameworkSaveType = fstBusinessObjects;
  bo.ID = object;
  bo.Load();
  EXPECT_EQ(bo.FrameworkSaveType, fstBusinessObjects);
  bo.WriteString(u"A", u"k", u"changed");
  bo.Save();
  TkvMemIni check;
  check.LoadFromBusinessObjects(u"People");
  EXPECT_EQ(check.ReadString(u"A", u"k", u""), u"changed");

  TkvMemIni none;
  // No ID was set, so there is no row to save to, and Save() returns without raising.
  none.FrameworkSaveType = fstResources;
  EXPECT_NO_THROW(none.Save()) << "ID 0 does nothing";
  TkvMemIni missing;
  missing.WriteString(u"Keep", u"me", u"1");
  // Nothing is stored under this element, so the load leaves the present content as it is but
  // still marks it as saved.
  missing.LoadFromConfigSettings(u"Forms", u"NoSuchElement", false);
  EXPECT_EQ(missing.AsString(), u"[Keep]\r\nme=1\r\n\r\n");
  EXPECT_TRUE(missing.Saved);

  TkvMemIni xml;
  // In this mode the text is held as it is and not parsed, so the "[x]" in it makes no section.
  xml.DataStorageType = dstXML;
  xml.SetAsString(u"<a>[x]\r\n</a>");
  EXPECT_EQ(xml.AsString(), u"<a>[x]\r\n</a>");
  EXPECT_FALSE(xml.SectionExists(u"x"));

  // AsStream: a stream of its own holding the text as UTF-8, read from
  // its start; the INI's later writes do not reach it.
  TkvMemIni inis;
  inis.WriteString(u"S\u00e9", u"k", u"\u20ac1");
  const std::unique_ptr<TStringStream> stream = inis.AsStream();
  // Written after the stream was taken: the stream must still show the old value.
  inis.WriteString(u"S\u00e9", u"k", u"2");
  EXPECT_EQ(stream->Position(), 0);
  EXPECT_EQ(stream->DataString(), u"[S\u00e9]\r\nk=\u20ac1\r\n\r\n");
  // Size counts UTF-8 bytes: the text has 14 characters, but its accented letter takes two bytes
  // and the euro sign three, which makes 17.
  EXPECT_EQ(stream->Size(), int64_t(U8(stream->DataString()).size()));
  EXPECT_EQ(xml.AsStream()->DataString(), u"<a>[x]\r\n</a>");
}

TEST_F(TSettingsTest, AFailedFileSaveRaisesAndStaysUnsaved) {
  WriteText("afile", "x");
  TkvMemIni ini;
  ini.WriteString(u"A", u"k", u"v");
  // The parent of the path is a plain file, so the file cannot be created. The error reaches the
  // caller, and Saved stays false so that the changes are not taken for stored.
  EXPECT_THROW(ini.SaveToFile(U16(Path("afile") + "/x.ini")), EConvertError);
  EXPECT_FALSE(ini.Saved);
  ini.Saved = true;
}

TEST_F(TSettingsTest, GuiSettingsFromTheBuiltInTextAndFromTheStore) {
  // Not connected: the built-in text; a save goes to FrameworkSettings.ini.
  TkvSystemSettings* s = SystemSettings();
  EXPECT_EQ(s->GUIFontName, u"Segoe UI");
  EXPECT_EQ(s->GUIFontSize, 10);
  EXPECT_EQ(s->BusinessObjectsColor, 0x00FDDBEB);
  EXPECT_EQ(s->DialogFormsColor, 0x00AFDDF3);
  EXPECT_TRUE(s->ApplicationShowHint);
  EXPECT_EQ(s->ReadOnlyColor, 0x00CCBBAA);
  s->GUIFontSize = 12;
  s->SaveSettings();
  const std::string file = Path("user") + "/FrameworkSettings.ini";
  // Binary mode keeps the CRLF line ends, which the searches below include.
  std::ifstream in(file, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("GUIFontSize=12\r\n"), std::string::npos);
  EXPECT_NE(saved.find("ApplicationShowHint=1\r\n"), std::string::npos);
  EXPECT_EQ(saved.find("ReadOnlyColor"), std::string::npos) << "never written";

  // Connected with a stored text that lacks BusinessObjectsColor.
  ConnectLocal();
  // Stores a short text with two entries, to show what a load does with the many that are missing.
  SystemIniFile()->WriteString(u"Globals", u"SystemSettings", u"[Globals]\r\nGUIFontSize=14\r\nReadOnlyColor=$00112233\r\n",
                               false);
  s->LoadSettings();
  EXPECT_EQ(s->GUIFontSize, 14);
  // The fallback for a missing entry is not the colour of the built-in text, which was 0x00FDDBEB
  // above.
  EXPECT_EQ(s->BusinessObjectsColor, 0x00FFDDEE);
  EXPECT_EQ(s->ReadOnlyColor, 0x00112233);
  s->SaveSettings();
  const std::u16string stored = SystemIniFile()->ReadString(u"Globals", u"SystemSettings", u"", false);
  // The entry survives because the save keeps what the stored text already had; without a
  // connection above, none was written.
  EXPECT_NE(stored.find(u"ReadOnlyColor=$00112233"), std::u16string::npos) << "kept through a save";
  EXPECT_NE(stored.find(u"<!-- STANDARD THEME -->"), std::u16string::npos);

  const TkvLayoutLookAndFeel* item0 = s->LayoutLookAndFeel(0);
  const TkvLayoutLookAndFeel* item3 = s->LayoutLookAndFeel(3);
  ASSERT_NE(item0, nullptr);
  ASSERT_NE(item3, nullptr);
  // Layout 3 is layout 0 with fonts four sizes larger, so it is compared with that layout and not
  // with fixed sizes.
  EXPECT_EQ(item3->CaptionFont.Size, item0->CaptionFont.Size + 4);
  EXPECT_EQ(item3->GroupFont.Size, item0->GroupFont.Size + 4);
  for (int32_t p : item3->ItemPadding) EXPECT_EQ(p, 10);
  EXPECT_EQ(s->LayoutLookAndFeel(2)->Kind, u"Web");
  // An index past the last layout, 3, gives null.
  EXPECT_EQ(s->LayoutLookAndFeel(4), nullptr);
  EXPECT_EQ(s->UlmexDatabaseSettings().Signature.size(), 12u);
  EXPECT_EQ(s->GetRootEmailFolder(), u"c:\\EmailDownloads\\");
}

TEST_F(TSettingsTest, HelpEntriesWithTheirCaptions) {
  TkvDBObject* db = ConnectLocal();
  db->ExecData(u"INSERT INTO HelpItems (CodeClassName) VALUES ('TkvOne')");         // ID 1
  db->ExecData(u"INSERT INTO HelpItems (CodeClassName) VALUES ('TkvSalesForm')");   // ID 2
  db->ExecData(u"INSERT INTO HelpItems (CodeClassName) VALUES ('TComponent')");     // ID 3
  db->ExecData(u"INSERT INTO HelpItems (CodeClassName) VALUES ('People')");         // ID 4
  // Topics are found in any letter case, and -1 means that there is none.
  const std::u16string ids = U16(std::to_string(HelpItemIDs()->ReturnID(u"tkvsalesform")));
  ASSERT_NE(ids, u"-1");
  // A value that is neither a topic nor the -1 of the general help, so a hook that was never
  // called is noticed.
  int32_t shown = -99;
  SetShowHelpHook([&](int32_t Topic) { shown = Topic; });
  TkvHelpContext help(nullptr);
  TkvHelpMenu menu;
  help.AddHelp(u"TkvSalesForm", &menu);
  // Repeated on purpose: a menu opened a second time must not collect duplicate entries.
  help.AddHelp(u"TkvSalesForm", &menu);
  ASSERT_EQ(menu.Items.size(), 1u) << "one entry, replaced";
  // The caption is made from the class name: "TkvSalesForm" loses its prefix and is split at the
  // capitals into "Sales Form".
  EXPECT_EQ(menu.Items[0]->Caption, u"Show Help for \"Sales Form\"");
  EXPECT_EQ(menu.Items[0]->ImageIndex, 46);
  menu.Items[0]->OnClick();
  EXPECT_EQ(shown, HelpItemIDs()->ReturnID(u"TkvSalesForm"));

  // An object without a topic gets the nearest ancestor's general entry.
  TkvHelpMenu byClass;
  TkvMemIni object;  // TkvMemIni -> TMemIniFile -> TObject
  help.AddHelp(&object, &byClass);
  // None of the ancestors has a help entry either, so the menu stays empty.
  EXPECT_TRUE(byClass.Items.empty());
  TkvHelpContext component(nullptr);
  TkvHelpContext* sender = &component;  // TkvHelpContext -> TComponent
  // TkvHelpContext has no entry of its own, but its ancestor TComponent has one (ID 3), and the
  // caption names that class without its T.
  help.AddHelp(sender, &byClass);
  ASSERT_EQ(byClass.Items.size(), 1u);
  EXPECT_EQ(byClass.Items[0]->Caption, u"Show General Help information for: \"Component\"");

  TkvHelpMenu window;
  help.AddHelpForObject(&window, u"People");
  // A separator comes first, to set the help entry apart from the window's other items.
  ASSERT_EQ(window.Items.size(), 2u);
  EXPECT_TRUE(window.Items[0]->Separator);
  EXPECT_EQ(window.Items[1]->Caption, u"Show Help for the \"People\" database object");
  TkvHelpMenu general;
  // Without a matching topic the menu still gets an entry, the general one, and clicking it passes
  // -1 to the hook.
  help.AddHelpForObject(&general, u"Nothing");
  ASSERT_EQ(general.Items.size(), 2u);
  EXPECT_EQ(general.Items[1]->Caption, u"Show general Help about how to use the system data-edit window ... ");
  general.Items[1]->OnClick();
  EXPECT_EQ(shown, -1);
  // The class names asked for are kept as one comma-separated text, in which a repeated name is
  // not merged.
  EXPECT_NE(SystemSettings()->HelpContextClassNames.find(u"TkvFrameworkForm,TkvSalesForm,TkvSalesForm"),
            std::u16string::npos);
  // The hook captures the local variable shown, so it has to be removed before the test returns.
  SetShowHelpHook(nullptr);
}

}  // namespace
