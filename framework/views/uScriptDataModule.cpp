// The script data module (see uScriptDataModule.h and README.md, Script
// data module).
#include "framework/views/uScriptDataModule.h"

#include <QTextEdit>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zqbcompdatabase.h"
#include "framework/business/uEntities.h"
#include "framework/business/uResources.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/layouts/uForecastsEntryGrid.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/uImageViewerOpeners.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdataset.h"
#include "platform/editor/zqbsyntaxeditor.h"

namespace {

const char16_t* const kNoScriptContent = u"No Script Content set for the Scripting Module, cannot continue.";

// The first argument as text, converted when it is another plain type. A missing, object, empty or
// null argument gives "", so the routines that call this never fail on the argument itself.
std::u16string TextParam(const TScriptParams& Params) {
  if (Params.empty() || Params[0].IsObject() || Params[0].Value.IsEmptyOrNull()) return u"";
  return Params[0].Value.AsString();
}

TScriptValue None() { return TScriptValue(); }

// A String parameter's text in place (the engine passes String parameters
// as text).
const std::u16string& TextOf(const TScriptValue& aParam) {
  // Static, because the function returns a reference that must outlive the call. Otherwise the
  // reference points into aParam and is good only as long as that parameter is. Unlike TextParam,
  // nothing is converted: a value that is not a string reads as "".
  static const std::u16string kEmpty;
  return aParam.Value.VarType() == varUString ? aParam.Value.AsUStringRef() : kEmpty;
}

// The fields scripts name, by dataset and name: a walk over rows finds a
// field by its place, and each later look-up checks that the field at that
// place still has that name (a dataset opened again gets new fields).
class TFieldLookups {
 public:
  // Names are compared exactly here, so "id" and "ID" take two entries even though both lead to
  // the same field. The dataset is compared by address only; the check of the field below is what
  // makes an old entry usable.
  TField* Find(TDataSet* aData, const std::u16string& aName) {
    for (TEntry& e : FEntries) {
      if (e.Data != aData || e.Name != aName) continue;
      // Still the dataset's field at that place, by the name it had.
      if (e.Index >= 0 && e.Index < aData->FieldCount()) {
        TField* field = aData->Fields(e.Index);
        // The pointer is compared first and the name is read from the dataset's current field,
        // never through e.Field, which may point to a field already freed. The name check catches
        // a new field created at the old address.
        if (field == e.Field && field->FieldName() == e.FieldName) return field;
      }
      // The place went stale, so the same entry is filled again. If the field is gone the entry
      // stays with index -1 and is searched again on each call, so the field is found once it
      // returns.
      Look(aData, e);
      return e.Field;
    }
    TEntry e{aData, aName, -1, nullptr, {}};
    Look(aData, e);
    TField* found = e.Field;
    // A name that is not found is not stored: it pushes out no useful entry, and a field added
    // later is found by the next call.
    if (found == nullptr) return nullptr;
    // Once 64 entries are held the oldest slot is overwritten in turn: the 65th new name goes to
    // slot 0, the 66th to slot 1, and so on round the vector.
    if (FEntries.size() < kEntries) FEntries.push_back(std::move(e));
    else FEntries[FNext++ % kEntries] = std::move(e);
    return found;
  }

 private:
  static constexpr size_t kEntries = 64;
  struct TEntry {
    const TDataSet* Data;
    std::u16string Name;  // as the script wrote it
    int32_t Index;
    TField* Field;          // compared, never used unless still in the dataset
    std::u16string FieldName;  // the field's own name when found
  };
  // The three values are always set together. For a missing field they are -1, nullptr and "", and
  // the negative index keeps Find from taking its short way.
  static void Look(TDataSet* aData, TEntry& e) {
    e.Index = IndexOf(aData, e.Name);
    e.Field = e.Index < 0 ? nullptr : aData->Fields(e.Index);
    e.FieldName = e.Field != nullptr ? e.Field->FieldName() : std::u16string();
  }
  // The search ignores case and returns the lowest index, so of two fields with the same name the
  // first one wins.
  static int32_t IndexOf(TDataSet* aData, const std::u16string& aName) {
    for (int32_t i = 0; i < aData->FieldCount(); ++i)
      if (SameText(aData->Fields(i)->FieldName(), aName)) return i;
    return -1;
  }
  std::vector<TEntry> FEntries;
  size_t FNext = 0;
};

// The dataset and field classes a script's Q is known by: the dataset's
// class registered under the ancestor "TDataset", whose members are
// these.
void RegisterDataSetClasses(TScriptUnit& aUnit) {
  // The field class is registered before the dataset class because FieldByName, FindField and
  // Fields capture this pointer and give it as the class of the object they return.
  TScriptClass* field = aUnit.AddClass(u"TField", u"TObject");
  auto f = [](void* i) { return static_cast<TField*>(i); };
  // Each accessor gets the object as an untyped pointer, which f casts back. A setter finds the
  // new value in p[0]; at() throws when the engine passes none. IsNull and FieldName below are
  // registered with a getter only.
  field->AddProperty(
      u"AsString", u"String",
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
        return TScriptValue(Variant(f(i)->AsString()));
      },
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams& p) {
        f(i)->SetAsString(p.at(0).Value.AsString());
        return None();
      });
  field->AddProperty(
      u"AsInteger", u"Integer",
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
        return TScriptValue(Variant(f(i)->AsInteger()));
      },
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams& p) {
        f(i)->SetAsInteger(p.at(0).Value.AsInteger());
        return None();
      });
  field->AddProperty(
      u"AsFloat", u"Double",
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
        return TScriptValue(Variant(f(i)->AsFloat()));
      },
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams& p) {
        f(i)->SetAsFloat(p.at(0).Value.AsDouble());
        return None();
      });
  field->AddProperty(
      u"AsBoolean", u"Boolean",
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
        return TScriptValue(Variant(f(i)->AsBoolean()));
      },
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams& p) {
        f(i)->SetAsBoolean(p.at(0).Value.AsBoolean());
        return None();
      });
  field->AddProperty(
      u"Value", u"Variant",
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
        return TScriptValue(f(i)->Value());
      },
      [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams& p) {
        // An unassigned script variable is stored as Null, so assigning one to Value clears the
        // field.
        f(i)->SetValue(p.at(0).Value.IsEmpty() ? Variant::Null() : p.at(0).Value);
        return None();
      });
  field->AddProperty(u"IsNull", u"Boolean", [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
    return TScriptValue(Variant(f(i)->IsNull()));
  });
  field->AddProperty(u"FieldName", u"String",
                     [f](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
                       return TScriptValue(Variant(f(i)->FieldName()));
                     });

  TScriptClass* ds = aUnit.AddClass(u"TDataset", u"TObject");
  auto d = [](void* i) { return static_cast<TDataSet*>(i); };
  using TAct = void (*)(TDataSet*);
  const std::pair<const char16_t*, TAct> actions[] = {
      {u"procedure First", [](TDataSet* q) { q->First(); }},   {u"procedure Next", [](TDataSet* q) { q->Next(); }},
      {u"procedure Prior", [](TDataSet* q) { q->Prior(); }},   {u"procedure Last", [](TDataSet* q) { q->Last(); }},
      {u"procedure Edit", [](TDataSet* q) { q->Edit(); }},     {u"procedure Insert", [](TDataSet* q) { q->Insert(); }},
      {u"procedure Append", [](TDataSet* q) { q->Append(); }}, {u"procedure Post", [](TDataSet* q) { q->Post(); }},
      {u"procedure Cancel", [](TDataSet* q) { q->Cancel(); }}, {u"procedure Delete", [](TDataSet* q) { q->Delete(); }},
      {u"procedure Refresh", [](TDataSet* q) { q->Refresh(); }},
  };
  // The function pointer is copied into each closure, because the table is a local array that is
  // gone when a script makes the call.
  for (const auto& [decl, act] : actions)
    ds->AddMethod(decl, [d, act = act](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
      act(d(i));
      return None();
    });
  // One cache shared by FieldByName and FindField, kept alive by their closures. Registering the
  // classes again starts with an empty one.
  auto lookups = std::make_shared<TFieldLookups>();
  ds->AddMethod(u"function FieldByName(const FieldName: String): TField",
                [d, field, lookups](void* i, const TScriptClass*, const std::u16string&, TScriptParams& p) {
                  const std::u16string& name = TextOf(p.at(0));
                  TField* found = lookups->Find(d(i), name);
                  // The dataset's own look-up raises its error for a name it lacks.
                  return TScriptValue::Object(found != nullptr ? found : d(i)->FieldByName(name), field);
                });
  ds->AddMethod(u"function FindField(const FieldName: String): TField",
                [d, field, lookups](void* i, const TScriptClass*, const std::u16string&, TScriptParams& p) {
                  // A missing field gives an object value with a null instance instead of the
                  // error FieldByName raises, so a script can test for it.
                  return TScriptValue::Object(lookups->Find(d(i), TextOf(p.at(0))), field);
                });
  ds->AddMethod(u"function Fields(Index: Integer): TField",
                [d, field](void* i, const TScriptClass*, const std::u16string&, TScriptParams& p) {
                  const int32_t n = p.at(0).Value.AsInteger();
                  // Checked here before the dataset is asked: with 3 fields, 0 to 2 pass, and -1
                  // or 3 raise the error with the index in its text.
                  if (n < 0 || n >= d(i)->FieldCount()) throw Exception(u"List index out of bounds (" +
                                                                          Variant(n).AsString() + u")");
                  return TScriptValue::Object(d(i)->Fields(n), field);
                });
  using TFlag = bool (*)(TDataSet*);
  const std::pair<const char16_t*, TFlag> flags[] = {
      {u"Eof", [](TDataSet* q) { return q->Eof(); }},
      {u"Bof", [](TDataSet* q) { return q->Bof(); }},
      {u"IsEmpty", [](TDataSet* q) { return q->IsEmpty(); }},
      {u"Active", [](TDataSet* q) { return q->Active(); }},
  };
  for (const auto& [name, flag] : flags)
    ds->AddProperty(name, u"Boolean",
                    [d, flag = flag](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
                      return TScriptValue(Variant(flag(d(i))));
                    });
  ds->AddProperty(u"RecordCount", u"Integer", [d](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
    return TScriptValue(Variant(d(i)->RecordCount()));
  });
  ds->AddProperty(u"FieldCount", u"Integer", [d](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
    return TScriptValue(Variant(d(i)->FieldCount()));
  });
  // Registered without members of its own; what a script can call on it comes from the ancestor
  // TDataset.
  aUnit.AddClass(u"TMemDataSet", u"TDataset");
}

}  // namespace

int32_t ScriptErrorOffset(const std::u16string& Text, int32_t Line, int32_t Col) {
  size_t pos = 0;
  for (int32_t l = 1; l < Line && pos < Text.size(); ++l) {
    while (pos < Text.size() && Text[pos] != u'\r' && Text[pos] != u'\n') ++pos;
    // CR LF counts as one line break, while a lone CR or a lone LF counts as one too. Without this
    // step each CR LF would be taken for two lines and the offset would fall too early.
    if (pos < Text.size() && Text[pos] == u'\r' && pos + 1 < Text.size() && Text[pos + 1] == u'\n') ++pos;
    if (pos < Text.size()) ++pos;
  }
  size_t end = pos;
  while (end < Text.size() && Text[end] != u'\r' && Text[end] != u'\n') ++end;
  // A column of 0 or less is taken as the start of the line, which also keeps the conversion to
  // size_t from wrapping round.
  const size_t col = Col > 1 ? size_t(Col - 1) : 0;
  return int32_t(std::min(pos + col, end));
}

// Copied into the engine when a module is constructed, so a change affects only the modules made
// afterwards.
int64_t TDM::DefaultStepLimit = 10'000'000;

// A module is ready in this order: construct it, SetQ, set the script, Execute. Construction
// clears the shared global unit and fills it with routines bound to this module, so it also wipes
// what an earlier module registered there; Execute looks for that and registers again.
TDM::TDM(TComponent* aOwner) : TComponent(aOwner), fsScript(std::make_unique<TScriptEngine>()) {
  SetName(u"DM");
  fsScript->StepLimit = DefaultStepLimit;
  DataModuleCreate(this);
}

// Q is withdrawn only when it is still this module's dataset. A module made later may have put its
// own Q in the shared unit, and that one must stay.
TDM::~TDM() {
  // The global unit keeps no object of a module that is gone.
  if (const TScriptValue* q = GlobalScriptUnit().FindObject(u"Q"); q != nullptr && FQ != nullptr &&
                                                                    q->Instance == FQ)
    GlobalScriptUnit().RemoveObject(u"Q");
}

// Splits the names in two: the object DM goes into this engine's own unit, while the dataset
// classes and the routines go into the shared unit, which becomes the engine's parent. Execute
// calls this a second time when the shared unit no longer fits this module.
void TDM::DataModuleCreate(TObject* /*Sender*/) {
  TScriptUnit& global = GlobalScriptUnit();
  global.Clear();
  TScriptClass* dm = fsScript->Unit().AddClass(u"TDM", u"TDatamodule");
  dm->AddProperty(u"ID", u"Integer", [](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
    return TScriptValue(Variant(static_cast<TDM*>(i)->ID()));
  });
  dm->AddProperty(u"RecordCount", u"Integer", [](void* i, const TScriptClass*, const std::u16string&, TScriptParams&) {
    return TScriptValue(Variant(static_cast<TDM*>(i)->RecordCount()));
  });
  fsScript->Unit().AddObject(u"DM", this, u"TDM");
  // The class "TDataset" must exist before SetQ runs, since SetQ registers the dataset's own class
  // with it as the ancestor.
  RegisterDataSetClasses(global);
  fsScript->SetParent(&global);
  using namespace std::placeholders;
  // The routines are bound to this module's address, so a script that calls them acts on the
  // module that registered last.
  global.AddMethod(u"procedure RunSQL(sSQL: String)", std::bind(&TDM::ScriptMethodExecData, this, _1, _2, _3, _4));
  global.AddMethod(u"procedure RunScript(sSQL: String)",
                   std::bind(&TDM::ScriptMethodRunScript, this, _1, _2, _3, _4));
  global.AddMethod(u"procedure First()", std::bind(&TDM::ScriptMethodFirst, this, _1, _2, _3, _4));
  global.AddMethod(u"procedure Next()", std::bind(&TDM::ScriptMethodNext, this, _1, _2, _3, _4));
  global.AddMethod(u"procedure Refresh()", std::bind(&TDM::ScriptMethodRefresh, this, _1, _2, _3, _4));
  global.AddMethod(u"function Confirm(sMessage: String): boolean",
                   std::bind(&TDM::ScriptFunctionConfirm, this, _1, _2, _3, _4));
}

// The answer is -1 in four cases: no dataset, a closed one, no field named ID, or a null ID. The
// dataset must be open before the field is read.
int32_t TDM::ID() const {
  if (FQ == nullptr || !FQ->Active()) return -1;
  TField* id = FQ->FindField(u"ID");
  if (id == nullptr) return -1;
  return id->IsNull() ? -1 : id->AsInteger();
}

int32_t TDM::RecordCount() const { return FQ == nullptr || !FQ->Active() ? 0 : FQ->RecordCount(); }

// Keeps the bare pointer; the module does not free the dataset. It may be called again at any
// time: the routines First, Next and Refresh read FQ when they run, so they follow the change
// without being registered again.
void TDM::SetQ(TDataSet* Value) {
  FQ = Value;
  TScriptUnit& global = GlobalScriptUnit();
  if (Value == nullptr) {
    global.RemoveObject(u"Q");
    return;
  }
  // The dataset is registered under its actual class name, whatever that is, and gets its script
  // members through the ancestor. The class comes before the object that names it.
  global.AddClass(Value->ClassName(), u"TDataset");
  global.AddObject(u"Q", Value, Value->ClassName());
}

// Returns kScriptCompiledOK on success, otherwise the error text, which may be empty when the
// engine gives none. Callers should therefore compare with kScriptCompiledOK and not test for an
// empty result.
std::u16string TDM::TestScript() {
  std::u16string result;
  // The text is taken before Clear and set again after it, and so is the parent unit, so that each
  // compile starts from a cleared engine.
  const std::u16string text = fsScript->Text();
  fsScript->Clear();
  fsScript->SetText(text);
  fsScript->SetParent(&GlobalScriptUnit());
  if (fsScript->Compile()) {
    // Removes the mark that an earlier failed test left in the editor.
    if (SynEdit != nullptr) SynEdit->setExtraSelections({});
    return kScriptCompiledOK;
  }
  result = fsScript->ErrorUnit().empty() ? fsScript->ErrorMsg() : fsScript->ErrorUnit() + u": " + fsScript->ErrorMsg();
  if (!result.empty()) {
    ShowMessage(u"SCRIPT DID NOT COMPILE\r" + result);
    if (SynEdit != nullptr) {
      // The engine places the error as "line:col".
      const std::u16string& pos = fsScript->ErrorPos();
      const size_t colon = pos.find(u':');
      if (colon != std::u16string::npos) {
        const int32_t line = Variant(pos.substr(0, colon)).AsInteger();
        const int32_t col = Variant(pos.substr(colon + 1)).AsInteger();
        SynEdit->setFocus();
        // The caret is placed before the mark is built, because the mark copies the editor's
        // cursor. The offset is counted in the editor's own text, so that text has to be the one
        // that was compiled for the place to fit.
        SynEdit->SetSelStart(ScriptErrorOffset(SynEdit->Text(), line, col));
        SynEdit->SetSelLength(0);
        // The error's line is marked until the next test.
        QTextEdit::ExtraSelection mark;
        // An extra selection is only painted over the text and does not change it. Since it holds
        // its own copy of the cursor, the marked line stays put when the user moves the caret.
        mark.format.setBackground(QColor(kScriptErrorLineColor));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = SynEdit->textCursor();
        mark.cursor.clearSelection();
        SynEdit->setExtraSelections({mark});
      }
    }
  }
  return result;
}

// Checks, compiles, lets waiting messages run and then runs the script. A compile error is not
// raised: it is shown by TestScript and left in FCompiled for the caller to ask. Empty content and
// errors of the run itself do raise.
void TDM::Execute() {
  if (fsScript->Text().empty()) {
    FRunning = false;
    throw Exception(kNoScriptContent);
  }
  // Reached when something calls Execute again before the first call has ended, for example from a
  // handler run by ProcessMessages. The second call starts nothing; it drops the line hook and the
  // flag and returns.
  if (FRunning) {
    fsScript->OnRunLine = nullptr;
    FRunning = false;
    return;
  }
  FRunning = true;
  FCompiled = TestScript() == kScriptCompiledOK;
  if (!FCompiled) {
    FRunning = false;
    return;
  }
  // Resets the flag however the function is left, by an exception too. If it stayed set, the next
  // Execute would take the branch for a running script and do nothing.
  struct TClear {
    bool& F;
    ~TClear() { F = false; }
  } clear{FRunning};
  Application()->ProcessMessages();
  // A module made meanwhile (by what the messages ran) cleared the global
  // unit: this module's registrations come back before its script runs.
  if (GlobalScriptUnit().FindObject(u"Q") == nullptr ||
      (FQ != nullptr && GlobalScriptUnit().FindObject(u"Q")->Instance != FQ) ||
      GlobalScriptUnit().FindRoutine(u"RunSQL") == nullptr) {
    // SetQ comes last because DataModuleCreate clears the shared unit and Q with it. The engine's
    // own unit is cleared as well, since DataModuleCreate adds TDM and DM to it again. With no
    // dataset set, Q is never found and this branch is taken on every run.
    TScriptUnit& global = GlobalScriptUnit();
    global.Clear();
    fsScript->Unit().Clear();
    DataModuleCreate(this);
    SetQ(FQ);
  }
  fsScript->Execute();
}

// The editor is remembered, so a later Execute of this module marks its compile errors there too.
// With nullptr the error is only shown as a message.
std::u16string TDM::TestScriptOf(const std::u16string& aScript, TSyntaxEditor* aEditor) {
  SynEdit = aEditor;
  SetScriptContent(aScript);
  return TestScript();
}

// The leading "::" selects the free function; without it the method would call itself without end.
void TDM::RunSQL(const std::u16string& sSQL) { ::RunSQL(sSQL); }

void TDM::RunSQLScript(const std::u16string& sSQL) {
  // The text is the body of a block of its own.
  const std::u16string script = u" SCRIPT BEGIN  \r" + sSQL + u"\r END ";
  TkvDBObject* db = DBObject();
  // The order matters: each test guards the next from a null or unconnected object. All three
  // cases raise the same error, before anything is sent.
  if (db == nullptr || !db->Connected() || db->Database() == nullptr)
    throw Exception(u"Not connected to database, unable to run query");
  db->Database()->ExecuteScript(script, nullptr, nullptr);
  // Reached only when ExecuteScript returned without raising, so the message stands for a
  // completed run.
  ShowTimedMessage(u"Script run");
}

TScriptValue TDM::ScriptMethodExecData(void*, const TScriptClass*, const std::u16string&, TScriptParams& Params) {
  RunSQL(TextParam(Params));
  return None();
}

TScriptValue TDM::ScriptMethodRunScript(void*, const TScriptClass*, const std::u16string&, TScriptParams& Params) {
  RunSQLScript(TextParam(Params));
  return None();
}

TScriptValue TDM::ScriptMethodFirst(void*, const TScriptClass*, const std::u16string&, TScriptParams&) {
  // Scripts can be run by a module that has no dataset; this turns the null pointer into an error
  // the script's caller can show. Next and Refresh do the same.
  if (FQ == nullptr) throw Exception(u"The script has no dataset Q");
  FQ->First();
  return None();
}

TScriptValue TDM::ScriptMethodNext(void*, const TScriptClass*, const std::u16string&, TScriptParams&) {
  if (FQ == nullptr) throw Exception(u"The script has no dataset Q");
  FQ->Next();
  return None();
}

TScriptValue TDM::ScriptMethodRefresh(void*, const TScriptClass*, const std::u16string&, TScriptParams&) {
  if (FQ == nullptr) throw Exception(u"The script has no dataset Q");
  FQ->Refresh();
  return None();
}

TScriptValue TDM::ScriptFunctionConfirm(void*, const TScriptClass*, const std::u16string&, TScriptParams& Params) {
  return TScriptValue(Variant(SimpleCheck(TextParam(Params))));
}

// ---- The services ---------------------------------------------------------------------------------------

namespace {

// The rapid-entry windows' scripts: a module per run.
class TScriptGridScripts : public TkvGridScripts {
 public:
  // The module lives for this one run. Its destructor takes Q out of the shared unit on every way
  // out, the EAbort below included, so aData is not left there after the window is done with it.
  void RunScript(const std::u16string& aScript, TDataSet* aData) override {
    TDM dm(nullptr);
    dm.SetQ(aData);
    dm.SetScriptContent(aScript);
    dm.Execute();
    // A script that did not compile has shown its error: the window posts
    // nothing after it.
    if (!dm.Compiled()) throw EAbort();
  }
  bool EditScript(int32_t aResourceID, std::u16string& aScript, TDataSet* aData) override {
    return EditScriptOfResource(aResourceID, aScript, aData);
  }
};

TScriptGridScripts& GridScripts() {
  // Static, because SetGridScripts is given its address and that must stay valid after
  // InstallScriptServices returns.
  static TScriptGridScripts scripts;
  return scripts;
}

}  // namespace

bool EditScriptOfResource(int32_t aResourceID, std::u16string& aScript, TDataSet* aData) {
  TkvScriptEditorForm editor(nullptr);
  editor.SetResourceID(aResourceID);
  editor.SetScriptContent(aScript);
  TDM dm(nullptr);
  // The dataset is set before the form opens, so that a test made from the editor knows Q and its
  // class.
  dm.SetQ(aData);
  editor.DM = &dm;
  editor.ShowModal();
  // The result tells whether the text differs from what came in. When it does not, aScript is left
  // as it was and the caller has nothing to store.
  if (editor.ScriptContent() == aScript) return false;
  aScript = editor.ScriptContent();
  return true;
}

void RunResourceScript(TkvResource& aRes, const std::u16string& aTargetTable) {
  TkvBusinessObject* bo = BusinessObjectByName(aTargetTable, false);
  // A table without a business object is passed over without a message, and the script does not
  // run.
  if (bo == nullptr) return;
  TDM dm(&aRes);
  dm.SetQ(bo->Dataset());
  dm.SetScriptContent(aRes.ObjectProperties);
  // A script that does not compile has shown its error and this returns normally, unlike the grid
  // scripts' RunScript, which raises EAbort to stop its caller.
  dm.Execute();
}

void InstallScriptServices() {
  SetGridScripts(&GridScripts());
  InstallImageViewerOpeners();
  InstallForecastsEntry();
}

// Takes back what InstallScriptServices set: the grid scripts become null and the forecasts opener
// an empty function.
void UninstallScriptServices() {
  SetGridScripts(nullptr);
  UninstallImageViewerOpeners();
  SetForecastsOpener({});
}
