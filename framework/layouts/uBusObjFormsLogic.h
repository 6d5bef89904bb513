// The rules of the business-object windows that need no window: the method
// registry of the per-table classes (their own parameterless operations by
// name, invoked on an instance), the per-table class names and action
// captions, the windows' texts, page captions and link-menu captions, and
// the SQL of the audit trail, the comments and file notes, and the
// duplicate-link check.
//
// Per-table classes are named module + "." + class: "uDB.T<table>Q" and
// "uObjects.T<table>Q" (dataset classes), "uFrameworkForms.T<table>FF" and
// "uEditForms.T<table>FF" (window classes). A class exists when the class
// registry knows it or the method registry holds operations of it.
//
// Threading: main thread only (register at start-up, before any lookup).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TObject;

// ---- The method registry
using TkvMethodInvoker = std::function<void(TObject* aInstance)>;
// aOwn: declared by the class itself (listed by ClassOwnMethods); an
// inherited operation is registered with aOwn false and is invoked but
// never listed. Registering a name again replaces it.
void RegisterClassMethod(const std::u16string& aQualifiedClass, const std::u16string& aMethod,
                         TkvMethodInvoker aInvoker, bool aOwn = true);
void UnregisterClassMethods(const std::u16string& aQualifiedClass);
// The class's own operations, in registration order.
std::vector<std::u16string> ClassOwnMethods(const std::u16string& aQualifiedClass);
bool ClassHasMethod(const std::u16string& aQualifiedClass, const std::u16string& aMethod);
// False when the class has no such operation (nothing is invoked).
bool InvokeClassMethod(const std::u16string& aQualifiedClass, const std::u16string& aMethod, TObject* aInstance);
bool ClassExists(const std::u16string& aQualifiedClass);

// "uDB.T<table>Q", "uObjects.T<table>Q".
std::vector<std::u16string> DatasetClassNames(const std::u16string& aTableName);
// "uFrameworkForms.T<table>FF", "uEditForms.T<table>FF".
std::vector<std::u16string> WindowClassNames(const std::u16string& aTableName);
// The first of the names that exists ("" when none).
std::u16string FirstExistingClass(const std::vector<std::u16string>& aNames);
// Only operation names holding "_" become actions.
bool IsActionMethod(const std::u16string& aMethod);
// Every "_" a blank, and back.
std::u16string MethodCaption(const std::u16string& aMethod);
std::u16string CaptionMethod(const std::u16string& aCaption);
inline constexpr char16_t kUnableToFindMethod[] = u"Unable to find method %s";

// ---- Texts
inline constexpr char16_t kDeleteHint[] = u"Delete record (short-cut ALT+\"D\")";
inline constexpr char16_t kCancelHint[] = u"Cancel current changes (short-cut ALT+\"A\")";
inline constexpr char16_t kPostHint[] = u"Post/Save changes to database (short-cut ALT+\"P\")";
inline constexpr char16_t kNewHint[] = u"Insert new record (short-cut ALT+\"N\")";
inline constexpr char16_t kAuditTrailHint[] = u"Edit history, audit trail, changes to this record";
inline constexpr char16_t kCancelQuestion[] = u"Cancel Changes: Are you sure?";
inline constexpr char16_t kUnableToClose[] =
    u"Unable to close, some data is not correctly entered. Re-type data or cancel changes. \r\r Error message: \r";
inline constexpr char16_t kNewRecordHint[] = u"New Record Inserted ID %d, table %s";
inline constexpr char16_t kRecordPostedHint[] = u"Record Posted";
inline constexpr char16_t kMarkedComplete[] = u"Marked complete, cannot delete";
inline constexpr char16_t kAlreadyFloating[] = u"Window is already floating, cannot pop-out";
inline constexpr char16_t kQueryNotActive[] = u"Query not active, cannot register basic LUs";
inline constexpr char16_t kPostMasterFirst[] = u"please post master record before you try to add child-records";
inline constexpr char16_t kLinksHint[] = u"Add links between this record and other data in the system";
inline constexpr char16_t kViewLinkedRecords[] = u"View Linked Records";
inline constexpr char16_t kDetailsPage[] = u"Details";
inline constexpr char16_t kImagesHint[] = u"Click to show associated pictures/images";
inline constexpr char16_t kShowExistingLink[] = u"Show the existing link?";
inline constexpr char16_t kAddNewLink[] = u"Add a NEW link?";
inline constexpr char16_t kExitNoAction[] = u"Exit with no action ... ";
inline constexpr char16_t kLinkExistsCaption[] = u"There is already a link between this %s and a %s";

// table + " data"; child + " linked to this record".
std::u16string DataPageCaption(const std::u16string& aTableName);
std::u16string ChildPageCaption(const std::u16string& aChildTableName);
// The business object a page caption names: the caption with every
// " data" removed.
std::u16string PageObjectName(const std::u16string& aCaption);
// "%s data for "%s" record ID: %d".
std::u16string LinkTableWindowCaption(const std::u16string& aTableName, const std::u16string& aLinkTable,
                                      int32_t aLinkID);
// ""%s" record, ID: %d".
std::u16string ShortcutButtonHint(const std::u16string& aCaption, int32_t aID);
// "Add Data for " + the comma list + " to the current record (short-cut ALT+"T")".
std::u16string DetailDataHint(const std::vector<std::u16string>& aExtensions);

// The links menu's captions and the table read back from one ("" when the
// caption is not of that form).
std::u16string AddNewLinkedCaption(const std::u16string& aTableName);
std::u16string AddLinkToOpenCaption(const std::u16string& aTableName);
std::u16string TableOfAddNewLinkedCaption(const std::u16string& aCaption);
std::u16string TableOfAddLinkToOpenCaption(const std::u16string& aCaption);

// The duplicate-link check with this ID and the other ID (table names are
// not compared).
std::u16string DuplicateLinkSQL(int32_t aThisID, int32_t aOtherID);
// The audit trail of the record: aTableNamesList is the object's
// quoted table-name list ('People', 'PeopleExtra').
std::u16string AuditTrailSQL(const std::u16string& aTableNamesList, int32_t aID);
std::u16string AuditTrailTitle(const std::u16string& aFullName);
// The comments and file notes of the record (any table with that LinkID).
std::u16string CommentsFileNotesSQL(int32_t aID);
// A file note's link target: "FileName=" + the name with blanks as "%20".
std::u16string FileNoteHref(const std::u16string& aFileName);
