// TfqbZQBEngine: the visual query builder's engine on a database component.
// It lists the tables and views of the database, the fields of one table
// ("*" first, then each column with the ordinal of its field type), takes
// the composed SQL and hands back its own query as the result.
//
// The owner sets Database before anything else and frees the adapter after
// the dialog closed.
//
// Threading: main thread only (the dialog is modal).
#pragma once

#include <string>

#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompquery.h"
#include "platform/data/zqbquerybuilder.h"

class TfqbZQBEngine : public TQueryBuilderEngine {
  ZQB_CLASS(TfqbZQBEngine, TQueryBuilderEngine)
 public:
  explicit TfqbZQBEngine(TComponent* AOwner);
  ~TfqbZQBEngine() override;

  TZQBDatabase* Database() const { return FDatabase; }
  // Closes the result and binds it to Value's database and session names.
  void SetDatabase(TZQBDatabase* Value);

  // A table that cannot be opened: its error in the message box, and the
  // fields read before the error stay in the list.
  void ReadFieldList(const std::u16string& ATableName, TQueryBuilderFieldList& AFieldList) override;
  void ReadTableList(TStrings* ATableList) override;
  TDataSet* ResultDataSet() override;
  void SetSQL(const std::u16string& Value) override;

 private:
  TZQBDatabase* FDatabase = nullptr;
  TZQBQuery* FQuery = nullptr;
};
