// The query builder's dialog over an engine that answers from lists: the
// composed SQL, OK, Cancel and an empty text, all through the answerer.
#include <gtest/gtest.h>

#include <QTest>

#include <map>
#include <string>
#include <vector>

#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbquerybuilderdlg.h"

namespace {

// Checks the SQL a query builder composes and how its dialog hands that text back to the caller.
// The engine here is a stub that answers from a fixed map and records the text of each SetSQL
// call, so a test can tell an accepted query from a refused one. Execute brings up the dialog, and
// the reply registered beforehand with Expect works its lists, memo and button in the user's
// place. An Expect therefore has to come before the Execute it answers.
class TListEngine : public TQueryBuilderEngine {
 public:
  TListEngine() : TQueryBuilderEngine(nullptr) {}
  void ReadFieldList(const std::u16string& ATableName, TQueryBuilderFieldList& AFieldList) override {
    // The star goes in first, so Orders with its three names gives the dialog four rows.
    AFieldList.push_back({u"*", 0, false});
    for (const std::u16string& f : FFields[ATableName]) AFieldList.push_back({f, 0, false});
  }
  void ReadTableList(TStrings* ATableList) override {
    for (const auto& t : FFields) ATableList->Add(t.first);
  }
  TDataSet* ResultDataSet() override { return nullptr; }
  void SetSQL(const std::u16string& Value) override { SQLSet.push_back(Value); }
  std::vector<std::u16string> SQLSet;

 private:
  std::map<std::u16string, std::vector<std::u16string>> FFields = {{u"Customers", {u"ID", u"Name"}},
                                                                   {u"Orders", {u"ID", u"Title", u"Odd\"Name"}}};
};

TEST(QueryBuilderRules, ComposedText) {
  struct TCase {
    std::u16string Table;
    std::vector<std::u16string> Fields;
    std::u16string SQL;
  };
  // A quote inside a name is doubled, so a"b becomes "a""b". A star among the fields outweighs the
  // named ones, and no table means no text at all.
  const std::vector<TCase> cases = {
      {u"Orders", {}, u"SELECT *\r\nFROM \"Orders\""},
      {u"Orders", {u"ID", u"Title"}, u"SELECT \"ID\", \"Title\"\r\nFROM \"Orders\""},
      {u"Orders", {u"ID", u"*"}, u"SELECT *\r\nFROM \"Orders\""},
      {u"My \"T\"", {u"a\"b"}, u"SELECT \"a\"\"b\"\r\nFROM \"My \"\"T\"\"\""},
      {u"", {u"ID"}, u""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ComposeQueryBuilderSQL(c.Table, c.Fields), c.SQL);
}

TEST(QueryBuilderDialog, OkGivesTheTextCancelAndEmptyGiveNothing) {
  TListEngine engine;
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Form, u"Query Builder", [&](TModalRequest& Request) {
    auto* dialog = dynamic_cast<TQueryBuilderDialog*>(Request.Form);
    EXPECT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->TableList()->count(), 2);
    EXPECT_FALSE(dialog->SelectTable(u"Missing"));
    EXPECT_TRUE(dialog->SelectTable(u"Orders"));
    EXPECT_EQ(dialog->FieldList()->count(), 4);
    // The memo parts its lines with a bare line feed, while the text from Execute has a carriage
    // return too.
    EXPECT_EQ(dialog->SQLMemo()->Text(), u"SELECT *\nFROM \"Orders\"");
    EXPECT_TRUE(dialog->CheckField(u"Title", true));
    EXPECT_TRUE(dialog->CheckField(u"Odd\"Name", true));
    QTest::mouseClick(dialog->OKButton(), Qt::LeftButton);
    // The answer says mrCancel, yet Execute has to return true: the click on OK decides the
    // outcome, not this value.
    return TModalAnswer{mrCancel, u"", clBlack, {}};
  });
  std::u16string sql;
  EXPECT_TRUE(TQueryBuilderDialog::Execute(&engine, sql));
  EXPECT_EQ(sql, u"SELECT \"Title\", \"Odd\"\"Name\"\r\nFROM \"Orders\"");
  EXPECT_EQ(engine.SQLSet, std::vector<std::u16string>{sql});
  // Cancelled, or accepted with no text: nothing, the caller's text kept.
  answers.Expect(TModalKind::Form, u"Query Builder", mrCancel);
  std::u16string kept = u"old";
  EXPECT_FALSE(TQueryBuilderDialog::Execute(&engine, kept));
  answers.Expect(TModalKind::Form, u"Query Builder", [&](TModalRequest& Request) {
    auto* dialog = dynamic_cast<TQueryBuilderDialog*>(Request.Form);
    dialog->SelectTable(u"Customers");
    dialog->SQLMemo()->SetText(u" \r\n ");
    return TModalAnswer{mrOk, u"", clBlack, {}};
  });
  EXPECT_FALSE(TQueryBuilderDialog::Execute(&engine, kept));
  EXPECT_EQ(kept, u"old");
  // Still the one call from the first run: neither the cancel nor the blank text reached SetSQL.
  EXPECT_EQ(engine.SQLSet.size(), 1u);
  EXPECT_EQ(answers.Pending(), 0u);
}

}  // namespace
