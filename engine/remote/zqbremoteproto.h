// The session level of the client/server protocol: request and call-back
// codes, the version gates, the server's own error codes and texts, and the
// helpers both ends use to write and read a reply's error form. Each message
// is one frame of the comms manager (engine/services/zqbcommsmgr.h); its body
// is written with the typed little-endian fields of the memory stream.
//
// Session-level bodies (strings: Integer count, then UTF-16 code units when
// the connection's character set is Unicode, bytes when it is ANSI):
//
//   code  request              request body                      reply body (code 0)
//   2     Connect Session      Currency version, Integer build,  Currency version,
//                              String type, Boolean Encrypted,   Integer build,
//                              String process, String name,      String type,
//                              String description, Integer       Integer handle,
//                              thread, Boolean KeepTablesOpen,   String unique ID
//                              Byte RowLockProtocol, Integer     (from 2.16)
//                              retries, Integer wait, Boolean
//                              DetectRowChanges, Boolean Flush,
//                              Cardinal progress ms, Integer
//                              ODBC (2.01), Boolean 0 (2.03),
//                              Integer stmt, proc caches (2.28),
//                              Integer capabilities (see below)  Integer capabilities
//                                                                (when the request had them)
//   5     Reconnect Session    version, build, type, Encrypted,  none
//                              process, name, thread, Integer
//                              handle, String unique ID (2.16),
//                              Integer capabilities
//   3     Login to Session     String user, String password      none
//   4     Logout from Session  none                              no reply
//   8     Row locking          Byte, Integer, Integer, Boolean   none
//   300   Get Server Name      none                              String
//   301   Get Server Descr.    none                              String
//   303   Get Server Date/Time none                              Double (days since 1899-12-30)
//   304   ... UTC Date/Time    none                              Double
//   800   Ping Server          none                              no reply
//   10000 server procedure     String name, Values input         Values output
//
// Error reply: the code, String message, then (to peers from 1.09) Integer
// line and Integer column. 1103 carries the message only.
//
// Call-backs (server to client, only while a request is in flight): 9000
// login (String user, String password, Boolean Continue) answered 9998
// (Boolean Handled, String user, String password, Boolean Continue); 9001
// progress (Integer percent) answered 9999 (Boolean Continue); 9002 status
// and 9003 log (String) answered 9999 (Boolean True); 9500 wait, no answer.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/zqberror.h"

class TZQBMemoryStream;

// ---- Request codes ---------------------------------------------------------------
inline constexpr int32_t ZQB_REQ_CONNECT = 2;
inline constexpr int32_t ZQB_REQ_LOGIN = 3;
inline constexpr int32_t ZQB_REQ_LOGOUT = 4;
inline constexpr int32_t ZQB_REQ_RECONNECT = 5;
inline constexpr int32_t ZQB_REQ_DISCONNECT = 6;
inline constexpr int32_t ZQB_REQ_REMOVE = 7;
inline constexpr int32_t ZQB_REQ_ROW_LOCKING = 8;
inline constexpr int32_t ZQB_REQ_OPEN_DATABASE = 33;
inline constexpr int32_t ZQB_REQ_CLOSE_DATABASE = 34;
inline constexpr int32_t ZQB_REQ_OPEN_STORE = 38;
inline constexpr int32_t ZQB_REQ_CLOSE_STORE = 39;
inline constexpr int32_t ZQB_REQ_START_TRANSACTION = 40;
inline constexpr int32_t ZQB_REQ_COMMIT = 41;
inline constexpr int32_t ZQB_REQ_ROLLBACK = 42;
inline constexpr int32_t ZQB_REQ_OPEN_TABLE = 123;
// Cursor requests: the cursor handle first (see zqbremotecursor.h).
inline constexpr int32_t ZQB_REQ_REFRESH_CURSOR = 180;
inline constexpr int32_t ZQB_REQ_FLUSH_CURSOR = 181;
inline constexpr int32_t ZQB_REQ_EMPTY_CURSOR = 183;
inline constexpr int32_t ZQB_REQ_FREE_CURSOR = 184;
inline constexpr int32_t ZQB_REQ_READ_BLOB = 190;
inline constexpr int32_t ZQB_REQ_SET_ACTIVE_INDEX = 200;
inline constexpr int32_t ZQB_REQ_FIRST_ROW = 210;
inline constexpr int32_t ZQB_REQ_LAST_ROW = 211;
inline constexpr int32_t ZQB_REQ_NEXT_ROW = 212;
inline constexpr int32_t ZQB_REQ_PRIOR_ROW = 213;
inline constexpr int32_t ZQB_REQ_SET_TO_SEQUENCE = 214;
inline constexpr int32_t ZQB_REQ_SET_TO_ROW_NUMBER = 215;
inline constexpr int32_t ZQB_REQ_SET_TO_ROW_VALUES = 216;
inline constexpr int32_t ZQB_REQ_SET_TO_BOOKMARK = 217;
inline constexpr int32_t ZQB_REQ_LOCATE_ROW = 218;
inline constexpr int32_t ZQB_REQ_FIND_ROW = 219;
inline constexpr int32_t ZQB_REQ_SET_RANGE = 220;
inline constexpr int32_t ZQB_REQ_CANCEL_RANGE = 221;
inline constexpr int32_t ZQB_REQ_CREATE_FILTER = 222;
inline constexpr int32_t ZQB_REQ_DROP_FILTER = 223;
inline constexpr int32_t ZQB_REQ_ACTIVATE_FILTER = 224;
inline constexpr int32_t ZQB_REQ_DEACTIVATE_FILTER = 225;
inline constexpr int32_t ZQB_REQ_SET_SEQUENCE_RANGE = 226;
inline constexpr int32_t ZQB_REQ_CANCEL_SEQUENCE_RANGE = 227;
inline constexpr int32_t ZQB_REQ_LOCK_ROW = 230;
inline constexpr int32_t ZQB_REQ_UNLOCK_ROW = 231;
inline constexpr int32_t ZQB_REQ_UNLOCK_ALL_ROWS = 232;
inline constexpr int32_t ZQB_REQ_INITIALIZE_ROW = 233;
inline constexpr int32_t ZQB_REQ_GET_CURRENT_ROW = 234;
inline constexpr int32_t ZQB_REQ_INSERT_ROW = 235;
inline constexpr int32_t ZQB_REQ_UPDATE_ROW = 236;
inline constexpr int32_t ZQB_REQ_DELETE_ROW = 237;
inline constexpr int32_t ZQB_REQ_CANCEL_ROW = 238;
inline constexpr int32_t ZQB_REQ_LOAD_FROM_STREAM = 240;
inline constexpr int32_t ZQB_REQ_SAVE_TO_STREAM = 241;
inline constexpr int32_t ZQB_REQ_APPLY_CACHED_UPDATES = 243;
inline constexpr int32_t ZQB_REQ_IMPORT_FROM_FILE = 245;
inline constexpr int32_t ZQB_REQ_EXPORT_TO_FILE = 246;
inline constexpr int32_t ZQB_REQ_PREPARE_STATEMENT = 250;
inline constexpr int32_t ZQB_REQ_EXECUTE_STATEMENT = 251;
inline constexpr int32_t ZQB_REQ_FREE_STATEMENT = 252;
inline constexpr int32_t ZQB_REQ_FREE_CACHED_STATEMENTS = 253;
inline constexpr int32_t ZQB_REQ_PREPARE_PROCEDURE = 260;
inline constexpr int32_t ZQB_REQ_EXECUTE_PROCEDURE = 261;
inline constexpr int32_t ZQB_REQ_FREE_PROCEDURE = 262;
inline constexpr int32_t ZQB_REQ_FREE_CACHED_PROCEDURES = 263;
inline constexpr int32_t ZQB_REQ_PREPARE_SCRIPT = 360;
inline constexpr int32_t ZQB_REQ_EXECUTE_SCRIPT = 361;
inline constexpr int32_t ZQB_REQ_FREE_SCRIPT = 362;
inline constexpr int32_t ZQB_REQ_DEBUG_SCRIPT = 363;
inline constexpr int32_t ZQB_REQ_GET_SCRIPT_CURSOR = 364;
inline constexpr int32_t ZQB_REQ_SET_SCRIPT_BREAKPOINT = 365;
inline constexpr int32_t ZQB_REQ_SCRIPT_BREAKPOINT = 366;
inline constexpr int32_t ZQB_REQ_REMOVE_SCRIPT_BREAKPOINT = 367;
inline constexpr int32_t ZQB_REQ_PAUSE_SCRIPT = 368;
inline constexpr int32_t ZQB_REQ_STEP_OVER_SCRIPT = 369;
inline constexpr int32_t ZQB_REQ_STEP_INTO_SCRIPT = 370;
inline constexpr int32_t ZQB_REQ_RESUME_SCRIPT = 371;
inline constexpr int32_t ZQB_REQ_STOP_SCRIPT = 372;
inline constexpr int32_t ZQB_REQ_GET_SCRIPT_VARIABLE_NAMES = 373;
inline constexpr int32_t ZQB_REQ_GET_SCRIPT_VARIABLE_DATA = 374;
inline constexpr int32_t ZQB_REQ_SERVER_NAME = 300;
inline constexpr int32_t ZQB_REQ_SERVER_DESCRIPTION = 301;
inline constexpr int32_t ZQB_REQ_SERVER_DATETIME = 303;
inline constexpr int32_t ZQB_REQ_SERVER_UTC_DATETIME = 304;
inline constexpr int32_t ZQB_REQ_SERVER_START = 305;
inline constexpr int32_t ZQB_REQ_SERVER_STOP = 306;
inline constexpr int32_t ZQB_REQ_DEAD_SESSIONS = 307;
inline constexpr int32_t ZQB_REQ_LIST_FILES = 401;
inline constexpr int32_t ZQB_REQ_BEGIN_READ_FILE = 402;
inline constexpr int32_t ZQB_REQ_READ_FILE = 403;
inline constexpr int32_t ZQB_REQ_CANCEL_READ_FILE = 404;
inline constexpr int32_t ZQB_REQ_END_READ_FILE = 405;
inline constexpr int32_t ZQB_REQ_BEGIN_WRITE_FILE = 406;
inline constexpr int32_t ZQB_REQ_WRITE_FILE = 407;
inline constexpr int32_t ZQB_REQ_CANCEL_WRITE_FILE = 408;
inline constexpr int32_t ZQB_REQ_END_WRITE_FILE = 409;
inline constexpr int32_t ZQB_REQ_COPY_FILE = 410;
inline constexpr int32_t ZQB_REQ_RENAME_FILE = 411;
inline constexpr int32_t ZQB_REQ_DELETE_FILE = 412;
inline constexpr int32_t ZQB_REQ_PING = 800;
inline constexpr int32_t ZQB_REQ_SERVER_PROCEDURE = 10000;

// ---- Call-backs and their answers ----------------------------------------------------
inline constexpr int32_t ZQB_CB_LOGIN = 9000;
inline constexpr int32_t ZQB_CB_PROGRESS = 9001;
inline constexpr int32_t ZQB_CB_STATUS = 9002;
inline constexpr int32_t ZQB_CB_LOG = 9003;
inline constexpr int32_t ZQB_CB_DEBUG_NOTIFICATION = 9004;
inline constexpr int32_t ZQB_CB_DEBUG_COMPLETION = 9005;
inline constexpr int32_t ZQB_CB_WAIT = 9500;
inline constexpr int32_t ZQB_CB_LOGIN_ANSWER = 9998;
inline constexpr int32_t ZQB_CB_ANSWER = 9999;

// ---- Capabilities -------------------------------------------------------------------------
// Both ends of this build announce what they serve beyond their version: the
// client as an Integer after the last field of its connect (from 2.28) and
// reconnect requests, the server as an Integer after the last field of its
// connect reply, written only to a client that announced its own. A peer
// that does not know the field leaves it unread, and one that sends none is
// served as before. A capability is used when both ends announced it.
//
// ZQB_CAP_RESULT_FIRST_BLOCK: Execute Statement (251) carries an Integer
// after the parameters, the rows a non-live result's first block is to hold
// (0: none); its reply carries, after the result cursor's state, a Boolean
// and, when True, what First Row (210) asking for those rows would answer
// (cursor state and row block). The client's First asking for exactly those
// rows reads them without a request.
inline constexpr int32_t ZQB_CAP_RESULT_FIRST_BLOCK = 1;
// ZQB_CAP_LOGIN_NONCE: the connect reply, and the reconnect reply (which
// then carries the server's capabilities Integer first, for a client that
// announced its own), end with ZQB_LOGIN_NONCE_SIZE random bytes, new for
// every connection; the login request (3) carries them in front of the user
// name, inside its enciphered body. A login frame replayed on another
// connection carries another connection's value and fails (501).
inline constexpr int32_t ZQB_CAP_LOGIN_NONCE = 2;
inline constexpr int32_t ZQB_LOGIN_NONCE_SIZE = 16;
// ZQB_CAP_BLOCK_CONTINUES: every row block ends with a Boolean after its
// offset, True when the server cut a forward block short of the rows asked
// for (its reply bound, or its most rows per block) while rows remain: such
// a block does not end a result, the next Next asks for more.
inline constexpr int32_t ZQB_CAP_BLOCK_CONTINUES = 4;
// ZQB_CAP_KNOWN_DESCRIPTION: Execute Statement (251) carries, after the
// first block's Integer (when that capability is in use too), an Int64: the
// ID of the result description the client holds for the statement (0:
// none). In the reply a result cursor's description (columns, cursor
// columns, indexes) is a Boolean Known and, when False, an Int64 ID (0: not
// to be kept) and the description; Known True stands for the description
// of the ID the client sent, which it reads from its own copy. The server
// answers Known only for that ID: a client that lost a reply still holds
// the description it says it holds.
inline constexpr int32_t ZQB_CAP_KNOWN_DESCRIPTION = 8;
inline constexpr int32_t ZQB_CAPABILITIES =
    ZQB_CAP_RESULT_FIRST_BLOCK | ZQB_CAP_LOGIN_NONCE | ZQB_CAP_BLOCK_CONTINUES | ZQB_CAP_KNOWN_DESCRIPTION;

// ---- Versions (Currency: ten-thousandths) ---------------------------------------------
inline constexpr int64_t ZQB_VERSION_1_02 = 10200;
inline constexpr int64_t ZQB_VERSION_1_06 = 10600;
inline constexpr int64_t ZQB_VERSION_1_09 = 10900;
inline constexpr int64_t ZQB_VERSION_2_01 = 20100;
inline constexpr int64_t ZQB_VERSION_2_02 = 20200;
inline constexpr int64_t ZQB_VERSION_2_03 = 20300;
inline constexpr int64_t ZQB_VERSION_2_04 = 20400;
inline constexpr int64_t ZQB_VERSION_2_05 = 20500;
inline constexpr int64_t ZQB_VERSION_2_07 = 20700;
inline constexpr int64_t ZQB_VERSION_2_08 = 20800;
inline constexpr int64_t ZQB_VERSION_2_16 = 21600;
inline constexpr int64_t ZQB_VERSION_2_28 = 22800;
inline constexpr int64_t ZQB_VERSION_2_29 = 22900;
// The product-type text both ends send; never interpreted by the peer.
inline constexpr char16_t ZQB_PRODUCT_TYPE[] = u"Standard";

// ---- Error codes and texts --------------------------------------------------------------
inline constexpr int32_t ZQB_ERR_NOT_LOGGED_IN = 500;
inline constexpr int32_t ZQB_ERR_LOGIN = 501;
inline constexpr int32_t ZQB_ERR_MAX_CONNECTIONS = 504;
inline constexpr int32_t ZQB_ERR_SERVER_START = 505;
inline constexpr int32_t ZQB_ERR_SESSION_LOCK = 506;
inline constexpr int32_t ZQB_ERR_SERVER_BUSY = 507;
inline constexpr int32_t ZQB_ERR_CONNECT = 1100;
inline constexpr int32_t ZQB_ERR_CONNECTION_LOST = 1101;
inline constexpr int32_t ZQB_ERR_CLIENT_LOST = 1102;
inline constexpr int32_t ZQB_ERR_INVALID_REQUEST = 1103;
inline constexpr int32_t ZQB_ERR_ADDRESS_BLOCKED = 1104;
inline constexpr int32_t ZQB_ERR_ENCRYPTION_REQUIRED = 1105;
inline constexpr int32_t ZQB_ERR_SESSION_GONE = 1107;
inline constexpr int32_t ZQB_ERR_CURRENT_SESSION = 1108;
inline constexpr int32_t ZQB_ERR_NON_ENGINE = 9999;

inline constexpr char16_t ZQB_TEXT_INVALID_REQUEST[] =
    u"An invalid or unknown request was sent to the server";
// Raises 1103 with ZQB_TEXT_INVALID_REQUEST: what the remote session or the
// server does not serve, or a request that does not fit.
[[noreturn]] void ZQBRaiseInvalidRequest();
inline constexpr char16_t ZQB_TEXT_ENCRYPTION_REQUIRED[] = u"An encrypted connection is required";
inline constexpr char16_t ZQB_TEXT_ADDRESS_BLOCKED[] = u"The IP address %s is blocked";
inline constexpr char16_t ZQB_TEXT_SESSION_GONE[] = u"The session ID %s is no longer present on the server";
inline constexpr char16_t ZQB_TEXT_SESSION_GONE_LOG[] =
    u"The session ID %s is no longer present on the server (Session Data: %s/%s)";
inline constexpr char16_t ZQB_TEXT_CURRENT_SESSION[] =
    u"The current session ID %s cannot be disconnected or removed";
inline constexpr char16_t ZQB_TEXT_CLIENT_LOST[] = u"The client connection has been lost ('%s')";
inline constexpr char16_t ZQB_TEXT_CONNECT[] = u"A connection to the server at '%s' cannot be established ('%s')";
inline constexpr char16_t ZQB_TEXT_CONNECTION_LOST[] = u"The connection to the server at '%s' has been lost ('%s')";
inline constexpr char16_t ZQB_TEXT_TIMED_OUT[] = u"Timed out while receiving stream";
inline constexpr char16_t ZQB_TEXT_RECONNECT_CANCELLED[] = u"The reconnection was cancelled";
inline constexpr char16_t ZQB_TEXT_LOGIN_NOT_ALLOWED[] = u"Login not allowed";
inline constexpr char16_t ZQB_TEXT_LOGIN_INCORRECT[] = u"The user name or password is incorrect";
inline constexpr char16_t ZQB_TEXT_LOGIN_BUSY[] = u"The server is busy with other logins, try again later";
inline constexpr char16_t ZQB_TEXT_SERVER_BUSY[] = u"The server is busy with other requests, try again later";
inline constexpr char16_t ZQB_TEXT_MAX_CONNECTIONS[] =
    u"The maximum number of concurrent connections (%s) has been reached";
inline constexpr char16_t ZQB_TEXT_NOT_RESENT[] =
    u"The request may have been carried out before the connection was lost; it was not sent again";

// Longest user name and password a login request may carry.
inline constexpr int32_t ZQB_MAX_LOGIN_TEXT = 40;
// Largest frame a connection accepts before its session logged in.
inline constexpr int32_t ZQB_PRE_LOGIN_MAX_FRAME_SIZE = 64 * 1024;

// Writes the error form of a reply: Message, then line and column when the
// peer's version is 1.09 or later and WithPosition is set.
void WriteErrorBody(TZQBMemoryStream& Stream, int64_t PeerVersion, const std::u16string& Message,
                    int32_t Line, int32_t Column, bool WithPosition);

// Whether a request changes nothing on the server, so that it may be sent
// again after its reply was lost (opens, look-ups and frees leave at most a
// spare object behind).
bool IsRepeatableRequest(int32_t Code);

// The text of a statement (Script False) or script as a trace shows it: the
// operand of every PASSWORD clause replaced. A text that does not parse has
// every operand masked up to its end.
std::u16string MaskedTraceText(const std::u16string& Text, bool Script);
