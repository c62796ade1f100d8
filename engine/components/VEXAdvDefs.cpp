/*
 * Implements the component layer's field and index definition lists. Each list owns its items
 * through unique_ptr in a vector and hands out raw pointers, which stay valid until that item is
 * removed, replaced, or the list is cleared or assigned. Every positional access is range-checked
 * first and raises a list index error rather than reading past the vector. Assign on either list
 * builds new items with their own data, so the source can change or be destroyed afterwards. Index
 * definitions can also ask their dataset, when they have one, to refresh the framework's index
 * definitions.
 */
#include "components/VEXAdvDefs.h"

#include "db/DataSet.h"
#include "db/FieldDefs.h"
#include "foundation/VEXExcept.h"
#include "rtl/CodePage.h"
#include "rtl/Lists.h"
#include "text/Text.h"

namespace vex {
namespace {

// The true argument makes CompareAnsi ignore case, so "Price" and "PRICE" are equal under the
// locale's rules.
bool SameTextLocale(std::string_view A, std::string_view B) {
  return text::CompareAnsi(A, B, true) == text::Order::Equal;
}

template <class T>
void CheckListIndex(const std::vector<std::unique_ptr<T>>& List, int32_t Index) {
  // Both a negative Index and one equal to the count are rejected before any element is touched;
  // with 3 items, only 0, 1 and 2 pass.
  if (Index < 0 || Index >= static_cast<int32_t>(List.size())) rtl::RaiseListIndexError(Index);
}

}  // namespace

// ---- TVEXAdvFieldDef -------------------------------------------------------

TVEXAdvFieldDef::TVEXAdvFieldDef()
    : DefaultValue(bftUnknown), MinValue(bftUnknown), MaxValue(bftUnknown) {}

void TVEXAdvFieldDef::Assign(const TVEXAdvFieldDef& Source) {
  // Copying onto itself changes nothing, so it returns at once.
  if (&Source == this) return;
  Name = Source.Name;
  ObjectID = Source.ObjectID;
  DataType = Source.DataType;
  Required = Source.Required;
  Size = Source.Size;
  DefaultValue.Assign(Source.DefaultValue, true);
  MinValue.Assign(Source.MinValue, true);
  MaxValue.Assign(Source.MaxValue, true);
  AutoincIncrement = Source.AutoincIncrement;
  AutoincInitialValue = Source.AutoincInitialValue;
  AutoincMinValue = Source.AutoincMinValue;
  AutoincMaxValue = Source.AutoincMaxValue;
  AutoincCycled = Source.AutoincCycled;
  BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm;
  BLOBCompressionMode = Source.BLOBCompressionMode;
  BLOBBlockSize = Source.BLOBBlockSize;
}

// ---- TVEXAdvFieldDefs ------------------------------------------------------

TVEXAdvFieldDef* TVEXAdvFieldDefs::GetDef(int32_t Index) const {
  CheckListIndex(FDefsList, Index);
  return FDefsList[static_cast<size_t>(Index)].get();
}

void TVEXAdvFieldDefs::SetDef(int32_t Index, std::unique_ptr<TVEXAdvFieldDef> Value) {
  CheckListIndex(FDefsList, Index);
  // The old item is destroyed here, so any pointer to it from GetDef, Add or Find no longer points
  // at a live item.
  FDefsList[static_cast<size_t>(Index)] = std::move(Value);
}

TVEXAdvFieldDef* TVEXAdvFieldDefs::AddFieldDef() {
  // Growing the vector moves only the unique_ptrs, so the returned pointer stays valid while the
  // item stays in the list.
  FDefsList.push_back(std::make_unique<TVEXAdvFieldDef>());
  return FDefsList.back().get();
}

TVEXAdvFieldDef* TVEXAdvFieldDefs::Add(std::string_view Name, TVEXAdvancedFieldType DataType,
                                       int32_t Size, bool Required,
                                       TCompressionAlgorithm BLOBCompressionAlgorithm,
                                       uint8_t BLOBCompressionMode) {
  TVEXAdvFieldDef* def = AddFieldDef();
  def->Name = Name;
  def->DataType = DataType;
  def->Size = Size;
  def->Required = Required;
  def->BLOBCompressionAlgorithm = BLOBCompressionAlgorithm;
  def->BLOBCompressionMode = BLOBCompressionMode;
  return def;
}

void TVEXAdvFieldDefs::DeleteFieldDef(std::string_view FieldName) {
  // Only the first match is erased; a second item with the same name stays in the list.
  for (auto it = FDefsList.begin(); it != FDefsList.end(); ++it) {
    if (SameTextLocale((*it)->Name, FieldName)) {
      FDefsList.erase(it);
      return;
    }
  }
  // Reached only when no name matched, so nothing was erased.
  throw EVEXException(30349, "Field '%s' not found", FieldName);
}

TVEXAdvFieldDef* TVEXAdvFieldDefs::Find(std::string_view Name) const {
  // The wanted name is upper-cased once; each item's name is upper-cased again at every
  // comparison.
  const std::string wanted = rtl::UpperCase(Name);
  for (const auto& def : FDefsList) {
    if (rtl::UpperCase(def->Name) == wanted) return def.get();
  }
  return nullptr;
}

void TVEXAdvFieldDefs::Clear() { FDefsList.clear(); }

void TVEXAdvFieldDefs::Reserve(int32_t Count) {
  // Zero or a negative Count leaves the list's capacity as it is.
  if (Count > 0) FDefsList.reserve(static_cast<size_t>(Count));
}

void TVEXAdvFieldDefs::Assign(const TVEXAdvFieldDefs& Source) {
  // The test matters here because Clear would destroy the source's items before they were copied.
  if (&Source == this) return;
  Clear();
  Reserve(Source.Count());
  // Each item of Source becomes a new item of this list; Source keeps its own.
  for (const auto& def : Source.FDefsList) AddFieldDef()->Assign(*def);
}

// ---- TVEXAdvIndexDef -------------------------------------------------------

void TVEXAdvIndexDef::Assign(const TVEXAdvIndexDef& ASource) {
  Name = ASource.Name;
  Fields = ASource.Fields;
  DescFields = ASource.DescFields;
  CaseInsFields = ASource.CaseInsFields;
  Options = ASource.Options;
  MaxIndexedSizes = ASource.MaxIndexedSizes;
  Temporary = ASource.Temporary;
}

// ---- TVEXAdvIndexDefs ------------------------------------------------------

TVEXAdvIndexDef* TVEXAdvIndexDefs::GetDef(int32_t Index) const {
  CheckListIndex(FDefsList, Index);
  return FDefsList[static_cast<size_t>(Index)].get();
}

void TVEXAdvIndexDefs::SetDef(int32_t Index, std::unique_ptr<TVEXAdvIndexDef> Value) {
  CheckListIndex(FDefsList, Index);
  FDefsList[static_cast<size_t>(Index)] = std::move(Value);
}

TVEXAdvIndexDef* TVEXAdvIndexDefs::AddIndexDef() {
  FDefsList.push_back(std::make_unique<TVEXAdvIndexDef>());
  return FDefsList.back().get();
}

TVEXAdvIndexDef* TVEXAdvIndexDefs::Add(std::string_view Name, std::string_view Fields,
                                       db::TIndexOptions Options, bool Temporary,
                                       std::string_view DescFields, std::string_view CaseInsFields,
                                       std::string_view MaxIndexedSizes) {
  TVEXAdvIndexDef* def = AddIndexDef();
  def->Name = Name;
  def->Fields = Fields;
  def->Options = Options;
  def->Temporary = Temporary;
  def->DescFields = DescFields;
  def->CaseInsFields = CaseInsFields;
  def->MaxIndexedSizes = MaxIndexedSizes;
  return def;
}

void TVEXAdvIndexDefs::DeleteIndexDef(std::string_view IndexName) {
  for (auto it = FDefsList.begin(); it != FDefsList.end(); ++it) {
    if (SameTextLocale((*it)->Name, IndexName)) {
      FDefsList.erase(it);
      return;
    }
  }
  throw EVEXException(20190, "Index '%s' not found", IndexName);
}

TVEXAdvIndexDef* TVEXAdvIndexDefs::Find(std::string_view Name) const {
  for (const auto& def : FDefsList) {
    if (SameTextLocale(def->Name, Name)) return def.get();
  }
  return nullptr;
}

void TVEXAdvIndexDefs::Clear() { FDefsList.clear(); }

void TVEXAdvIndexDefs::Update() {
  // A list made without a dataset has nothing to refresh, so the call does nothing.
  if (FDataset == nullptr) return;
  // The framework refreshes only definitions it holds for stale; asking for
  // an update means they are.
  FDataset->IndexDefs().SetUpdated(false);
  FDataset->IndexDefs().Update();
}

void TVEXAdvIndexDefs::Assign(const TVEXAdvIndexDefs& Source, bool SkipTemporaryIndexes) {
  // Copied aside first, so that a list assigned from itself keeps its items.
  std::vector<std::unique_ptr<TVEXAdvIndexDef>> copies;
  for (const auto& def : Source.FDefsList) {
    // An item is left out when it is marked Temporary or its upper-cased name contains TEMPORARY;
    // "IdxTemporary1", for example, is skipped even if Temporary is false.
    if (SkipTemporaryIndexes &&
        (def->Temporary || rtl::UpperCase(def->Name).find("TEMPORARY") != std::string::npos)) {
      continue;
    }
    copies.push_back(std::make_unique<TVEXAdvIndexDef>());
    copies.back()->Assign(*def);
  }
  // The old items are destroyed only now, after every copy is made, and pointers to them no longer
  // point at live items.
  FDefsList = std::move(copies);
}

}  // namespace vex
