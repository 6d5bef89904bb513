// Datasets as the HTML pages the data viewers show: a query's rows on a
// single-line or a line-per-field page with links the viewer's link click
// understands, an open dataset as a list of links, the Links rows of a
// record, the bytes of a picture a page names, and entities back to plain
// text. Also the viewer's reading of a link target and the formatting of
// a viewer's SQL with a record ID.
//
// The page texts are an interface: stored style sheets address the
// elements and the "classname" attributes written here, and a single CR
// (no LF) ends each piece. Every value, title, heading and name is
// HTML-escaped (&, <, >, the double quote and the apostrophe), and hrefs
// are built only from the ID, LinkTable, TableName, ResourcesID, Resource,
// ResourceName and FileName columns, escaped; blanks of a file link are
// written as "%20", which the viewer decodes on a click.
//
// Link of a row: the ID's text, then ", " and the LinkTable value when both
// are non-empty, then ", " and the TableName value likewise; a ResourcesID,
// Resource or ResourceName column, in that order, replaces the whole link
// ("ResourcesID=n", "Resource=name"). Special columns are found ignoring
// letter case.
//
// Threading: main thread only; each operation runs its own framework query
// on the database object's database and closes it.
#pragma once

#include <cstdint>
#include <string>

class TDataSet;
class TField;

class TkvHTMLConverter {
 public:
  // The single-line page of aSQLStr's rows (a failing text is reported by
  // the framework query and gives the "no records" page).
  static std::u16string DatasetToHTMLWithLinks(const std::u16string& aSQLStr,
                                               const std::u16string& aTitle);
  // The line-per-field page.
  static std::u16string DatasetToHTMLWithLinksLinePerField(const std::u16string& aSQLStr,
                                                           const std::u16string& aTitle);
  // The rows of an open dataset as links: the first column the target, the
  // second the text. The dataset is left on its last row and stays open.
  static std::u16string DatasetToHTMLWithLinks(TDataSet* aDataset);
  // The same with the second column as the target and the first as text.
  static std::u16string BOListDatasetToHTMLWithLinks(TDataSet* aDataset);
  // The links page of a record from a query of the columns ID, LinkTable,
  // LinkType, Strength and LinkID (Icon, Name and FullName optional); a
  // missing required column raises the dataset's field error.
  static std::u16string LinksSQLToHTML(const std::u16string& aSQLStr, const std::u16string& aTitle);
  // The bytes of the first column of " SELECT "<field>" FROM "<table>"
  // WHERE ID = <id> " (names quoted as identifiers); empty without a row.
  static std::string ReturnImageData(int32_t aID, const std::u16string& aFieldName,
                                     const std::u16string& aTableName);
  // Entities as plain text (the fixed table of replacements, applied in
  // order, each to every occurrence, ignoring letter case).
  static std::u16string StripHTMLControlChars(const std::u16string& AString);
  // A value as a page shows it (not escaped): "Yes"/"No" for a Boolean,
  // "#,###.##" for a floating-point number, "£#,###.00" for currency, the
  // dataset's text for anything else.
  static std::u16string FieldValueText(TField* aField);
};

// The record ID of a link target: the last comma- or "="-separated item
// made only of digits (blanks around it ignored), so "Orders,15",
// "15, Orders" and "ResourcesID=15" give 15 and a digit inside a table name
// never counts; -1 when there is none, or when the target is a file link
// ("FileName") or holds the character 20.
int32_t LinkRecordID(const std::u16string& aTarget);
// The table of a link target: its comma- or "="-separated items other
// than the record ID, without control characters, blanks, ":" and ";",
// joined;
// empty for a file link ("FileName=") or a target holding the character 20.
std::u16string LinkTableName(const std::u16string& aTarget);
// A viewer's SQL with the record ID formatted in. A text the ID does not
// fit (a stray "%", a second placeholder) is not run: the message
// "SQL Str incorrectly formatted:" CR + the text is shown and False
// returned; nothing raises.
bool FormatSQLWithID(const std::u16string& aSQLStr, int32_t aID, std::u16string& aSQLOut);
