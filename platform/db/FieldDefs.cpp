/*
 * Keeps the lists of field and index definitions that a dataset reads its structure into, and
 * turns one field definition into a live field object. Each list owns its items through unique
 * pointers. Every edit to a list, or to a field definition that belongs to one, ends in the list's
 * Changed, which tells the owning dataset through DefChanged. Update fills a list once by calling
 * the dataset (InitFieldDefs or UpdateIndexDefs) while FInternalUpdate is raised, so the dataset's
 * writes into the list do not report back. It then marks the list updated so later calls return at
 * once.
 */
#include "db/FieldDefs.h"

#include "db/DataSet.h"
#include "rtl/CodePage.h"
#include "rtl/Format.h"
#include "rtl/ScopeGuard.h"

namespace db {

// --- TFieldDef ---

TFieldDef::TFieldDef(TFieldDefs* Owner, std::string Name, TFieldType DataType, int32_t Size,
                     bool Required, int32_t FieldNo)
    : FOwner(Owner),
      FName(std::move(Name)),
      FDataType(DataType),
      FSize(Size),
      FRequired(Required),
      FFieldNo(FieldNo) {}

void TFieldDef::Changed() {
  // A definition made without a list (Owner null) changes silently; otherwise every setter and
  // Assign pass the change up.
  if (FOwner) FOwner->Changed();
}
void TFieldDef::SetName(const std::string& Value) {
  FName = Value;
  Changed();
}
void TFieldDef::SetDataType(TFieldType Value) {
  FDataType = Value;
  Changed();
}
void TFieldDef::SetSize(int32_t Value) {
  FSize = Value;
  Changed();
}
void TFieldDef::SetRequired(bool Value) {
  FRequired = Value;
  Changed();
}
void TFieldDef::SetPrecision(int32_t Value) {
  FPrecision = Value;
  Changed();
}

// Finds its place by a linear pointer scan of the owner, so each call costs O(n); -1 means no
// owner or not listed.
int32_t TFieldDef::Index() const {
  if (!FOwner) return -1;
  for (int32_t i = 0; i < FOwner->Count(); ++i)
    if ((*FOwner)[i] == this) return i;
  return -1;
}

// CreateDefaultField makes a TStringField for ftFixedChar and a TBCDField for ftBCD, which is what
// makes the two static casts below hold.
TField* TFieldDef::CreateField(rtl::TComponent* Owner) {
  TField* field = CreateDefaultField(FDataType, Owner);
  if (field == nullptr) DatabaseError(rtl::Format(msg::UnknownFieldType, FName));
  // If a setter below throws (SetDataSet raises on a duplicate name or an active dataset), the
  // half-built field is deleted; once returned, the caller owns it.
  rtl::ScopeFailure drop([field] { delete field; });
  field->SetSize(FSize);
  field->SetFieldName(FName);
  field->SetRequired(FRequired);
  if (FDataType == ftFixedChar) static_cast<TStringField*>(field)->SetFixedChar(true);
  if (FDataType == ftBCD) static_cast<TBCDField*>(field)->SetPrecision(FPrecision);
  // Joining the dataset comes after the name is set, so SetDataSet's duplicate-name check sees the
  // final name.
  field->SetDataSet(FOwner ? FOwner->DataSet() : nullptr);
  return field;
}

// Copies every stored property including FFieldNo, but not FOwner, so the copy stays in its own
// list and reports there.
void TFieldDef::Assign(const TFieldDef& Source) {
  FName = Source.FName;
  FDataType = Source.FDataType;
  FSize = Source.FSize;
  FRequired = Source.FRequired;
  FPrecision = Source.FPrecision;
  FFieldNo = Source.FFieldNo;
  Changed();
}

// --- TFieldDefs ---

// A change does not make the list stale: the dataset's own adjustments after
// reading it (sizes, for one) must not cause it to be read again.
void TFieldDefs::Changed() {
  if (FInternalUpdate == 0 && FDataSet) FDataSet->DefChanged(this);
}

// Names are compared ignoring case through IndexOf, so adding "ID" beside "id" fails. FieldNo is
// one-based: Count() is read before the push, so the first definition gets 1.
TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int32_t Size,
                           bool Required) {
  if (Name.empty()) DatabaseError("Field name missing", FDataSet);
  if (IndexOf(Name) >= 0) DatabaseError(rtl::Format(msg::DuplicateFieldName, Name), FDataSet);
  FItems.push_back(std::make_unique<TFieldDef>(this, Name, DataType, Size, Required, Count() + 1));
  Changed();
  return FItems.back().get();
}

TFieldDef* TFieldDefs::AddFieldDef() {
  FItems.push_back(std::make_unique<TFieldDef>(this, "", ftUnknown, 0, false, Count() + 1));
  Changed();
  return FItems.back().get();
}

// Erasing destroys the definition; later items move down one place but keep their FFieldNo.
void TFieldDefs::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count())
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TFieldDefs::Clear() {
  FItems.clear();
  Changed();
}

// Linear, case-insensitive scan that returns the first match.
int32_t TFieldDefs::IndexOf(std::string_view Name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (rtl::AnsiSameText(FItems[static_cast<size_t>(i)]->Name(), Name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::FindDef(std::string_view Name) const {
  int32_t i = IndexOf(Name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

// Same lookup as FindDef, but a miss raises FieldNotFound instead of giving null.
TFieldDef* TFieldDefs::Find(std::string_view Name) const {
  TFieldDef* def = FindDef(Name);
  if (def == nullptr) DatabaseError(rtl::Format(msg::FieldNotFound, Name), FDataSet);
  return def;
}

void TFieldDefs::Assign(const TFieldDefs& Source) {
  // Self-assignment must return early: clearing first would destroy the items about to be copied.
  if (&Source == this) return;
  FItems.clear();
  for (const auto& item : Source.FItems) {
    FItems.push_back(std::make_unique<TFieldDef>(this, "", ftUnknown, 0, false, 0));
    // Each item's Assign notifies through this list, so the dataset hears once per item and once
    // more below.
    FItems.back()->Assign(*item);
  }
  Changed();
}

void TFieldDefs::Update() {
  // FUpdated is set only after InitFieldDefs returns, so if it throws, the next Update tries
  // again.
  if (FUpdated || FDataSet == nullptr) return;
  ++FInternalUpdate;
  {
    // Lowers the counter even when InitFieldDefs throws; a counter left raised would silence every
    // later notice.
    rtl::ScopeExit done([this] { --FInternalUpdate; });
    FDataSet->InitFieldDefs();
  }
  FUpdated = true;
}

// --- TIndexDefs ---

void TIndexDefs::Changed() {
  if (FInternalUpdate == 0 && FDataSet) FDataSet->DefChanged(this);
}
TIndexDef* TIndexDefs::Add(const std::string& Name, const std::string& Fields,
                           TIndexOptions Options) {
  // Unlike TFieldDefs::Add, nothing checks the name here: empty or repeated names are accepted,
  // and IndexOf then finds the first.
  FItems.push_back(std::make_unique<TIndexDef>(Name, Fields, Options));
  Changed();
  return FItems.back().get();
}

TIndexDef* TIndexDefs::AddIndexDef() {
  FItems.push_back(std::make_unique<TIndexDef>());
  Changed();
  return FItems.back().get();
}

void TIndexDefs::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count())
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TIndexDefs::Clear() {
  FItems.clear();
  Changed();
}

int32_t TIndexDefs::IndexOf(std::string_view Name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (rtl::AnsiSameText(FItems[static_cast<size_t>(i)]->Name(), Name)) return i;
  return -1;
}

TIndexDef* TIndexDefs::FindDef(std::string_view Name) const {
  int32_t i = IndexOf(Name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TIndexDef* TIndexDefs::Find(std::string_view Name) const {
  TIndexDef* def = FindDef(Name);
  if (def == nullptr) DatabaseError(rtl::Format(msg::IndexNotFound, Name), FDataSet);
  return def;
}

// Two passes: the first wants an index whose field list equals Fields, ignoring case; only when
// none does, the second takes one whose list starts with Fields followed by ';'. Descending and
// expression indexes are skipped, and with CaseInsensitive only indexes marked so qualify.
// Example: for "Name", an index on "Name;City" wins only when none is on "Name" alone, and "NameX"
// never matches because f[4] must be ';'.
TIndexDef* TIndexDefs::GetIndexForFields(std::string_view Fields, bool CaseInsensitive) {
  // Loads the definitions from the dataset first, so the search does not run on an unfilled list.
  Update();
  const size_t len = Fields.size();
  for (int pass = 0; pass < 2; ++pass) {
    const bool exact = pass == 0;
    for (const auto& def : FItems) {
      TIndexOptions opts = def->Options();
      if (opts.Contains(ixDescending) || opts.Contains(ixExpression)) continue;
      if (CaseInsensitive && !opts.Contains(ixCaseInsensitive)) continue;
      const std::string& f = def->Fields();
      if (exact) {
        if (rtl::AnsiSameText(Fields, f)) return def.get();
      } else if (len > 0 && f.size() > len &&
                 rtl::AnsiSameText(Fields, std::string_view(f).substr(0, len)) && f[len] == ';') {
        return def.get();
      }
    }
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view Fields) {
  TIndexDef* def = GetIndexForFields(Fields, false);
  if (def == nullptr) DatabaseError(rtl::Format(msg::NoIndexForFields, Fields), FDataSet);
  return def;
}

void TIndexDefs::Assign(const TIndexDefs& Source) {
  if (&Source == this) return;
  FItems.clear();
  // Each item is copied through TIndexDef's copy constructor; the dataset is notified once, after
  // the whole copy.
  for (const auto& item : Source.FItems) FItems.push_back(std::make_unique<TIndexDef>(*item));
  Changed();
}

void TIndexDefs::Update() {
  // Same once-only loading as TFieldDefs::Update, with UpdateIndexDefs as the source.
  if (FUpdated || FDataSet == nullptr) return;
  ++FInternalUpdate;
  {
    rtl::ScopeExit done([this] { --FInternalUpdate; });
    FDataSet->UpdateIndexDefs();
  }
  FUpdated = true;
}

}  // namespace db
