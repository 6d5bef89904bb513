// Definition statements of the session's evaluator: the frame every DDL
// handler runs in, and the handlers of tables with their columns and
// constraints (CREATE, ALTER, DROP and RENAME TABLE).
#include <atomic>
#include <exception>
#include <string>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

// ---- The handler frame ------------------------------------------------------------------

TZQBLocalDatabaseManager* TZQBLocalExprEvaluator::DDLDatabaseManager() const {
  TZQBEvaluatorContext* context = Context();
  TZQBLocalDatabaseManager* database =
      context != nullptr ? context->CurrentDatabaseManager() : nullptr;
  if (database == nullptr)
    throw EZQBPlainException(u"A definition statement needs a database to work in");
  return database;
}

void TZQBLocalExprEvaluator::LogDDLException(const std::exception& E, int32_t FunctionCode) const {
  if (dynamic_cast<const EZQBBaseException*>(&E) == nullptr) return;
  TZQBEvaluatorContext* context = Context();
  TZQBLocalDatabaseManager* database =
      context != nullptr ? context->CurrentDatabaseManager() : nullptr;
  if (database == nullptr || database->SessionManager() == nullptr) return;
  try {
    database->SessionManager()->LogException(E, FunctionCode);
  } catch (...) {
    // The failure being logged is what travels on.
  }
}


// ---- Table DDL ----------------------------------------------------------------------------

namespace {

// Function codes of the table statements' log events.
constexpr int32_t kCreateTableCode = 120;
constexpr int32_t kAlterTableCode = 121;
constexpr int32_t kDropTableCode = 122;
constexpr int32_t kRenameTableCode = 128;
constexpr int32_t kTableKind = 10;

constexpr int32_t kLogWarning = 1;

// Set by the execution layer (ZQBSetNamedResultRunner).
std::atomic<TZQBNamedResultRunner> GNamedResultRunner{nullptr};

// Frees an object unless it was handed over.
template <typename T>
struct TPendingObject {
  T* Object;
  ~TPendingObject() { delete Object; }
  T* Release() {
    T* result = Object;
    Object = nullptr;
    return result;
  }
};

TZQBConstraint* NewConstraint(TZQBBaseTable* Table) {
  return static_cast<TZQBConstraint*>(Table->Constraints()->GetNewObject());
}

TZQBIndex* NewIndex(TZQBBaseTable* Table) {
  return static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
}

int32_t ConstraintTypeOf(TZQBTokenOperator Operator) {
  switch (Operator) {
    case toPRIMARYKEY:
      return ZQBConstraintPrimaryKey;
    case toFOREIGNKEY:
      return ZQBConstraintForeignKey;
    case toUNIQUE:
      return ZQBConstraintUnique;
    case toCHECK:
      return ZQBConstraintCheck;
    default:
      throw EZQBPlainException(u"Invalid expression token");
  }
}

int32_t ActionOf(const TZQBExprToken* Clause) {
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
      return ZQBActionNoAction;
  }
}

// Removes Column from its list and frees it.
void FreeColumn(TZQBColumns* Columns, TZQBColumn* Column) {
  Columns->Remove(Column);
  delete Column;
}

}  // namespace

void ZQBSetNamedResultRunner(TZQBNamedResultRunner Runner) {
  GNamedResultRunner.store(Runner, std::memory_order_release);
}

void TZQBLocalExprEvaluator::FillTableDDLHandlers() {
  const size_t kind = kTableKind - 1;
  FCreateStatementsTable[kind] = &TZQBLocalExprEvaluator::CreateTable;
  FAlterStatementsTable[kind] = &TZQBLocalExprEvaluator::AlterTable;
  FDropStatementsTable[kind] = &TZQBLocalExprEvaluator::DropTable;
  FRenameStatementsTable[kind] = &TZQBLocalExprEvaluator::RenameTable;
}

// ---- Clause values ------------------------------------------------------------------------

TZQBValue* TZQBLocalExprEvaluator::DDLValue(TZQBExprToken* Token) {
  Evaluate(Token);
  if (Token->Value == nullptr) CreateTokenValue(Token);
  return Token->Value.get();
}

std::u16string TZQBLocalExprEvaluator::DDLString(TZQBExprToken* Token) {
  TZQBValue* value = DDLValue(Token);
  return value->GetNull() ? std::u16string() : value->AsString();
}

int32_t TZQBLocalExprEvaluator::DDLInteger(TZQBExprToken* Token) {
  TZQBValue* value = DDLValue(Token);
  return value->GetNull() ? 0 : value->AsInteger();
}

void TZQBLocalExprEvaluator::LogIgnoredClause(const std::u16string& Clause,
                                              const std::u16string& TableName) {
  TZQBLocalDatabaseManager* database = DDLDatabaseManager();
  try {
    database->SessionManager()->LogEvent(
        kLogWarning, kCreateTableCode, 0,
        FormatMessageText(u"The %s clause of the table %s was accepted and not applied",
                          {Clause, TableName}));
  } catch (...) {
    // A warning that cannot be written does not fail the statement.
  }
}

// ---- CREATE, ALTER, DROP and RENAME TABLE -------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::CreateTable(TZQBExprToken* Token) {
  TZQBExprToken* nameToken = ZQBArg(Token, 0);
  const std::u16string name = nameToken->Name;
  const bool temporary = nameToken->TokenID == 1;
  TZQBExprToken* asClause = ZQBArg(Token, 1);
  TZQBExprToken* fromClause = ZQBArg(Token, 2);
  TZQBLocalDatabaseManager* database = nullptr;
  bool ended = false;
  RunDDLBracket(
      kCreateTableCode,
      [&] {
        database = DDLDatabaseManager();
        return temporary ? database->BeginCreateTemporaryTable(name, true)
                         : database->BeginCreateTable(name);
      },
      [&](TZQBBaseTable* Table) {
        bool optionsWritten = false;
        for (int32_t i = 4; i <= 16; ++i)
          optionsWritten = optionsWritten || ZQBArg(Token, i) != nullptr;
        if (asClause != nullptr) {
          database->Catalog()->BuildResultTable(ZQBArg(asClause, 0), Table, true, false);
          if (optionsWritten) LogIgnoredClause(u"table options", name);
          return;
        }
        if (fromClause != nullptr) {
          database->Catalog()->BuildUpdatesTable(Table);
          if (optionsWritten) LogIgnoredClause(u"table options", name);
          return;
        }
        Table->CreateSystemColumns();
        ApplyTableOptions(Table, Token, false);
        TZQBExprToken* items = ZQBArg(Token, 3);
        for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
          TZQBExprToken* item = ZQBArg(items->Argument(i), 0);
          if (item == nullptr) continue;
          switch (item->TokenType) {
            case ttCOLUMN:
              AddTableColumn(Table, item, false);
              break;
            case ttCONSTRAINT:
              AddTableConstraint(Table, item, false);
              break;
            case ttTABLE:
              AddLikeColumns(Table, item);
              break;
            default:
              throw EZQBPlainException(u"Invalid expression token");
          }
        }
        Table->Compile();
        Table->Decompile();
        Table->CheckForPrimaryKeyConstraint();
        Table->Validate();
      },
      [&](TZQBBaseTable* Table) {
        if (temporary)
          database->EndCreateTemporaryTable(Table);
        else
          database->EndCreateTable(Table);
        ended = true;
        if (asClause != nullptr) {
          const bool rows = ZQBArg(asClause, 1) != nullptr;
          TZQBNamedResultRunner runner = GNamedResultRunner.load(std::memory_order_acquire);
          if (runner != nullptr)
            runner(this, ZQBArg(asClause, 0), Table, rows);
          else if (rows)
            ZQBRaiseNotBuilt("CREATE TABLE AS WITH DATA");
        } else if (fromClause != nullptr) {
          ZQBRaiseNotBuilt("CREATE TABLE FROM UPDATES");
        }
      },
      [&](TZQBBaseTable* Table) {
        if (!ended) {
          if (temporary)
            database->CancelCreateTemporaryTable(Table);
          else
            database->CancelCreateTable(Table);
          return;
        }
        // The table was registered before its rows failed to load: it goes
        // again, so that a failed statement leaves nothing behind.
        database->DropTable(name);
      });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterTable(TZQBExprToken* Token) {
  struct TAlteration {
    TZQBBaseTable* Existing = nullptr;
    TZQBBaseTable* Copy = nullptr;
  };
  TZQBLocalDatabaseManager* database = nullptr;
  bool ending = false;
  RunDDLBracket(
      kAlterTableCode,
      [&] {
        database = DDLDatabaseManager();
        TAlteration alteration;
        alteration.Existing = database->BeginAlterTable(ZQBArg(Token, 0)->Name);
        try {
          // The working copy: a session-temporary maintenance copy of the
          // whole definition; the existing table is being maintained until
          // the catalogue's bracket ends.
          alteration.Copy = database->CreateTemporaryTableCopy(alteration.Existing);
        } catch (...) {
          TZQBBaseTable* none = nullptr;
          try {
            database->CancelAlterTable(alteration.Existing, none);
          } catch (...) {
          }
          throw;
        }
        return alteration;
      },
      [&](TAlteration& A) {
        TZQBBaseTable* copy = A.Copy;
        copy->SetAlterState({});
        ApplyTableOptions(copy, Token, true);
        copy->SetAlterBackupFiles(ZQBArg(Token, 17) == nullptr);
        copy->SetAlterState(copy->GetAlterState(A.Existing));
        TZQBExprToken* changes = ZQBArg(Token, 3);
        for (int32_t i = 0; changes != nullptr && i < changes->NumArguments(); ++i)
          ApplyAlterTableChange(copy, changes->Argument(i));
        copy->Decompile();
        copy->Compile();
      },
      [&](TAlteration& A) {
        // EndAlterTable cancels the alteration itself when it fails.
        ending = true;
        database->EndAlterTable(A.Existing, A.Copy);
      },
      [&](TAlteration& A) {
        if (!ending) database->CancelAlterTable(A.Existing, A.Copy);
      });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DropTable(TZQBExprToken* Token) {
  RunDDLOperation(kDropTableCode, [&] { DDLDatabaseManager()->DropTable(ZQBArg(Token, 0)->Name); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RenameTable(TZQBExprToken* Token) {
  RunDDLOperation(kRenameTableCode, [&] {
    DDLDatabaseManager()->RenameTable(ZQBArg(Token, 0)->Name, ZQBArg(Token, 1)->Name);
  });
  return nullptr;
}

void TZQBLocalExprEvaluator::ApplyTableOptions(TZQBBaseTable* Table, TZQBExprToken* Token,
                                               bool /*Altering*/) {
  if (TZQBExprToken* t = ZQBArg(Token, 4)) Table->SetDescription(DDLString(t));
  if (TZQBExprToken* t = ZQBArg(Token, 5)) {
    TZQBValue* value = DDLValue(t);
    Table->SetUserVersion(value->GetNull() ? 0 : value->AsCurrency());
  }
  if (TZQBExprToken* t = ZQBArg(Token, 6)) Table->SetReadOnly(DDLValue(t)->AsBoolean());
  if (TZQBExprToken* t = ZQBArg(Token, 7)) Table->SetEncrypted(DDLValue(t)->AsBoolean());
  if (TZQBExprToken* t = ZQBArg(Token, 8)) Table->SetIndexPageSize(DDLInteger(t));
  if (TZQBExprToken* t = ZQBArg(Token, 9)) Table->SetBlobBlockSize(DDLInteger(t));
  if (TZQBExprToken* t = ZQBArg(Token, 10)) Table->SetPublishBlockSize(DDLInteger(t));
  if (TZQBExprToken* t = ZQBArg(Token, 11)) Table->SetPublishCompression(DDLInteger(t));
  if (TZQBExprToken* t = ZQBArg(Token, 12)) Table->SetMaxRowBufferSize(DDLInteger(t));
  if (TZQBExprToken* t = ZQBArg(Token, 13)) Table->SetMaxIndexBufferSize(DDLInteger(t));
  if (TZQBExprToken* t = ZQBArg(Token, 14)) Table->SetMaxBlobBufferSize(DDLInteger(t));
  if (TZQBExprToken* t = ZQBArg(Token, 15)) Table->SetMaxPublishBufferSize(DDLInteger(t));
  if (TZQBExprToken* t = ZQBArg(Token, 16)) Table->SetAttributes(DDLString(t));
}

void TZQBLocalExprEvaluator::ApplyAlterTableChange(TZQBBaseTable* Table,
                                                   TZQBExprToken* ChangeToken) {
  TZQBExprToken* item = ZQBArg(ChangeToken, 0);
  if (item == nullptr) throw EZQBPlainException(u"Invalid expression token");
  const bool column = item->TokenType == ttCOLUMN;
  if (!column && item->TokenType != ttCONSTRAINT)
    throw EZQBPlainException(u"Invalid expression token");
  TZQBAlterStates state = Table->AlterState();
  switch (ChangeToken->TokenOperator) {
    case toADD:
      if (column)
        AddTableColumn(Table, item, true);
      else
        AddTableConstraint(Table, item, true);
      return;
    case toRENAME:
      if (column) {
        RenameTableColumn(Table, item);
        state = Table->AlterState();
        state += {asColumnsAltered, asColumnAltered};
        Table->SetAlterState(state);
      } else {
        RenameTableConstraint(Table, item);
      }
      return;
    case toDROP:
      if (column) {
        DropTableColumn(Table, item);
        state = Table->AlterState();
        state += {asRebuild, asRebuildRows, asColumnsAltered, asColumnDropped};
        Table->SetAlterState(state);
      } else {
        DropTableConstraint(Table, item);
      }
      return;
    case toALTER:
      break;
    default:
      throw EZQBPlainException(u"Invalid expression token");
  }
  if (!column) {
    auto* constraint =
        static_cast<TZQBConstraint*>(Table->Constraints()->FindByName(item->Name, true));
    constraint->CheckSystemObject();
    if (item->TokenOperator == toSETDESC)
      constraint->SetDescription(DDLString(ZQBArg(item, item->NumArguments() - 1)));
    else
      AlterTableConstraint(Table, constraint, item);
    return;
  }
  TZQBColumn* existing = Table->Columns()->FindColumn(item->Name, true);
  existing->CheckSystemObject();
  switch (item->TokenOperator) {
    case toSETDEFAULT:
      existing->SetDefaulted(true);
      existing->DefaultExpr()->SetExpression(ZQBArg(item, 2)->TokenConstant);
      break;
    case toDROPDEFAULT:
      existing->SetDefaulted(false);
      break;
    case toSETDESC:
      existing->SetDescription(DDLString(ZQBArg(item, 5)));
      break;
    case toRESTARTIDENTITY:
      existing->SetSeedValue(DDLInteger(ZQBArg(item, 7)));
      existing->SetAlterRestartIdentity(true);
      state += {asIdentityColumnsAltered};
      Table->SetAlterState(state);
      break;
    case toMOVECOLUMN:
      MoveTableColumn(Table, existing, ZQBArg(item, 6));
      break;
    default:
      AlterTableColumn(Table, existing, item);
      break;
  }
}

// ---- Columns ------------------------------------------------------------------------------

int32_t TZQBLocalExprEvaluator::ApplyCollationClause(TZQBExprToken* CollationToken) {
  std::u16string base;
  bool ci = false, ai = false, ki = false, wi = false;
  ParseCollationName(CollationToken->Name, base, ci, ai, ki, wi);
  TZQBConfig* config = DDLDatabaseManager()->SessionManager()->Config();
  TZQBConfigObject* collation = config->Collations()->FindByName(base, true);
  CollationToken->Collation = collation->ID();
  CollationToken->SetIgnoreCase(ci);
  CollationToken->SetIgnoreAccent(ai);
  CollationToken->SetIgnoreKana(ki);
  CollationToken->SetIgnoreWidth(wi);
  return CollationToken->Collation;
}

void TZQBLocalExprEvaluator::TakeColumnType(TZQBExprToken* ColumnToken) {
  TZQBExprToken* type = ZQBArg(ColumnToken, 0);
  if (type == nullptr) return;
  const bool character = type->DataType() == ZQB_DT_CHAR ||
                         (type->DataType() == ZQB_DT_BLOB && type->SubType() == ZQB_ST_CLOB);
  if (character) {
    if (TZQBExprToken* collation = ZQBArg(type, 1))
      type->Collation = ApplyCollationClause(collation);
  }
  ColumnToken->AssignType(type);
}

void TZQBLocalExprEvaluator::ApplyColumnDefinition(TZQBColumn* Column, TZQBExprToken* ColumnToken) {
  Column->SetName(ColumnToken->Name);
  Column->SetDataType(ColumnToken->DataType());
  Column->SetSubType(ColumnToken->SubType());
  Column->SetLength(ColumnToken->Length());
  Column->SetScale(ColumnToken->Scale());
  Column->SetCollation(ColumnToken->Collation);
  if (TZQBExprToken* compression = ZQBArg(ColumnToken, 1))
    Column->SetBlobCompression(DDLInteger(ZQBArg(compression, 0)));
  if (TZQBExprToken* value = ZQBArg(ColumnToken, 2)) {
    switch (value->TokenOperator) {
      case toCOMPUTED:
        Column->SetComputed(true);
        Column->ComputeExpr()->SetExpression(value->TokenConstant);
        Column->SetReadOnly(true);
        break;
      case toDEFAULT:
        Column->SetDefaulted(true);
        Column->DefaultExpr()->SetExpression(value->TokenConstant);
        break;
      case toIDENTITY:
      case toDEFAULTIDENTITY:
        Column->SetIdentity(true);
        if (value->TokenOperator == toDEFAULTIDENTITY)
          Column->SetDefaultIdentity(true);
        else
          Column->SetReadOnly(true);
        if (TZQBExprToken* seed = ZQBArg(value, 0)) Column->SetSeedValue(DDLInteger(seed));
        if (TZQBExprToken* increment = ZQBArg(value, 1))
          Column->SetIncrementValue(DDLInteger(increment));
        break;
      case toGENERATED:
        Column->SetGenerated(true);
        Column->GenerateExpr()->SetExpression(value->TokenConstant);
        Column->SetReadOnly(true);
        break;
      default:
        break;
    }
  }
  if (TZQBExprToken* notNull = ZQBArg(ColumnToken, 3)) {
    Column->SetRequired(true);
    if (TZQBExprToken* code = ZQBArg(notNull, 0)) {
      Column->SetErrorCode(DDLInteger(code));
      Column->SetErrorMessage(DDLString(ZQBArg(notNull, 1)));
    }
  }
  if (TZQBExprToken* description = ZQBArg(ColumnToken, 5))
    Column->SetDescription(DDLString(description));
}

void TZQBLocalExprEvaluator::AddTableColumn(TZQBBaseTable* Table, TZQBExprToken* ColumnToken,
                                            bool Altering) {
  TakeColumnType(ColumnToken);
  TZQBColumns* columns = Table->Columns();
  TPendingObject<TZQBColumn> pending{static_cast<TZQBColumn*>(columns->GetNewObject())};
  TZQBColumn* column = pending.Object;
  ApplyColumnDefinition(column, ColumnToken);
  int32_t position = columns->Count();
  if (TZQBExprToken* at = ZQBArg(ColumnToken, 6)) {
    const int32_t n = DDLInteger(at);
    position = n < 1 ? 1 : (n > columns->Count() ? columns->Count() : n);
  }
  column->SetOldPosition(-1);
  columns->Insert(position, column);
  pending.Release();
  TZQBAlterStates state = Table->AlterState();
  state += {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded};
  Table->SetAlterState(state);
  AddColumnConstraints(Table, column, ColumnToken, Altering);
}

void TZQBLocalExprEvaluator::AlterTableColumn(TZQBBaseTable* Table, TZQBColumn* Column,
                                              TZQBExprToken* ColumnToken) {
  TakeColumnType(ColumnToken);
  TPendingObject<TZQBColumn> temp{static_cast<TZQBColumn*>(Table->Columns()->GetNewObject())};
  temp.Object->SetID(Column->ID());
  temp.Object->SetPosition(Column->Position());
  ApplyColumnDefinition(temp.Object, ColumnToken);
  TZQBAlterStates state = Table->AlterState();
  state += temp.Object->GetAlterState(Column);
  Table->SetAlterState(state);
  Column->Assign(temp.Object, true);
  Column->SetOldPosition(temp.Object->OldPosition());
  AddColumnConstraints(Table, Column, ColumnToken, false);
}

void TZQBLocalExprEvaluator::MoveTableColumn(TZQBBaseTable* Table, TZQBColumn* Column,
                                             TZQBExprToken* PositionToken) {
  TZQBColumns* columns = Table->Columns();
  const int32_t count = columns->Count();
  const int32_t current = Column->Position();
  int32_t n = DDLInteger(PositionToken);
  // Position 0 is the hidden row identifier's: a column never goes before it.
  if (n < 1) n = 1;
  if (n > count) n = count;
  if (current == n) return;
  const int32_t target = current > n ? n : n - 1;
  if (target == current) return;
  columns->Delete(current);
  try {
    columns->Insert(target, Column);
  } catch (...) {
    // The column goes back where it was; the working copy stays whole.
    columns->Insert(current, Column);
    throw;
  }
  TZQBAlterStates state = Table->AlterState();
  state += {asRebuild, asRebuildRows, asColumnsAltered};
  Table->SetAlterState(state);
}

void TZQBLocalExprEvaluator::RenameTableColumn(TZQBBaseTable* Table, TZQBExprToken* ColumnToken) {
  TZQBColumn* column = Table->Columns()->FindColumn(ColumnToken->Name, true);
  column->CheckSystemObject();
  const std::u16string newName = ZQBArg(ColumnToken, 0)->Name;
  Table->Columns()->CheckRename(column, newName);
  column->AlterDependencies(newName);
  column->SetName(newName);
}

void TZQBLocalExprEvaluator::DropTableColumn(TZQBBaseTable* Table, TZQBExprToken* ColumnToken) {
  TZQBColumn* column = Table->Columns()->FindColumn(ColumnToken->Name, true);
  column->CheckSystemObject();
  column->CheckDependencies(u"dropped");
  FreeColumn(Table->Columns(), column);
}

void TZQBLocalExprEvaluator::AddLikeColumns(TZQBBaseTable* Table, TZQBExprToken* LikeToken) {
  TZQBLocalDatabaseManager* current = DDLDatabaseManager();
  TZQBLocalDatabaseSession* session = current->SessionManager();
  TZQBLocalDatabaseManager* other = nullptr;
  if (!LikeToken->DatabaseName.empty()) {
    other = session->OpenDatabase(LikeToken->DatabaseName, ltShared);
    try {
      other->CatalogManager()->BeginRead();
    } catch (...) {
      try {
        other->Close(false);
      } catch (...) {
      }
      throw;
    }
  }
  TZQBLocalDatabaseManager* source = other != nullptr ? other : current;
  auto finish = [&] {
    if (other == nullptr) return;
    other->CatalogManager()->EndRead();
    other->Close(false);
  };
  try {
    TZQBCatalog* catalog = source->Catalog();
    TZQBSchema* schema = catalog->GetTokenSchema(LikeToken, true);
    TZQBBaseTable* from =
        catalog->FindTable(schema, LikeToken->Name, session->CurrentUser(), true, true);
    const bool identity = ZQBArg(LikeToken, 0) != nullptr;
    const bool defaults = ZQBArg(LikeToken, 1) != nullptr;
    const bool generated = ZQBArg(LikeToken, 2) != nullptr;
    TZQBColumns* columns = Table->Columns();
    for (int32_t i = 0; i < from->Columns()->Count(); ++i) {
      TZQBColumn* sourceColumn = from->Columns()->GetColumn(i);
      if (sourceColumn->Hidden()) continue;
      TPendingObject<TZQBColumn> pending{static_cast<TZQBColumn*>(columns->GetNewObject())};
      TZQBColumn* column = pending.Object;
      column->Assign(sourceColumn, true);
      column->SetID(0);
      if (column->Identity() && !identity) {
        column->SetIdentity(false);
        column->SetDefaultIdentity(false);
        column->SetSeedValue(0);
        column->SetIncrementValue(0);
      } else if (column->Defaulted() && !defaults) {
        column->SetDefaulted(false);
      } else if (column->Generated() && !generated) {
        column->SetGenerated(false);
      }
      columns->Add(column);
      pending.Release();
    }
    static const char16_t* const kIgnored[] = {u"INCLUDING CONSTRAINTS", u"INCLUDING INDEXES",
                                               u"INCLUDING TRIGGERS"};
    for (int32_t i = 0; i < 3; ++i)
      if (ZQBArg(LikeToken, 3 + i) != nullptr) LogIgnoredClause(kIgnored[i], Table->Name());
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

// ---- Constraints --------------------------------------------------------------------------

namespace {

// Adds members to the table's alter state.
void AddStates(TZQBBaseTable* Table, TZQBAlterStates States) {
  TZQBAlterStates state = Table->AlterState();
  state += States;
  Table->SetAlterState(state);
}

// The enforcing index of a constraint written inside Column's definition:
// named like the constraint, its one column Column.
void AddColumnKeyIndex(TZQBBaseTable* Table, TZQBConstraint* Constraint, TZQBColumn* Column,
                       int32_t IndexType) {
  TPendingObject<TZQBIndex> pending{NewIndex(Table)};
  TZQBIndex* index = pending.Object;
  index->SetName(Constraint->Name());
  index->SetIndexType(IndexType);
  index->SetOwnerConstraintID(Constraint->ID());
  index->IndexColumns()->AddColumn(Column);
  Table->Indexes()->Add(index);
  pending.Release();
  AddStates(Table, {asRebuild, asRebuildIndexes});
  Constraint->SetEnforcingIndex(index);
}

}  // namespace

void TZQBLocalExprEvaluator::AddColumnConstraints(TZQBBaseTable* Table, TZQBColumn* Column,
                                                  TZQBExprToken* ColumnToken, bool Altering) {
  TZQBExprToken* list = ZQBArg(ColumnToken, 4);
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    TZQBExprToken* token = list->Argument(i);
    if (token == nullptr) continue;
    TPendingObject<TZQBConstraint> pending{NewConstraint(Table)};
    TZQBConstraint* constraint = pending.Object;
    constraint->SetName(token->Name);
    const int32_t type = ConstraintTypeOf(token->TokenOperator);
    constraint->SetConstraintType(type);
    if (TZQBExprToken* error = ZQBArg(token, 5)) {
      constraint->SetErrorCode(DDLInteger(ZQBArg(error, 0)));
      constraint->SetErrorMessage(DDLString(ZQBArg(error, 1)));
    }
    if (type == ZQBConstraintCheck) {
      if (constraint->Name().empty()) constraint->SetName(u"Check_" + Column->Name());
      constraint->CheckExpr()->SetExpression(token->TokenConstant);
      Table->Constraints()->Add(constraint);
      pending.Release();
      AddStates(Table, {asConstraintsAltered, asCheckConstraintAdded});
      continue;
    }
    if (constraint->Name().empty()) {
      switch (type) {
        case ZQBConstraintForeignKey:
          constraint->SetName(u"ForeignKey_" + Column->Name());
          break;
        case ZQBConstraintPrimaryKey:
          constraint->SetName(u"PrimaryKey");
          break;
        default:
          constraint->SetName(u"UniqueKey_" + Column->Name());
          break;
      }
    }
    constraint->ConstraintColumns()->AddColumn(Column);
    Table->Constraints()->Add(constraint);
    pending.Release();
    AddStates(Table, {asConstraintsAltered, asKeyConstraintAdded});
    if (!Altering) AddColumnKeyIndex(Table, constraint, Column, type);
    if (type == ZQBConstraintForeignKey) ApplyForeignKeyTarget(Table, constraint, token);
  }
}

void TZQBLocalExprEvaluator::AddTableConstraint(TZQBBaseTable* Table,
                                                TZQBExprToken* ConstraintToken, bool Altering) {
  const int32_t type = ConstraintTypeOf(ConstraintToken->TokenOperator);
  if (type == ZQBConstraintPrimaryKey) {
    if (Table->RemoveSystemConstraint(Altering) && Altering)
      AddStates(Table, {asKeyConstraintDropped});
  }
  TPendingObject<TZQBConstraint> pending{NewConstraint(Table)};
  TZQBConstraint* constraint = pending.Object;
  ApplyConstraintDefinition(Table, constraint, ConstraintToken);
  Table->Constraints()->Add(constraint);
  pending.Release();
  if (type == ZQBConstraintCheck) {
    if (Altering) AddStates(Table, {asConstraintsAltered, asCheckConstraintAdded});
    return;
  }
  if (Altering) {
    AddStates(Table, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
  } else {
    TPendingObject<TZQBIndex> index{NewIndex(Table)};
    ApplyKeyIndexDefinition(Table, constraint, index.Object, ConstraintToken);
    Table->Indexes()->Add(index.Object);
    constraint->SetEnforcingIndex(index.Release());
  }
  if (type == ZQBConstraintForeignKey) ApplyForeignKeyTarget(Table, constraint, ConstraintToken);
}

void TZQBLocalExprEvaluator::ApplyConstraintDefinition(TZQBBaseTable* Table,
                                                       TZQBConstraint* Constraint,
                                                       TZQBExprToken* ConstraintToken) {
  const int32_t type = ConstraintTypeOf(ConstraintToken->TokenOperator);
  Constraint->SetConstraintType(type);
  Constraint->SetName(ConstraintToken->Name);
  if (Constraint->Name().empty()) {
    TZQBConstraints* constraints = Table->Constraints();
    switch (type) {
      case ZQBConstraintPrimaryKey:
        Constraint->SetName(u"PrimaryKey");
        break;
      case ZQBConstraintForeignKey:
        Constraint->SetName(constraints->GetUniqueName(u"ForeignKey_"));
        break;
      case ZQBConstraintUnique:
        Constraint->SetName(constraints->GetUniqueName(u"UniqueKey_"));
        break;
      default:
        Constraint->SetName(constraints->GetUniqueName(u"Check_"));
        break;
    }
  }
  if (type == ZQBConstraintCheck) {
    Constraint->CheckExpr()->SetExpression(ConstraintToken->TokenConstant);
  } else {
    TZQBExprToken* names = ZQBArg(ConstraintToken, 0);
    for (int32_t i = 0; names != nullptr && i < names->NumArguments(); ++i)
      Constraint->ConstraintColumns()->AddColumn(
          Table->Columns()->FindColumn(names->Argument(i)->Name, true));
  }
  if (TZQBExprToken* error = ZQBArg(ConstraintToken, 5)) {
    Constraint->SetErrorCode(DDLInteger(ZQBArg(error, 0)));
    Constraint->SetErrorMessage(DDLString(ZQBArg(error, 1)));
  }
  if (TZQBExprToken* description = ZQBArg(ConstraintToken, 6))
    Constraint->SetDescription(DDLString(description));
}

void TZQBLocalExprEvaluator::ApplyKeyIndexDefinition(TZQBBaseTable* Table,
                                                     TZQBConstraint* Constraint, TZQBIndex* Index,
                                                     TZQBExprToken* ConstraintToken) {
  TZQBIndexes* indexes = Table->Indexes();
  TZQBConfigObject* taken = indexes->FindByName(Constraint->Name(), false);
  Index->SetName(taken != nullptr && taken != Index ? indexes->GetUniqueName(Constraint->Name())
                                                    : Constraint->Name());
  Index->SetIndexType(Constraint->ConstraintType());
  Index->SetOwnerConstraintID(Constraint->ID());
  TZQBExprToken* names = ZQBArg(ConstraintToken, 0);
  for (int32_t i = 0; names != nullptr && i < names->NumArguments(); ++i)
    Index->IndexColumns()->AddColumn(Table->Columns()->FindColumn(names->Argument(i)->Name, true));
}

void TZQBLocalExprEvaluator::ApplyForeignKeyTarget(TZQBBaseTable* Table,
                                                   TZQBConstraint* Constraint,
                                                   TZQBExprToken* ConstraintToken) {
  const std::u16string targetName = ZQBArg(ConstraintToken, 1)->Name;
  TZQBBaseTable* target = Table;
  if (!EqualsIgnoreCase(targetName, Table->Name())) {
    TZQBLocalDatabaseManager* database = DDLDatabaseManager();
    TZQBCatalog* catalog = database->Catalog();
    target = catalog->FindTable(catalog->DefaultSchema(), targetName,
                                database->SessionManager()->CurrentUser(), true, true);
  }
  target->SetAlteringConstraint(true);
  Constraint->SetTargetTable(target);
  TZQBExprToken* names = ZQBArg(ConstraintToken, 2);
  for (int32_t i = 0; names != nullptr && i < names->NumArguments(); ++i)
    Constraint->TargetTableColumns()->AddColumn(
        target->Columns()->FindColumn(names->Argument(i)->Name, true));
  TZQBConstraint* key = target->GetConstraintForColumns(Constraint->TargetTableColumns());
  Constraint->SetTargetTableConstraint(key);
  key->SourceConstraints()->AddSourceConstraint(Table, Constraint);
  Constraint->SetUpdateAction(ActionOf(ZQBArg(ConstraintToken, 3)));
  Constraint->SetDeleteAction(ActionOf(ZQBArg(ConstraintToken, 4)));
}

void TZQBLocalExprEvaluator::AlterTableConstraint(TZQBBaseTable* Table, TZQBConstraint* Constraint,
                                                  TZQBExprToken* ConstraintToken) {
  const int32_t type = ConstraintTypeOf(ConstraintToken->TokenOperator);
  Constraint->CheckConstraintTypeAlter(type);
  if (type == ZQBConstraintForeignKey) {
    if (TZQBBaseTable* oldTarget = Constraint->GetTargetTable()) {
      oldTarget->SetAlteringConstraint(true);
      if (TZQBConstraint* oldKey = Constraint->GetTargetTableConstraint())
        oldKey->RemoveSourceConstraint(Constraint);
    }
  }
  TPendingObject<TZQBConstraint> temp{NewConstraint(Table)};
  temp.Object->SetID(Constraint->ID());
  temp.Object->SetPosition(Constraint->Position());
  TZQBIndex* index = Constraint->EnforcingIndexSet() ? Constraint->GetEnforcingIndex() : nullptr;
  if (index != nullptr) temp.Object->SetEnforcingIndex(index);
  ApplyConstraintDefinition(Table, temp.Object, ConstraintToken);
  AddStates(Table, temp.Object->GetAlterState(Constraint));
  if (type == ZQBConstraintPrimaryKey || type == ZQBConstraintUnique)
    temp.Object->SourceConstraints()->Assign(Constraint->SourceConstraints(), true);
  Constraint->Assign(temp.Object, true);
  Constraint->SetAltered(temp.Object->Altered());
  if (index != nullptr && type != ZQBConstraintCheck) {
    index->IndexColumns()->Clear();
    ApplyKeyIndexDefinition(Table, Constraint, index, ConstraintToken);
  }
  if (type == ZQBConstraintForeignKey) ApplyForeignKeyTarget(Table, Constraint, ConstraintToken);
}

void TZQBLocalExprEvaluator::RenameTableConstraint(TZQBBaseTable* Table,
                                                   TZQBExprToken* ConstraintToken) {
  auto* constraint =
      static_cast<TZQBConstraint*>(Table->Constraints()->FindByName(ConstraintToken->Name, true));
  const std::u16string newName = ZQBArg(ConstraintToken, 0)->Name;
  Table->Constraints()->CheckRename(constraint, newName);
  constraint->SetName(newName);
  AddStates(Table, {asConstraintsAltered, asCheckConstraintAltered});
}

void TZQBLocalExprEvaluator::DropTableConstraint(TZQBBaseTable* Table,
                                                 TZQBExprToken* ConstraintToken) {
  auto* constraint =
      static_cast<TZQBConstraint*>(Table->Constraints()->FindByName(ConstraintToken->Name, true));
  constraint->CheckDependencies(u"dropped");
  const int32_t type = constraint->ConstraintType();
  if (type == ZQBConstraintCheck) {
    AddStates(Table, {asConstraintsAltered, asCheckConstraintDropped});
  } else {
    AddStates(Table, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped});
    if (type == ZQBConstraintPrimaryKey) AddStates(Table, {asKeyConstraintAdded});
  }
  if (type == ZQBConstraintForeignKey) {
    if (TZQBBaseTable* target = constraint->GetTargetTable()) {
      target->SetAlteringConstraint(true);
      if (TZQBConstraint* key = constraint->GetTargetTableConstraint())
        key->RemoveSourceConstraint(constraint);
    }
  }
  Table->Constraints()->Remove(constraint);
  delete constraint;
  if (type == ZQBConstraintPrimaryKey) Table->CreateSystemConstraint(true);
}
