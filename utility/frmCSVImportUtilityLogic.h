// The CSV utility's rules without widgets: a delimited text read into rows
// of cells and written back exactly, the checked field list of an import
// or export, the date formats, and where a store's file lies.
//
// A cell keeps its text as written, quotes included; fields end at commas
// outside quotes and rows at CR LF, LF or CR outside quotes (a line break
// inside quotes stays in its cell). Each row keeps its own line end, so the
// text comes back byte for byte; a text that ends with a line end has a last
// empty row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TkvCSVDocument {
  std::vector<std::vector<std::u16string>> Rows;
  std::vector<std::u16string> Ends;  // each row's line end ("" for the last)
  int32_t ColumnCount() const;
};
TkvCSVDocument ParseCSVText(const std::u16string& aText);
std::u16string CSVDocumentText(const TkvCSVDocument& aDocument);

// A file's bytes as text: UTF-16 LE after its byte-order mark (as the
// engine writes exports of a Unicode database), else UTF-8 (a UTF-8 mark
// kept); the encoding found writes the text back the same way.
enum TkvCSVEncoding { ceUtf8, ceUtf8Bom, ceUtf16LE };
std::u16string DecodeCSVBytes(const std::string& aBytes, TkvCSVEncoding& aEncoding);
std::string EncodeCSVText(const std::u16string& aText, TkvCSVEncoding aEncoding);

// The four date formats the importer understands; the first is the default.
const std::vector<std::u16string>& CSVDateFormats();
bool IsCSVDateFormat(const std::u16string& aFormat);

// The field text split into names (double-quoted, with "" for a quote, or
// bare), each checked against the table's columns (aColumns: the names as
// TableFieldNamesList gives them, double-quoted and comma separated) and
// rebuilt as "A", "B". False with the reason in aError for an empty list,
// a bare name holding a quote or a blank, or a name that is not a column.
bool CheckCSVFieldList(const std::u16string& aFieldText, const std::u16string& aColumns, std::u16string& aList,
                       std::u16string& aError);
// The column names of a TableFieldNamesList text.
std::vector<std::u16string> SplitFieldNamesList(const std::u16string& aColumns);
// Whether the text, a blank put in front, holds ""ID",".
bool CSVFieldListHasID(const std::u16string& aFieldText);
// The field box's text for a table: its column list without ""ID", ".
std::u16string CSVFieldsWithoutID(const std::u16string& aColumns);

// The path of a file of a store: an absolute store path, or (for a local
// session, aLocalFolder not empty) the store path under that folder. False
// with the message to show for a file name that is not plain (the store's
// own error) or a store out of reach (a remote session, a relative path).
bool CSVStoreFilePath(const std::u16string& aStoreName, const std::u16string& aStorePath,
                      const std::u16string& aLocalFolder, const std::u16string& aFileName, std::u16string& aPath,
                      std::u16string& aError);

inline constexpr const char16_t* kCSVRemoteStore =
    u"File cannot be accessed, it may be in an inaccessible remote store, sorry.";
