// Data type descriptors: the codes, subtypes and names of the engine's 14 data
// types, and the free routines that bring a set of type attributes (data type,
// subtype, length, size, scale, collation) into a consistent state after one
// of them changes. Nothing here holds state; columns, parameters, expression
// tokens and contained values call these routines from their setters.
//
// Invariants the normalisers keep: only Decimal has a scale (0..4); only
// character values and CLOBs have a collation; a GUID is 38 characters or 16
// bytes; an interval subtype is one of the valid field sets below.
#pragma once

#include <cstdint>
#include <string>

// Data type codes (0 = no type).
constexpr int32_t ZQB_DT_NONE = 0;
constexpr int32_t ZQB_DT_CHAR = 1;               // character, subtypes 0 / 130 / 140
constexpr int32_t ZQB_DT_BYTES = 2;              // bytes, subtypes 0 / 130 / 140
constexpr int32_t ZQB_DT_BLOB = 3;               // large object, subtypes 0 BLOB / 150 CLOB
constexpr int32_t ZQB_DT_BOOLEAN = 4;            // 1 byte
constexpr int32_t ZQB_DT_SMALLINT = 5;           // 16-bit signed
constexpr int32_t ZQB_DT_INTEGER = 6;            // 32-bit signed
constexpr int32_t ZQB_DT_BIGINT = 7;             // 64-bit signed
constexpr int32_t ZQB_DT_FLOAT = 8;              // IEEE double
constexpr int32_t ZQB_DT_DECIMAL = 9;            // 64-bit count of ten-thousandths
constexpr int32_t ZQB_DT_DATE = 10;              // 32-bit day number, day 1 = 0001-01-01
constexpr int32_t ZQB_DT_TIME = 11;              // 32-bit milliseconds of the day
constexpr int32_t ZQB_DT_TIMESTAMP = 12;         // 64-bit milliseconds
constexpr int32_t ZQB_DT_YEARMONTH_INTERVAL = 13; // 32-bit count of months
constexpr int32_t ZQB_DT_DAYTIME_INTERVAL = 14;  // 64-bit count of milliseconds

// Subtypes of character, byte and large-object values.
constexpr int32_t ZQB_ST_VARIABLE = 0;
constexpr int32_t ZQB_ST_FIXED = 130;
constexpr int32_t ZQB_ST_GUID = 140;
constexpr int32_t ZQB_ST_CLOB = 150;

// Lengths fixed by the GUID subtype.
constexpr int32_t ZQB_GUID_CHAR_LENGTH = 38;
constexpr int32_t ZQB_GUID_BYTE_LENGTH = 16;

// Interval field bits. A year-month subtype is 2, 4 or 6; a day-time subtype
// is one unbroken run of fields from a leading to a trailing field.
constexpr int32_t ZQB_ST_MONTH = 2;
constexpr int32_t ZQB_ST_YEAR = 4;
constexpr int32_t ZQB_ST_YEAR_TO_MONTH = 6;
constexpr int32_t ZQB_ST_MSECOND = 8;
constexpr int32_t ZQB_ST_SECOND = 16;
constexpr int32_t ZQB_ST_MINUTE = 32;
constexpr int32_t ZQB_ST_HOUR = 64;
constexpr int32_t ZQB_ST_DAY = 128;

// Bytes of the length prefix of a variable character or byte value: the small
// prefix in row buffers (catalogue columns), the large one everywhere else.
constexpr int32_t ZQB_SMALL_LENGTH_PREFIX = 2;
constexpr int32_t ZQB_LENGTH_PREFIX = 4;

// True for 2, 4 and 6.
bool IsValidYearMonthSubType(int32_t SubType);
// True for the 15 runs 8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192,
// 224, 240 and 248.
bool IsValidDayTimeSubType(int32_t SubType);

// Display name ("VarChar", "Interval Day To Second" ...); "Unknown" for a code
// or subtype outside the table.
std::u16string GetDataTypeName(int32_t DataType, int32_t SubType);
// The type as SQL declares it, upper-cased ("VARCHAR(40)", "DECIMAL(19,2)");
// empty for an unknown code or an invalid interval subtype.
std::u16string GetDataTypeSQL(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale);
// The field part of an interval name, upper-cased ("DAY TO SECOND"); empty
// for anything that is not a valid interval type.
std::u16string GetIntervalSubTypeName(int32_t DataType, int32_t SubType);
// Parses a display name, ignoring case and trailing spaces; 0/0 when the
// name is not in the table.
void GetDataTypeFromName(const std::u16string& Name, int32_t& DataType, int32_t& SubType);
// Bytes of the value itself, without a length prefix.
int32_t GetDataTypeSize(int32_t CharacterSet, int32_t DataType, int32_t Length);

// Normalisers: each changes only the attributes passed by reference.
void ApplyDataType(int32_t CharacterSet, int32_t NewDataType, int32_t& DataType, int32_t& SubType,
                   int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation);
void ApplySubType(int32_t CharacterSet, int32_t DataType, int32_t NewSubType, int32_t& SubType,
                  int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation);
void ApplyLength(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t NewLength,
                 int32_t& Length, int32_t& Size, bool SmallPrefix);
void ApplyScale(int32_t DataType, int32_t SubType, int32_t NewScale, int32_t& Scale);
void ApplyCollation(int32_t DataType, int32_t SubType, int32_t NewCollation, int32_t& Collation);
