// The update SQL object (see zqbcompupdatesql.h).
#include "engine/components/zqbcompupdatesql.h"

#include "engine/components/zqbcompquery.h"

namespace {

// Applies one changed record of a dataset by running a parameterized statement for its update
// kind. Apply fills the parameters from the record through SetParams, then ExecSQL runs the
// statement and checks the row count. Each kind has its own text list and a query that GetQuery
// makes on first use; from then on SQLChanged carries edits of the text into that query.
// Notification drops the links to a dataset or query that is going away.
bool StartsWithOld(const std::u16string& Name) {
  if (Name.size() < 4) return false;
  const char16_t* prefix = u"OLD_";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = Name[i];
    // Folds ASCII lower case only: 'o' (111) becomes 'O' (79), so "old_Id" passes the test too.
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

TZQBUpdateSQL::TZQBUpdateSQL(TComponent* AOwner) : TZQBSQLUpdateObject(AOwner) {
  for (size_t i = 0; i < 3; ++i) {
    FSQLText[i] = std::make_unique<TStringList>();
    FSQLText[i]->OnChange = [this, i](TObject*) { SQLChanged(TUpdateKind(i)); };
  }
}

TZQBUpdateSQL::~TZQBUpdateSQL() {
  // The dataset is unhooked only while it still points here; it may have been given another update
  // object since.
  if (auto* ds = dynamic_cast<TZQBDataSet*>(FDataSet))
    if (ds->UpdateObject() == this) ds->SetUpdateObject(nullptr);
  for (auto& list : FSQLText) list->OnChange = nullptr;
}

void TZQBUpdateSQL::Notification(TComponent* AComponent, TOperation Operation) {
  TZQBSQLUpdateObject::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FDataSet) FDataSet = nullptr;
  // The queries are components owned by this object. A removed one leaves a null slot, and
  // GetQuery makes a new one when next asked.
  for (auto& query : FQueries)
    if (query == AComponent) query = nullptr;
}

void TZQBUpdateSQL::SetSQL(TUpdateKind UpdateKind, const TStrings* Value) {
  FSQLText[size_t(UpdateKind)]->Assign(Value);
}

void TZQBUpdateSQL::SQLChanged(TUpdateKind UpdateKind) {
  TZQBQuery* query = FQueries[size_t(UpdateKind)];
  if (query == nullptr) return;
  query->Params()->Clear();
  query->SQL()->Assign(FSQLText[size_t(UpdateKind)].get());
}

TZQBQuery* TZQBUpdateSQL::GetQuery(TUpdateKind UpdateKind) {
  TZQBQuery*& query = FQueries[size_t(UpdateKind)];
  if (query == nullptr) {
    query = new TZQBQuery(this);
    query->SQL()->Assign(FSQLText[size_t(UpdateKind)].get());
    if (auto* db = dynamic_cast<TZQBDBDataSet*>(FDataSet)) {
      query->SetSessionName(db->SessionName());
      query->SetDatabaseName(db->DatabaseName());
    } else {
      query->SetSessionName(FSessionName);
      query->SetDatabaseName(FDatabaseName);
    }
  }
  return query;
}

void TZQBUpdateSQL::SetParams(TUpdateKind UpdateKind) {
  // Without a dataset the parameters keep the values the caller gave them.
  if (FDataSet == nullptr) return;
  TParams* params = GetQuery(UpdateKind)->Params();
  for (int32_t i = 0; i < params->Count(); ++i) {
    TParam* param = params->Items(i);
    std::u16string name = param->Name();
    const bool old = StartsWithOld(name);
    if (old) name.erase(0, 4);
    TField* field = FDataSet->FindField(name);
    if (field == nullptr) continue;
    Variant value;
    if (old) {
      value = field->OldValue();
    } else {
      value = field->NewValue();
      // Empty means no new value was assigned, which is not the same as null; the old value then
      // stands in.
      if (value.IsEmpty()) value = field->OldValue();
    }
    param->SetDataType(field->DataType());
    param->SetValue(value);
  }
}

void TZQBUpdateSQL::ExecSQL(TUpdateKind UpdateKind) {
  TZQBQuery* query = GetQuery(UpdateKind);
  query->Prepare();
  query->ExecSQL();
  // Zero rows fail just as several do. The statement has already run by then.
  if (query->RowsAffected() != 1) throw EDatabaseError(u"Update failed");
}

void TZQBUpdateSQL::Apply(TUpdateKind UpdateKind) {
  SetParams(UpdateKind);
  ExecSQL(UpdateKind);
}
void TZQBUpdateSQL::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // The dataset may go first: it then tells this object (Notification).
  // An old link stays (the dataset may still hold this as its update object).
  FDataSet = Value;
  if (FDataSet != nullptr) FreeNotification(FDataSet);
}
