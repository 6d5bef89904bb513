// The message log's text side, without its window: the style sheet, the
// page the panel shows, the text as the panel displays it, the log saved
// per user and loaded again, the formatted entry and the table of the
// users connected to the database. The entries themselves are the data
// layer's (MessageLogEntry, AddToMessageLog, AddSQLErrorToMessageLog in
// framework/data/uFrameworkServices.h), kept as one text in the process's
// message log, newest first.
//
// The stored text stays byte-exact. The panel shows it through
// MessageLogDisplayText, where each "Hidden" block (the details of the
// entry before it, which a full browser shows while the pointer is over
// that paragraph) becomes the title attribute, so the tooltip, of the
// paragraph before it.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/core/zqbvariant.h"

// The log's style sheet (one style element after the comment that names
// it); its classes are the first argument of every caller's entry.
extern const char16_t kMessageLogStyleSheet[];

// The settings place of a saved log (per user).
inline constexpr char16_t kMessageLogSection[] = u"General Options";
inline constexpr char16_t kMessageLogIdent[] = u"MessageLogViewerText";
inline constexpr char16_t kMessageLogCutMarker[] = u"\r\n<i>*** Earlier Messages Deleted ....</i>";

// "<html>%s<body>%s</body></html>" of the style sheet and the log text.
std::u16string MessageLogPage(const std::u16string& aStyleSheet, const std::u16string& aLogText);
// The log text with every "<div class=\"Hidden\">...</div>" block removed
// and its content (escaped) put as the title attribute of the paragraph
// before it; a block with no paragraph before it is left as it stands. An
// "SQL" paragraph (a statement, a plan) keeps its lines: it is shown with
// "white-space: nowrap" and the panel scrolls sideways.
std::u16string MessageLogDisplayText(const std::u16string& aLogText);

// The saved text: the header "<hr><h4><i>... older, messages saved
// \"<date>\"...</i></h4><br>" (date dd/mm/yyyy of Today, days since
// 1899-12-30) and the log, which is first cut to its first aMaxLength - 1
// characters followed by the cut marker when it is longer than
// aMaxLength. aLogText is shortened the same way (without the header).
std::u16string SavedMessageLogText(std::u16string& aLogText, int32_t aMaxLength, double Today);
// Saves the process's message log for the current user (nothing when it is
// empty), shortening it as above, and traces "Message Log Saved".
void SaveMessageLog(int32_t aMaxLength);
// The saved log of the current user becomes the process's message log
// while the application database is connected (empty when none is saved).
void LoadMessageLog();

// AddTextToMessageLog of the formatted text; a format the arguments do
// not fit logs the format text unformatted.
void AddToMessageLogFmt(const std::u16string& aFormat, std::initializer_list<Variant> aArgs,
                        bool aPrepend, bool aAutoClose);

// The rows of SystemDB.Statistics_UserSummary as one "Standard" entry, a
// table of the column names and the values (escaped), prepended; without
// the view the message "Unable to locate the SystemDB database-view
// \"Statistics_UserSummary\", ..." and False.
bool ListConnectedUsers();
