// Two live queries of particular tables. TkvLinkTableQ edits a table whose
// rows hang under a record of another table through LinkTable and LinkID
// (comments, phones, notes): a new row is tied at once to the record the
// caller names. TSearchesQ edits the Searches table (saved WHERE texts for
// the view script of one business object): it keeps the business objects'
// search menus current after each post and test-runs searches, reporting
// to the message log. See README.md, Link-table and searches queries.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/data/uLiveQuery.h"

class TkvLinkTableQ : public TkvLiveQuery {
  ZQB_CLASS(TkvLinkTableQ, TkvLiveQuery)
 public:
  TkvLinkTableQ(TComponent* AOwner, const std::u16string& aTableName) : TkvLiveQuery(AOwner, aTableName) {}

  const std::u16string& GetLinkTable() const { return FLinkTable; }
  void SetLinkTable(const std::u16string& Value) { FLinkTable = Value; }
  std::u16string LinkField;
  int32_t LinkID = 0;

 protected:
  void OnAfterInsert() override;

 private:
  std::u16string FLinkTable;
};

class TSearchesQ : public TkvLiveQuery {
  ZQB_CLASS(TSearchesQ, TkvLiveQuery)
 public:
  TSearchesQ(TComponent* AOwner, const std::u16string& aTableName) : TkvLiveQuery(AOwner, aTableName) {}
  ~TSearchesQ() override;

  void Refresh_Searches();
  void Show_BusinessObjects_View_Script();
  void Test_SQLStr_WHERE_Script();
  void Test_All_Searches_For_This_LinkTable();
  // Every search of the database, through the self-test runner (it asks first).
  void Test_ALL_Searches_Whole_DB();
  // One test run: the search's WHERE text in the object's view script.
  void TestSearch(const std::u16string& aLinkTable, const std::u16string& aSQLStr, int32_t aSearchID);

  int32_t ErrorCount = 0;
  std::unique_ptr<TkvQuery> QList;
  // Written into new rows when not empty.
  std::u16string LinkTable;

 protected:
  void OnAfterInsert() override;
  void OnAfterPost() override;
};
