// Token tree: the node every piece of parsed SQL is made of, its three
// enumerations, and the free tree operations (deep copy, structural
// comparison, disposal). The ordinals of TZQBTokenType, TZQBTokenOperator and
// TZQBParseOption are a contract: dispatch and evaluator tables index them by
// ordinal minus the first ordinal of a range, so members are never reordered.
// Ownership: a node owns its operands and non-nil arguments, but its
// destructor frees only Value, Bitmap and BitmapValue; sub-trees are freed by
// FreeTokenTree (or a TZQBTokenPtr). Every operand and non-nil argument has
// the node as its UpperToken. See engine/sql/README.md, Token tree.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"

class TZQBValue;
class TZQBContainedValue;
class TZQBSparseBitmap;

// Kind of a node; one byte.
enum TZQBTokenType : uint8_t {
  ttNONE, ttARRAY, ttARRAYREF, ttARRAYELEMENTREF, ttAUTHORIZATION, ttBACKUP, ttBINARY, ttBLOCK,
  ttBLOCKCLAUSE, ttCLAUSE, ttCOLLATION, ttCOLLATIONREF, ttCOLUMN, ttCOLUMNREF, ttCONST,
  ttCONSTRAINT, ttCONTROL, ttCURSOR, ttCURSORREF, ttDATABASE, ttDATATYPE, ttDYNPARAM,
  ttDYNPARAMREF, ttDYNSTATEMENT, ttEXTBINARY, ttFILE, ttFUNCREF, ttFUNCTION, ttINDEX, ttJOB,
  ttJOIN, ttLINKEDCOLUMNREF, ttMIGRATOR, ttMODULE, ttPARAM, ttPARAMREF, ttPRIVILEGE,
  ttPROCEDURE, ttPROCREF, ttQUERY, ttROLE, ttROWCOLUMNREF, ttROWVALUE, ttROWVARIABLE, ttSCRIPT,
  ttSELECTCOLUMN, ttSELECTCOLUMNREF, ttSTATEMENT, ttSTATEMENTREF, ttSTORE, ttTABLE, ttTABLEREF,
  ttTEXTFILTER, ttTRIGGER, ttUNARY, ttUPDATES, ttUSER, ttVARIABLE, ttVARIABLEREF, ttVIEW,
  ttWORDGEN
};
constexpr int32_t ZQB_TOKEN_TYPE_COUNT = 61;

// Operator, function, predicate, clause, option, control statement or
// statement of a node; one byte. The ranges are fixed (see the constants
// after the enumeration).
enum TZQBTokenOperator : uint8_t {
  // 0..16 operators
  toNONE, toADD, toAND, toDIV, toEQ, toGE, toGT, toLE, toLT, toMOD, toMUL, toNE, toNEGATE, toNOT,
  toOR, toSUB, toSUBINTERVAL,
  // 17..110 built-in functions
  toABORTED, toABS, toACOS, toASIN, toATAN, toATAN2, toAVG, toBOF, toCARDINALITY, toCASEOPTION,
  toCASERESULT, toCAST, toCEILING, toCOALESCE, toCOLCOUNT, toCOLNAME, toCONCAT, toCOS, toCOT,
  toCOUNT, toCURCOMPUTER, toCURDATABASE, toCURDATE, toCURGUID, toCURSESSIONID, toCURTIME,
  toCURTIMESTAMP, toCURUSER, toCURVERSION, toDEGREES, toEOF, toERRORCODE, toERRORMSG, toEXISTS,
  toEXP, toEXTRACT, toEXTRACTDAY, toEXTRACTDAYOFWEEK, toEXTRACTDAYOFYEAR, toEXTRACTHOUR,
  toEXTRACTMINUTE, toEXTRACTMONTH, toEXTRACTMSECOND, toEXTRACTSECOND, toEXTRACTWEEK,
  toEXTRACTYEAR, toFLOOR, toICASE, toIFNULL, toIIF, toINTRANS, toLASTIDENTITY, toLEFT, toLENGTH,
  toLIST, toLOADINGUPDATES, toLOG, toLOG10, toLOWER, toMAX, toMIN, toNULLIF, toOCCURS,
  toOPERATION, toPI, toPOS, toPOWER, toQUOTEDSTR, toRADIANS, toRAND, toREPEATSTR, toREPLACE,
  toRIGHT, toROUND, toROWCOUNT, toROWSAFFECTED, toRUNSUM, toSENSITIVE, toSIGN, toSIN, toSQRT,
  toSTDDEV, toSTMTRESULT, toSUBSTRING, toSUM, toSUMSQUARE, toTAN, toTRIM, toTRIMBOTH,
  toTRIMLEADING, toTRIMTRAILING, toTRUNCATE, toUDF, toUPPER,
  // 111..122 predicates
  toBETWEEN, toCONTAINS, toCONTAINSANY, toIN, toISNOTNULL, toISNULL, toLIKE, toNOTBETWEEN,
  toNOTCONTAINS, toNOTCONTAINSANY, toNOTIN, toNOTLIKE,
  // 123..144 query clauses and joins
  toALL, toASC, toCOLLATE, toCORRELATED, toCROSSJOIN, toDERIVED, toDESC, toDISTINCT, toEXCEPT,
  toEXCEPTALL, toINNERJOIN, toINTERSECT, toINTERSECTALL, toJOININDEXTHRESHHOLD,
  toJOINOPTIMIZECOSTS, toLEFTOUTERJOIN, toNOJOINOPTIMIZE, toRANGE, toRIGHTOUTERJOIN, toUNION,
  toUNIONALL, toUNCORRELATED,
  // 145..173 definition options
  toAFTER, toBEFORE, toCASCADE, toCHECK, toCOMPUTED, toDEFAULT, toDEFAULTIDENTITY, toDROPDEFAULT,
  toERROR, toFOREIGNKEY, toGENERATED, toIDENTITY, toIFOPTION, toIFRESULT, toINPUT, toINPUTOUTPUT,
  toINSTEADOF, toMOVECOLUMN, toNAMED, toNOBACKUPFILES, toOUTPUT, toPRIMARYKEY,
  toRESTARTIDENTITY, toRESTRICT, toRESULT, toSETDESC, toSETDEFAULT, toSETNULL, toUNIQUE,
  // 174..208 control (procedural) statements
  toABORT, toCALL, toCASE, toCLOSE, toCOMMIT, toDECLARE, toDELETECURSOR, toEXECUTE,
  toEXECUTEIMMEDIATE, toFETCH, toFOR, toIF, toINSERTCURSOR, toITERATE, toLEAVE, toLOGEVENT,
  toLOOP, toOPEN, toPREPARE, toRAISE, toREFRESH, toREPEAT, toRETRY, toRETURN, toROLLBACK, toSET,
  toSETCACHE, toSETLOGMSG, toSETPROGRESS, toSETSTATUSMSG, toSTARTTRANS, toUNPREPARE,
  toUPDATECURSOR, toUSEDB, toWHILE,
  // 209..245 SQL statements
  toALTER, toBACKUPDB, toCOMPAREDB, toCOPYFILE, toCREATE, toDELETE, toDELETEFILE, toDISABLE,
  toDISCONNECTSESSION, toDROP, toEMPTYTABLE, toENABLE, toEXPORTTABLE, toGRANT, toGRANTPRIVILEGES,
  toGRANTROLES, toIMPORTTABLE, toINSERT, toLOADDBUPDATES, toMIGRATEDB, toOPTIMIZETABLE,
  toPUBLISH, toREMOVESESSION, toRENAME, toRENAMEFILE, toREPAIRTABLE, toRESET, toRESTOREDB,
  toREVOKE, toREVOKEPRIVILEGES, toREVOKEROLES, toSAVEDBUPDATES, toSELECT, toSETDYN, toUNPUBLISH,
  toUPDATE, toVERIFYTABLE
};
constexpr int32_t ZQB_TOKEN_OPERATOR_COUNT = 246;

// First and last ordinal of each operator range.
constexpr TZQBTokenOperator ZQB_FIRST_OPERATOR = toNONE, ZQB_LAST_OPERATOR = toSUBINTERVAL;
constexpr TZQBTokenOperator ZQB_FIRST_FUNCTION = toABORTED, ZQB_LAST_FUNCTION = toUPPER;
constexpr TZQBTokenOperator ZQB_FIRST_PREDICATE = toBETWEEN, ZQB_LAST_PREDICATE = toNOTLIKE;
constexpr TZQBTokenOperator ZQB_FIRST_QUERY_CLAUSE = toALL, ZQB_LAST_QUERY_CLAUSE = toUNCORRELATED;
constexpr TZQBTokenOperator ZQB_FIRST_DEFINITION = toAFTER, ZQB_LAST_DEFINITION = toUNIQUE;
constexpr TZQBTokenOperator ZQB_FIRST_CONTROL = toABORT, ZQB_LAST_CONTROL = toWHILE;
constexpr TZQBTokenOperator ZQB_FIRST_STATEMENT = toALTER, ZQB_LAST_STATEMENT = toVERIFYTABLE;

// Argument positions of a query node that the tree operations read (the
// query grammar fixes the whole layout).
constexpr int32_t ZQB_QUERY_SETOP_ARG = 1;
constexpr int32_t ZQB_QUERY_FROM_ARG = 6;

// Parse options: member n is bit n of TZQBParseOptions.
enum TZQBParseOption : uint8_t {
  poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowOutParameters, poNoParameters,
  poAllowQueryParameters, poAllowQueries, poAllowDatabaseUse, poAllowExceptionHandling,
  poAllowDatabaseQualifier, poAllowSchemaQualifier, poAllowTableQualifier, poAllowCursorReturn,
  poColumnsRequired, poColumnsNotAllowed, poAllowDirection, poAllowDeclarations,
  poRequireLineTerm, poRequireReturn, poNoUDFs, poNoOrderBy, poRequireNamedBlock,
  poNoCollationRef, poAllowContains, poCheckEndRoutine, poAllowRetry, poAllowInto,
  poCheckForNotNull, poNoRange, poAllowRowValues, poForceRowValues, poConvertDynamic
};

// A set of parse options held in one 32-bit word.
class TZQBParseOptions {
 public:
  constexpr TZQBParseOptions() = default;
  constexpr TZQBParseOptions(std::initializer_list<TZQBParseOption> Options) {
    for (TZQBParseOption o : Options) FBits |= Bit(o);
  }
  static constexpr TZQBParseOptions FromBits(uint32_t Bits) {
    TZQBParseOptions r;
    r.FBits = Bits;
    return r;
  }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Contains(TZQBParseOption Option) const { return (FBits & Bit(Option)) != 0; }
  constexpr TZQBParseOptions operator+(TZQBParseOption Option) const {
    return FromBits(FBits | Bit(Option));
  }
  constexpr TZQBParseOptions operator-(TZQBParseOption Option) const {
    return FromBits(FBits & ~Bit(Option));
  }
  constexpr bool operator==(const TZQBParseOptions&) const = default;

 private:
  static constexpr uint32_t Bit(TZQBParseOption Option) {
    return uint32_t{1} << static_cast<uint32_t>(Option);
  }
  uint32_t FBits = 0;
};

class TZQBExprToken;
using TZQBExprTokens = std::vector<TZQBExprToken*>;

// Frees a whole tree (FreeTokenTree); the deleter of TZQBTokenPtr.
struct TZQBTokenTreeDeleter {
  void operator()(TZQBExprToken* Token) const;
};
// A tree owned by one variable: parse routines return and hold partial
// trees through it, so that a passing error frees them.
using TZQBTokenPtr = std::unique_ptr<TZQBExprToken, TZQBTokenTreeDeleter>;

// What an evaluator keeps on a node between evaluations; Kind says which
// of the evaluator's own classes it is.
class TZQBEvalState : public TZQBBaseObject {
 public:
  explicit TZQBEvalState(int32_t AKind) : Kind(AKind) {}
  const int32_t Kind;
};

class TZQBExprToken : public TZQBBaseObject {
 public:
  TZQBExprToken();
  ~TZQBExprToken() override;
  TZQBExprToken(const TZQBExprToken&) = delete;
  TZQBExprToken& operator=(const TZQBExprToken&) = delete;

  // The virtual constructor: a new empty node of the same class.
  virtual TZQBExprToken* Create() const;

  // Node memory: the memory of freed nodes is kept for the next nodes the
  // same thread makes (a parse makes and frees thousands of them).
  static void* operator new(size_t Size);
  static void operator delete(void* Block, size_t Size);

  // ---- Plain fields, in declared order -----------------------------------
  std::u16string TokenConstant;
  TZQBTokenType TokenType = ttNONE;
  TZQBTokenOperator TokenOperator = toNONE;
  int32_t TokenID = 0;

  // ---- Type attributes (setters normalise through the value layer) -------
  int32_t DataType() const { return FDataType; }
  int32_t SubType() const { return FSubType; }
  int32_t Length() const { return FLength; }
  int32_t Scale() const { return FScale; }
  void SetDataType(int32_t Value);
  void SetSubType(int32_t Value);
  void SetLength(int32_t Value);
  void SetScale(int32_t Value);

  int32_t Collation = 0;
  int32_t PartialLength = 0;
  int32_t OptimizeType = 0;
  int32_t LastOptimizeType = 0;
  int32_t OptimizeCount = 0;
  int64_t OptimizeCost = 0;
  std::u16string OptimizeName;
  std::u16string OptimizeHintName;
  int32_t OptimizeNumber = 0;
  bool OptimizeWhere = false;
  TZQBExprToken* OptimizeWhereSource = nullptr;  // reference
  int32_t Level = 0;
  bool Parentheses = false;
  int32_t Line = 0;
  int32_t Col = 0;
  int32_t ExprPos = 0;
  bool Breakpoint = false;
  std::u16string DatabaseName;
  bool DatabaseOpen = false;
  std::u16string SourceName;
  TZQBExprToken* SourceToken = nullptr;  // reference
  TZQBExprToken* TargetToken = nullptr;  // reference
  std::u16string Name;
  std::u16string OriginName;
  int32_t ID = 0;
  std::u16string CorrelationName;
  std::u16string CorrelationDescription;
  int32_t Position = -1;
  bool Hidden = false;
  TZQBExprToken* UpperToken = nullptr;  // reference: the parent
  std::unique_ptr<TZQBValue> Value;     // owned; attached by the evaluator
  // Owned; what an evaluator keeps on the node between evaluations (made
  // from the node's operands and checked against them on each use).
  std::unique_ptr<TZQBEvalState> EvalState;
  TZQBBaseObject* FilterObject = nullptr;  // reference
  std::unique_ptr<TZQBContainedValue> BitmapValue;  // owned

  // Collation flags (bits 20..23).
  bool IgnoreCase() const;
  bool IgnoreAccent() const;
  bool IgnoreKana() const;
  bool IgnoreWidth() const;
  void SetIgnoreCase(bool Value);
  void SetIgnoreAccent(bool Value);
  void SetIgnoreKana(bool Value);
  void SetIgnoreWidth(bool Value);

  // A ttCONST that is not character data whose text is NULL in any case.
  bool NullConstant() const;

  // ---- Operands and arguments --------------------------------------------
  TZQBExprToken* LeftToken() const { return FLeftToken; }
  TZQBExprToken* RightToken() const { return FRightToken; }
  void SetLeftToken(TZQBExprToken* Value);
  void SetRightToken(TZQBExprToken* Value);
  int32_t NumArguments() const { return FNumArguments; }
  int32_t ArgumentTokensCapacity() const { return FArgumentCapacity; }
  // Argument at Index (0 <= Index < NumArguments); may be nil.
  TZQBExprToken* Argument(int32_t Index) const { return FArgumentTokens[Index]; }
  // Every slot, the capacity's (those from NumArguments on are nil).
  std::span<TZQBExprToken* const> ArgumentTokens() const {
    return {FArgumentTokens, size_t(FArgumentCapacity)};
  }
  void SetNumArguments(int32_t Value);
  void GrowArguments(int32_t Count);
  void AddArgument(TZQBExprToken* Value) {
    if (FNumArguments >= ArgumentTokensCapacity()) GrowArguments(FNumArguments + 1);
    FArgumentTokens[FNumArguments++] = Value;
    if (Value != nullptr) Value->UpperToken = this;
  }
  void InsertArgument(int32_t InsertPos, TZQBExprToken* Value);
  void DeleteArgument(int32_t DeletePos);
  void SetArgument(int32_t SetPos, TZQBExprToken* Value);

  // ---- Copies and comparison ---------------------------------------------
  void AssignType(const TZQBExprToken* ExprTokenToAssign);
  void AdjustCharType();
  void AssignPos(const TZQBExprToken* ExprTokenToAssign);
  virtual void Assign(TZQBExprToken* ExprTokenToAssign, bool CopyReferences);
  virtual bool Compare(const TZQBExprToken* ExprTokenToCompare, bool IncludeConstant) const;
  TZQBExprToken* AssignedToken() const { return FAssignedToken; }

  // ---- Bitmap of a condition ---------------------------------------------
  TZQBSparseBitmap* Bitmap() const { return FBitmap.get(); }
  void FreeBitmap();
  // Creates an empty bitmap when there is none; true when it did.
  bool CheckBitmap();

  // ---- Memory estimate ---------------------------------------------------
  virtual int32_t GetMemorySize() const;
  int32_t MemorySize() const { return GetMemorySize(); }

  // ---- Walkers (descend through expression nodes; queries are leaves) ----
  bool ContainsColumnRef() const;
  bool ContainsUDFReference() const;
  bool ContainsSelectColumnRef() const;
  bool ContainsAggregate() const;
  bool ContainsQuery() const;
  bool ContainsCorrelatedQuery() const;
  bool ReferencesOtherTables() const;
  bool IsColumnOrRowReference() const;
  TZQBExprToken* NextColumnRef(const TZQBExprToken* Previous);
  TZQBExprToken* GetFirstToken();

  // ---- Finders (climb UpperToken from the parent) ------------------------
  TZQBExprToken* FindQueryToken() const;
  TZQBExprToken* FindPlainQueryToken() const;
  TZQBExprToken* FindOuterQueryToken() const;
  TZQBExprToken* FindBlockToken() const;
  TZQBExprToken* FindRoutineToken() const;

 private:
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FScale = 0;
  TZQBExprToken* FLeftToken = nullptr;   // owned (see the header comment)
  TZQBExprToken* FRightToken = nullptr;  // owned
  int32_t FNumArguments = 0;
  // FArgumentCapacity slots (a multiple of 8), owned; elements owned. The
  // slots of the nodes with eight or fewer are kept by the thread as the
  // nodes are (see operator new).
  TZQBExprToken** FArgumentTokens = nullptr;
  int32_t FArgumentCapacity = 0;
  TZQBExprToken* FAssignedToken = nullptr;  // reference
  std::unique_ptr<TZQBSparseBitmap> FBitmap;
};

// Argument Index of Token; nil when Token is nil or has no such argument
// (an optional clause that was not written).
inline TZQBExprToken* ZQBArg(const TZQBExprToken* Token, int32_t Index) {
  if (Token == nullptr || Index < 0 || Index >= Token->NumArguments()) return nullptr;
  return Token->Argument(Index);
}
// The Name of argument Index (a name token); empty when there is none.
const std::u16string& ZQBArgName(const TZQBExprToken* Token, int32_t Index);

// Deep copy owned by the caller (nil gives nil); references to select
// columns and FROM items inside a copied query point into the copy.
TZQBExprToken* CopyTokenTree(const TZQBExprToken* Token);
TZQBTokenPtr CopyTokenTreePtr(const TZQBExprToken* Token);
// Frees the operands and arguments, then the node; nils Token. Iterative:
// it frees a tree of any depth (the other operations recurse and rely on the
// parser's depth limit, see engine/sql/README.md, Tree depth).
void FreeTokenTree(TZQBExprToken*& Token);
// Structural equality: operands, arguments (nil matches only nil) and
// Compare(other, true) of each node pair; positions are not compared.
bool SameTokenTree(const TZQBExprToken* A, const TZQBExprToken* B);
// The first node, parents first and operands before arguments, that lies
// deeper than Depth levels (the root is level 1); nil when the whole tree is
// within Depth. Iterative, so it measures a tree of any depth.
const TZQBExprToken* FindTokenDeeperThan(const TZQBExprToken* Token, int32_t Depth);
// How many nodes the calling thread has made (every constructor counts). A
// tree of nodes all made after a count is no deeper than the nodes made
// since.
uint64_t ZQBNodesMadeByThread();
// A new ttBINARY node of data type 4 over Left and Right.
TZQBExprToken* CreateBooleanBinaryToken(TZQBTokenOperator Operator, TZQBExprToken* Left,
                                        TZQBExprToken* Right);
