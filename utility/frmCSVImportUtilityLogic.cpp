// The CSV utility's rules (see frmCSVImportUtilityLogic.h).
#include "utility/frmCSVImportUtilityLogic.h"

#include <algorithm>

#include "platform/zqbpltext.h"

// Turns the bytes of a delimited file into rows of cells and back, and checks what an import or
// export statement is built from. Loading runs DecodeCSVBytes, then ParseCSVText; saving runs
// CSVDocumentText, then EncodeCSVText, and the caller carries the encoding found from the first
// step to the last. Because cells keep their quotes and rows their line ends, joining them again
// needs no quoting rules. The field list functions share one splitter, SplitNames, so typed names
// and table columns are read by the same rules. Apart from the constant list of date formats, no
// state is kept between calls.
int32_t TkvCSVDocument::ColumnCount() const {
  size_t n = 0;
  for (const auto& r : Rows) n = std::max(n, r.size());
  return int32_t(n);
}

// One pass with a single quote flag. The text "a,b\r\n1" gives the rows {a, b} and {1} with the
// ends CR LF and "". An empty text gives one row with one empty cell, and an unclosed quote makes
// the rest of the text one cell.
TkvCSVDocument ParseCSVText(const std::u16string& aText) {
  // Each field is the run of text between its delimiters, quotes included,
  // copied once; a row is sized as the one before it.
  TkvCSVDocument doc;
  std::vector<std::u16string> row;
  size_t start = 0, width = 0;
  bool quoted = false;
  const size_t n = aText.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = aText[i];
    if (c == u'"') {
      // A doubled quote flips the flag twice, so "" inside a quoted field leaves the state as it
      // was and needs no case of its own.
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == u',') {
      if (row.empty()) row.reserve(width);
      row.emplace_back(aText, start, i - start);
      start = i + 1;
    } else if (c == u'\r' || c == u'\n') {
      // The bound is tested before the next character is read, so a CR that ends the text counts
      // as a line end by itself.
      const bool crlf = c == u'\r' && i + 1 < n && aText[i + 1] == u'\n';
      row.emplace_back(aText, start, i - start);
      width = row.size();
      doc.Rows.push_back(std::move(row));
      // A moved-from vector has no promised content; assigning an empty one makes row.empty() hold
      // for the next line's first field.
      row = {};
      doc.Ends.emplace_back(crlf ? u"\r\n" : std::u16string(1, c));
      // Steps over the LF, which would otherwise end a second, empty row.
      if (crlf) ++i;
      start = i + 1;
    }
  }
  // The text after the last delimiter has nothing to close it, so it is added here; this is also
  // what gives a text with a final line end its last row.
  row.emplace_back(aText, std::min(start, n), n - std::min(start, n));
  doc.Rows.push_back(std::move(row));
  doc.Ends.emplace_back();
  return doc;
}

// Rows and Ends are matched by index. A row without an entry in Ends gets no line end and would
// run into the next one, so code that adds rows must add ends too.
std::u16string CSVDocumentText(const TkvCSVDocument& aDocument) {
  std::u16string out;
  for (size_t r = 0; r < aDocument.Rows.size(); ++r) {
    const auto& row = aDocument.Rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += u',';
      out += row[c];
    }
    if (r < aDocument.Ends.size()) out += aDocument.Ends[r];
  }
  return out;
}

std::u16string DecodeCSVBytes(const std::string& aBytes, TkvCSVEncoding& aEncoding) {
  // The marks are compared as uint8_t because char may be signed, and 0xFF would then never match.
  if (aBytes.size() >= 2 && uint8_t(aBytes[0]) == 0xFF && uint8_t(aBytes[1]) == 0xFE) {
    aEncoding = ceUtf16LE;
    std::u16string out;
    // Starts after the two mark bytes and joins pairs, low byte first: 41 00 becomes U+0041.
    for (size_t i = 2; i + 1 < aBytes.size(); i += 2)
      out += char16_t(uint8_t(aBytes[i]) | (uint16_t(uint8_t(aBytes[i + 1])) << 8));
    return out;
  }
  if (aBytes.size() >= 3 && uint8_t(aBytes[0]) == 0xEF && uint8_t(aBytes[1]) == 0xBB && uint8_t(aBytes[2]) == 0xBF) {
    aEncoding = ceUtf8Bom;
    return zqbpl::Utf8ToUtf16(std::string_view(aBytes).substr(3));
  }
  aEncoding = ceUtf8;
  return zqbpl::Utf8ToUtf16(aBytes);
}

// Puts back the mark that DecodeCSVBytes took off, so a file loaded with a mark is saved with one.
std::string EncodeCSVText(const std::u16string& aText, TkvCSVEncoding aEncoding) {
  if (aEncoding == ceUtf16LE) {
    std::string out = "\xFF\xFE";
    for (char16_t c : aText) {
      out += char(c & 0xFF);
      out += char(c >> 8);
    }
    return out;
  }
  return (aEncoding == ceUtf8Bom ? std::string("\xEF\xBB\xBF") : std::string()) + zqbpl::Utf16ToUtf8(aText);
}

const std::vector<std::u16string>& CSVDateFormats() {
  static const std::vector<std::u16string> formats = {u"YYYY-MM-DD", u"DD-MM-YYYY", u"DD/MM/YYYY", u"YYYY/MM/DD"};
  return formats;
}

// An exact match, case included: "yyyy-mm-dd" is refused.
bool IsCSVDateFormat(const std::u16string& aFormat) {
  const auto& f = CSVDateFormats();
  return std::find(f.begin(), f.end(), aFormat) != f.end();
}

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The names of a list, quoted or bare, separated by commas (and blanks);
// false with the reason on a malformed one.
bool SplitNames(const std::u16string& aText, std::vector<std::u16string>& aNames, std::u16string& aError) {
  // Commas and blanks are skipped together before a name, so empty entries vanish: "A,,B" gives A
  // and B, and an empty text gives no names and still returns true.
  size_t i = 0;
  for (;;) {
    while (i < aText.size() && (IsBlank(aText[i]) || aText[i] == u',')) ++i;
    if (i >= aText.size()) return true;
    std::u16string name;
    if (aText[i] == u'"') {
      ++i;
      bool closed = false;
      while (i < aText.size()) {
        if (aText[i] == u'"') {
          // Two quotes inside a quoted name stand for one: "a""b" is read as a"b.
          if (i + 1 < aText.size() && aText[i + 1] == u'"') {
            name += u'"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        name += aText[i++];
      }
      if (!closed) {
        aError = u"The field list has an unclosed quote";
        return false;
      }
      // A blank is enough after the closing quote; "A"B is refused, while "A" "B" gives two names.
      if (i < aText.size() && !IsBlank(aText[i]) && aText[i] != u',') {
        aError = u"The field list needs a comma after \"" + name + u"\"";
        return false;
      }
    } else {
      // A bare name ends at a blank as well as a comma, so First Name is read as two names.
      while (i < aText.size() && aText[i] != u',' && !IsBlank(aText[i])) {
        if (aText[i] == u'"' || aText[i] == u'\'') {
          aError = u"The field list holds a quote inside the name \"" + name + aText[i] + u"\"";
          return false;
        }
        name += aText[i++];
      }
    }
    aNames.push_back(name);
  }
}

// Changes ASCII letters only, so names that differ in the case of other letters do not match.
std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return s;
}

std::u16string QuotedName(const std::u16string& aName) {
  std::u16string out = u"\"";
  for (char16_t c : aName) {
    out += c;
    if (c == u'"') out += u'"';
  }
  return out + u"\"";
}

}  // namespace

// The reason for a malformed list is dropped; the names read before the bad spot are still
// returned.
std::vector<std::u16string> SplitFieldNamesList(const std::u16string& aColumns) {
  std::vector<std::u16string> names;
  std::u16string error;
  SplitNames(aColumns, names, error);
  return names;
}

bool CheckCSVFieldList(const std::u16string& aFieldText, const std::u16string& aColumns, std::u16string& aList,
                       std::u16string& aError) {
  std::vector<std::u16string> names;
  if (!SplitNames(aFieldText, names, aError)) return false;
  if (names.empty()) {
    aError = u"The field list is empty";
    return false;
  }
  const std::vector<std::u16string> columns = SplitFieldNamesList(aColumns);
  std::u16string list;
  for (const std::u16string& n : names) {
    // The match ignores ASCII case, but the list is built from the column's own spelling: name
    // against the column "Name" gives "Name". A name given twice stays twice.
    auto it = std::find_if(columns.begin(), columns.end(),
                           [&](const std::u16string& c) { return Upper(c) == Upper(n); });
    if (it == columns.end()) {
      aError = u"\"" + n + u"\" is not a field of the target table";
      return false;
    }
    if (!list.empty()) list += u", ";
    list += QuotedName(*it);
  }
  // Set after the last check, so a refused list leaves the caller's aList as it was.
  aList = list;
  return true;
}

bool CSVFieldListHasID(const std::u16string& aFieldText) {
  return (u" " + aFieldText).find(u"\"ID\",") != std::u16string::npos;
}

std::u16string CSVFieldsWithoutID(const std::u16string& aColumns) {
  std::u16string out = aColumns;
  const std::u16string id = u"\"ID\", ";
  // Searches again from the start after each removal until none is found: "ID", "Name" becomes
  // "Name".
  for (size_t at = out.find(id); at != std::u16string::npos; at = out.find(id)) out.erase(at, id.size());
  return out;
}

bool CSVStoreFilePath(const std::u16string& aStoreName, const std::u16string& aStorePath,
                      const std::u16string& aLocalFolder, const std::u16string& aFileName, std::u16string& aPath,
                      std::u16string& aError) {
  const bool plain = !aFileName.empty() && aFileName != u"." && aFileName != u".." &&
                     aFileName.find_first_of(std::u16string(u"/\\:\0", 4)) == std::u16string::npos;
  if (!plain) {
    aError = u"Error with the store " + aStoreName + u" (The file name '" + aFileName +
             u"' is not a plain file name)";
    return false;
  }
  std::u16string base;
  if (!aStorePath.empty() && aStorePath[0] == u'/') {
    base = aStorePath;
  } else if (!aLocalFolder.empty()) {
    base = aLocalFolder + u"/" + aStorePath;
  } else {
    aError = kCSVRemoteStore;
    return false;
  }
  while (base.size() > 1 && base.back() == u'/') base.pop_back();
  aPath = base + u"/" + aFileName;
  return true;
}
