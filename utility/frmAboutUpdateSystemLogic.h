// The about and update window's texts without a window: the SQL it runs,
// the store-files and update-process paragraphs from the rows those
// queries give, the about page, and the detail SQL of a published update.
// The published update's IDs come from a database relation: they are read
// as whole numbers and written back as "1, 2, 3", and the view script's one
// "%s" is replaced by the WHERE text once, never formatted a second time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace aboutupdate {

// The first address of the update stores on the execution query.
extern const char16_t kRemoteIPSQL[];
// The text RemoteIP gives when that query is not open.
extern const char16_t kNoRemoteIP[];
extern const char16_t kUploadsStoreSQL[];
extern const char16_t kDownloadsStoreSQL[];
extern const char16_t kUploadsFilesSQL[];
extern const char16_t kUpdateFilesSQL[];
extern const char16_t kUpdateProcessSQL[];
extern const char16_t kUIDSQL[];
extern const char16_t kPendingUpdatesSQL[];
extern const char16_t kPendingFilesSQL[];
extern const char16_t kWaitingSummarySQL[];
extern const char16_t kSavedSummarySQL[];
extern const char16_t kNoUpdateStores[];
extern const char16_t kLocalDatabaseFound[];
extern const char16_t kWaitingProcedureMissing[];

// The store-files query: the uploads' part when that store was set, the
// downloads' part when that one was (joined by UNION ALL); "" for none.
std::u16string StoreFilesSQL(bool aUploadsSet, bool aDownloadsSet);

// One row of the update-process query: its Type ("Old" or "New"),
// CreatedOn as shown, Size, Count.
struct TUpdateRow {
  std::u16string Type;
  std::u16string CreatedOn;
  double Size = 0;
  int32_t Count = 0;
};

// The update-process paragraph: the local-database line without rows;
// with rows, the "Replication / Update Process" block of the completed
// ("Old") and the waiting ("New") updates, found by their Type whatever
// order the UNION gives them in; then the UID line of aUIDs (the current
// UID and the range's end) when they could be read. aFailed (any error of
// the store queries) gives " ** no update stores created ** <br>".
std::u16string UpdateProcessText(const std::vector<TUpdateRow>& aRows,
                                 const std::optional<std::pair<int64_t, int64_t>>& aUIDs, bool aFailed);

struct TAboutFacts {
  std::u16string DBName;
  std::u16string IPAddress;
  int32_t Port = 0;
  std::u16string MainFolder;
  std::u16string RemoteIP;
  std::u16string UpdateProcess;
  std::u16string StoreFiles;
  std::u16string Version;
};
// The about page from its stored template.
std::u16string AboutPage(const TAboutFacts& aFacts);

// The rows of one published update: the detail SQL over aViewScript, its
// "%s" replaced once by " WHERE ID IN (<ids>) " (before ORDER BY, or at the
// end, when it has none); nothing when aIDs is not a list of whole numbers.
std::optional<std::u16string> UpdateDetailSQL(const std::u16string& aViewScript, const std::u16string& aIDs);

// Two decimals, as the waiting size's kilobytes are shown.
std::u16string TwoDecimals(double aValue);

}  // namespace aboutupdate
