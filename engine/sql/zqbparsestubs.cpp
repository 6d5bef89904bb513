// Grammar routines whose units are not part of this build yet: the argument
// parsers of the built-in functions, the statements and the control
// statements. Each raises error 700 "Invalid expression … found, … not
// supported" at its keyword. A unit that defines one of these routines
// removes its stand-in here.
#include "engine/sql/zqbparser.h"


