// Local database manager: ALTER TABLE at database level. BeginAlterTable
// opens the catalogue's update bracket and hands out the existing
// definition; the statement layer builds the new definition as a temporary
// copy whose alter state says what must be rebuilt; EndAlterTable carries it
// out under the table's exclusive lock:
//
//   rebuild    a second table manager over the new definition fills fresh
//              files from the old ones (zqbtablemgralter.cpp); the rebuilt
//              old files move to their backup copies, the new ones take the
//              table's file names, the rest of the new set is deleted
//   in place   only the existing rows are checked (new CHECK, NOT NULL) or
//              identity counters reset
//   neither    names, descriptions and the like: nothing on disk
//
// then the existing catalogue object takes the new definition (keeping its
// position, name and lock slot), the catalogue file is written and the new
// checksum goes into the table's file headers. Any failure puts back the
// old files and the previous catalogue file and cancels the bracket; both
// log lines ("... started at ...", "... ended at ...") are written in every
// case.
#include <exception>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbdatetime.h"

namespace {

constexpr std::u16string_view kAlterTableText = u"ALTER TABLE %s";
constexpr std::u16string_view kAlterStartedText = u"Alteration of the %s %s started at %s";
constexpr std::u16string_view kAlterEndedText = u"Alteration of the %s %s ended at %s";

}  // namespace

TZQBBaseTable* TZQBLocalDatabaseManager::BeginAlterTable(const std::u16string& ExistingTableName) {
  const std::u16string text = FormatMessageText(kAlterTableText, {ExistingTableName});
  CheckDatabaseOpen(text);
  CheckDatabaseNotReadOnly(text);
  FCatalogManager->BeginUpdate();
  TZQBBaseTable* table = nullptr;
  try {
    table = FCatalog->FindTable(FCatalog->DefaultSchema(), ExistingTableName,
                                FSessionManager->CurrentUser(), true, true);
    FSessionManager->ReportAlterStatus(0, table);
    if (!table->TemporaryForSession()) {
      CheckNoActiveTransaction(text);
      FSessionManager->RequireDatabasePrivilege(
          FDatabase, ZQBPrivilegeAlter, FormatMessageText(kAlterTableText, {table->Name()}));
    }
    table->CheckSystemObject();
  } catch (...) {
    TZQBBaseTable* none = nullptr;
    ZQBQuietly([&] { CancelAlterTable(table, none); });
    throw;
  }
  return table;
}

void TZQBLocalDatabaseManager::CancelAlterTable(TZQBBaseTable* ExistingTable,
                                                TZQBBaseTable*& NewTable) {
  // The catalogue's bracket is closed whatever else fails here.
  try {
    if (ExistingTable != nullptr) FSessionManager->ReportAlterStatus(1, ExistingTable);
    if (NewTable != nullptr) RemoveTemporaryTable(NewTable);
  } catch (...) {
    NewTable = nullptr;
    FCatalogManager->CancelUpdate();
    throw;
  }
  NewTable = nullptr;
  FCatalogManager->CancelUpdate();
}

void TZQBLocalDatabaseManager::EndAlterTable(TZQBBaseTable* ExistingTable,
                                             TZQBBaseTable*& NewTable) {
  const std::u16string typeName = ExistingTable->GetTypeName();
  const std::u16string tableName = ExistingTable->Name();
  const auto logLine = [&](std::u16string_view Template) {
    FSessionManager->LogMessage(FormatMessageText(
        Template, {typeName, tableName, TimeStampToText(CurrentTimeStamp(false), true)}));
  };
  std::exception_ptr failure;
  TZQBTableManager* existing = nullptr;
  bool locked = false;
  try {
    NewTable->Validate();
  } catch (...) {
    failure = std::current_exception();
  }
  const TZQBAlterStates state = NewTable->AlterState();
  logLine(kAlterStartedText);
  if (!failure) try {
      existing = static_cast<TZQBTableManager*>(FTableManagers->Get(ExistingTable, true));
      existing->LockObject(ltExclusive);
      locked = true;
      bool success = false;
      bool backedUp = false;
      const bool all = state.Has(asRebuildAll);
      const bool rows = all || state.Has(asRebuildRows);
      const bool indexes = all || state.Has(asRebuildIndexes);
      const bool updates = all || state.Has(asRebuildUpdates);

      if (state.Has(asRebuild)) {
        // The file path: rebuild into the new table's fresh files.
        TZQBTableManager* fresh = nullptr;
        bool existingOpened = false;
        std::exception_ptr rebuildFailure;
        try {
          existing->Open(true);
          existingOpened = true;
          fresh = static_cast<TZQBTableManager*>(FTableManagers->Open(NewTable, ltExclusive));
          if (all) {
            success = existing->Alter(fresh);
          } else {
            if (state.Has(asRebuildRows)) {
              success = existing->AlterRows(fresh);
            } else {
              success = state.Has(asConstraintsAltered) &&
                                (state.Has(asCheckConstraintAdded) ||
                                 state.Has(asCheckConstraintAltered)) &&
                                !state.Has(asCheckConstraintDropped)
                            ? existing->AlterCheckConstraints(NewTable)
                            : true;
              if (success && state.Has(asIdentityColumnsAltered))
                success = existing->AlterIdentityColumns(NewTable);
            }
            if (success && state.Has(asRebuildIndexes)) {
              if (state.Has(asRebuildAllIndexes) || state.Has(asIndexesAltered) ||
                  state.Has(asIndexesDropped))
                success = existing->AlterIndexes(fresh);
              if (success && state.Has(asConstraintsAltered) &&
                  (state.Has(asKeyConstraintAdded) || state.Has(asKeyConstraintAltered) ||
                   state.Has(asKeyConstraintDropped)))
                success = existing->AlterConstraints(fresh);
            }
            if (success && state.Has(asRebuildUpdates)) success = existing->AlterPublishedUpdates(fresh);
          }
        } catch (...) {
          success = false;
          rebuildFailure = std::current_exception();
        }
        // The new files are written and closed; a failure to do so fails the
        // alteration like any other.
        if (fresh != nullptr) {
          try {
            // Every rebuilt file's header takes the new definition's checksum
            // (the one the catalogue will hold; also a file that began as a
            // byte copy of an old one), so that under the old catalogue it
            // never opens as the table.
            if (success) {
              NewTable->SetCheckSum();
              fresh->AssignTableCheckSum(NewTable->CheckSum());
            }
            fresh->Close(false, true, true);
          } catch (...) {
            if (success) rebuildFailure = std::current_exception();
            success = false;
          }
        }
        if (existingOpened) {
          try {
            existing->Close(false, true, false);
          } catch (...) {
            if (success) rebuildFailure = std::current_exception();
            success = false;
          }
        }
        ZQBQuietly([&] { ClearCachedManagers(true); });
        if (success) {
          // The file exchange, one file at a time: the old file takes its
          // backup name and the rebuilt one the table's name at once, so
          // that the table's names never all go missing (an open would take
          // that for a table whose files are still to be made). A killed
          // process leaves a set that the next open finishes or undoes
          // (TZQBTableManager::RecoverInterruptedExchange).
          struct TPart {
            bool Rows, Indexes, Blobs, Updates;
          };
          std::vector<TPart> parts;
          if (rows) parts.push_back({true, false, false, false});
          if (indexes) parts.push_back({false, true, false, false});
          if (rows) parts.push_back({false, false, true, false});
          if (updates) parts.push_back({false, false, false, true});
          size_t exchanged = 0;  // parts whose old file has its backup name
          try {
            // A temporary table's files, the session's own included, carry
            // its internal name.
            const std::u16string fileName =
                ExistingTable->Temporary() || ExistingTable->TemporaryForSession()
                    ? ExistingTable->InternalName()
                    : ExistingTable->Name();
            for (const TPart& p : parts) {
              existing->CreateBackupCopy(true, p.Rows, p.Indexes, p.Blobs, p.Updates, false);
              ++exchanged;
              JournalSyncPoint("alter:backed-up");
              fresh->Rename(fileName, p.Rows, p.Indexes, p.Blobs, p.Updates);
              JournalSyncPoint("alter:renamed");
            }
            fresh->Drop(false);
            // Backup copies of files this change did not rebuild are older
            // than it, and would mislead the recovery of an interrupted one.
            if (!all) existing->DropBackupCopy(!rows, !indexes, !rows, !updates);
          } catch (...) {
            for (size_t i = exchanged; i-- > 0;) {
              const TPart& p = parts[i];
              ZQBQuietly([&] { existing->RestoreBackupCopy(true, p.Rows, p.Indexes, p.Blobs, p.Updates); });
            }
            ZQBQuietly([&] { FTableManagers->Remove(NewTable); });
            throw;
          }
          backedUp = true;
        } else if (fresh != nullptr) {
          ZQBQuietly([&] { fresh->Drop(false); });
        }
        FTableManagers->Remove(NewTable);
        if (rebuildFailure) std::rethrow_exception(rebuildFailure);
      } else if (state.Has(asColumnsAltered) || state.Has(asIdentityColumnsAltered) ||
                 (state.Has(asConstraintsAltered) &&
                  (state.Has(asCheckConstraintAdded) || state.Has(asCheckConstraintAltered) ||
                   state.Has(asCheckConstraintDropped)))) {
        // In place: the rows stay, they are only checked or counted anew.
        existing->Open(true);
        try {
          success = state.Has(asConstraintsAltered) && !state.Has(asCheckConstraintDropped)
                        ? existing->AlterCheckConstraints(NewTable)
                        : true;
          if (success && state.Has(asIdentityColumnsAltered))
            success = existing->AlterIdentityColumns(NewTable);
        } catch (...) {
          ZQBQuietly([&] { existing->Close(false, true, false); });
          ZQBQuietly([&] { ClearCachedManagers(true); });
          throw;
        }
        existing->Close(false, true, false);
        ClearCachedManagers(true);
      } else {
        success = true;
      }

      if (success) {
        const bool keepBackups = NewTable->AlterBackupFiles();
        // The catalogue exchange: the existing object takes the new
        // definition and keeps what identifies it.
        NewTable->SetCheckSum();
        const uint32_t newCheckSum = NewTable->CheckSum();
        const uint32_t oldCheckSum = ExistingTable->CheckSum();
        const int32_t position = ExistingTable->Position();
        const std::u16string internalName = ExistingTable->InternalName();
        const int32_t lockSlot = ExistingTable->LockSlot();
        NewTable->ResetConstraintTables();
        NewTable->Decompile();
        ExistingTable->Assign(NewTable, true);
        ExistingTable->AssignCheckSum(newCheckSum);
        RemoveTemporaryTable(NewTable);
        NewTable = nullptr;
        ExistingTable->SetPosition(position);
        ExistingTable->SetName(tableName);
        ExistingTable->SetInternalName(internalName);
        ExistingTable->SetLockSlot(lockSlot);
        ExistingTable->ResetConstraintTables();
        ExistingTable->Decompile();
        ExistingTable->Compile();
        ExistingTable->Validate();
        ExistingTable->DecompileDependentViews();
        try {
          FCatalogManager->EndUpdate();
          JournalSyncPoint("alter:catalogued");
          if (newCheckSum != oldCheckSum) {
            ExistingTable->StartUpdatingCheckSum();
            try {
              existing->Open(true);
              try {
                existing->AssignTableCheckSum(newCheckSum);
              } catch (...) {
                ZQBQuietly([&] { existing->Close(false, true, false); });
                throw;
              }
              existing->Close(false, true, false);
            } catch (...) {
              ExistingTable->EndUpdatingCheckSum();
              throw;
            }
            ExistingTable->EndUpdatingCheckSum();
          }
          JournalSyncPoint("alter:checksummed");
          // Only now, with the catalogue and every header on the new
          // definition, may the previous files go.
          if (backedUp && !keepBackups) existing->DropBackupCopy(true, true, true, true);
          FSessionManager->ReportAlterStatus(2, ExistingTable);
        } catch (...) {
          if (!FCatalogManager->Updating()) {
            ZQBQuietly([&] { FCatalogManager->RestoreBackupCopy(); });
            ZQBQuietly([&] { FCatalogManager->DropBackupCopy(); });
          }
          if (backedUp)
            ZQBQuietly([&] { existing->RestoreBackupCopy(true, rows, indexes, rows, updates); });
          throw;
        }
      } else {
        CancelAlterTable(ExistingTable, NewTable);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  if (locked) ZQBQuietly([&] { existing->UnlockObject(ltExclusive); });
  if (failure) ZQBQuietly([&] { CancelAlterTable(ExistingTable, NewTable); });
  NewTable = nullptr;
  logLine(kAlterEndedText);
  if (failure) std::rethrow_exception(failure);
}
