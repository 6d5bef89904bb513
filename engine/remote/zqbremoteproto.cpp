// Helpers of the session-level protocol shared by both ends.
#include "engine/remote/zqbremoteproto.h"

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbredact.h"
#include "engine/foundation/zqbstream.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"

void WriteErrorBody(TZQBMemoryStream& Stream, int64_t PeerVersion, const std::u16string& Message,
                    int32_t Line, int32_t Column, bool WithPosition) {
  Stream.WriteString(Message);
  if (WithPosition && PeerVersion >= ZQB_VERSION_1_09) {
    Stream.WriteInteger(Line);
    Stream.WriteInteger(Column);
  }
}

bool IsRepeatableRequest(int32_t Code) {
  switch (Code) {
    case ZQB_REQ_ROW_LOCKING:
    case ZQB_REQ_OPEN_DATABASE:
    case ZQB_REQ_CLOSE_DATABASE:
    case ZQB_REQ_OPEN_STORE:
    case ZQB_REQ_CLOSE_STORE:
    case ZQB_REQ_FREE_CACHED_STATEMENTS:
    case ZQB_REQ_FREE_CACHED_PROCEDURES:
    case ZQB_REQ_SERVER_NAME:
    case ZQB_REQ_SERVER_DESCRIPTION:
    case ZQB_REQ_SERVER_DATETIME:
    case ZQB_REQ_SERVER_UTC_DATETIME:
    case ZQB_REQ_LIST_FILES:
    // Cursor positioning and reads change nothing on the server but the
    // cursor's position, which every one of them sets anew.
    case ZQB_REQ_REFRESH_CURSOR:
    case ZQB_REQ_READ_BLOB:
    case ZQB_REQ_SET_ACTIVE_INDEX:
    case ZQB_REQ_FIRST_ROW:
    case ZQB_REQ_LAST_ROW:
    case ZQB_REQ_NEXT_ROW:
    case ZQB_REQ_PRIOR_ROW:
    case ZQB_REQ_SET_TO_SEQUENCE:
    case ZQB_REQ_SET_TO_ROW_NUMBER:
    case ZQB_REQ_SET_TO_BOOKMARK:
    case ZQB_REQ_FIND_ROW:
    case ZQB_REQ_SET_RANGE:
    case ZQB_REQ_CANCEL_RANGE:
      return true;
    default:
      // Cursor positioning, prepares and the frees of cursors, statements,
      // procedures and scripts.
      return Code == 123 || Code == 180 || Code == 190 || Code == 200 ||
             (Code >= 210 && Code <= 225) || Code == 233 || Code == 250 || Code == 252 ||
             Code == 260 || Code == 262 || Code == 360 || Code == 362 ||
             // The debugger's reads and breakpoints; never the controls
             // (368-372), which move the script on.
             (Code >= 364 && Code <= 367) || Code == 373 || Code == 374;
  }
}

void ZQBRaiseInvalidRequest() { throw EZQBException(ZQB_ERR_INVALID_REQUEST, ZQB_TEXT_INVALID_REQUEST); }

std::u16string MaskedTraceText(const std::u16string& Text, bool Script) {
  // Only the PASSWORD clauses' marks are wanted: the parse needs no catalogue.
  if (Text.find_first_of(u"Pp") == std::u16string::npos) return Text;
  std::vector<TZQBTextRange> ranges;
  try {
    TZQBExprParser parser;
    TZQBCompiledExpr expr;
    expr.SetExpression(Text);
    parser.Initialize(&expr);
    try {
      TZQBTokenPtr tree = Script ? parser.ParseScriptRoutine(
                                       TZQBParseOptions{poAllowDatabaseUse, poAllowSchemaQualifier,
                                                        poAllowTableQualifier, poAllowCursorReturn})
                                 : parser.ParseStatement({});
    } catch (const EZQBBaseException&) {
      // A text that does not parse still has its marks (up to its end).
    }
    ranges = parser.SecretRanges();
    expr.Clear();
  } catch (...) {
    // Without the marks nothing of the text is shown.
    return ZQB_REDACTED_SECRET;
  }
  return RedactText(Text, ranges);
}
