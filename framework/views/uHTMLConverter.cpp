// Datasets as HTML pages (see uHTMLConverter.h).
#include "framework/views/uHTMLConverter.h"

#include <memory>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbstreams.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdataset.h"

namespace {

// Text from the rows passes through here once before it enters the page. RowLink leaves its target
// unescaped for that reason, since a second pass would make the entities themselves visible.
std::u16string Esc(const std::u16string& S) { return kvtext::EscapeHTML(S); }

// The columns with a meaning, skipped by exact name when a page lists the
// remaining ones.
const std::u16string kSpecialColumns[] = {
    u"Heading",     u"SubHeading", u"ID",           u"LinkTable", u"TableName",
    u"ResourcesID", u"Resource",   u"ResourceName", u"Title",     u"Name"};

bool IsSpecial(const std::u16string& Name) {
  for (const std::u16string& s : kSpecialColumns)
    if (s == Name) return true;
  return false;
}

std::u16string TextOf(TField* F) { return F == nullptr ? std::u16string() : F->AsString(); }

// The row's link target (unescaped), empty when the row has none.
std::u16string RowLink(TDataSet* Q) {
  // An ID of 42 with LinkTable Orders gives "42, Orders", the form LinkRecordID and LinkTableName
  // take apart again. No table is added to an empty ID, so ID alone then gives no link.
  std::u16string link;
  if (TField* id = Q->FindField(u"ID")) {
    link = id->AsString();
    const std::u16string linkTable = TextOf(Q->FindField(u"LinkTable"));
    if (!link.empty() && !linkTable.empty()) link += u", " + linkTable;
    const std::u16string tableName = TextOf(Q->FindField(u"TableName"));
    if (!link.empty() && !tableName.empty()) link += u", " + tableName;
  }
  // A resource column replaces the link made from ID. When several exist, ResourcesID comes before
  // Resource, and Resource before ResourceName.
  if (TField* f = Q->FindField(u"ResourcesID"))
    link = u"ResourcesID=" + f->AsString();
  else if (TField* r = Q->FindField(u"Resource"))
    link = u"Resource=" + r->AsString();
  else if (TField* n = Q->FindField(u"ResourceName"))
    link = u"Resource=" + n->AsString();
  return link;
}

// Blanks travel as "%20" and are turned back by OpenViewerLink: "Price List.pdf" becomes
// "File=Price%20List.pdf". The result is already escaped, so it must not be passed to Anchor,
// which escapes both of its texts.
std::u16string FileHref(const std::u16string& FileName) {
  return Esc(u"File=" + kvtext::Replaced(FileName, u" ", u"%20"));
}

std::u16string Anchor(const std::u16string& Href, const std::u16string& Text) {
  return u"<a href=\"" + Esc(Href) + u"\">" + Esc(Text) + u"</a>";
}

// Writes the heading lines of a row when their values change.
struct THeadings {
  // One object serves a whole page and remembers the last lines written. Rows should therefore
  // arrive sorted by heading: A, A, B writes two headings, while A, B, A writes three.
  std::u16string LastHeading, LastSubHeading;
  void Write(TDataSet* Q, std::u16string& Page) {
    const std::u16string heading = TextOf(Q->FindField(u"Heading"));
    // An empty heading writes nothing and is not remembered, so A, empty, A shows A once.
    if (!heading.empty() && heading != LastHeading) {
      Page += u"<h1>" + Esc(heading) + u"</h1>\r";
      LastHeading = heading;
    }
    const std::u16string sub = TextOf(Q->FindField(u"SubHeading"));
    if (!sub.empty() && sub != LastSubHeading) {
      Page += u"<h2>" + Esc(sub) + u"</h2>\r";
      LastSubHeading = sub;
    }
  }
};

enum class TPageForm { SingleLine, LinePerField };

std::u16string RowsPage(const std::u16string& aSQLStr, const std::u16string& aTitle,
                        TPageForm Form) {
  std::u16string page = u"<html><body>\r";
  if (!aTitle.empty()) page += u"<h1>" + Esc(aTitle) + u"</h1>";
  auto q = std::make_unique<TkvSensitiveQuery>(nullptr);
  q->RefreshData(aSQLStr);
  if (q->Active() && !q->IsEmpty()) {
    THeadings headings;
    // Looked up once before the loop: a field object gives the value of the row the query stands
    // on, so the same pointer serves every row.
    TField* title = q->FindField(u"Title");
    TField* name = q->FindField(u"Name");
    for (q->First(); !q->Eof(); q->Next()) {
      headings.Write(q.get(), page);
      const std::u16string link = RowLink(q.get());
      const bool lines = Form == TPageForm::LinePerField;
      if (!lines) page += u"<p>\r";
      if (title != nullptr) {
        const std::u16string t = title->AsString();
        if (lines)
          page += link.empty() ? u"<p classname=\"Title\">" + Esc(t) + u"</p>\r"
                               : u"<p>" + Anchor(link, t) + u"</p>\r";
        else
          page += link.empty() ? Esc(t) + u" \r" : Anchor(link, t) + u" \r";
      }
      if (name != nullptr) {
        const std::u16string n = name->AsString();
        if (lines)
          page += u"<p classname=\"Name\">" + (link.empty() ? Esc(n) : Anchor(link, n)) + u"</p>\r";
        else
          page += link.empty() ? Esc(n) + u" \r" : Anchor(link, n) + u" \r";
      }
      TField* linkColumn = nullptr;
      // Without Title and Name the link needs another text, so the second column carries it: ID 42
      // and Code "A7" show "A7" linked to 42. This is decided per row, because a row with an empty
      // ID may have no link and then lists that column normally.
      if (title == nullptr && name == nullptr && !link.empty() && q->FieldCount() >= 2) {
        linkColumn = q->Fields(1);
        if (lines)
          page += u"<p classname=\"" + Esc(linkColumn->FieldName()) + u"\">" +
                  Anchor(link, linkColumn->AsString()) + u"</p>\r";
        else
          page += Anchor(link, linkColumn->AsString()) + u" \r";
      }
      for (int32_t i = 0; i < q->FieldCount(); ++i) {
        TField* f = q->Fields(i);
        // linkColumn has been written above and would otherwise appear twice.
        if (f == linkColumn || IsSpecial(f->FieldName())) continue;
        const std::u16string value = f->AsString();
        if (f->FieldName() == u"FileName" && !value.empty()) {
          // Put together by hand, since Anchor would escape the finished FileHref a second time.
          const std::u16string a = u"<a href=\"" + FileHref(value) + u"\">" + Esc(value) + u"</a>";
          page += lines ? u"<p classname=\"FileName\">" + a + u"</p>\r" : a + u" \r";
        } else if (lines) {
          page += u"<p classname=\"" + Esc(f->FieldName()) + u"\">" +
                  Esc(TkvHTMLConverter::FieldValueText(f)) + u"</p>\r";
        } else {
          page += Esc(TkvHTMLConverter::FieldValueText(f)) + u" \r";
        }
      }
      page += lines ? u"<hr/>\r" : u"</p>\r";
    }
  } else {
    page += u"<b> no records ... </b>";
  }
  q->CloseUnprepare();
  return page + u"</body></html>\r";
}

// TargetColumn and TextColumn are column indexes. The callers pass 0 and 1 in either order, which
// is why two columns are required. The dataset belongs to the caller and is really moved: after a
// page with rows it stands on its last row, not where it was.
std::u16string ListPage(TDataSet* aDataset, int32_t TargetColumn, int32_t TextColumn) {
  std::u16string page = u"<html><body>";
  if (aDataset == nullptr || !aDataset->Active() || aDataset->IsEmpty() ||
      aDataset->FieldCount() < 2)
    return page + u"<b> no records ... </b>" + u"</body></html>";
  for (aDataset->First(); !aDataset->Eof(); aDataset->Next())
    page += u" <a HREF = \"" + Esc(aDataset->Fields(TargetColumn)->AsString()) + u"\"> " +
            Esc(aDataset->Fields(TextColumn)->AsString()) + u",</a> ";
  aDataset->Last();
  return page + u"</body></html>";
}

}  // namespace

std::u16string TkvHTMLConverter::DatasetToHTMLWithLinks(const std::u16string& aSQLStr,
                                                        const std::u16string& aTitle) {
  return RowsPage(aSQLStr, aTitle, TPageForm::SingleLine);
}

std::u16string TkvHTMLConverter::DatasetToHTMLWithLinksLinePerField(const std::u16string& aSQLStr,
                                                                    const std::u16string& aTitle) {
  return RowsPage(aSQLStr, aTitle, TPageForm::LinePerField);
}

std::u16string TkvHTMLConverter::DatasetToHTMLWithLinks(TDataSet* aDataset) {
  return ListPage(aDataset, 0, 1);
}

// The reverse of the dataset overload above: column 0 holds the text and column 1 the target.
std::u16string TkvHTMLConverter::BOListDatasetToHTMLWithLinks(TDataSet* aDataset) {
  return ListPage(aDataset, 1, 0);
}

std::u16string TkvHTMLConverter::LinksSQLToHTML(const std::u16string& aSQLStr,
                                                const std::u16string& aTitle) {
  std::u16string body = u"<hr/>";
  auto q = std::make_unique<TkvSensitiveQuery>(nullptr);
  q->RefreshData(aSQLStr);
  if (q->Active()) {
    // These five columns are used without a test, so the query has to supply them. Icon, FullName
    // and Name are optional and are checked for null below.
    TField* id = q->FieldByName(u"ID");
    TField* linkTable = q->FieldByName(u"LinkTable");
    TField* linkType = q->FieldByName(u"LinkType");
    TField* strength = q->FieldByName(u"Strength");
    TField* linkID = q->FieldByName(u"LinkID");
    TField* icon = q->FindField(u"Icon");
    TField* fullName = q->FindField(u"FullName");
    TField* name = q->FindField(u"Name");
    for (q->First(); !q->Eof(); q->Next()) {
      const std::u16string table = Esc(linkTable->AsString());
      const std::u16string target = table + u"," + Format(u"%d", {int32_t(id->AsInteger())});
      // Without an Icon column the picture source is -1, which PictureID in the viewers turns into
      // 0, so no picture is found.
      if (!table.empty())
        body += u"<a HREF=\"" + target + u"\"><img src=\"" +
                Format(u"%d", {int32_t(icon ? icon->AsInteger() : -1)}) + u"\"></a><b>   Link to " +
                table + u". </b>";
      std::u16string display = fullName ? fullName->AsString() : name ? name->AsString() : u"";
      if (display.empty()) display = q->Fields(0)->AsString();
      // The second anchor targets "Links," and the LinkID, so it names a record of table Links.
      // Its picture source is a bare number, which PictureID accepts like "ID=n".
      body += Esc(linkType->AsString()) + u" <a HREF=\"" + target + u"\">" + Esc(display) +
              u"</a><br/>" + Esc(strength->AsString()) + u" \r<a HREF=\"Links," +
              Format(u"%d", {int32_t(linkID->AsInteger())}) + u"\"><img src=\"144\"></a><hr/>\r";
    }
  }
  return u"<html><body><h4>" + Esc(aTitle) + u"</h4>" + body + u"</body></html>";
}

// Gives the raw bytes of one blob field. No row, a null field and an empty blob all give an empty
// string, so callers test for empty to notice a missing picture.
std::string TkvHTMLConverter::ReturnImageData(int32_t aID, const std::u16string& aFieldName,
                                              const std::u16string& aTableName) {
  std::string bytes;
  auto q = std::make_unique<TkvSensitiveQuery>(nullptr);
  q->RefreshData(u" SELECT \"" + QuoteIdent(aFieldName) + u"\" FROM \"" + QuoteIdent(aTableName) +
                 u"\" WHERE ID = " + Format(u"%d", {int32_t(aID)}) + u" ");
  if (q->Active() && !q->IsEmpty() && !q->Fields(0)->IsNull()) {
    // The stream is freed at the end of this block, before the query it reads from is closed.
    std::unique_ptr<TStream> blob(q->CreateBlobStream(q->Fields(0), bmRead));
    bytes.resize(size_t(blob->Size()));
    // The buffer is cut to the count Read reports, so a short read leaves no zero bytes at the
    // end.
    if (!bytes.empty()) bytes.resize(size_t(blob->Read(bytes.data(), int32_t(bytes.size()))));
  }
  q->CloseUnprepare();
  return bytes;
}

std::u16string TkvHTMLConverter::FieldValueText(TField* aField) {
  // Null values leave before the switch, so they are not shown as "No" or as a formatted number.
  if (aField == nullptr || aField->IsNull()) return aField == nullptr ? u"" : aField->AsString();
  switch (aField->DataType()) {
    case ftBoolean:
      return aField->AsBoolean() ? u"Yes" : u"No";
    case ftFloat:
    case ftExtended:
    case ftSingle:
      return FormatFloat(u"#,###.##", aField->AsFloat());
    case ftCurrency: {
      const std::u16string n = FormatFloat(u"#,###.00", aField->AsFloat());
      // The minus is moved in front of the pound sign: "-12.50" becomes minus, pound sign, 12.50.
      return n.rfind(u"-", 0) == 0 ? u"-\u00a3" + n.substr(1) : u"\u00a3" + n;
    }
    default:
      return aField->AsString();
  }
}

// Only the entities and codes of the table are replaced; tags in the text stay.
std::u16string TkvHTMLConverter::StripHTMLControlChars(const std::u16string& AString) {
  // The entities in the order they are replaced: a letter entity becomes
  // its base letter; the capital rows come first, so with case ignored they
  // also catch the small-letter entities.
  static const struct {
    const char16_t* Entity;
    const char16_t* Text;
  } kTable[] = {
      {u"&amp;", u"&"},        {u"&gt;", u">"},
      {u"&nbsp;", u"\n\r"},    {u"&nblt", u"<"},
      {u"&lt;", u"<"},         {u"=20", u""},
      {u"&reg;", u" TM "},     {u"&copy;", u" Copyright "},
      {u"&pound;", u"\u00a3"}, {u"&yen;", u"YEN"},
      {u"&euro;", u"EURO"},    {u"&deg;", u" degrees"},
      {u"&para;", u""},        {u"&middot;", u"*"},
      {u"&divide;", u"/"},     {u"&iexcl;", u"i"},
      {u"&cent;", u"c"},       {u"&sect;", u""},
      {u"&uml;", u""},         {u"&not;", u""},
      {u"&plusmn;", u"+/-"},   {u"&acute;", u""},
      {u"&micro;", u"micro"},  {u"&cedil;", u""},
      {u"&iquest;", u"?"},     {u"&Agrave;", u"A"},
      {u"&Aacute;", u"A"},     {u"&Acirc;", u"A"},
      {u"&Atilde;", u"A"},     {u"&Auml;", u"A"},
      {u"&Aring;", u"A"},      {u"&AElig;", u"AE"},
      {u"&Ccedil;", u"C"},     {u"&Egrave;", u"E"},
      {u"&Eacute;", u"E"},     {u"&Ecirc;", u"E"},
      {u"&Ecirc;", u"E"},      {u"&Euml;", u"E"},
      {u"&Igrave;", u"I"},     {u"&Iacute;", u"I"},
      {u"&Icirc;", u"I"},      {u"&Iuml;", u"I"},
      {u"&Ntilde;", u"N"},     {u"&Ograve;", u"O"},
      {u"&Oacute;", u"O"},     {u"&Ocirc;", u"O"},
      {u"&Otilde;", u"O"},     {u"&Ouml;", u"O"},
      {u"&Oslash;", u"O"},     {u"&Yuml;", u"Y"},
      {u"&agrave;", u"a"},     {u"&aacute;", u"a"},
      {u"&acirc;", u"a"},      {u"&atilde;", u"a"},
      {u"&auml;", u"a"},       {u"&ering;", u"a"},
      {u"&aelig;", u"ae"},     {u"&ecedil;", u"c"},
      {u"&egrave;", u"e"},     {u"&eacute;", u"e"},
      {u"&ecirc;", u"e"},      {u"&ecirc;", u"e"},
      {u"&euml;", u"e"},       {u"&igrave;", u"i"},
      {u"&iacute;", u"i"},     {u"&icirc;", u"i"},
      {u"&iuml;", u"i"},       {u"&ntilde;", u"n"},
      {u"&ograve;", u"o"},     {u"&oacute;", u"o"},
      {u"&ocirc;", u"o"},      {u"&otilde;", u"o"},
      {u"&ouml;", u"o"},       {u"&oslash;", u"o"},
      {u"&yuml;", u"y"},       {u"&szlig;", u"SS"},
      {u"=20", u""},           {u"&8217;", u"'"},
      {u"&8211;", u"\""},
  };
  // Whoever adds or removes a row has to change this number too, or the build stops here.
  static_assert(sizeof kTable / sizeof kTable[0] == 79);
  std::u16string s = AString;
  // Each row works on the result of the rows before it. As the ampersand row is first, a doubly
  // escaped less-than sign first becomes its entity and then, some rows later, the sign itself.
  for (const auto& r : kTable) s = kvtext::ReplacedNoCase(s, r.Entity, r.Text);
  return s;
}

// ---- Link targets ----------------------------------------------------------------------------

namespace {

bool IsFileTarget(const std::u16string& T) {
  // Links written with "File=" are not matched by the name test; OpenViewerLink handles them
  // before it asks for an ID.
  return (u" " + T).find(u"FileName") != std::u16string::npos ||
         T.find(char16_t(20)) != std::u16string::npos;
}

std::u16string Trimmed(const std::u16string& S) {
  size_t a = 0, b = S.size();
  while (a < b && S[a] <= u' ') ++a;
  while (b > a && S[b - 1] <= u' ') --b;
  return S.substr(a, b - a);
}

bool AllDigits(const std::u16string& S) {
  // Nine digits always fit an int32_t, so LinkRecordID can add them up without overflow. A number
  // of ten digits is not taken as an ID.
  if (S.empty() || S.size() > 9) return false;
  for (char16_t c : S)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Gives at least one item, an empty one for an empty text, and neighbouring separators give an
// empty item between them. "42, Orders" gives "42" and "Orders".
std::vector<std::u16string> Items(const std::u16string& T, const std::u16string& Separators) {
  std::vector<std::u16string> items;
  size_t start = 0;
  for (size_t at = T.find_first_of(Separators); at != std::u16string::npos;
       at = T.find_first_of(Separators, start)) {
    items.push_back(Trimmed(T.substr(start, at - start)));
    start = at + 1;
  }
  items.push_back(Trimmed(T.substr(start)));
  return items;
}

}  // namespace

int32_t LinkRecordID(const std::u16string& aTarget) {
  if (IsFileTarget(aTarget)) return -1;
  const std::vector<std::u16string> items = Items(aTarget, u",=");
  // Read from the right, so the last number wins: "Orders,2020,42" gives 42. "Sales2020,7" gives
  // 7, since 2020 is only part of an item.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (AllDigits(*it)) {
      int32_t id = 0;
      for (char16_t c : *it) id = id * 10 + int32_t(c - u'0');
      return id;
    }
  return -1;
}

std::u16string LinkTableName(const std::u16string& aTarget) {
  if ((u" " + aTarget).find(u"FileName=") != std::u16string::npos ||
      aTarget.find(char16_t(20)) != std::u16string::npos)
    return u"";
  std::u16string table;
  bool idSkipped = false;
  const std::vector<std::u16string> items = Items(aTarget, u",=");
  const int32_t id = LinkRecordID(aTarget);
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // Drops the one item LinkRecordID took as the ID. Both scans go from the right over the same
    // separators and must keep doing so, or the wrong number is left out. Further numbers stay in
    // the name.
    if (!idSkipped && id >= 0 && AllDigits(*it)) {
      idSkipped = true;
      continue;
    }
    std::u16string part;
    // Blanks inside the name are lost as well: "Order Items" gives "OrderItems".
    for (char16_t c : *it)
      if (c > u' ' && c != u':' && c != u';' && c != u'=') part += c;
    // Put in front, because the scan runs backwards: "A,B,42" gives "AB".
    table = part + table;
  }
  return table;
}

// Fills the ID into the text: "WHERE ID = %d" with 42 gives "WHERE ID = 42". When Format raises,
// the user gets a message, aSQLOut keeps its former value and the caller must not run it.
bool FormatSQLWithID(const std::u16string& aSQLStr, int32_t aID, std::u16string& aSQLOut) {
  try {
    aSQLOut = Format(aSQLStr, {aID});
    return true;
  } catch (const Exception&) {
    ShowMessage(u"SQL Str incorrectly formatted:\r" + aSQLStr);
    return false;
  }
}
