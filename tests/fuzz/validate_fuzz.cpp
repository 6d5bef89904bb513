// libFuzzer target over the validater (zqbvalidate.h): a text is parsed and
// validated against the catalogue double of the validater tests (four
// in-memory tables with real column types), as a statement a session
// prepares, an expression (a filter) or a script. What must hold for any
// text:
//   - compiling either succeeds or raises an engine error, never anything
//     else, and never a crash, a leak or undefined behaviour;
//   - every catalogue read the validation began is ended: after a refused
//     text at once, after an accepted one by Unlock.
// Input: byte 0 picks the mode (modulo 3) and, bit 2, filter rewriting; the
// rest is the SQL text as UTF-8. corpus/validate_fuzz/ seeds it with texts
// over the double's tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/engine/sql/zqbvalidatedouble.h"

using zqbvalidatetest::TValidateDouble;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 4096) return 0;
  const auto mode = static_cast<TValidateDouble::TMode>(Data[0] % 3);
  TValidateDouble expr(nullptr, mode);
  if (mode == TValidateDouble::mScript)
    expr.Options = {poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                    poAllowCursorReturn, poCheckEndRoutine};
  expr.Filter = (Data[0] & 4) != 0;
  const std::string sql(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  const zqbvalidatetest::TOutcome out = zqbvalidatetest::Compile(expr, sql);
  if (out.Ok) expr.Unlock();
  if (expr.Opens != expr.Closes) std::abort();
  return 0;
}
