// Function codes: the fixed number of every operation a session can perform.
// The same number names the operation in a client/server request, in an engine
// log event and in the client/server trace. Codes and display names are stored
// data (log files keep the numbers, traces and logs show the names): neither may
// change. Codes from 10000 up have no fixed names and are shown as user functions.
#pragma once

#include <cstdint>
#include <string>

// The first code without a fixed name; a client's call of a procedure that the
// server application provides travels as this request.
constexpr int32_t ZQB_FIRST_USER_FUNCTION_CODE = 10000;

// The display name of Code: the fixed name of a listed code, "None" for any
// other code below 10000 (negative codes included), "User Function [<Code>]"
// for 10000 and above.
std::u16string GetFunctionCodeName(int32_t Code);
