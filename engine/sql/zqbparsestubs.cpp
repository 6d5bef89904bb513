// Grammar routines whose units are not part of this build yet: the argument
// parsers of the built-in functions, the statements and the control
// statements. Each raises error 700 "Invalid expression … found, … not
// supported" at its keyword. A unit that defines one of these routines
// removes its stand-in here.
#include "engine/sql/zqbparser.h"

// Built-in function argument parsers: none yet, so a function name reaches
// the "not supported" error of the primary.
void TZQBExprParser::FillFunctionsTable() {}

TZQBTokenPtr TZQBExprParser::ParseAlter(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseBackup(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseCompare(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseCopyFile(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseCreate(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseDelete(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseDisable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseDisconnectSession(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseDrop(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseEmptyTable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseEnable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseExportTable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseGrant(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseImportTable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseInsert(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseLoadUpdates(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseMigrate(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseOptimizeTable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParsePublish(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseRemoveSession(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseRename(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseRepairTable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseReset(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseRestore(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseRevoke(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseSaveUpdates(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseSelectStatement(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseSetDynamic(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseUnpublish(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseUpdate(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseVerifyTable(TZQBParseOptions) { NotYetParsed(u"statement"); }

TZQBTokenPtr TZQBExprParser::ParseAbort(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseCall(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseCase(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseClose(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseCommit(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseDeclare(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseDeleteCursor(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseExecute(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseFetch(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseIf(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseInsertCursor(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseIterate(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseLeave(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseLog(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseLoop(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseOpen(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParsePrepare(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseRaise(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseRefresh(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseRepeat(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseRetry(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseRollback(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseSet(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseStartTransaction(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseUnprepare(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseUpdateCursor(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseUse(TZQBParseOptions) { NotYetParsed(u"control statement"); }
TZQBTokenPtr TZQBExprParser::ParseWhile(TZQBParseOptions) { NotYetParsed(u"control statement"); }
