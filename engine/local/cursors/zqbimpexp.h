// Import and export of a local cursor's rows as delimited text or as the
// engine's XML dialect (zqblocalcursorimpexp.cpp): the options of one
// transfer and the fixed texts of its errors. The cursor's Import and Export
// take a file of a store; ImportFromStream and ExportToStream work on an
// open stream. Design: README.md beside this file, "Import and export".
//
// Delimited text: one row per line, fields separated by DelimiterChar; the
// export ends every line with CR LF, the import accepts LF, CR and CR LF and
// a last line without one. With a quote character every value of a
// character or CLOB column (and every header name) is enclosed in it, a
// quote character inside doubled; NULL is an empty unquoted field, the
// empty string two quote characters.
//
// XML: no declaration, no attributes, no indentation, every line ending in
// CR LF:
//
//   <table>
//   <columns>                 (with headers)
//   <column>"i"</column>      (one per column, the name quoted)
//   </columns>
//   <row>
//   <i>1</i>                  (one element per column, named after it)
//   <s>"x &amp; y"</s>        (the five entities; text quoted)
//   </row>
//   </table>
//
// Encodings: 0 ANSI (code page 1252), 1 Unicode (UTF-16LE; the export
// writes FF FE first), -1 automatic (export: the cursor's character set;
// import: FF FE, else a zero in one of the first two bytes means Unicode).
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/zqbtype.h"

// Error codes of import and export.
inline constexpr int32_t ZQBImportErrorCode = 904;
inline constexpr int32_t ZQBExportErrorCode = 905;

inline constexpr const char16_t* ZQBImportErrorText =
    u"Error importing the file %s into the %s %s at line %s and column %s (%s)";
inline constexpr const char16_t* ZQBExportErrorText =
    u"Error exporting the %s %s to the file %s (%s)";

// Size of the pieces a transfer reads and writes.
inline constexpr int32_t ZQBTransferPieceSize = 65536;

// Transfer formats.
inline constexpr int32_t ZQBTransferDelimited = 0;
inline constexpr int32_t ZQBTransferXML = 1;

// The options of one import or export. Columns empty: every visible cursor
// column in cursor-column order. Headers: the import's UseHeaders, the
// export's IncludeHeaders. MaxRows: a negative value is no limit, otherwise
// the number of rows transferred at most (0: none).
struct TZQBTransferOptions {
  TZQBStringsArray Columns;
  int32_t Format = ZQBTransferDelimited;
  int32_t Encoding = -1;
  char16_t DelimiterChar = u',';
  char16_t QuoteChar = u'"';
  std::u16string DateFormat = u"yyyy-mm-dd";
  std::u16string TimeFormat = u"hh:mm:ss.zzz";
  std::u16string AMText = u"AM";
  std::u16string PMText = u"PM";
  char16_t DecimalChar = u'.';
  std::u16string TrueText = u"TRUE";
  std::u16string FalseText = u"FALSE";
  bool Headers = false;
  int32_t MaxRows = -1;
};
