// The database tools' rules without a window (see uDBToolsLogic.h).
#include "utility/uDBToolsLogic.h"

#include <algorithm>

namespace dbtools {

namespace {

// aName inside a double-quoted identifier.
std::u16string Ident(const std::u16string& aName) {
  std::u16string out;
  out.reserve(aName.size());
  for (char16_t c : aName) {
    out += c;
    // The quote was already appended above, so this adds the second one: a"b becomes a""b. The
    // enclosing quotes are not added here; each caller writes them into its statement.
    if (c == u'"') out += u'"';
  }
  return out;
}

// std::to_string yields just ASCII digits and perhaps a minus sign, so widening char by char gives
// valid UTF-16.
std::u16string Number(int32_t aValue) {
  const std::string digits = std::to_string(aValue);
  return std::u16string(digits.begin(), digits.end());
}

bool StartsWithNoCase(const std::u16string& aText, const std::u16string& aPart) {
  // Keeps aText[i] in the loop within bounds, since the loop runs over the length of aPart.
  if (aText.size() < aPart.size()) return false;
  for (size_t i = 0; i < aPart.size(); ++i) {
    char16_t c = aText[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != aPart[i]) return false;
  }
  return true;
}

// aText as UTF-8, every byte but the unreserved ones (letters, digits,
// "-", ".", "_", "~") written as %XX; a lone "." or ".." is encoded too, so
// that the segment never climbs the path.
std::u16string PercentEncodedSegment(const std::u16string& aText) {
  std::string utf8;
  for (size_t i = 0; i < aText.size(); ++i) {
    uint32_t cp = aText[i];
    // A high surrogate counts as half of a pair only when a low one follows; the length test comes
    // first so that the look-ahead stays inside the text.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF) {
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (aText[i + 1] - 0xDC00);
      // The low half is consumed here; otherwise the next round would take it for a lone surrogate
      // and add a replacement character.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // UTF-8 has no form for surrogates, so U+FFFD stands in and the conversion goes on instead
      // of failing.
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      utf8 += char(cp);
    } else if (cp < 0x800) {
      // Two bytes hold 5 + 6 bits: U+00E9 becomes C3 A9.
      utf8 += char(0xC0 | (cp >> 6));
      utf8 += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Three bytes hold 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
      utf8 += char(0xE0 | (cp >> 12));
      utf8 += char(0x80 | ((cp >> 6) & 0x3F));
      utf8 += char(0x80 | (cp & 0x3F));
    } else {
      // Four bytes hold 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
      utf8 += char(0xF0 | (cp >> 18));
      utf8 += char(0x80 | ((cp >> 12) & 0x3F));
      utf8 += char(0x80 | ((cp >> 6) & 0x3F));
      utf8 += char(0x80 | (cp & 0x3F));
    }
  }
  // Decided on the whole text before the loop, because a single byte cannot tell: "v1.0" keeps its
  // dot, while ".." comes out as %2E%2E.
  const bool dots = utf8 == "." || utf8 == "..";
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  // The bytes are read as unsigned char so that those from 0x80 up stay positive; a negative value
  // would make b >> 4 a wrong index into kHex.
  for (unsigned char b : utf8) {
    // The ranges are spelled out in ASCII, so the outcome does not depend on the locale. A slash
    // is not among them and becomes %2F, which keeps aText a single segment.
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '_' || b == '~' || (b == '.' && !dots);
    if (plain) {
      out += char16_t(b);
    } else {
      out += u'%';
      out += char16_t(kHex[b >> 4]);
      out += char16_t(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace

// ---- Backup and restore ---------------------------------------------------------------------------

const char16_t kRestoreQuestion[] = u"Restore database from a file on-disk?\rCAUTION: Changes made will be lost.";
const char16_t kSetBackupStoreSQL[] = u" SET Files Store TO \"BackUp\" ";
const char16_t kBackupNamesSQL[] = u"SELECT \r  REPLACE('.ZQBBkp' WITH '' IN \"Name\") as Name \r FROM Configuration.Files ";
const char16_t kRestoreInputCaption[] = u"Enter Name for Backup file";
const char16_t kRestoreInputPrompt[] = u"File-name:";
const char16_t kRestoreDone[] = u"Complete, database restored ... ";

// Both names go through Ident, so a database called My"DB is written as "My""DB" and stays one
// identifier. The store name is fixed text.
std::u16string RestoreSQL(const std::u16string& aDatabaseName, const std::u16string& aBackupName) {
  return u" RESTORE Database \"" + Ident(aDatabaseName) + u"\" FROM \"" + Ident(aBackupName) +
         u"\" IN STORE \"Backup\" INCLUDE CATALOG";
}

// The names appear as given, without doubled quotes, because this is a message for the user and
// not a statement.
std::u16string BackupNotFound(const std::u16string& aBackupName, const std::u16string& aDatabaseName) {
  return u"Unable to find backup file: \"" + aBackupName + u"\", cannot restore database \"" + aDatabaseName + u"\".";
}

// An empty list gives false. The comparison is by code unit, so a name typed with the extension
// does not match an entry listed without it.
bool HasBackupNamed(const std::vector<std::u16string>& aNames, const std::u16string& aName) {
  return std::find(aNames.begin(), aNames.end(), aName) != aNames.end();
}

// ---- The change-script editor ---------------------------------------------------------------------

const char16_t kServerSessionsSQL[] =
    u" SELECT  LIST(ORDERED Process + ' ' + \"Name\" + ' ' + IPAddress, #13) as Connected  FROM "
    u"Configuration.ServerSessions";
const char16_t kChangeScriptQuestion[] =
    u"RUN DATABASE CHANGES: \rAll current connections to the database will be closed,  and a dedicated \"Changes "
    u"Editor\" will be opened.\rContinue?";
const char16_t kChangesSaveQuestion[] = u"SQL Statements in the window have been changed, save changes?";
const char16_t kReloadTreeQuestion[] = u"Load Treeview with database contents now?";

// Only builds the text and does not test aCount; the limit itself is in ChangeScriptAllowed. The
// lines of aSessionLines go in unchanged, and kServerSessionsSQL separates its lines with #13, the
// same break used here.
std::u16string TooManySessions(int32_t aCount, const std::u16string& aSessionLines) {
  return u"There are currently: " + Number(aCount) + u" sessions connected to the database:\r" + aSessionLines +
         u"\rChanges should never be run unless this is the only active session";
}

TChangeEditorPlace ChangeEditorPlace(int32_t aScreenHeight) {
  TChangeEditorPlace place;
  // Widened to 64 bits before multiplying, since three times a large int32_t could overflow. A
  // screen 1080 high gives Height 810 and Top 135, which leaves 135 below; both divisions drop the
  // fraction. Width keeps its default from the struct.
  place.Height = int32_t(int64_t(aScreenHeight) * 3 / 4);
  place.Top = aScreenHeight / 8;
  return place;
}

// ---- Comparing two databases ----------------------------------------------------------------------

const char16_t kDatabaseNamesSQL[] = u"SELECT List(Name) FROM Configuration.Databases";
const char16_t kCompareNamesMissing[] =
    u"\"Source\" or \"Target\" database names have not been completed, cannot continue";
const char16_t kSchemaDifferenceSQL[] =
    u" SELECT LIST(AlterSQL, '!' + #13 + #13)  FROM Information.SchemaDifference ";

// The target comes first, as in CompareHeader, CompareScript and CompareTrace. Both parameters
// have the same type, so swapped arguments still compile but compare in the opposite direction.
std::u16string CompareSQL(const std::u16string& aTarget, const std::u16string& aSource) {
  return u" COMPARE DATABASE \"" + Ident(aTarget) + u"\" TO \"" + Ident(aSource) + u"\"";
}

// The text is one block comment from its first characters to its last line, so it can stand in the
// same script as the statements below it.
std::u16string CompareHeader(const std::u16string& aTarget, const std::u16string& aSource) {
  return u"/*-----------------------------------------------------------------------\r    ULMEX AUTOMATED \"ALTER "
         u"SQL\" FROM DATABASE \"" +
         aTarget + u"\" TO DATABASE \"" + aSource +
         u"\" \r    Please Review: \r        Note that the automated script cannot RENAME schema elements\r        So "
         u"if a TABLE or FIELD has been renamed, this script will first DROP \r        and then CREATE it. \r\r     "
         u"   This would result in loss of data, so review your changes \r        and carefully check all DROP "
         u"TABLE and DROP COLUMN statements. \r        to see whether they should be rewritten as RENAME "
         u"statements. \r-------------------------------------------------------------------------*/   ";
}

std::u16string CompareScript(const std::u16string& aTarget, const std::u16string& aSource,
                             const std::u16string& aAlterSQL) {
  // An empty aAlterSQL is not detected here and would give a script of the header alone; the
  // message for that case comes from CompareGaveNothing.
  return CompareHeader(aTarget, aSource) + u"\r\r" + aAlterSQL;
}

// Takes the source first, the reverse of the other comparison functions; check the argument order
// when calling them side by side.
std::u16string CompareGaveNothing(const std::u16string& aSource, const std::u16string& aTarget) {
  return u"Compare process between \"" + aSource + u"\" and \"" + aTarget +
         u"\" databases has not generated a change script.";
}

std::u16string CompareTrace(const std::u16string& aTarget, const std::u16string& aSource) {
  return u"in \"CreateCompareAlterSQLClick\" ALTER SQL Creation compar " + aTarget + u" DB to " + aSource + u" DB";
}

// ---- Tests, settings, new objects, help and about -------------------------------------------------

const char16_t kTestsNotConnected[] = u"Database is not connected, cannot run tests";
const char16_t kTestsNoBusinessObjects[] = u"Current Session does not contain \"BusinessObjects\" canot continue.";
const char16_t kReverseEngineerQuestion[] =
    u"Create SQL Generation script for the whole of the existing system?\r\nResulting SQL will be added to the SQL "
    u"window.";
const char16_t kReverseEngineerNothing[] = u"No items selected from reverse engineer form, no script to add.";
const char16_t kNewBusinessObjectQuestion[] =
    u"Open window to design SQL Script to create a new BusinessObject?\rResulting Script will be added to the main "
    u"SQL Editor window";
const char16_t kNewBusinessObjectMarker[] = u"--NEW BUSINESS OBJECT SCRIPT--";
const char16_t kAboutText[] = u"Use this program to: Manage, Design and Develop Ulmex Apps.";
// HelpAddress uses this page when it gets an empty one. It consists of digits, which pass through
// the percent-encoding unchanged.
const char16_t kHelpIndexPage[] = u"33966";
const char16_t kSearchHelpCaption[] = u"Enter a short search-text";
const char16_t kSearchHelpPrompt[] = u"Search for: ";
const char16_t kHelpSection[] = u"UlmDBUtil";
const char16_t kHelpBaseKey[] = u"HelpSiteAddress";
// Already ends with a slash, so HelpAddress appends the page directly.
const char16_t kHelpBaseDefault[] = u"https://help.ulmex.example/";

bool HelpAddress(const std::u16string& aBase, const std::u16string& aPage, std::u16string& aAddress,
                 std::u16string& aError) {
  // Cleared first so that a refused base leaves no earlier address behind. aError is written only
  // on failure and keeps its old content on success, so callers must go by the return value.
  aAddress.clear();
  const bool web = StartsWithNoCase(aBase, u"http://") || StartsWithNoCase(aBase, u"https://");
  const size_t hostAt = aBase.find(u"://") + 3;
  // The order matters: the length test rejects a bare scheme and also guards the read of
  // aBase[hostAt]. A slash at that place means an empty host. Blanks, line breaks, quotes, angle
  // brackets and backslashes are refused anywhere in the base.
  if (!web || aBase.size() <= hostAt || aBase[hostAt] == u'/' ||
      aBase.find_first_of(u" \t\r\n\"<>\\") != std::u16string::npos) {
    aError = u"The help site's address \"" + aBase + u"\" is not an http or https address.";
    return false;
  }
  std::u16string base = aBase;
  // back() needs a non-empty string, which the checks above ensure.
  if (base.back() != u'/') base += u'/';
  // Only the page is encoded; the base is used as it stands, including a path of its own. With
  // page "a b" the address ends in "/a%20b".
  aAddress = base + PercentEncodedSegment(aPage.empty() ? std::u16string(kHelpIndexPage) : aPage);
  return true;
}

}  // namespace dbtools
