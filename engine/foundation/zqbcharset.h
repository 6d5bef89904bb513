// Character sets, the engine's character classes and its case tables.
// A TZQBCharSet is a set of UTF-16 code units kept in a bitmap (code c at
// 1-based position c + 1) that starts 256 positions wide and widens on demand.
// The twenty process-wide classes and the case tables are built once and are
// read-only afterwards, so any thread reads them without locks. No class holds
// a code above 255, and the case tables fold only ASCII and the Latin-1 letters
// of code page 1252 (138/154, 140/156, 142/158, 159/255, 192..222/224..254
// without 215/247); every unit from 256 on maps to itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbcommon.h"

class TZQBCharSet : public TZQBBaseObject {
 public:
  TZQBCharSet();
  ~TZQBCharSet() override;
  TZQBCharSet(const TZQBCharSet&) = delete;
  TZQBCharSet& operator=(const TZQBCharSet&) = delete;

  void AddChar(char16_t Value);
  // Widens to ToValue + 1 positions; adds nothing when ToValue < FromValue.
  void AddCharRange(char16_t FromValue, char16_t ToValue);
  void RemoveChar(char16_t Value);
  // False for a code at or beyond the bitmap's width.
  bool CharInSet(char Value) const;
  bool CharInSet(char16_t Value) const;
  // The member characters in ascending code order.
  std::u16string AsString() const;
  // The bitmap: code c is its position c + 1.
  const TZQBBitmap& Bitmap() const { return FBitmap; }

 private:
  void Widen(int32_t Positions);

  TZQBBitmap FBitmap;
};

// The process-wide character classes, created on first use in this order.
const TZQBCharSet& DateFormatChars();
const TZQBCharSet& TimeFormatChars();
const TZQBCharSet& AMPMChars();
const TZQBCharSet& WhitespaceChars();
const TZQBCharSet& IdentifierChars();
const TZQBCharSet& LoginNameChars();
const TZQBCharSet& IdentifierStartChars();
const TZQBCharSet& LowerCaseLetters();
const TZQBCharSet& UpperCaseLetters();
const TZQBCharSet& AlphaNumericChars();
const TZQBCharSet& DigitChars();
const TZQBCharSet& LetterChars();
const TZQBCharSet& WordSeparatorChars();
const TZQBCharSet& LineBreakChars();
const TZQBCharSet& QuoteChars();
const TZQBCharSet& ExponentChars();
const TZQBCharSet& SignChars();
const TZQBCharSet& FormatSpecChars();
const TZQBCharSet& CommaTextQuoteChars();
const TZQBCharSet& XMLTagChars();

// Case tables (constant-initialised, valid before any other static runs).
extern const std::array<char16_t, 65536> LowerCaseTable;
extern const std::array<char16_t, 65536> UpperCaseTable;
extern const std::array<uint8_t, 256> AnsiLowerCaseTable;
extern const std::array<uint8_t, 256> AnsiUpperCaseTable;

bool IsIdentifierStartChar(char16_t Ch);
bool IsDigitChar(char16_t Ch);
bool IsIdentifierChar(char16_t Ch);
bool IsWhitespaceChar(char16_t Ch);
bool IsLineBreakChar(char16_t Ch);
bool IsSignChar(char16_t Ch);
bool IsExponentChar(char16_t Ch);
// First character in IdentifierStartChars, the rest in IdentifierChars.
bool IsValidIdentifierName(std::u16string_view Name);
// First character in IdentifierStartChars, the rest in LoginNameChars.
bool IsValidLoginName(std::u16string_view Name);
// Each character that would make the name invalid becomes '_'.
std::u16string MakeValidIdentifierName(std::u16string_view Name);
