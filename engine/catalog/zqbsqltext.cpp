/*
 * Turns version numbers held as ten-thousandths into decimal text for the SQL definitions.
 */
#include "engine/catalog/zqbsqltext.h"

#include "engine/foundation/zqbconv.h"

std::u16string VersionText(int64_t Value) { return CurrencyToText(Value, 2); }
