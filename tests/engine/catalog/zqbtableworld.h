// A catalogue with real schemas and tables for the tests of constraints,
// table collections and schemas: a configuration with the real parser,
// validater and builder, a catalogue root that holds its schemas and binds
// the names of stored SQL through the Default schema's tables, and a helper
// that turns the text of a CREATE TABLE statement, parsed by the real
// parser, into a table with its columns, constraints and their indexes, the
// way the statement's execution builds it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

namespace zqbtabletest {

inline std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }
using zqbcatalogtest::ErrorCodeOf;
using zqbcatalogtest::TSessionConfig;
using zqbcatalogtest::U8;

[[noreturn]] inline void NotFound(const std::u16string& Kind, const std::u16string& Name) {
  throw EZQBException(401, FormatMessageText(u"The %s %s does not exist", {Kind, Name}));
}

// The catalogue root of the tests: its schemas, the first named "Default".
class TTableCatalog : public TZQBCatalog {
 public:
  explicit TTableCatalog(TZQBConfig* Config) : TZQBCatalog(Config), Schemas(Config, this) {
    Schemas.SetParent(this);
    SetVersion(ZQBCurrentConfigVersion);
    Default = AddSchema(u"Default");
    SetModified(false);
  }

  TZQBSchema* AddSchema(const std::u16string& Name) {
    auto* schema = static_cast<TZQBSchema*>(Schemas.GetNewObject());
    schema->SetName(Name);
    try {
      Schemas.Add(schema);
    } catch (...) {
      delete schema;
      throw;
    }
    return schema;
  }

  // A stored or temporary table or a view of the Default schema by name.
  TZQBVirtualTable* Find(const std::u16string& Name) const {
    for (TZQBConfigObjects* list :
         {static_cast<TZQBConfigObjects*>(Default->TemporaryTables()),
          static_cast<TZQBConfigObjects*>(Default->Tables()),
          static_cast<TZQBConfigObjects*>(Default->ViewList())})
      if (TZQBConfigObject* found = list->TZQBConfigObjects::FindByName(Name, false))
        return static_cast<TZQBVirtualTable*>(found);
    return nullptr;
  }

  TZQBVirtualTable* Referenced(TZQBExprToken* Token, TZQBConfigObject* ParentTable,
                               const std::u16string& DefaultTableName) const {
    std::u16string name;
    if (Token->SourceToken != nullptr)
      name = Token->SourceToken->Name;
    else if (!Token->SourceName.empty())
      name = Token->SourceName;
    else if (auto* parent = dynamic_cast<TZQBVirtualTable*>(ParentTable))
      return parent;
    else
      name = DefaultTableName;
    TZQBVirtualTable* table = Find(name);
    if (table == nullptr) NotFound(u"table", name);
    return table;
  }

  void ResolveReference(TZQBExprToken* Token, TZQBTokenType Kind, bool, TZQBUser*,
                        TZQBConfigObject* ParentTable, const std::u16string&,
                        const std::u16string& DefaultTableName, TZQBTableLookups*) override {
    if (Kind == ttCOLUMNREF || Kind == ttROWCOLUMNREF) {
      TZQBVirtualTable* table = Referenced(Token, ParentTable, DefaultTableName);
      table->Columns()->FindColumn(Token->Name, true)->BindToken(Token);
    } else if (Kind == ttTABLEREF && Token->TokenOperator != toDERIVED) {
      if (Find(Token->Name) == nullptr) NotFound(u"table", Token->Name);
    }
  }

  bool TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken,
                      TZQBTableLookups*) override {
    TZQBVirtualTable* table = Find(TableToken->Name);
    return table != nullptr && table->Columns()->FindColumn(ColumnToken->Name, false) != nullptr;
  }

  TZQBSchemas Schemas;
  TZQBSchema* Default = nullptr;

 protected:
  TZQBColumns* FindTableColumns(TZQBExprToken* TableToken, TZQBConfigObject*& Table) override {
    TZQBVirtualTable* table = Find(TableToken->Name);
    if (table == nullptr) NotFound(u"table", TableToken->Name);
    Table = table;
    return table->Columns();
  }
};

// Frees an object unless it was handed over.
template <typename T>
struct TPending {
  T* Object;
  ~TPending() { delete Object; }
  T* Release() {
    T* result = Object;
    Object = nullptr;
    return result;
  }
};

// One session's configuration with its parser, validater and builder, and a
// catalogue with the Default schema.
struct TTableWorld : TSessionConfig {
  explicit TTableWorld(int32_t CharacterSet = 1) : TSessionConfig(CharacterSet) {}

  TZQBSchema* Default() { return Catalog.Default; }
  TZQBBaseTable* Table(const std::u16string& Name) {
    return dynamic_cast<TZQBBaseTable*>(Catalog.Find(Name));
  }

  // A view of the Default schema over Query, compiled.
  TZQBView* AddView(const std::u16string& Name, const std::u16string& Query) {
    TPending<TZQBView> view{static_cast<TZQBView*>(Default()->Views()->GetNewObject())};
    view.Object->SetName(Name);
    view.Object->Definition()->SetExpression(Query);
    Default()->Views()->Add(view.Object);
    view.Object->Compile();
    return view.Release();
  }

  // The tree of one statement, parsed by the real parser.
  TZQBTokenPtr ParseStatement(const std::u16string& Text) {
    // Held by an object of no catalogue, so that the text changes nothing.
    TZQBConfigObject holder;
    TZQBCatalogStatement statement(&holder);
    statement.SetCatalog(&Catalog);
    statement.SetExpression(Text);
    return statement.Parse();
  }

  // Makes the table of a CREATE [TEMPORARY] TABLE text and adds it to the
  // Default schema's tables (or temporary tables); the constraints come from
  // the statement's column and table constraints. Raises what refuses it;
  // then nothing of it stays.
  TZQBBaseTable* CreateTable(const std::string& Text) {
    TZQBTokenPtr tree = ParseStatement(U16(Text));
    TZQBExprToken* nameToken = tree->Argument(0);
    const bool temporary = nameToken->TokenID == 1;
    TZQBPrivilegedCatalogObjects* list = temporary
                                             ? static_cast<TZQBPrivilegedCatalogObjects*>(
                                                   Default()->TemporaryTables())
                                             : Default()->Tables();
    TPending<TZQBBaseTable> table{static_cast<TZQBBaseTable*>(list->GetNewObject())};
    if (temporary) {
      table.Object->SetTemporary(true);
      table.Object->SetTemporaryForSession(true);
    }
    table.Object->SetName(nameToken->Name);
    table.Object->CreateSystemColumns();
    TZQBExprToken* items = tree->Argument(3);
    // Columns first, then the constraints in the order written.
    for (int32_t i = 0; i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i)->Argument(0);
      if (item->TokenType == ttCOLUMN) AddColumn(table.Object, item);
    }
    for (int32_t i = 0; i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i)->Argument(0);
      if (item->TokenType == ttCONSTRAINT) {
        AddConstraint(table.Object, item, nullptr);
      } else if (item->TokenType == ttCOLUMN && item->Argument(4) != nullptr) {
        TZQBExprToken* inlineConstraints = item->Argument(4);
        for (int32_t c = 0; c < inlineConstraints->NumArguments(); ++c)
          AddConstraint(table.Object, inlineConstraints->Argument(c), item);
      }
    }
    table.Object->CheckForPrimaryKeyConstraint();
    list->Add(table.Object);
    return table.Release();
  }

  // Adds a constraint like the statement's token (ttCONSTRAINT) to Table,
  // with its enforcing index for the key kinds; Column is the column of an
  // inline constraint.
  TZQBConstraint* AddConstraint(TZQBBaseTable* Table, TZQBExprToken* Token,
                                TZQBExprToken* Column) {
    return JoinConstraint(Table, MakeConstraint(Table, Token, Column));
  }

  // The constraint of the token, not yet added (the caller owns it).
  TZQBConstraint* MakeConstraint(TZQBBaseTable* Table, TZQBExprToken* Token,
                                 TZQBExprToken* Column) {
    TPending<TZQBConstraint> constraint{
        static_cast<TZQBConstraint*>(Table->Constraints()->GetNewObject())};
    TZQBConstraint* c = constraint.Object;
    c->SetName(Token->Name.empty() ? Table->Constraints()->GetUniqueName(u"Constraint")
                                   : Token->Name);
    switch (Token->TokenOperator) {
      case toPRIMARYKEY:
        c->SetConstraintType(ZQBConstraintPrimaryKey);
        break;
      case toFOREIGNKEY:
        c->SetConstraintType(ZQBConstraintForeignKey);
        break;
      case toUNIQUE:
        c->SetConstraintType(ZQBConstraintUnique);
        break;
      case toCHECK:
        c->SetConstraintType(ZQBConstraintCheck);
        break;
      default:
        break;
    }
    if (Token->TokenOperator == toCHECK) {
      c->CheckExpr()->SetExpression(Token->TokenConstant);
    } else {
      TZQBExprToken* columns = Token->Argument(0);
      if (columns == nullptr)
        c->ConstraintColumns()->AddColumn(Table->Columns()->FindColumn(Column->Name, true));
      for (int32_t i = 0; columns != nullptr && i < columns->NumArguments(); ++i)
        c->ConstraintColumns()->AddColumn(
            Table->Columns()->FindColumn(columns->Argument(i)->Name, true));
    }
    TZQBBaseTable* target = nullptr;
    if (Token->TokenOperator == toFOREIGNKEY) {
      const std::u16string targetName = Token->Argument(1)->Name;
      target = EqualsIgnoreCase(targetName, Table->Name())
                   ? Table
                   : dynamic_cast<TZQBBaseTable*>(Catalog.Find(targetName));
      if (target == nullptr) NotFound(u"table", targetName);
      c->SetTargetTable(target);
      TZQBExprToken* targetColumns = Token->Argument(2);
      for (int32_t i = 0; targetColumns != nullptr && i < targetColumns->NumArguments(); ++i)
        c->TargetTableColumns()->AddColumn(
            target->Columns()->FindColumn(targetColumns->Argument(i)->Name, true));
      c->SetUpdateAction(ActionOf(Token->Argument(3)));
      c->SetDeleteAction(ActionOf(Token->Argument(4)));
    }
    if (TZQBExprToken* error = Token->Argument(5)) {
      c->SetErrorCode(std::stoi(U8(error->Argument(0)->TokenConstant)));
      c->SetErrorMessage(error->Argument(1)->TokenConstant);
    }
    if (Token->NumArguments() > 6 && Token->Argument(6) != nullptr)
      c->SetDescription(Token->Argument(6)->TokenConstant);
    return constraint.Release();
  }

  // Adds Constraint to Table (freed when refused), links a foreign key to
  // the key it refers to and gives a key its enforcing index.
  TZQBConstraint* JoinConstraint(TZQBBaseTable* Table, TZQBConstraint* Constraint) {
    TPending<TZQBConstraint> constraint{Constraint};
    TZQBConstraint* c = Constraint;
    Table->Constraints()->Add(c);
    constraint.Release();
    if (c->ConstraintType() == ZQBConstraintCheck) c->CheckExpr()->Normalize();
    TZQBBaseTable* target =
        c->ConstraintType() == ZQBConstraintForeignKey ? c->GetTargetTable() : nullptr;
    if (target != nullptr) {
      TZQBConstraint* key = target->GetConstraintForColumns(c->TargetTableColumns());
      c->SetTargetTableConstraint(key);
      key->SourceConstraints()->AddSourceConstraint(Table, c);
    }
    if (c->ConstraintType() != ZQBConstraintCheck) AddEnforcingIndex(Table, c);
    return c;
  }

  static int32_t ActionOf(const TZQBExprToken* Clause) {
    if (Clause == nullptr) return ZQBActionNoAction;
    switch (Clause->TokenOperator) {
      case toCASCADE:
        return ZQBActionCascade;
      case toSETNULL:
        return ZQBActionSetNull;
      case toSETDEFAULT:
        return ZQBActionSetDefault;
      case toRESTRICT:
        return ZQBActionRestrict;
      default:
        return -1;
    }
  }

  static void AddEnforcingIndex(TZQBBaseTable* Table, TZQBConstraint* Constraint) {
    TPending<TZQBIndex> index{static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject())};
    index.Object->SetName(Constraint->Name());
    index.Object->SetIndexType(Constraint->ConstraintType());
    index.Object->SetOwnerConstraintID(Constraint->ID());
    TZQBConstraintColumns* columns = Constraint->ConstraintColumns();
    for (int32_t i = 0; i < columns->Count(); ++i)
      index.Object->IndexColumns()->AddColumn(columns->GetConstraintColumn(i)->GetColumn());
    Table->Indexes()->Add(index.Object);
    Constraint->SetEnforcingIndex(index.Release());
  }

  static void AddColumn(TZQBBaseTable* Table, TZQBExprToken* Token) {
    TZQBExprToken* type = Token->Argument(0);
    TPending<TZQBColumn> column{static_cast<TZQBColumn*>(Table->Columns()->GetNewObject())};
    column.Object->SetName(Token->Name);
    column.Object->SetDataType(type->DataType());
    column.Object->SetSubType(type->SubType());
    // The parser keeps the length (character, bytes) or the precision and
    // scale (decimal) as the type's arguments.
    auto number = [&](int32_t Index) {
      return type->NumArguments() > Index && type->Argument(Index) != nullptr
                 ? std::stoi(U8(type->Argument(Index)->TokenConstant))
                 : 0;
    };
    if (type->DataType() == ZQB_DT_CHAR || type->DataType() == ZQB_DT_BYTES) {
      if (number(0) != 0) column.Object->SetLength(number(0));
    } else if (type->DataType() == ZQB_DT_DECIMAL) {
      column.Object->SetScale(number(1));
    }
    Table->Columns()->Add(column.Object);
    column.Release();
    Table->Columns()->UpdateLayout();
  }

  TTableCatalog Catalog{&Config};
};

}  // namespace zqbtabletest
