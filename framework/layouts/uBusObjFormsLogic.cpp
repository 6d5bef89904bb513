// The business-object windows' rules (see uBusObjFormsLogic.h).
#include "framework/layouts/uBusObjFormsLogic.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/core/zqbclassregistry.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Keeps a table of callable operations per class name and builds the names, captions and SQL texts
// that the record windows work with. Registration fills one map of method lists, shared by the
// whole process; listing, lookup and invocation all read it through the same folded key. Candidate
// class names for a table go through an existence check that consults this map first and then the
// class registry. The remaining functions are pure text builders, some of them in pairs where one
// reads back what the other wrote, so their wording must change together.
struct TMethod {
  std::u16string Name;
  TkvMethodInvoker Invoker;
  // False keeps a method invokable but leaves it out of ClassOwnMethods.
  bool Own = true;
};

// Class names compare without regard to case, as the class registry's do.
std::u16string Key(const std::u16string& aName) {
  std::u16string k = aName;
  // Only a to z are folded, so names that differ in the case of any other letter stay separate
  // keys.
  for (char16_t& c : k)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return k;
}

// The map is built on the first call, so registering during static initialization of another unit
// finds it ready.
std::map<std::u16string, std::vector<TMethod>>& Registry() {
  static std::map<std::u16string, std::vector<TMethod>> registry;
  return registry;
}

// The result points into the class's vector: registering another method for that class or
// unregistering the class can leave it dangling, so use it at once.
const TMethod* FindMethod(const std::u16string& aClass, const std::u16string& aMethod) {
  auto it = Registry().find(Key(aClass));
  if (it == Registry().end()) return nullptr;
  for (const TMethod& m : it->second)
    if (CompareText(m.Name, aMethod) == 0) return &m;
  return nullptr;
}

std::u16string Between(const std::u16string& aCaption, const std::u16string& aBefore, const std::u16string& aAfter) {
  // Rejecting equality too means an empty middle counts as no match. The test also keeps the
  // prefix and suffix from overlapping and the unsigned subtractions below from wrapping.
  if (aCaption.size() <= aBefore.size() + aAfter.size()) return u"";
  if (aCaption.compare(0, aBefore.size(), aBefore) != 0) return u"";
  if (aCaption.compare(aCaption.size() - aAfter.size(), aAfter.size(), aAfter) != 0) return u"";
  return aCaption.substr(aBefore.size(), aCaption.size() - aBefore.size() - aAfter.size());
}

std::u16string LinkIntText(int32_t V) { return ZQBFromUtf8(std::to_string(V)); }

}  // namespace

void RegisterClassMethod(const std::u16string& aQualifiedClass, const std::u16string& aMethod,
                         TkvMethodInvoker aInvoker, bool aOwn) {
  std::vector<TMethod>& methods = Registry()[Key(aQualifiedClass)];
  for (TMethod& m : methods) {
    // Registering a name again, in whatever case, replaces the invoker and the flag in place; the
    // first spelling and the position in the list remain.
    if (CompareText(m.Name, aMethod) != 0) continue;
    m.Invoker = std::move(aInvoker);
    m.Own = aOwn;
    return;
  }
  methods.push_back({aMethod, std::move(aInvoker), aOwn});
}

void UnregisterClassMethods(const std::u16string& aQualifiedClass) { Registry().erase(Key(aQualifiedClass)); }

// Names come back in the order of first registration; an unknown class gives an empty list.
std::vector<std::u16string> ClassOwnMethods(const std::u16string& aQualifiedClass) {
  std::vector<std::u16string> names;
  auto it = Registry().find(Key(aQualifiedClass));
  if (it == Registry().end()) return names;
  for (const TMethod& m : it->second)
    if (m.Own) names.push_back(m.Name);
  return names;
}

bool ClassHasMethod(const std::u16string& aQualifiedClass, const std::u16string& aMethod) {
  return FindMethod(aQualifiedClass, aMethod) != nullptr;
}

bool InvokeClassMethod(const std::u16string& aQualifiedClass, const std::u16string& aMethod, TObject* aInstance) {
  const TMethod* m = FindMethod(aQualifiedClass, aMethod);
  // A method registered with an empty invoker is still reported by ClassHasMethod, yet invoking it
  // returns false.
  if (m == nullptr || !m->Invoker) return false;
  // A copy: the operation may register or unregister methods.
  const TkvMethodInvoker invoke = m->Invoker;
  invoke(aInstance);
  return true;
}

bool ClassExists(const std::u16string& aQualifiedClass) {
  // A class known only through its registered methods counts as existing, even if the class
  // registry has no entry for it.
  if (Registry().count(Key(aQualifiedClass)) > 0) return true;
  return CompareText(FindClassName(aQualifiedClass), aQualifiedClass) == 0;
}

// Order is priority: FirstExistingClass takes the first hit, so a uDB class wins over a uObjects
// one for the same table.
std::vector<std::u16string> DatasetClassNames(const std::u16string& aTableName) {
  return {u"uDB.T" + aTableName + u"Q", u"uObjects.T" + aTableName + u"Q"};
}

std::vector<std::u16string> WindowClassNames(const std::u16string& aTableName) {
  return {u"uFrameworkForms.T" + aTableName + u"FF", u"uEditForms.T" + aTableName + u"FF"};
}

std::u16string FirstExistingClass(const std::vector<std::u16string>& aNames) {
  for (const std::u16string& n : aNames)
    if (ClassExists(n)) return n;
  return u"";
}

bool IsActionMethod(const std::u16string& aMethod) { return aMethod.find(u'_') != std::u16string::npos; }

// CaptionMethod reverses this: "Close_All" shows as "Close All" and turns back into "Close_All"
// for the lookup.
std::u16string MethodCaption(const std::u16string& aMethod) {
  std::u16string s = aMethod;
  std::replace(s.begin(), s.end(), u'_', u' ');
  return s;
}

std::u16string CaptionMethod(const std::u16string& aCaption) {
  std::u16string s = aCaption;
  std::replace(s.begin(), s.end(), u' ', u'_');
  return s;
}

std::u16string DataPageCaption(const std::u16string& aTableName) { return aTableName + u" data"; }

std::u16string ChildPageCaption(const std::u16string& aChildTableName) {
  return aChildTableName + u" linked to this record";
}

std::u16string PageObjectName(const std::u16string& aCaption) {
  std::u16string s = aCaption;
  // The search resumes at the same index because erasing five characters pulls the rest of the
  // text there. "Tasks data" gives "Tasks", while a child page's "Tasks linked to this record"
  // stays whole.
  for (size_t at = s.find(u" data"); at != std::u16string::npos; at = s.find(u" data", at)) s.erase(at, 5);
  return s;
}

std::u16string LinkTableWindowCaption(const std::u16string& aTableName, const std::u16string& aLinkTable,
                                      int32_t aLinkID) {
  return aTableName + u" data for \"" + aLinkTable + u"\" record ID: " + LinkIntText(aLinkID);
}

std::u16string ShortcutButtonHint(const std::u16string& aCaption, int32_t aID) {
  return u"\"" + aCaption + u"\" record, ID: " + LinkIntText(aID);
}

std::u16string DetailDataHint(const std::vector<std::u16string>& aExtensions) {
  std::u16string list;
  // The separator goes before every name but the first, so A and B give "A, B".
  for (size_t i = 0; i < aExtensions.size(); ++i) list += (i ? u", " : u"") + aExtensions[i];
  return u"Add Data for " + list + u" to the current record (short-cut ALT+\"T\")";
}

std::u16string AddNewLinkedCaption(const std::u16string& aTableName) {
  return u"Add new \"" + aTableName + u"\" record with link to this item";
}

std::u16string AddLinkToOpenCaption(const std::u16string& aTableName) {
  return u"Add link to currently open \"" + aTableName + u"\" record";
}

// Must match AddNewLinkedCaption's text exactly, case included; any other caption gives an empty
// string.
std::u16string TableOfAddNewLinkedCaption(const std::u16string& aCaption) {
  return Between(aCaption, u"Add new \"", u"\" record with link to this item");
}

std::u16string TableOfAddLinkToOpenCaption(const std::u16string& aCaption) {
  return Between(aCaption, u"Add link to currently open \"", u"\" record");
}

// A link counts in either direction: for 5 and 9, both a row 5 to 9 and a row 9 to 5 are found.
std::u16string DuplicateLinkSQL(int32_t aThisID, int32_t aOtherID) {
  const std::u16string a = LinkIntText(aThisID), b = LinkIntText(aOtherID);
  return u" SELECT ID FROM Links  WHERE (StartID = " + a + u"  AND EndID = " + b + u")  OR (EndID = " + a +
         u"  AND StartID = " + b + u") ";
}

// aTableNamesList goes into IN (...) as it stands, so it must already be a comma-separated list of
// quoted SQL literals. The left joins keep edits that have no matching person or status, and
// COALESCE stops such a null from blanking the whole joined text.
std::u16string AuditTrailSQL(const std::u16string& aTableNamesList, int32_t aID) {
  // Plain text: the Details page writes every value escaped, so markup in
  // a value would show as its tags.
  return u" SELECT E.ID, \r 'ID-' + CAST(E.LinkID AS VARCHAR(10)) + ' from ' + E.LinkTable + "
         u"' was edited by: ' + COALESCE(P.FullName, '') AS Title, \r ' ChangeType: ' + "
         u"COALESCE(E.ChangeType, '') + ' ' + COALESCE(S.FullName, '') AS Status, \r E.DateCreated \r"
         u" FROM EditHistory E \r LEFT JOIN People P ON P.ID = E.AuthorID \r LEFT JOIN Status S ON S.ID = "
         u"E.StatusID \r WHERE E.LinkTable IN (" +
         aTableNamesList + u") \r AND E.LinkID = " + LinkIntText(aID) + u" \r ORDER BY E.DateCreated DESC ";
}

std::u16string AuditTrailTitle(const std::u16string& aFullName) { return u"Audit Trail Data for: " + aFullName; }

std::u16string CommentsFileNotesSQL(int32_t aID) {
  // Plain text, as the audit trail: the Details page writes every value
  // escaped. A file note's file comes in its own FileName column, which the
  // page writes as the file's link.
  const std::u16string id = LinkIntText(aID);
  // Both halves of the UNION need the same columns in the same order with compatible types, hence
  // the casts and the null FileName for comments. A comment's name falls back from Name to the
  // first 50 characters of the memo, then to the fixed text. The final ORDER BY sorts the combined
  // rows, newest first.
  return u" SELECT C.ID, CAST('Comments' AS VARCHAR(20)) AS LinkTable, \r CAST(COALESCE('Comment: ' + C.Name, "
         u"CAST(SUBSTRING(C.Memo FROM 1 FOR 50) AS VARCHAR(50)), '-Empty Comment-') AS VARCHAR(300)) AS Name, \r "
         u"CAST(COALESCE(CAST(SUBSTRING(C.Memo FROM 1 FOR 350) AS VARCHAR(350)), '') AS VARCHAR(1000)) AS Content, "
         u"\r CAST(NULL AS VARCHAR(1000)) AS FileName, \r C.DateCreated \r FROM Comments C WHERE C.LinkID = " +
         id +
         u" \r UNION \r SELECT F.ID, CAST('FileNotes' AS VARCHAR(20)) AS LinkTable, \r CAST('FileNote ID:' + "
         u"CAST(F.ID AS VARCHAR(10)) + '. Entered by ' + COALESCE(P.FullName, '') AS VARCHAR(300)) AS Name, \r "
         u"CAST(COALESCE(CAST(SUBSTRING(F.Memo FROM 1 FOR 350) AS VARCHAR(350)), '-no memo-') AS VARCHAR(1000)) AS "
         u"Content, \r CAST(F.FileName AS VARCHAR(1000)) AS FileName, \r F.DateCreated \r FROM FileNotes F "
         u"LEFT JOIN People P ON P.ID = F.AuthorID WHERE F.LinkID = " +
         id + u" \r ORDER BY DateCreated DESC ";
}

std::u16string FileNoteHref(const std::u16string& aFileName) {
  std::u16string s = u"FileName=";
  // Spaces become %20 and other characters are copied unchanged: "a b.txt" gives
  // "FileName=a%20b.txt".
  for (char16_t c : aFileName) s += c == u' ' ? std::u16string(u"%20") : std::u16string(1, c);
  return s;
}
