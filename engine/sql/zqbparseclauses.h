// Clause readers shared by the grammar units (defined in zqbparsequery.cpp).
// Each starts at the current token and leaves the first token it did not
// consume as the current one.
#pragma once

#include "engine/sql/zqbparser.h"

// A table name with its optional schema and database qualifiers, as a FROM
// item, an INSERT target or an UPDATE/DELETE target reads it.
TZQBTokenPtr ParseTableRefName(TZQBExprParser& P, TZQBParseOptions Options);
// A collation reference: kind ttCOLLATIONREF, the name as written.
TZQBTokenPtr ParseCollationRef(TZQBExprParser& P);
// The optional (Required: mandatory) correlation name of a FROM item or of an
// UPDATE/DELETE target: after AS any name, else a name that is no keyword
// following such an item.
void ParseCorrelationName(TZQBExprParser& P, TZQBExprToken* Item, bool Required);
