// Grammar routines whose units are not part of this build yet: the argument
// parsers of the built-in functions, the statements and the control
// statements. Each raises error 700 "Invalid expression … found, … not
// supported" at its keyword. A unit that defines one of these routines
// removes its stand-in here.
#include "engine/sql/zqbparser.h"

TZQBTokenPtr TZQBExprParser::ParseAlter(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseBackup(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseCompare(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseCopyFile(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseDisable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseDisconnectSession(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseDrop(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseEmptyTable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseEnable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseExportTable(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseGrant(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseImportTable(TZQBParseOptions) { NotYetParsed(u"statement"); }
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
TZQBTokenPtr TZQBExprParser::ParseSetDynamic(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseUnpublish(TZQBParseOptions) { NotYetParsed(u"statement"); }
TZQBTokenPtr TZQBExprParser::ParseVerifyTable(TZQBParseOptions) { NotYetParsed(u"statement"); }

