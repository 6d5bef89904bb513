// The database tools' rules without a window: the texts and statements of
// backup and restore, the change-script editor's checks and geometry, the
// database comparison's statements and messages, and the on-line help's
// addresses. Names put inside double-quoted identifiers have their double
// quotes doubled.
//
// Threading: any thread (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbtools {

// ---- Backup and restore
extern const char16_t kRestoreQuestion[];
// Makes the backup store the session's files store.
extern const char16_t kSetBackupStoreSQL[];
// The backup files' names without their extension, as "Name".
extern const char16_t kBackupNamesSQL[];
extern const char16_t kRestoreInputCaption[];
extern const char16_t kRestoreInputPrompt[];
extern const char16_t kRestoreDone[];
// " RESTORE Database "<db>" FROM "<name>" IN STORE "Backup" INCLUDE CATALOG".
std::u16string RestoreSQL(const std::u16string& aDatabaseName, const std::u16string& aBackupName);
// "Unable to find backup file: ..." for the name typed and the database.
std::u16string BackupNotFound(const std::u16string& aBackupName, const std::u16string& aDatabaseName);
// Whether aNames holds aName exactly (letter case counts).
bool HasBackupNamed(const std::vector<std::u16string>& aNames, const std::u16string& aName);

// ---- The change-script editor
// One text with a line per connected server session, as "Connected".
extern const char16_t kServerSessionsSQL[];
extern const char16_t kChangeScriptQuestion[];
// The refusal with two or more sessions connected.
std::u16string TooManySessions(int32_t aCount, const std::u16string& aSessionLines);
// Whether the change-script editor may open with aCount server sessions.
inline bool ChangeScriptAllowed(int32_t aCount) { return aCount < 2; }
extern const char16_t kChangesSaveQuestion[];
extern const char16_t kReloadTreeQuestion[];
// The editor's place on a screen aScreenHeight high: three quarters of it
// high, an eighth of it from the top, 900 wide.
struct TChangeEditorPlace {
  int32_t Width = 900;
  int32_t Height = 0;
  int32_t Top = 0;
};
TChangeEditorPlace ChangeEditorPlace(int32_t aScreenHeight);

// ---- Comparing two databases
extern const char16_t kDatabaseNamesSQL[];
extern const char16_t kCompareNamesMissing[];
// " COMPARE DATABASE "<target>" TO "<source>"".
std::u16string CompareSQL(const std::u16string& aTarget, const std::u16string& aSource);
// The ALTER statements of the comparison, each ended with "!" and two
// line breaks.
extern const char16_t kSchemaDifferenceSQL[];
// The comment put above the ALTER statements (the target named first).
std::u16string CompareHeader(const std::u16string& aTarget, const std::u16string& aSource);
// The editor's text: the header, two line breaks and the statements.
std::u16string CompareScript(const std::u16string& aTarget, const std::u16string& aSource,
                             const std::u16string& aAlterSQL);
// "Compare process between ... has not generated a change script." (the
// source named first).
std::u16string CompareGaveNothing(const std::u16string& aSource, const std::u16string& aTarget);
std::u16string CompareTrace(const std::u16string& aTarget, const std::u16string& aSource);

// ---- Tests, settings, new objects, help and about
extern const char16_t kTestsNotConnected[];
extern const char16_t kTestsNoBusinessObjects[];
extern const char16_t kReverseEngineerQuestion[];
extern const char16_t kReverseEngineerNothing[];
extern const char16_t kNewBusinessObjectQuestion[];
extern const char16_t kNewBusinessObjectMarker[];
extern const char16_t kAboutText[];
extern const char16_t kHelpIndexPage[];
extern const char16_t kSearchHelpCaption[];
extern const char16_t kSearchHelpPrompt[];
// The setting of the help site's base address (section, key) and its
// built-in value.
extern const char16_t kHelpSection[];
extern const char16_t kHelpBaseKey[];
extern const char16_t kHelpBaseDefault[];
// The page of aPage on the help site at aBase: aBase (an http or https
// address; a slash is added when it has none at its end) followed by aPage
// percent-encoded as one path segment (an empty aPage is the index page).
// False with aError set when aBase is not an http or https address.
bool HelpAddress(const std::u16string& aBase, const std::u16string& aPage, std::u16string& aAddress,
                 std::u16string& aError);

}  // namespace dbtools
