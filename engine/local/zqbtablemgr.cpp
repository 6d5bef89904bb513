// Table manager: data model, open and close, getters, raisers, default values.
#include "engine/local/zqbtablemgr.h"

#include "engine/catalog/zqbcatalogtables.h"
#include "engine/local/zqbblobfile.h"
#include "engine/local/zqbchangelog.h"
#include "engine/local/zqbindexmgr.h"
#include "engine/local/zqbindexnav.h"
#include "engine/local/zqbrowfile.h"
#include "engine/local/zqbrownav.h"
#include "engine/values/zqbrowlist.h"

// Holds the table manager and the index definition objects that describe its indexes. Working
// behaviour sits in a few places: the constructors store their arguments, IndexNavigator looks up
// an entry in FIndexNavigators, and WithRowContext runs a callback. SyncIndexDefinitions and
// Refresh return without doing anything. The other methods go straight to ZQBRaiseNotBuilt with
// their own name as text, before touching any argument or member, so a failed call leaves the
// manager as it was. Those with a return type have no return statement, which is valid because
// control must not come back from that call.
TZQBRowColumn* TZQBTableIndexColumnDefinition::SourceColumn() const {
  ZQBRaiseNotBuilt("SourceColumn");
}
int32_t TZQBTableIndexColumnDefinition::Collation() const { ZQBRaiseNotBuilt("Collation"); }
bool TZQBTableIndexColumnDefinition::Descending() const { ZQBRaiseNotBuilt("Descending"); }
// Stores the index pointer and the character set as given. The pointer is not dereferenced here,
// so a null one would pass through construction unnoticed.
TZQBTableIndexDefinition::TZQBTableIndexDefinition(TZQBIndex* Index, int32_t CharacterSet)
    : FIndex(Index), FCharacterSet(CharacterSet) {}
// The definition getters do not read FIndex or FCharacterSet; the raise comes first, whatever the
// constructor was given.
std::u16string TZQBTableIndexDefinition::Name() const { ZQBRaiseNotBuilt("Name"); }
int32_t TZQBTableIndexDefinition::IndexType() const { ZQBRaiseNotBuilt("IndexType"); }
bool TZQBTableIndexDefinition::UniqueKeys() const { ZQBRaiseNotBuilt("UniqueKeys"); }
int32_t TZQBTableIndexDefinition::IndexColumnCount() const { ZQBRaiseNotBuilt("IndexColumnCount"); }
// The column number is unnamed and not range checked, so 0 and -1 lead to the same raise.
TZQBIndexColumnDefinition* TZQBTableIndexDefinition::GetIndexColumn(int32_t) const {
  ZQBRaiseNotBuilt("GetIndexColumn");
}
int32_t TZQBTableIndexDefinition::TextWordLength() const { ZQBRaiseNotBuilt("TextWordLength"); }
int32_t TZQBTableIndexDefinition::KeySize() const { ZQBRaiseNotBuilt("KeySize"); }
bool TZQBTableIndexDefinition::RequiresRebuild() const { ZQBRaiseNotBuilt("RequiresRebuild"); }
// The flag is not stored, so a call with true and a call with false have the same effect, and
// RequiresRebuild does not depend on either.
void TZQBTableIndexDefinition::SetRequiresRebuild(bool) { ZQBRaiseNotBuilt("SetRequiresRebuild"); }
// Returns normally, unlike the getters above, so code may call it on a definition without handling
// a raise. FIndex and FCharacterSet keep their constructor values.
void TZQBTableIndexDefinition::Refresh() {}

// One schema object feeds both the base class and FTable. The static_cast does no run-time check,
// so the caller must pass an object that really is a TZQBBaseTable; a different schema object type
// would make later use of FTable undefined. A null pointer stays null through the cast.
TZQBTableManager::TZQBTableManager(TZQBTableManagerOwner* OwnerDatabaseManager,
                                   TZQBPrivilegedSchemaObject* SchemaObjectToManage)
    : TZQBVirtualTableManager(OwnerDatabaseManager, SchemaObjectToManage),
      FTable(static_cast<TZQBBaseTable*>(SchemaObjectToManage)) {}
// Defaulted in this source file, where the navigator headers are included. Smart pointers need the
// complete type to delete what they own, so moving this to a header that only forward-declares
// those types could stop it compiling. It does not call CloseObject; only member and base
// destruction takes place.
TZQBTableManager::~TZQBTableManager() = default;
// Returns a borrowed pointer: the entry in FIndexNavigators keeps ownership, so the caller must
// not delete it or hold it after that entry is replaced or destroyed. Numbering starts at zero, so
// 2 reads the third entry. IndexNumber must refer to an existing entry, since nothing here checks
// it and the cast to size_t turns a negative number into a very large one. An entry that holds
// nothing gives null.
TZQBIndexNavigator* TZQBTableManager::IndexNavigator(int32_t IndexNumber) const {
  return FIndexNavigators[size_t(IndexNumber)].get();
}
// Leaves the index definitions untouched and returns, so calling it before or after other work
// makes no difference to them.
void TZQBTableManager::SyncIndexDefinitions() {}
// Runs Body once, synchronously, before returning, so lambdas may capture the caller's locals by
// reference. The row argument is not used or passed on; a Body that needs the row must capture it.
// Whatever Body throws reaches the caller, and an empty std::function throws
// std::bad_function_call.
void TZQBTableManager::WithRowContext(TZQBRowValues*, const std::function<void()>& Body) { Body(); }
// For the yes or no queries a raise is not the same as false: the caller gets no value, and a
// condition that tests one is not evaluated further.
bool TZQBTableManager::HasBlobColumns() { ZQBRaiseNotBuilt("TZQBTableManager::HasBlobColumns"); }
bool TZQBTableManager::Published() { ZQBRaiseNotBuilt("TZQBTableManager::Published"); }
bool TZQBTableManager::InTransaction() { ZQBRaiseNotBuilt("TZQBTableManager::InTransaction"); }
bool TZQBTableManager::InBatchUpdate() { ZQBRaiseNotBuilt("TZQBTableManager::InBatchUpdate"); }
bool TZQBTableManager::ExclusivelyLocked() {
  ZQBRaiseNotBuilt("TZQBTableManager::ExclusivelyLocked");
}
int32_t TZQBTableManager::GetIndexNumberForType(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::GetIndexNumberForType");
}
bool TZQBTableManager::GetDefaultKeepOpen(bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::GetDefaultKeepOpen");
}
// Does not call the other open, initialize or file steps in this class; control leaves here before
// any of them could run.
void TZQBTableManager::OpenObject() { ZQBRaiseNotBuilt("TZQBTableManager::OpenObject"); }
void TZQBTableManager::ReopenObject(bool) { ZQBRaiseNotBuilt("TZQBTableManager::ReopenObject"); }
void TZQBTableManager::OpenReferencedObjects() {
  ZQBRaiseNotBuilt("TZQBTableManager::OpenReferencedObjects");
}
void TZQBTableManager::InitializeObject() {
  ZQBRaiseNotBuilt("TZQBTableManager::InitializeObject");
}
void TZQBTableManager::UninitializeObject() {
  ZQBRaiseNotBuilt("TZQBTableManager::UninitializeObject");
}
void TZQBTableManager::CloseReferencedObjects() {
  ZQBRaiseNotBuilt("TZQBTableManager::CloseReferencedObjects");
}
void TZQBTableManager::CloseObject() { ZQBRaiseNotBuilt("TZQBTableManager::CloseObject"); }
void TZQBTableManager::OpenOrCreateTableFiles() {
  ZQBRaiseNotBuilt("TZQBTableManager::OpenOrCreateTableFiles");
}
// FIndexNavigators is not changed by this call, so what IndexNavigator can return stays the same.
void TZQBTableManager::CreateNavigators() {
  ZQBRaiseNotBuilt("TZQBTableManager::CreateNavigators");
}
void TZQBTableManager::CreateKeyValues() { ZQBRaiseNotBuilt("TZQBTableManager::CreateKeyValues"); }
void TZQBTableManager::CreateRowLocks() { ZQBRaiseNotBuilt("TZQBTableManager::CreateRowLocks"); }
void TZQBTableManager::InitializeConstraints() {
  ZQBRaiseNotBuilt("TZQBTableManager::InitializeConstraints");
}
void TZQBTableManager::ResetConstraints() {
  ZQBRaiseNotBuilt("TZQBTableManager::ResetConstraints");
}
int32_t TZQBTableManager::GetRowCount() { ZQBRaiseNotBuilt("TZQBTableManager::GetRowCount"); }
int32_t TZQBTableManager::GetPhysicalRowCount() {
  ZQBRaiseNotBuilt("TZQBTableManager::GetPhysicalRowCount");
}
int32_t TZQBTableManager::GetRowSize() { ZQBRaiseNotBuilt("TZQBTableManager::GetRowSize"); }
int32_t TZQBTableManager::GetUpdateCounter() {
  ZQBRaiseNotBuilt("TZQBTableManager::GetUpdateCounter");
}
int32_t TZQBTableManager::GetBatchSize() { ZQBRaiseNotBuilt("TZQBTableManager::GetBatchSize"); }
bool TZQBTableManager::GetEncrypted() { ZQBRaiseNotBuilt("TZQBTableManager::GetEncrypted"); }
TZQBColumns* TZQBTableManager::GetColumns() { ZQBRaiseNotBuilt("TZQBTableManager::GetColumns"); }
TZQBIndexes* TZQBTableManager::GetIndexes() { ZQBRaiseNotBuilt("TZQBTableManager::GetIndexes"); }
bool TZQBTableManager::GetExists() { ZQBRaiseNotBuilt("TZQBTableManager::GetExists"); }
int64_t TZQBTableManager::GetPublishedUpdatesSize() {
  ZQBRaiseNotBuilt("TZQBTableManager::GetPublishedUpdatesSize");
}
// The flag has no influence on the outcome: true and false both end in the same raise.
int64_t TZQBTableManager::GetTableFilesSize(bool) {
  ZQBRaiseNotBuilt("TZQBTableManager::GetTableFilesSize");
}
TZQBTableManager* TZQBTableManager::GetTableManager(TZQBBaseTable*) {
  ZQBRaiseNotBuilt("TZQBTableManager::GetTableManager");
}
// No vector is built, so a caller cannot read the result as an empty list of files.
std::vector<TZQBTableFileManager*> TZQBTableManager::PresentFiles() {
  ZQBRaiseNotBuilt("TZQBTableManager::PresentFiles");
}
void TZQBTableManager::CreateFileManagers() {
  ZQBRaiseNotBuilt("TZQBTableManager::CreateFileManagers");
}
void TZQBTableManager::FreeFileManagers() {
  ZQBRaiseNotBuilt("TZQBTableManager::FreeFileManagers");
}
void TZQBTableManager::InitializeFileHeaders() {
  ZQBRaiseNotBuilt("TZQBTableManager::InitializeFileHeaders");
}
void TZQBTableManager::CreateTableFiles() {
  ZQBRaiseNotBuilt("TZQBTableManager::CreateTableFiles");
}
void TZQBTableManager::OpenTableFiles() { ZQBRaiseNotBuilt("TZQBTableManager::OpenTableFiles"); }
void TZQBTableManager::ReopenTableFiles() {
  ZQBRaiseNotBuilt("TZQBTableManager::ReopenTableFiles");
}
void TZQBTableManager::CloseTableFiles() { ZQBRaiseNotBuilt("TZQBTableManager::CloseTableFiles"); }
void TZQBTableManager::MarkFilesModified() {
  ZQBRaiseNotBuilt("TZQBTableManager::MarkFilesModified");
}
void TZQBTableManager::DiscardFileBuffers() {
  ZQBRaiseNotBuilt("TZQBTableManager::DiscardFileBuffers");
}
// The other manager is neither read nor changed, so passing null or this same manager makes no
// difference.
void TZQBTableManager::AssignFileHeaders(TZQBTableManager*) {
  ZQBRaiseNotBuilt("TZQBTableManager::AssignFileHeaders");
}
// The raise methods from here on pass on their own qualified name as the error text. The message,
// column, table or constraint they receive is not included, so a handler sees for example
// TZQBTableManager::RaiseMetadataError and not the caller's wording.
void TZQBTableManager::RaiseMetadataError(const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseMetadataError");
}
void TZQBTableManager::RaiseWriteNotCompletedError() {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseWriteNotCompletedError");
}
void TZQBTableManager::RaiseRowDeletedError() {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseRowDeletedError");
}
void TZQBTableManager::RaiseNotNullError(TZQBColumn*) {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseNotNullError");
}
void TZQBTableManager::RaiseNotOpenError(TZQBBaseTable*) {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseNotOpenError");
}
void TZQBTableManager::RaiseConstraintViolation(TZQBConstraint*, const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseConstraintViolation");
}
void TZQBTableManager::RaiseConstraintLockError(TZQBConstraint*, const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseConstraintLockError");
}
void TZQBTableManager::RaiseConstraintUnlockError(TZQBConstraint*, const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseConstraintUnlockError");
}
void TZQBTableManager::RaiseNoPrimaryKeyError() {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseNoPrimaryKeyError");
}
void TZQBTableManager::RaiseUpdatesBufferExceededError() {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseUpdatesBufferExceededError");
}
void TZQBTableManager::RaiseUpdateFileReadError() {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseUpdateFileReadError");
}
void TZQBTableManager::RaiseUpdateFileMetadataError(const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseUpdateFileMetadataError");
}
void TZQBTableManager::RaiseUpdateRowNotFoundError() {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseUpdateRowNotFoundError");
}
void TZQBTableManager::RaiseLoadUpdatesUnknownError(const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::RaiseLoadUpdatesUnknownError");
}
// The row values are not touched, so the caller's row is still exactly as it was when the error
// arrives.
void TZQBTableManager::AssignDefaultValues(TZQBRowValues*) {
  ZQBRaiseNotBuilt("TZQBTableManager::AssignDefaultValues");
}
std::u16string TZQBTableManager::TableName() { ZQBRaiseNotBuilt("TZQBTableManager::TableName"); }
std::u16string TZQBTableManager::TableTypeName() {
  ZQBRaiseNotBuilt("TZQBTableManager::TableTypeName");
}
std::u16string TZQBTableManager::InternalName() {
  ZQBRaiseNotBuilt("TZQBTableManager::InternalName");
}
uint32_t TZQBTableManager::TableCheckSum() { ZQBRaiseNotBuilt("TZQBTableManager::TableCheckSum"); }
bool TZQBTableManager::TableEncrypted() { ZQBRaiseNotBuilt("TZQBTableManager::TableEncrypted"); }
bool TZQBTableManager::SystemObject() { ZQBRaiseNotBuilt("TZQBTableManager::SystemObject"); }
bool TZQBTableManager::Temporary() { ZQBRaiseNotBuilt("TZQBTableManager::Temporary"); }
bool TZQBTableManager::SessionTemporary() {
  ZQBRaiseNotBuilt("TZQBTableManager::SessionTemporary");
}
bool TZQBTableManager::Maintenance() { ZQBRaiseNotBuilt("TZQBTableManager::Maintenance"); }
bool TZQBTableManager::TemporaryMaintenance() {
  ZQBRaiseNotBuilt("TZQBTableManager::TemporaryMaintenance");
}
bool TZQBTableManager::SuppressCreateWarning() {
  ZQBRaiseNotBuilt("TZQBTableManager::SuppressCreateWarning");
}
bool TZQBTableManager::ReadOnly() { ZQBRaiseNotBuilt("TZQBTableManager::ReadOnly"); }
// Stores nothing, so ReadOnly is unaffected by the value passed.
void TZQBTableManager::SetReadOnly(bool) { ZQBRaiseNotBuilt("TZQBTableManager::SetReadOnly"); }
bool TZQBTableManager::InformationTable() {
  ZQBRaiseNotBuilt("TZQBTableManager::InformationTable");
}
bool TZQBTableManager::InRepair() { ZQBRaiseNotBuilt("TZQBTableManager::InRepair"); }
bool TZQBTableManager::UpdatingCheckSum() {
  ZQBRaiseNotBuilt("TZQBTableManager::UpdatingCheckSum");
}
TZQBLockStates TZQBTableManager::TableLockState() {
  ZQBRaiseNotBuilt("TZQBTableManager::TableLockState");
}
int32_t TZQBTableManager::RowsetRowSize() { ZQBRaiseNotBuilt("TZQBTableManager::RowsetRowSize"); }
int32_t TZQBTableManager::MaxRowBufferSize() {
  ZQBRaiseNotBuilt("TZQBTableManager::MaxRowBufferSize");
}
int32_t TZQBTableManager::BlobBlockSize() { ZQBRaiseNotBuilt("TZQBTableManager::BlobBlockSize"); }
int32_t TZQBTableManager::MaxBlobBufferSize() {
  ZQBRaiseNotBuilt("TZQBTableManager::MaxBlobBufferSize");
}
int32_t TZQBTableManager::PublishBlockSize() {
  ZQBRaiseNotBuilt("TZQBTableManager::PublishBlockSize");
}
int32_t TZQBTableManager::MaxPublishBufferSize() {
  ZQBRaiseNotBuilt("TZQBTableManager::MaxPublishBufferSize");
}
TZQBRowColumns* TZQBTableManager::Columns() { ZQBRaiseNotBuilt("TZQBTableManager::Columns"); }
// The column lookups from here to ColumnAlterRestartIdentity do not check the column number,
// because no column is accessed.
bool TZQBTableManager::ColumnIdentity(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::ColumnIdentity");
}
int32_t TZQBTableManager::ColumnSeedValue(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::ColumnSeedValue");
}
int32_t TZQBTableManager::ColumnIncrementValue(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::ColumnIncrementValue");
}
int32_t TZQBTableManager::ColumnOldPosition(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::ColumnOldPosition");
}
bool TZQBTableManager::ColumnAlterRestartIdentity(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::ColumnAlterRestartIdentity");
}
// Returns a reference by signature, but no settings object has to exist for the call, as control
// does not reach a return. FileManager and CompressionManager work the same way.
TZQBEngineManagerSettings& TZQBTableManager::Settings() {
  ZQBRaiseNotBuilt("TZQBTableManager::Settings");
}
TZQBFileManager& TZQBTableManager::FileManager() {
  ZQBRaiseNotBuilt("TZQBTableManager::FileManager");
}
std::u16string TZQBTableManager::SessionProcessName() {
  ZQBRaiseNotBuilt("TZQBTableManager::SessionProcessName");
}
int32_t TZQBTableManager::SessionHandle() { ZQBRaiseNotBuilt("TZQBTableManager::SessionHandle"); }
std::u16string TZQBTableManager::SessionName() {
  ZQBRaiseNotBuilt("TZQBTableManager::SessionName");
}
std::u16string TZQBTableManager::DatabaseName() {
  ZQBRaiseNotBuilt("TZQBTableManager::DatabaseName");
}
std::u16string TZQBTableManager::DatabasePath() {
  ZQBRaiseNotBuilt("TZQBTableManager::DatabasePath");
}
bool TZQBTableManager::DatabaseSessionIsolated() {
  ZQBRaiseNotBuilt("TZQBTableManager::DatabaseSessionIsolated");
}
// Logging is not a silent no-op: it raises, so statements placed after a log call do not run, and
// a call made while handling another error brings in a second one.
void TZQBTableManager::LogEvent(int32_t, int32_t, int32_t, const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::LogEvent");
}
void TZQBTableManager::LogMessage(const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::LogMessage");
}
void TZQBTableManager::ReportVerifyStatus(int32_t, const std::u16string&) {
  ZQBRaiseNotBuilt("TZQBTableManager::ReportVerifyStatus");
}
// Because this raises, code that calls StartProgress and later EndProgress does not reach the
// second call unless it handles the error in between.
void TZQBTableManager::StartProgress() { ZQBRaiseNotBuilt("TZQBTableManager::StartProgress"); }
void TZQBTableManager::EndProgress() { ZQBRaiseNotBuilt("TZQBTableManager::EndProgress"); }
bool TZQBTableManager::CheckProgressInterval(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::CheckProgressInterval");
}
TZQBCompressionManager& TZQBTableManager::CompressionManager() {
  ZQBRaiseNotBuilt("TZQBTableManager::CompressionManager");
}
void TZQBTableManager::SetTimeStamp(int64_t) { ZQBRaiseNotBuilt("TZQBTableManager::SetTimeStamp"); }
int32_t TZQBTableManager::PublishCompression() {
  ZQBRaiseNotBuilt("TZQBTableManager::PublishCompression");
}
// The result value is not written, so the caller must not read it as an evaluated answer after
// handling the error.
void TZQBTableManager::EvaluateExpr(TZQBRowValues*, TZQBExprToken*, TZQBValue*) {
  ZQBRaiseNotBuilt("TZQBTableManager::EvaluateExpr");
}
int32_t TZQBTableManager::IndexPageSize() { ZQBRaiseNotBuilt("TZQBTableManager::IndexPageSize"); }
int32_t TZQBTableManager::MaxIndexBufferSize() {
  ZQBRaiseNotBuilt("TZQBTableManager::MaxIndexBufferSize");
}
int32_t TZQBTableManager::IndexCount() { ZQBRaiseNotBuilt("TZQBTableManager::IndexCount"); }
// Raises for every index number, so callers cannot rely on a null result to detect the end of the
// indexes.
TZQBIndexDefinition* TZQBTableManager::GetIndex(int32_t) {
  ZQBRaiseNotBuilt("TZQBTableManager::GetIndex");
}
int32_t TZQBTableManager::RowFileLastNumber() {
  ZQBRaiseNotBuilt("TZQBTableManager::RowFileLastNumber");
}
