// The visual query builder's engine on a database component (see
// uQueryBuilderEngine.h).
#include "framework/data/uQueryBuilderEngine.h"

#include <memory>

#include "engine/components/zqbcompsession.h"
#include "engine/components/zqbcomptable.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbsysutils.h"

// Runs the query builder's requests against one database through a single query object that the
// engine creates and frees itself. The database is bound first, then table and column lists are
// read from its catalogue, and finally the composed SQL is loaded into that query, which is also
// the result dataset. Column lists come from a temporary table component, so the result query is
// not disturbed.
TfqbZQBEngine::TfqbZQBEngine(TComponent* AOwner) : TQueryBuilderEngine(AOwner) { FQuery = new TZQBQuery(this); }

TfqbZQBEngine::~TfqbZQBEngine() {
  delete FQuery;
  FQuery = nullptr;
}

void TfqbZQBEngine::SetDatabase(TZQBDatabase* Value) {
  FQuery->Close();
  FDatabase = Value;
  FQuery->SetDatabaseName(Value != nullptr ? Value->DatabaseName() : u"");
  FQuery->SetSessionName(Value != nullptr ? Value->SessionName() : u"");
}

// The list is cleared first, so without a session the caller gets an empty list, not the previous
// database's tables.
void TfqbZQBEngine::ReadTableList(TStrings* ATableList) {
  ATableList->Clear();
  TZQBSession* session = FQuery->DBSession();
  if (session != nullptr) session->GetTableNames(FQuery->DatabaseName(), ATableList);
}

void TfqbZQBEngine::ReadFieldList(const std::u16string& ATableName, TQueryBuilderFieldList& AFieldList) {
  std::unique_ptr<TZQBTable> table(new TZQBTable(this));
  table->SetDatabaseName(FDatabase != nullptr ? FDatabase->DatabaseName() : u"");
  table->SetSessionName(FDatabase != nullptr ? FDatabase->SessionName() : u"");
  table->SetTableName(ATableName);
  try {
    table->Open();
    // Added only once the table has opened, so a table that fails to open contributes no entry at
    // all.
    TQueryBuilderField all;
    all.FieldName = u"*";
    AFieldList.push_back(all);
    for (int32_t i = 0; i < table->FieldDefs()->Count(); ++i) {
      const TFieldDef* def = table->FieldDefs()->Items(i);
      TQueryBuilderField field;
      field.FieldName = def->Name;
      field.FieldType = int32_t(def->DataType);
      AFieldList.push_back(field);
    }
  } catch (const Exception& e) {
    ShowMessage(e.Message());
  }
  try {
    table->Close();
  } catch (const Exception&) {
  }
}

TDataSet* TfqbZQBEngine::ResultDataSet() { return FQuery; }

// Leaves the query closed with the new text; opening it is left to the user of ResultDataSet.
void TfqbZQBEngine::SetSQL(const std::u16string& Value) {
  FQuery->Close();
  FQuery->SQL()->SetText(Value);
}
