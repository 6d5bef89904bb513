// The structure checksum, the alter state and the ALTER text of a stored
// table (declared in zqbcatalogtables.h).
//
// The checksum covers what lays out the table's files: name, hidden flag,
// user version, columns, indexes, encryption, row size, page and block
// sizes, publish compression and the publishing flag. Descriptions,
// attributes, privileges, triggers, constraints, buffer sizes and the
// publishing details stay out, so changing them never makes the files
// disagree with the definition.
//
// ALTER text of a table in a comparison: consecutive column and constraint
// clauses form one ALTER TABLE statement, one clause per line joined by ",";
// index and trigger changes are statements of their own; statements are
// separated by the terminator, CR LF and CR LF, and the terminator closes
// the text once.
#include <typeinfo>

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/catalog/zqbsqltext.h"

namespace {


// Whether a maintenance copy's checksum takes Index: a key index while its
// constraint still exists, any other index unless it is a system object.
bool TakenByMaintenanceCopy(TZQBBaseTable* Table, TZQBIndex* Index) {
  const int32_t type = Index->IndexType();
  if (type >= ZQBIndexPrimaryKey && type <= ZQBIndexUnique)
    return Index->OwnerConstraintID() != 0 &&
           Table->Constraints()->FindByID(Index->OwnerConstraintID(), false) != nullptr;
  return !Index->SystemObject();
}

}  // namespace

// ---- Checksum ------------------------------------------------------------------------------------

void TZQBBaseTable::SaveCheckSumForm(TZQBMemoryStream& Stream) {
  // Name, Hidden and UserVersion (the lockable and privileged layers write
  // nothing in this form), then the columns.
  TZQBPrivilegedSchemaObject::Save(Stream, true);
  Columns()->Save(Stream, true);
  if (Maintenance()) {
    int32_t taken = 0;
    for (int32_t i = 0; i < Indexes()->Count(); ++i)
      if (TakenByMaintenanceCopy(this, Indexes()->GetIndex(i))) ++taken;
    Stream.WriteInteger(taken);
    for (int32_t i = 0; i < Indexes()->Count(); ++i)
      if (TakenByMaintenanceCopy(this, Indexes()->GetIndex(i)))
        Indexes()->GetIndex(i)->Save(Stream, true);
  } else {
    Indexes()->Save(Stream, true);
  }
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteInteger(FRowsetRowSize);
  Stream.WriteInteger(FIndexPageSize);
  Stream.WriteInteger(FBlobBlockSize);
  Stream.WriteInteger(FPublishBlockSize);
  Stream.WriteInteger(FPublishCompression);
  Stream.WriteBoolean(FPublished);
}

void TZQBBaseTable::SetCheckSum() {
  FCheckSum = GetCRC32();
  SetModified(true);
}

void TZQBBaseTable::AssignCheckSum(uint32_t NewCheckSum) {
  FCheckSum = NewCheckSum;
  SetModified(true);
}

// ---- Alter state ---------------------------------------------------------------------------------

TZQBAlterStates TZQBBaseTable::GetAlterState(TZQBBaseTable* OldTable) {
  if (FEncrypted != OldTable->FEncrypted) return {asRebuild, asRebuildAll};
  TZQBAlterStates result;
  for (int32_t i = 0; i < Indexes()->Count(); ++i)
    if (Indexes()->GetIndex(i)->ResultSetIndex())
      result += {asRebuild, asRebuildIndexes, asIndexesDropped};
  if (FIndexPageSize != OldTable->FIndexPageSize)
    result += {asRebuild, asRebuildIndexes, asRebuildAllIndexes};
  if (FBlobBlockSize != OldTable->FBlobBlockSize) result += {asRebuild, asRebuildRows};
  if (FPublishBlockSize != OldTable->FPublishBlockSize ||
      FPublishCompression != OldTable->FPublishCompression)
    result += {asRebuild, asRebuildUpdates};
  return result;
}

// ---- Parts of a table for comparisons ------------------------------------------------------------

TZQBBaseTableObjects* TZQBBaseTable::GetTableObjects() {
  if (FTableObjects == nullptr) FTableObjects = new TZQBBaseTableObjects(Config(), this);
  return FTableObjects;
}

TZQBBaseTableDifference* TZQBBaseTable::GetTableDifference() {
  if (FTableDifference == nullptr) FTableDifference = new TZQBBaseTableDifference(Config());
  return FTableDifference;
}

void TZQBBaseTableObjects::SelectObjects() {
  FTable->Columns()->AddToSelection(this);
  FTable->Constraints()->AddToSelection(this);
  FTable->Indexes()->AddToSelection(this);
  FTable->Triggers()->AddToSelection(this);
}

TZQBConfigObject* TZQBBaseTableObjects::CreateObjectLike(TZQBConfigObject* SourceObject) {
  if (dynamic_cast<TZQBColumn*>(SourceObject) != nullptr) return FTable->Columns()->GetNewObject();
  if (dynamic_cast<TZQBConstraint*>(SourceObject) != nullptr)
    return FTable->Constraints()->GetNewObject();
  if (dynamic_cast<TZQBIndex*>(SourceObject) != nullptr) return FTable->Indexes()->GetNewObject();
  if (dynamic_cast<TZQBTrigger*>(SourceObject) != nullptr)
    return FTable->Triggers()->GetNewObject();
  return nullptr;
}

// ---- ALTER text ----------------------------------------------------------------------------------

std::u16string TZQBBaseTable::GetAlterPropertiesSQL(TZQBBaseTable* TargetTable) {
  std::u16string result;
  const auto number = [&result](const char16_t* Clause, int32_t Mine, int32_t Theirs) {
    if (Mine != Theirs) result += u"\r\n" + std::u16string(Clause) + IntToString(Theirs);
  };
  if (Description() != TargetTable->Description())
    result += u"\r\nDESCRIPTION " + Literal(TrimSQL(TargetTable->Description()));
  if (UserVersion() != TargetTable->UserVersion())
    result += u"\r\nVERSION " + VersionText(TargetTable->UserVersion());
  if (ReadOnly() != TargetTable->ReadOnly())
    result += TargetTable->ReadOnly() ? u"\r\nREADONLY" : u"\r\nREADWRITE";
  if (FEncrypted != TargetTable->FEncrypted)
    result += TargetTable->FEncrypted ? u"\r\nENCRYPTED" : u"\r\nUNENCRYPTED";
  number(u"INDEX PAGE SIZE ", FIndexPageSize, TargetTable->FIndexPageSize);
  number(u"BLOB BLOCK SIZE ", FBlobBlockSize, TargetTable->FBlobBlockSize);
  number(u"PUBLISH BLOCK SIZE ", FPublishBlockSize, TargetTable->FPublishBlockSize);
  number(u"PUBLISH COMPRESSION ", FPublishCompression, TargetTable->FPublishCompression);
  number(u"MAX ROW BUFFER SIZE ", FMaxRowBufferSize, TargetTable->FMaxRowBufferSize);
  number(u"MAX INDEX BUFFER SIZE ", FMaxIndexBufferSize, TargetTable->FMaxIndexBufferSize);
  number(u"MAX BLOB BUFFER SIZE ", FMaxBlobBufferSize, TargetTable->FMaxBlobBufferSize);
  number(u"MAX PUBLISH BUFFER SIZE ", FMaxPublishBufferSize, TargetTable->FMaxPublishBufferSize);
  if (Attributes() != TargetTable->Attributes())
    result += u"\r\nATTRIBUTES " + Literal(TrimSQL(TargetTable->Attributes()));
  return result;
}

void TZQBBaseTable::BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject,
                                  char16_t StatementTerminator) {
  const std::u16string statementBreak = std::u16string(1, StatementTerminator) + u"\r\n\r\n";
  FAlterSQL.clear();
  if (DifferenceType == ZQBDifferenceNew) {
    FAlterSQL = GetCreateSQL(true, false, false);
    for (int32_t i = 0; i < Indexes()->Count(); ++i) {
      const std::u16string text = Indexes()->GetIndex(i)->GetCreateSQL(true, false, false);
      if (!text.empty()) FAlterSQL += statementBreak + text;
    }
    for (int32_t i = 0; i < Triggers()->Count(); ++i)
      FAlterSQL += statementBreak + Triggers()->GetTrigger(i)->GetCreateSQL(true, false, false);
    return;
  }
  if (DifferenceType == ZQBDifferenceDropped) {
    FAlterSQL = GetDropSQL(true, false);
    return;
  }
  auto* target = dynamic_cast<TZQBBaseTable*>(TargetObject);
  if (target == nullptr) return;
  // Both selections are taken afresh: the definitions may have changed since
  // the last comparison.
  GetTableObjects()->Clear();
  target->GetTableObjects()->Clear();
  TZQBBaseTableDifference* difference = GetTableDifference();
  difference->Build(GetTableObjects(), target->GetTableObjects(), StatementTerminator);
  const std::u16string alterTable = u"ALTER TABLE " + Quoted(Name());
  bool lastWasClause = false;
  for (int32_t i = 0; i < difference->Count(); ++i) {
    TZQBConfigObject* entry = difference->Object(i);
    const bool clause = typeid(*entry) == typeid(TZQBColumn) ||
                        typeid(*entry) == typeid(TZQBConstraint);
    if (!clause) {
      if (!FAlterSQL.empty()) FAlterSQL += statementBreak;
      FAlterSQL += entry->GetAlterSQL();
    } else {
      if (lastWasClause) {
        FAlterSQL += u",";
      } else {
        if (!FAlterSQL.empty()) FAlterSQL += statementBreak;
        FAlterSQL += alterTable;
      }
      FAlterSQL += u"\r\n" + entry->GetAlterSQL();
    }
    lastWasClause = clause;
  }
  const std::u16string properties = GetAlterPropertiesSQL(target);
  if (!properties.empty()) {
    if (!lastWasClause) {
      if (!FAlterSQL.empty()) FAlterSQL += statementBreak;
      FAlterSQL += alterTable;
    }
    FAlterSQL += properties;
  }
  if (!FAlterSQL.empty()) FAlterSQL += StatementTerminator;
}
