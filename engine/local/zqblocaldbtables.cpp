// Local database manager: table creation, temporary tables, drop, rename and
// empty (see zqblocaldb.h).
#include "engine/foundation/zqberror.h"
#include "engine/local/zqblocaldb.h"
#include "engine/local/zqbtablemgr.h"

// Answers requests to create, drop, rename or empty tables by passing the operation's name to
// ZQBRaiseNotBuilt, without using the arguments. The exception is DropAllTemporaryTables, which
// returns normally. The methods share no state here, and no Begin call hands back a table for a
// matching End or Cancel.
TZQBBaseTable* TZQBLocalDatabaseManager::BeginCreateTable(const std::u16string&) {
  ZQBRaiseNotBuilt("BeginCreateTable");
}
void TZQBLocalDatabaseManager::EndCreateTable(TZQBBaseTable*) { ZQBRaiseNotBuilt("EndCreateTable"); }
void TZQBLocalDatabaseManager::CancelCreateTable(TZQBBaseTable*) {
  ZQBRaiseNotBuilt("CancelCreateTable");
}
TZQBBaseTable* TZQBLocalDatabaseManager::BeginCreateTemporaryTable(const std::u16string&, bool) {
  ZQBRaiseNotBuilt("BeginCreateTemporaryTable");
}
void TZQBLocalDatabaseManager::EndCreateTemporaryTable(TZQBBaseTable*) {
  ZQBRaiseNotBuilt("EndCreateTemporaryTable");
}
void TZQBLocalDatabaseManager::CancelCreateTemporaryTable(TZQBBaseTable*) {
  ZQBRaiseNotBuilt("CancelCreateTemporaryTable");
}
// The pointer comes in by reference, yet it is not assigned here, so the caller's variable keeps
// its value when the raise happens.
void TZQBLocalDatabaseManager::RemoveTemporaryTable(TZQBBaseTable*&) {
  ZQBRaiseNotBuilt("RemoveTemporaryTable");
}
// Empty body: it can be called repeatedly, or with no temporary tables present, and it changes
// nothing.
void TZQBLocalDatabaseManager::DropAllTemporaryTables() {}
void TZQBLocalDatabaseManager::DropTable(const std::u16string&) { ZQBRaiseNotBuilt("DropTable"); }
void TZQBLocalDatabaseManager::RenameTable(const std::u16string&, const std::u16string&) {
  ZQBRaiseNotBuilt("RenameTable");
}
void TZQBLocalDatabaseManager::EmptyTable(const std::u16string&, bool) {
  ZQBRaiseNotBuilt("EmptyTable");
}
