// The external module library interface: the 31 entry points a module
// library exports by these exact names, the callback it receives and the
// types of their arguments, as the engine calls them. A library is built for
// one character set and says which through ValidateZQBModuleCharacterSet:
// the "A" types take 8-bit text (lengths count bytes), the "W" types UTF-16
// code units (lengths count code units); the export name is the same for
// both. Text the engine passes in is zero-terminated, its length (where one
// comes with it) excludes the terminator.
//
// Argument types: Boolean one byte (0 False, anything else True), Integer a
// signed 32-bit integer, Handle pointer-sized unsigned; a "var" argument is
// the address of the engine's variable, which the module reads and may set.
// Every entry point answers True for success and False for failure, after
// which the engine asks GetZQBModuleErrorMsg for the module's message.
//
// Size query: a result delivered in a buffer (rows 5, 8, 10, 12, 14 to 27,
// 29 to 31) is fetched with two calls. The first passes a nil buffer and the
// module sets the length to what it will deliver (characters for text, bytes
// for blocks); the second passes a buffer of exactly that length, which the
// module fills. The engine presets every length (and OpenZQBModule's handle)
// to 0 and refuses a negative length or a handle left at 0.
//
// Name lists (rows 14, 16, 18, 20, 22, 24, 26) are comma text: items split by
// commas, an item beginning with a double quote runs to the next undoubled
// double quote. Row 14's items are name=type.
//
// Parameter blocks (rows 7, 12, 13, 31) are the parameter list stream form of
// engine/values/zqbparams.h: Int32 count, then per parameter ParamType, Name,
// DataType, SubType, Length, Scale, Collation and the value. The output block
// of row 8 holds only the values of the OUT, INOUT and result parameters of
// the list passed to row 7, in list order.
//
// Callback IDs (Data / DataSize):
//   1 configuration folder   nil: DataSize := byte size of the text; else
//                            the text is copied (no terminator) when
//                            DataSize is at least that size
//   2 temporary folder       as 1
//   3 progress               the percentage; DataSize := 1 go on, 0 cancel
//   4 status message         zero-terminated text
//   5 log message            zero-terminated text
// The callback answers False for an Instance the engine did not hand out.
#pragma once

#include <cstdint>

#define ZQB_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Kinds of module (ValidateZQBModule's TypeOfModule) and character sets.
#define ZQB_MODULE_EXTERNAL_ROUTINES 100
#define ZQB_MODULE_TEXT_FILTER 200
#define ZQB_MODULE_WORD_GENERATOR 300
#define ZQB_MODULE_MIGRATOR 400
#define ZQB_MODULE_ANSI 0
#define ZQB_MODULE_UNICODE 1

// The capacity of the word buffer CallZQBWordGenerator receives.
#define ZQB_MODULE_MAX_WORD_LENGTH 1024

extern "C" {

typedef uint8_t TZQBModuleBool;
typedef uintptr_t TZQBModuleHandle;

typedef TZQBModuleBool (*TZQBModuleCallback)(uintptr_t Instance, int32_t CallbackID,
                                             uintptr_t Data, int32_t* DataSize);

// 1 to 6: every kind.
typedef TZQBModuleBool (*TZQBModuleValidate)(int32_t TypeOfModule);
typedef TZQBModuleBool (*TZQBModuleValidateCharSet)(int32_t CharacterSet);
typedef TZQBModuleBool (*TZQBModuleSetCallback)(uintptr_t Instance,
                                                TZQBModuleCallback ModuleCallback);
typedef TZQBModuleBool (*TZQBModuleOpen)(TZQBModuleHandle* ModuleHandle);
typedef TZQBModuleBool (*TZQBModuleErrorMsgA)(TZQBModuleHandle ModuleHandle, char* ErrorMsg,
                                              int32_t* ErrorMsgLength);
typedef TZQBModuleBool (*TZQBModuleErrorMsgW)(TZQBModuleHandle ModuleHandle, char16_t* ErrorMsg,
                                              int32_t* ErrorMsgLength);
typedef TZQBModuleBool (*TZQBModuleClose)(TZQBModuleHandle ModuleHandle);

// 7, 8: external routines (100).
typedef TZQBModuleBool (*TZQBModuleCallRoutineA)(TZQBModuleHandle ModuleHandle,
                                                 const char* RoutineName, void* ParamData,
                                                 int32_t ParamDataSize);
typedef TZQBModuleBool (*TZQBModuleCallRoutineW)(TZQBModuleHandle ModuleHandle,
                                                 const char16_t* RoutineName, void* ParamData,
                                                 int32_t ParamDataSize);
typedef TZQBModuleBool (*TZQBModuleOutputParams)(TZQBModuleHandle ModuleHandle, void* ParamData,
                                                 int32_t* ParamDataSize);

// 9, 10: text filters (200).
typedef TZQBModuleBool (*TZQBModuleCallTextFilterA)(TZQBModuleHandle ModuleHandle,
                                                    const char* TypeName, const char* TextData,
                                                    int32_t TextLength);
typedef TZQBModuleBool (*TZQBModuleCallTextFilterW)(TZQBModuleHandle ModuleHandle,
                                                    const char16_t* TypeName,
                                                    const char16_t* TextData, int32_t TextLength);
typedef TZQBModuleBool (*TZQBModuleOutputTextA)(TZQBModuleHandle ModuleHandle, char* TextData,
                                                int32_t* TextLength);
typedef TZQBModuleBool (*TZQBModuleOutputTextW)(TZQBModuleHandle ModuleHandle, char16_t* TextData,
                                                int32_t* TextLength);

// 11: word generators (300).
typedef TZQBModuleBool (*TZQBModuleCallWordGeneratorA)(
    TZQBModuleHandle ModuleHandle, int32_t Collation, const char* TextData, int32_t TextLength,
    char* WordData, int32_t WordLength, int32_t* ResultWordLength, int32_t* Position,
    TZQBModuleBool SearchWords);
typedef TZQBModuleBool (*TZQBModuleCallWordGeneratorW)(
    TZQBModuleHandle ModuleHandle, int32_t Collation, const char16_t* TextData, int32_t TextLength,
    char16_t* WordData, int32_t WordLength, int32_t* ResultWordLength, int32_t* Position,
    TZQBModuleBool SearchWords);

// 12 to 31: migrators (400).
typedef TZQBModuleBool (*TZQBModuleGetParams)(TZQBModuleHandle ModuleHandle, void* ParamData,
                                              int32_t* ParamDataSize);
typedef TZQBModuleBool (*TZQBModuleSetParams)(TZQBModuleHandle ModuleHandle, void* ParamData,
                                              int32_t ParamDataSize);
// Rows 14, 16, 22, 24, 26: a name list without arguments.
typedef TZQBModuleBool (*TZQBModuleGetNamesA)(TZQBModuleHandle ModuleHandle, char* Names,
                                              int32_t* NamesLength);
typedef TZQBModuleBool (*TZQBModuleGetNamesW)(TZQBModuleHandle ModuleHandle, char16_t* Names,
                                              int32_t* NamesLength);
typedef TZQBModuleGetNamesA TZQBModuleGetObjectNamesA, TZQBModuleGetTableNamesA,
    TZQBModuleGetViewNamesA, TZQBModuleGetFunctionNamesA, TZQBModuleGetProcedureNamesA;
typedef TZQBModuleGetNamesW TZQBModuleGetObjectNamesW, TZQBModuleGetTableNamesW,
    TZQBModuleGetViewNamesW, TZQBModuleGetFunctionNamesW, TZQBModuleGetProcedureNamesW;
typedef TZQBModuleBool (*TZQBModuleGetCreateObjectA)(TZQBModuleHandle ModuleHandle,
                                                     const char* ObjectName,
                                                     const char* ObjectType,
                                                     TZQBModuleBool PostCreate,
                                                     char* CreateObjectStatement,
                                                     int32_t* CreateObjectStatementLength);
typedef TZQBModuleBool (*TZQBModuleGetCreateObjectW)(TZQBModuleHandle ModuleHandle,
                                                     const char16_t* ObjectName,
                                                     const char16_t* ObjectType,
                                                     TZQBModuleBool PostCreate,
                                                     char16_t* CreateObjectStatement,
                                                     int32_t* CreateObjectStatementLength);
// Rows 17, 18, 20, 23, 25, 27, 29, 30: one name in, a text out.
typedef TZQBModuleBool (*TZQBModuleGetTextOfA)(TZQBModuleHandle ModuleHandle, const char* Name,
                                               char* Text, int32_t* TextLength);
typedef TZQBModuleBool (*TZQBModuleGetTextOfW)(TZQBModuleHandle ModuleHandle,
                                               const char16_t* Name, char16_t* Text,
                                               int32_t* TextLength);
typedef TZQBModuleGetTextOfA TZQBModuleGetCreateTableA, TZQBModuleGetIndexNamesA,
    TZQBModuleGetTriggerNamesA, TZQBModuleGetCreateViewA, TZQBModuleGetCreateFunctionA,
    TZQBModuleGetCreateProcedureA, TZQBModuleGetInsertStmtA, TZQBModuleGetInsertParamStmtA;
typedef TZQBModuleGetTextOfW TZQBModuleGetCreateTableW, TZQBModuleGetIndexNamesW,
    TZQBModuleGetTriggerNamesW, TZQBModuleGetCreateViewW, TZQBModuleGetCreateFunctionW,
    TZQBModuleGetCreateProcedureW, TZQBModuleGetInsertStmtW, TZQBModuleGetInsertParamStmtW;
// Rows 19, 21: a table and one of its indexes or triggers in, a text out.
typedef TZQBModuleBool (*TZQBModuleGetTextOf2A)(TZQBModuleHandle ModuleHandle,
                                                const char* TableName, const char* Name,
                                                char* Text, int32_t* TextLength);
typedef TZQBModuleBool (*TZQBModuleGetTextOf2W)(TZQBModuleHandle ModuleHandle,
                                                const char16_t* TableName, const char16_t* Name,
                                                char16_t* Text, int32_t* TextLength);
typedef TZQBModuleGetTextOf2A TZQBModuleGetCreateIndexA, TZQBModuleGetCreateTriggerA;
typedef TZQBModuleGetTextOf2W TZQBModuleGetCreateIndexW, TZQBModuleGetCreateTriggerW;
typedef TZQBModuleBool (*TZQBModuleGetRowsToInsertA)(TZQBModuleHandle ModuleHandle,
                                                     const char* TableName,
                                                     int32_t* RowsToInsert);
typedef TZQBModuleBool (*TZQBModuleGetRowsToInsertW)(TZQBModuleHandle ModuleHandle,
                                                     const char16_t* TableName,
                                                     int32_t* RowsToInsert);
typedef TZQBModuleBool (*TZQBModuleGetInsertParamsA)(TZQBModuleHandle ModuleHandle,
                                                     const char* TableName, void* InsertParamData,
                                                     int32_t* InsertParamDataSize);
typedef TZQBModuleBool (*TZQBModuleGetInsertParamsW)(TZQBModuleHandle ModuleHandle,
                                                     const char16_t* TableName,
                                                     void* InsertParamData,
                                                     int32_t* InsertParamDataSize);

}  // extern "C"
