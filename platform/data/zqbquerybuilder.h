// The visual query builder's abstract engine. The dialog knows no database:
// it asks its engine for the table names, for the fields of one table, takes
// the composed SQL text and reads the result through the engine's dataset.
// A database's adapter derives from TQueryBuilderEngine and answers the four
// questions. The dialog itself (a window) stands on this class.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbstrings.h"

class TDataSet;

// One entry of a table's field list: "*" first, then the columns.
struct TQueryBuilderField {
  std::u16string FieldName;
  int32_t FieldType = 0;  // the ordinal of the field's TFieldType
  bool Linked = false;
};
using TQueryBuilderFieldList = std::vector<TQueryBuilderField>;

class TQueryBuilderEngine : public TComponent {
  ZQB_CLASS(TQueryBuilderEngine, TComponent)
 public:
  explicit TQueryBuilderEngine(TComponent* AOwner) : TComponent(AOwner) {}
  ~TQueryBuilderEngine() override;

  virtual void ReadFieldList(const std::u16string& ATableName, TQueryBuilderFieldList& AFieldList) = 0;
  virtual void ReadTableList(TStrings* ATableList) = 0;
  virtual TDataSet* ResultDataSet() = 0;
  virtual void SetSQL(const std::u16string& Value) = 0;

  // Kept for the dialog; the adapters do not read it.
  bool ShowSystemTables = false;
};
