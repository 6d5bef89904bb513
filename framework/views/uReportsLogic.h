// The rules of the stored reports that need no window: the generated names
// and folders of their PDF and workbook files, the report path, and the
// change-log text of a saved template. No Qt.
#pragma once

#include <cstdint>
#include <string>

namespace kvreports {

// Name reduced to one plain component of a path: every "/", "\" and NUL
// becomes "_", and a name of only dots (".", "..") becomes "_" too.
std::u16string PlainNameComponent(const std::u16string& aName);

// The generated base name: LinkTable empty: the report name, blanks as "_",
// "_" and the ID; else LinkTable + "_" + that name, followed by "_" and the
// ID when it is 1 or more. Both parts plain components.
std::u16string OutputBaseName(const std::u16string& aLinkTable, const std::u16string& aReportName,
                              int32_t aVariableID);
// ReportPath + aKind ("PDFs" or "XLs") + "/" + LinkTable + "/" + YearMonth + "/".
std::u16string OutputFolder(const std::u16string& aReportPath, const std::u16string& aKind,
                            const std::u16string& aLinkTable, const std::u16string& aYearMonth);
// A path with a "/" at its end (an empty path stays empty).
std::u16string WithTrailingSeparator(const std::u16string& aPath);
// The template, "<SQLStr>", CR LF, the SQL, CR LF, "</SQLStr>", CR LF.
std::u16string ChangeLogText(const std::u16string& aTemplate, const std::u16string& aSQLStr);
// Whether a user of aSecurityLevel may design reports (above 19).
inline bool MayDesignReports(int32_t aSecurityLevel) { return aSecurityLevel > 19; }
// The report's title in the preview: the name without folder or extension.
std::u16string TitleOfName(const std::u16string& aName);

}  // namespace kvreports
