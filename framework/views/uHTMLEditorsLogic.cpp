// The HTML editors' texts (see uHTMLEditorsLogic.h).
#include "framework/views/uHTMLEditorsLogic.h"

#include <cstdint>
#include <string>

// Builds the HTML fragments, file names and SQL statements of the editors by joining strings, and
// reads IDs back out of picture sources and link targets. The functions keep no state, so they may
// be called in any order. Names enter SQL through Ident and IDs through Number, while a document's
// content travels as a query parameter. Text becomes an ID only through PositiveNumber, whose 0
// tells callers that the text was no ID.
const char16_t kHtmlTipSnippet[] = u"<p class=\"tip\">&nbsp;</p><p>&nbsp;</p>";
const char16_t kHtmlSQLScriptSnippet[] = u"<p class=\"SQLScript\">&nbsp;</p><p>&nbsp;</p>";
const char16_t kHtmlNewDocument[] = u"<p>&nbsp;</p>";
const char16_t kHtmlEmptyDocument[] = u"<html></html>";
const char16_t kHtmlTableClass[] = u"TwoColTable";
const char16_t kHtmlPostNotSetMessage[] = u"Table-name, Data-field or \"ID\" to post data has not been set, exiting";
const char16_t kHtmlEditorHint[] =
    u"Read only display for data, DOUBLE-CLICK to open editor window\rIf you have adequate security to allow "
    u"editing.";
const char16_t kHtmlTocStyleSheet[] =
    u"body {background: white; font-family: Tahoma; font-size: 9pt; color: #305090; padding: 3px 3px;}"
    u"h1,h2,h3,h4,h5 {white-space: nowrap; cursor: pointer;  }"
    u"h1:hover, h2:hover, h3:hover, h4:hover, h5:hover {text-decoration: underline}"
    u"h1 {font-size: 11pt}h2 {margin-left: 8px; font-size: 10pt}h3 {margin-left: 16px; font-size: 9pt}"
    u"h4 {margin-left: 24px; font-size: 8pt}";
const char16_t kHtmlStylesHtml[] =
    u"<html><a HREF=\"h1\"><h1>Main Title ...</h1></a><a HREF=\"h2\"><h2>Heading ...</h2></a><a HREF=\"h3\">"
    u"<h3>Sub Heading... </a></h3><a HREF=\"h4\"><h4>Bold / List Heading</h4></a><html/>";

namespace {

// Changes only A to Z and keeps the length, so a position found in the lowered copy is also valid
// in the original. RemoveFirst relies on this.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

// A whole number above 0 made of the text's digits only (blanks around
// allowed), else 0.
int32_t PositiveNumber(const std::u16string& aText) {
  size_t b = 0, e = aText.size();
  while (b < e && aText[b] == u' ') ++b;
  while (e > b && aText[e - 1] == u' ') --e;
  // At most nine digits pass, so the largest value is 999999999 and the sum below cannot overflow
  // 32 bits. Leading zeros count as digits too.
  if (b == e || e - b > 9) return 0;
  int32_t n = 0;
  // " 42 " is trimmed to the range 1 to 3 and gives 4, then 42. One other character, a sign
  // included, makes the whole text 0.
  for (size_t i = b; i < e; ++i) {
    if (aText[i] < u'0' || aText[i] > u'9') return 0;
    n = n * 10 + (aText[i] - u'0');
  }
  return n;
}

std::u16string Number(int32_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// The name a"b becomes "a""b", so a quote inside it cannot end the identifier early.
std::u16string Ident(const std::u16string& aName) {
  std::u16string r = u"\"";
  for (char16_t c : aName) {
    r += c;
    if (c == u'"') r += c;
  }
  return r + u"\"";
}

// aLowerPart must already be lower case, because it is compared with a lowered copy. Text without
// the part stays unchanged.
void RemoveFirst(std::u16string& aText, const std::u16string& aLowerPart) {
  const size_t at = Lower(aText).find(aLowerPart);
  if (at != std::u16string::npos) aText.erase(at, aLowerPart.size());
}

}  // namespace

std::u16string StyleAtCursorHtml(const std::u16string& aOpening, const std::u16string& aClosing,
                                 const std::u16string& aSelected) {
  const std::u16string inner = aSelected.empty() ? u"&nbsp;" : aSelected;
  // A separate closing string is needed when the opening one has attributes: p class="tip" must be
  // closed by p alone.
  const std::u16string closing = aClosing.empty() ? aOpening : aClosing;
  return u"<" + aOpening + u">" + inner + u"</" + closing + u">";
}

std::u16string HtmlSaveFileName(const std::u16string& aChosen) {
  if (aChosen.find(u"html") != std::u16string::npos) return aChosen;
  return aChosen + u".html";
}

std::u16string BlockTagOfDigit(int32_t aDigit) {
  if (aDigit == 0) return u"p";
  if (aDigit >= 1 && aDigit <= 4) return u"h" + Number(aDigit);
  return u"";
}

std::u16string AddSpaceAtBottom(const std::u16string& aOuterHtml) {
  std::u16string s = aOuterHtml;
  // The closing tags come out first so that the new paragraphs land inside the body. They are
  // written again at the end, even when the document had none.
  RemoveFirst(s, u"</body>");
  RemoveFirst(s, u"</html>");
  return s + u"<p>&nbsp;</p>\r<p>&nbsp;</p>\r</body></html>";
}

int32_t ImagesSourceID(const std::u16string& aSource) {
  std::u16string s = aSource;
  // "ID=12" leaves "12" and gives 12, and a bare "12" gives the same. "photo.png" gives 0, which
  // marks it as no Images record.
  RemoveFirst(s, u"id=");
  return PositiveNumber(s);
}

int32_t HelpItemTarget(const std::u16string& aHref) { return PositiveNumber(aHref); }

std::u16string HelpItemSQL(int32_t aID) {
  // The heading pads the order to two digits: order 7 gives "07. Title", order 12 gives "12.
  // Title". It has no alias, so it is the second column after Content.
  return u" SELECT Content,  IF(Order > 9 THEN CAST(Order AS VARCHAR(2)) ELSE '0' + CAST(Order AS VARCHAR(2))) + "
         u"'. ' + Title  FROM HelpItems WHERE ID = " +
         Number(aID) + u" ";
}

std::u16string ImagesRecordHtml(int32_t aID, const std::u16string& aName) {
  return u"<p><img src=\"ID=" + Number(aID) + u"\"></p>\r<p class=\"ImgCaption\">" + aName + u" &nbsp;</p>";
}

std::u16string ImageLinkHtml(const std::u16string& aSource, const std::u16string& aCaption) {
  std::u16string s = u"<p><img src=\"" + aSource + u"\"></p>";
  if (!aCaption.empty()) return s + u" <p class=\"ImgCaption\">" + aCaption + u"</p>";
  return s + u"\r<p>&nbsp;</p>";
}

std::u16string LinkHtml(const std::u16string& aURL, const std::u16string& aDescription) {
  return u"<a href=\"" + aURL + u"\">" + aDescription + u"</a><p>&nbsp;</p>";
}

std::u16string ImageSizeStyle(int32_t aHeight, int32_t aWidth) {
  return u"height: " + Number(aHeight) + u"; width: " + Number(aWidth) + u";";
}

std::u16string DataHtmlSelectSQL(const std::u16string& aDataField, const std::u16string& aTableName) {
  // A null column reads as an empty document. The caller must fill :ID before opening the query.
  return u" SELECT COALESCE(" + Ident(aDataField) + u", '<html></html>') FROM " + Ident(aTableName) +
         u" WHERE ID = :ID ";
}

// The table comes first here but second in DataHtmlSelectSQL. Both are strings, so swapped
// arguments would still compile. The document goes in as :Content, so its quotes need no doubling.
std::u16string DataHtmlUpdateSQL(const std::u16string& aTableName, const std::u16string& aDataField, int32_t aID) {
  return u" UPDATE " + Ident(aTableName) + u" SET " + Ident(aDataField) + u" = :Content WHERE ID = " + Number(aID) +
         u" ";
}
