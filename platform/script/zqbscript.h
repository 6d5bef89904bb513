// The script engine: an interpreter of the Pascal-like language of stored
// scripts (see README.md for the language and the error texts). A host
// registers what a script may use in units: classes with methods and
// properties, objects of those classes and routines, each bound to a
// call-back; a script reaches nothing else (no files, processes or shell).
// An engine compiles its text against its own unit and that unit's parents,
// reports a compile error with its unit, message and position ("line:col"),
// and runs the compiled program, calling its per-line event before each
// statement and stopping with an error after StepLimit steps.
// A compiled program keeps what its names resolved to; any change of a
// registration (a class's member, a unit's class, object or routine) moves
// the process's registration stamp, and Execute compiles again only then
// or after a new text.
// Threading: an engine and the units it sees are used by one thread at a
// time (scripts run on the main thread); GlobalScriptUnit is the process's
// one global unit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbsysutils.h"
#include "platform/core/zqbvariant.h"

class TScriptClass;

// A value a script holds: a variant, or an object of a registered class
// (Instance may be null: nil of that class; Class null and Instance null
// with an empty variant is nil itself when IsNil is set).
struct TScriptValue {
  Variant Value;
  void* Instance = nullptr;
  const TScriptClass* Class = nullptr;

  TScriptValue() = default;
  TScriptValue(Variant aValue) : Value(std::move(aValue)) {}  // NOLINT: values convert freely
  static TScriptValue Object(void* aInstance, const TScriptClass* aClass);
  static TScriptValue Nil();
  bool IsObject() const { return Class != nullptr || FNil; }

 private:
  bool FNil = false;
};
using TScriptParams = std::vector<TScriptValue>;

// The call-back of a routine, method or property accessor: the instance
// (null for a routine), its class (null for a routine), the name called
// and the parameters (a setter's last parameter is the value assigned).
using TScriptCallMethod = std::function<TScriptValue(void* Instance, const TScriptClass* Class,
                                                     const std::u16string& MethodName, TScriptParams& Params)>;

struct TScriptParamDecl {
  std::u16string Name;
  std::u16string TypeName;
};
// A routine's declaration: "procedure Name(a: T; b, c: U)" or
// "function Name(a: T): R" (parentheses optional without parameters).
struct TScriptRoutineDecl {
  std::u16string Name;
  bool IsFunction = false;
  std::vector<TScriptParamDecl> Params;
  std::u16string ResultType;
};

// A script's error: at compile time (Compile reports it, Execute raises it)
// or at run time. Line and Col are 1-based; 0 when the error has no place.
class EScriptError : public Exception {
 public:
  EScriptError(std::u16string aMessage, std::u16string aUnit, int32_t aLine, int32_t aCol);
  const std::u16string& ScriptMessage() const { return FScriptMessage; }
  const std::u16string& UnitName() const { return FUnit; }
  int32_t Line() const { return FLine; }
  int32_t Col() const { return FCol; }
  // "line:col", or "" without a place.
  std::u16string Pos() const;

 private:
  std::u16string FScriptMessage;
  std::u16string FUnit;
  int32_t FLine;
  int32_t FCol;
};

// The stamp of the registrations: it moves on every change of a class or
// unit (and when a unit is made or freed).
uint64_t ScriptRegistrationStamp();

// Parses a declaration; raises EScriptError on a malformed one.
TScriptRoutineDecl ParseScriptDeclaration(const std::u16string& aText);

class TScriptClass {
 public:
  struct TMethod {
    TScriptRoutineDecl Decl;
    TScriptCallMethod Call;
  };
  struct TProperty {
    std::u16string Name;
    std::u16string TypeName;
    TScriptCallMethod Get;
    TScriptCallMethod Set;  // empty: read-only
  };

  TScriptClass(std::u16string aName, const TScriptClass* aAncestor);
  TScriptClass(const TScriptClass&) = delete;
  TScriptClass& operator=(const TScriptClass&) = delete;

  const std::u16string& Name() const { return FName; }
  const TScriptClass* Ancestor() const { return FAncestor; }
  // True for this class or one of its ancestors by that name (no case).
  bool InheritsFrom(const std::u16string& aName) const;

  void AddMethod(const std::u16string& aDeclaration, TScriptCallMethod aCall);
  void AddProperty(const std::u16string& aName, const std::u16string& aTypeName, TScriptCallMethod aGet,
                   TScriptCallMethod aSet = {});
  // Members by name without case, this class's first, then its ancestors'.
  const TMethod* FindMethod(const std::u16string& aName) const;
  const TProperty* FindProperty(const std::u16string& aName) const;

 private:
  std::u16string FName;
  const TScriptClass* FAncestor;
  std::map<std::u16string, TMethod> FMethods;       // by upper-case name
  std::map<std::u16string, TProperty> FProperties;  // by upper-case name
};

// A scope of registrations: classes, objects and routines by name (no
// case), and the parent unit whose registrations it sees after its own.
class TScriptUnit {
 public:
  struct TRoutine {
    TScriptRoutineDecl Decl;
    TScriptCallMethod Call;
  };

  explicit TScriptUnit(std::u16string aName = u"");
  TScriptUnit(const TScriptUnit&) = delete;
  TScriptUnit& operator=(const TScriptUnit&) = delete;
  ~TScriptUnit();

  const std::u16string& Name() const { return FName; }
  TScriptUnit* Parent() const { return FParent; }
  // Raises on a parent chain that would come back to this unit.
  void SetParent(TScriptUnit* aParent);
  // Forgets every registration (the parent stays). Programs compiled
  // against the unit must be compiled again.
  void Clear();

  // A class with the ancestor by that name ("" for none): an ancestor found
  // nowhere in the chain is made here, without members. A class already in
  // this unit by that name is returned as it is.
  TScriptClass* AddClass(const std::u16string& aName, const std::u16string& aAncestorName);
  // An object of a class of the chain, replacing an earlier one by that
  // name; raises when the class is unknown.
  void AddObject(const std::u16string& aName, void* aInstance, const std::u16string& aClassName);
  void RemoveObject(const std::u16string& aName);
  // A routine by its declaration, bound to its call-back.
  void AddMethod(const std::u16string& aDeclaration, TScriptCallMethod aCall);

  // Lookups in this unit, then its parents.
  TScriptClass* FindClass(const std::u16string& aName) const;
  const TScriptValue* FindObject(const std::u16string& aName) const;
  const TRoutine* FindRoutine(const std::u16string& aName) const;

 private:
  std::u16string FName;
  TScriptUnit* FParent = nullptr;
  std::map<std::u16string, std::unique_ptr<TScriptClass>> FClasses;  // by upper-case name
  std::map<std::u16string, TScriptValue> FObjects;
  std::map<std::u16string, TRoutine> FRoutines;
};

// The process's global unit (its registrations are seen by every engine
// that has it as parent).
TScriptUnit& GlobalScriptUnit();

struct TScriptProgram;

class TScriptEngine {
 public:
  TScriptEngine();
  TScriptEngine(const TScriptEngine&) = delete;
  TScriptEngine& operator=(const TScriptEngine&) = delete;
  ~TScriptEngine();

  // The engine's own registrations; their parent is the engine's parent.
  TScriptUnit& Unit() { return FUnit; }
  TScriptUnit* Parent() const { return FUnit.Parent(); }
  void SetParent(TScriptUnit* aParent) { FUnit.SetParent(aParent); }

  const std::u16string& Text() const { return FText; }
  void SetText(const std::u16string& aText);
  // The unit name errors of the script's own text carry ("" by default).
  std::u16string UnitName;
  // Forgets the text, the compiled program and the last error; the
  // registrations stay.
  void Clear();

  // Compiles the text against the registrations as they are now: true, or
  // false with the error in ErrorMsg, ErrorUnit and ErrorPos.
  bool Compile();
  const std::u16string& ErrorMsg() const { return FErrorMsg; }
  const std::u16string& ErrorUnit() const { return FErrorUnit; }
  // "line:col" of the error, "" without one.
  const std::u16string& ErrorPos() const { return FErrorPos; }

  // Compiles when the text or the registrations changed since the last
  // compile, then runs the program. A compile error, a run-time error, the
  // step limit and a call of Execute from the engine's own running script
  // raise EScriptError; an error a call-back raises travels as it is.
  void Execute();
  bool Running() const { return FRunning; }

  // Called with the line of each statement before it runs.
  std::function<void(int32_t Line)> OnRunLine;
  // The number of statements and loop turns a run may take.
  int64_t StepLimit = 10'000'000;

 private:
  TScriptUnit FUnit;
  std::u16string FText;
  std::unique_ptr<TScriptProgram> FProgram;
  // The registration stamp FProgram was compiled at.
  uint64_t FCompiledStamp = 0;
  std::u16string FErrorMsg;
  std::u16string FErrorUnit;
  std::u16string FErrorPos;
  int32_t FErrorLine = 0;
  int32_t FErrorCol = 0;
  bool FRunning = false;
};
