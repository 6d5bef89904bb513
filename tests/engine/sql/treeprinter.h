// Test-only printer of token trees (format: see treeprinter.cpp). Grammar
// tests compare parsed trees with the printed form.
#pragma once

#include <string>

#include "engine/sql/zqbtoken.h"

std::u16string PrintTokenTree(const TZQBExprToken* Token, bool WithPositions = false);
// The same in UTF-8, for readable EXPECT_EQ output.
std::string PrintTokenTreeUtf8(const TZQBExprToken* Token, bool WithPositions = false);
// Member names without their tt / to prefix.
const char16_t* TokenTypeName(TZQBTokenType Type);
const char16_t* TokenOperatorName(TZQBTokenOperator Operator);
