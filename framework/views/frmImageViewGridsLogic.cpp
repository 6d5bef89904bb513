// The image browser's rules (see frmImageViewGridsLogic.h).
#include "framework/views/frmImageViewGridsLogic.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kvimagegrid {

namespace {

std::u16string Quoted(const std::u16string& aText) {
  std::u16string s = u"'";
  for (char16_t c : aText) {
    // A quote inside the text is doubled so that it does not end the literal: O'Brien becomes
    // 'O''Brien'.
    if (c == u'\'') s += u'\'';
    s += c;
  }
  s += u'\'';
  return s;
}

std::u16string Number(int32_t aValue) {
  const std::string s = std::to_string(aValue);
  return std::u16string(s.begin(), s.end());
}

// aPattern goes into the SQL as it stands, so it must already be a quoted literal from Quoted.
std::u16string Contains(const char16_t* aColumn, const std::u16string& aPattern) {
  std::u16string s = u"UPPER(";
  s += aColumn;
  s += u") LIKE UPPER(";
  s += aPattern;
  s += u")";
  return s;
}

}  // namespace

const std::u16string& DefaultImagesSQL() {
  static const std::u16string sql =
      u" SELECT \r    ID, \r    + COALESCE(Name, '-no name supplied-') as Name, \r    ThumbImage, LinkID, LinkTable, "
      u"Description, DateTaken, P.FullName as Author, DateCreated, Preferred \r  FROM Images I \r  LEFT JOIN People P ON "
      u"P.ID = I.AuthorID \r  %s \r  ORDER BY Name ";
  return sql;
}

std::u16string SearchClause(const std::u16string& aSearch, const std::u16string& aLinkTable, int32_t aLinkID,
                            bool aAllImages) {
  std::u16string link;
  // Without a link table aLinkID is ignored too, so an empty search then lists every picture.
  if (!aAllImages && !aLinkTable.empty()) {
    link = u"I.LinkTable = ";
    link += Quoted(aLinkTable);
    if (aLinkID > 0) {
      link += u" AND I.LinkID = ";
      link += Number(aLinkID);
    }
  }
  std::u16string where;
  if (!aSearch.empty()) {
    std::u16string pattern = u"%";
    pattern += aSearch;
    pattern += u"%";
    const std::u16string p = Quoted(pattern);
    where = u"(";
    where += Contains(u"I.Name", p);
    where += u" OR ";
    where += Contains(u"I.Description", p);
    where += u" OR ";
    where += Contains(u"I.ContributedBy", p);
    if (aAllImages) {
      where += u" OR ";
      where += Contains(u"I.LinkTable", p);
    }
    where += u")";
    // The OR terms are bracketed because AND binds tighter; otherwise the link condition would
    // limit only the last of them.
    if (!link.empty()) {
      where += u" AND ";
      where += link;
    }
  } else {
    where = link;
  }
  if (where.empty()) return u"";
  std::u16string s = u" WHERE ";
  s += where;
  return s;
}

TGridCells GridCells(int32_t aClientWidth, int32_t aClientHeight, int32_t aImageSize) {
  if (aImageSize <= 0) aImageSize = 200;
  TGridCells c;
  // A height of 606 at size 200 gives 3 rows, 605 gives 2; a control too small for one cell still
  // gets 1.
  c.Rows = std::max(1, (aClientHeight - 6) / aImageSize);
  c.Columns = std::max(1, (aClientWidth - 10) / aImageSize);
  return c;
}

std::u16string ExportBaseName(const std::u16string& aCleanedName, int32_t aID) {
  std::u16string name;
  for (char16_t c : aCleanedName)
    if (c != u'/' && c != u'\\' && c != u'\r' && c != u'\n' && c != 0) name += c;
  // Only leading dots and blanks go: "..a.b" with ID 7 becomes "a.b-7". The ID keeps pictures of
  // the same name apart.
  const size_t first = name.find_first_not_of(u". ");
  name = first == std::u16string::npos ? std::u16string() : name.substr(first);
  if (name.empty()) return Number(aID);
  name += u"-";
  name += Number(aID);
  return name;
}

TCropRect CropRect(int32_t aX1, int32_t aY1, int32_t aX2, int32_t aY2, int32_t aControlW, int32_t aControlH,
                   int32_t aPictureW, int32_t aPictureH) {
  TCropRect r;
  if (aPictureW <= 0 || aPictureH <= 0 || aControlW <= 0 || aControlH <= 0) return r;
  // The smaller of the two scales is taken, so the whole picture fits: 400 x 200 in a 200 x 200
  // control gives 0.5, leaving margins of 50 above and below.
  const double f = double(aPictureH) / double(aPictureW) > double(aControlH) / double(aControlW)
                       ? double(aControlH) / double(aPictureH)
                       : double(aControlW) / double(aPictureW);
  const double offX = std::round((aControlW - std::round(aPictureW * f)) / 2.0);
  const double offY = std::round((aControlH - std::round(aPictureH * f)) / 2.0);
  const auto toX = [&](int32_t v) { return std::clamp(int32_t(std::lround((v - offX) / f)), 0, aPictureW); };
  // In that example y = 150 maps to 200, and y = 20, in the margin, to -60, which is clamped to 0.
  const auto toY = [&](int32_t v) { return std::clamp(int32_t(std::lround((v - offY) / f)), 0, aPictureH); };
  // A click without a drag, or a drag wholly inside one margin, gives a rectangle of zero width or
  // height.
  r.Left = toX(std::min(aX1, aX2));
  r.Right = toX(std::max(aX1, aX2));
  r.Top = toY(std::min(aY1, aY2));
  r.Bottom = toY(std::max(aY1, aY2));
  return r;
}

}  // namespace kvimagegrid
