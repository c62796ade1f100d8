/*
 * Holds lists of table metadata definitions (fields, indexes and constraints), each owned through
 * a unique_ptr in FDefsList. The base list checks positions, finds definitions by name or object
 * id, loads, saves and copies. Each subclass creates its own kind of definition in
 * InternalAddCreated or AddOfType, accepts only that kind in AcceptsDef, and gives
 * MinStoredItemSize so a count read from a stream can be bounded before any item is made. Field
 * lists recompute offsets and a copy layout after loading, index lists leave temporary indexes out
 * of the stream, and constraint lists put a type byte before each item so loading can rebuild the
 * right subclass.
 */
#include "storage/VEXMetaDefCollections.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/VEXConst.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXStream.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/Lists.h"

namespace vex {

using namespace metastream;

namespace {

// The fewest bytes of each stored definition, for bounding counts read from a
// stream. Header: an empty name's length byte and the object id.
constexpr int64_t kMinHeaderSize = 1 + 4;
// Types, size, the autoincrement settings and a null default (type and flag).
constexpr int64_t kMinFieldDefSize = kMinHeaderSize + 1 + 1 + 4 + 4 * 8 + 1 + 2;
// Type, flags, column count and root page.
constexpr int64_t kMinIndexDefSize = kMinHeaderSize + 1 + 1 + 1 + 4 + 4;
// The type byte, then the smallest form, a NOT NULL's three ids and three
// empty names (count and length byte each).
constexpr int64_t kMinConstraintSize = 1 + kMinHeaderSize + 3 * 4 + 3 * 2;

// Whether no two of Defs have names equal ignoring case (as AnsiSameText
// compares them): the names are compared only where the hashes of their
// capitals agree (design note 2 of VEXMetaDefCollections.h).
bool NamesDistinct(const std::vector<std::unique_ptr<TVEXMetaObjectDef>>& Defs) {
  const size_t count = Defs.size();
  // Fewer than two names cannot clash.
  if (count < 2) return true;
  // Up to 64 hashes go in the stack array. Longer lists use the heap vector, which is left empty
  // otherwise.
  constexpr size_t kOnStack = 64;
  std::array<uint32_t, kOnStack> onStack;
  std::vector<uint32_t> onHeap(count > kOnStack ? count : 0);
  uint32_t* hashes = count > kOnStack ? onHeap.data() : onStack.data();
  for (size_t i = 0; i < count; ++i) {
    const std::string_view name = Defs[i]->Name.str();
    // FNV-1a over the upper-cased bytes, so "Id" and "ID" both hash as "ID" and get the same
    // value.
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<uint8_t>(rtl::AnsiUpperChar(c))) * 16777619u;
    hashes[i] = h;
    // Each name is checked only against earlier ones, and only where the hashes match. Two
    // distinct names whose hashes collide still fail AnsiSameText, so a collision costs a string
    // compare but never gives a wrong answer.
    for (size_t j = 0; j < i; ++j)
      if (hashes[j] == h && rtl::AnsiSameText(Defs[j]->Name.str(), name)) return false;
  }
  return true;
}

}  // namespace

// --- Root collection ---------------------------------------------------------

TVEXMetaObjectDefs::~TVEXMetaObjectDefs() { FDefsList.clear(); }

// Valid positions are 0 to Count()-1. With three items, Index 3 raises.
void TVEXMetaObjectDefs::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) rtl::RaiseListIndexError(Index);
}

// Rejects null and any definition of a kind this list does not accept.
void TVEXMetaObjectDefs::CheckDef(const TVEXMetaObjectDef* Def) const {
  if (Def == nullptr || !AcceptsDef(*Def)) {
    throw rtl::EInvalidOperation(sInvalidClassTypecast);
  }
}

void TVEXMetaObjectDefs::InternalAdd(std::unique_ptr<TVEXMetaObjectDef> Def) {
  CheckDef(Def.get());
  FDefsList.push_back(std::move(Def));
  ListChanged();
}

// Loading and copying through the base call this. The field and index lists override it to append
// an empty definition of their kind.
TVEXMetaObjectDef* TVEXMetaObjectDefs::InternalAddCreated() {
  throw EVEXException(30339, "The method '%s' not overrided in class '%s'", "InternalAddCreated",
                      ClassName());
}

// The list is cleared first. The stored count is bounded by CheckCount against the per-item
// minimum before any definition is created, and items are appended in stream order.
void TVEXMetaObjectDefs::LoadFromStream(TVEXStream& Stream) {
  Clear();
  FLoadedItemCount = ReadI32(Stream, 10159);
  CheckCount(Stream, FLoadedItemCount, MinStoredItemSize(), 10159);
  for (int32_t i = 0; i < FLoadedItemCount; ++i) InternalAddCreated()->LoadFromStream(Stream);
}

// Writes the count, then the items, in the order LoadFromStream reads them.
void TVEXMetaObjectDefs::SaveToStream(TVEXStream& Stream) const {
  WriteI32(Stream, Count(), 10158);
  for (const auto& def : FDefsList) def->SaveToStream(Stream);
}

void TVEXMetaObjectDefs::Assign(const TVEXMetaObjectDefs& Source) {
  // Without this check, Clear would empty the source before it is copied.
  if (&Source == this) return;
  Clear();
  // Sized once: every table open copies the table's lists into the cursor and
  // the component, and growing by doubling would allocate several times each.
  FDefsList.reserve(Source.FDefsList.size());
  // Design note 2 of VEXMetaDefCollections.h.
  if (fastpath::NamesCheckedAtOnce.On() && NamesDistinct(Source.FDefsList) &&
      fastpath::NamesCheckedAtOnce.Take()) {
    // The names were just proven distinct, so the per-name lookup of the slow path is skipped.
    for (const auto& def : Source.FDefsList) InternalAddCreated()->Assign(*def);
    return;
  }
  // Each name is looked up among those copied so far. A duplicate throws and leaves the earlier
  // copies in place.
  for (const auto& def : Source.FDefsList) {
    if (GetDefNumberByName(def->Name) != -1) {
      throw EVEXException(10424, "Duplicate field name %s", def->Name.str());
    }
    InternalAddCreated()->Assign(*def);
  }
}

void TVEXMetaObjectDefs::Delete(int32_t Index) {
  CheckIndex(Index);
  // Later items move down by one.
  FDefsList.erase(FDefsList.begin() + Index);
  ListChanged();
}

void TVEXMetaObjectDefs::Insert(int32_t Index, std::unique_ptr<TVEXMetaObjectDef> Def) {
  // Index may equal Count(), which appends: with three items, positions 0 to 3 are allowed.
  if (Index < 0 || Index > Count()) rtl::RaiseListIndexError(Index);
  CheckDef(Def.get());
  FDefsList.insert(FDefsList.begin() + Index, std::move(Def));
  ListChanged();
}

void TVEXMetaObjectDefs::Move(int32_t CurIndex, int32_t NewIndex) {
  // Equal positions return before either check, so they are never validated.
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  // NewIndex counts positions after the removal. For [A,B,C], Move(0,2) removes A to give [B,C],
  // then inserts it at 2 to give [B,C,A].
  std::unique_ptr<TVEXMetaObjectDef> def = std::move(FDefsList[CurIndex]);
  FDefsList.erase(FDefsList.begin() + CurIndex);
  FDefsList.insert(FDefsList.begin() + NewIndex, std::move(def));
  ListChanged();
}

void TVEXMetaObjectDefs::Clear() {
  // As Delete of the first until none is left, without moving the rest down
  // each time.
  FDefsList.clear();
  // ListChanged runs even when the list was already empty.
  ListChanged();
}

void TVEXMetaObjectDefs::SetDef(int32_t Index, std::unique_ptr<TVEXMetaObjectDef> Def) {
  CheckIndex(Index);
  // Putting a definition back where it already is must not destroy it.
  if (FDefsList[Index].get() == Def.get()) {
    (void)Def.release();
    return;
  }
  // The replaced definition is destroyed when the slot is overwritten.
  CheckDef(Def.get());
  FDefsList[Index] = std::move(Def);
  ListChanged();
}

// Linear search that returns the first case-insensitive match, or -1.
int32_t TVEXMetaObjectDefs::GetDefNumberByName(std::string_view Name) const {
  // AnsiSameText compares as the two upper-cased copies would (the mapping
  // keeps the length), without making them: every table open looks names up.
  for (int32_t i = 0; i < Count(); ++i) {
    if (rtl::AnsiSameText(FDefsList[i]->Name.str(), Name)) return i;
  }
  return -1;
}

TVEXMetaObjectDef* TVEXMetaObjectDefs::GetDefByName(std::string_view Name) const {
  const int32_t i = GetDefNumberByName(Name);
  return i == -1 ? nullptr : FDefsList[i].get();
}

// Every post checks its constraints' columns through here: the list's own
// size bounds the walk (as GetDef's check), not the count asked per step.
int32_t TVEXMetaObjectDefs::GetDefNumberByObjectId(int32_t ObjectId) const {
  const size_t count = FDefsList.size();
  for (size_t i = 0; i < count; ++i) {
    // If two definitions share an id, the first one wins.
    if (FDefsList[i]->ObjectID == ObjectId) return static_cast<int32_t>(i);
  }
  return -1;
}

TVEXMetaObjectDef* TVEXMetaObjectDefs::GetDefByObjectId(int32_t ObjectId) const {
  const int32_t i = GetDefNumberByObjectId(ObjectId);
  return i == -1 ? nullptr : FDefsList[i].get();
}

// --- Fields ------------------------------------------------------------------

void RaiseInvalidFieldNumber(int32_t Code, int32_t FieldNo, int32_t FieldCount) {
  throw EVEXException(Code, "Invalid field number - FieldNo = %d, FieldCount = %d", FieldNo,
                      FieldCount);
}

TVEXMetaObjectDef* TVEXFieldDefs::InternalAddCreated() {
  // This list calls ListChanged here, and the index and constraint creators do not. The returned
  // pointer stays owned by the list.
  FDefsList.push_back(std::make_unique<TVEXFieldDef>());
  ListChanged();
  return FDefsList.back().get();
}

bool TVEXFieldDefs::AcceptsDef(const TVEXMetaObjectDef& Def) const {
  // Accepts TVEXFieldDef and any type derived from it.
  return dynamic_cast<const TVEXFieldDef*>(&Def) != nullptr;
}

int64_t TVEXFieldDefs::MinStoredItemSize() const { return kMinFieldDefSize; }

void TVEXFieldDefs::LoadFromStream(TVEXStream& Stream) {
  TVEXMetaObjectDefs::LoadFromStream(Stream);
  // The offsets and layout depend on the loaded sizes, so they are rebuilt before the list is
  // used.
  RecalcFieldOffsets();
}

void TVEXFieldDefs::RecalcFieldOffsets() {
  // Cleared first, so a throw below leaves the layout marked unknown instead of stale.
  FLayoutKnown = false;
  // Summed wide first: each field's size is bounded alone, their sum is not,
  // and an offset that wrapped would place later writes outside the record.
  int64_t memorySize = GetNullBitmapSize();
  int64_t diskSize = memorySize;
  for (int32_t i = 0; i < Count(); ++i) {
    const TVEXFieldDef* def = GetDef(i);
    if (def->MemoryDataSize < 0 || def->DiskDataSize < 0)
      throw EVEXException(10189, "Invalid field size in stream: %d", def->FieldSize);
    memorySize += def->MemoryDataSize;
    diskSize += def->DiskDataSize;
    // Checked after each field, so the error names the first field that pushes either layout over
    // the limit.
    if (std::max(memorySize, diskSize) > kMaxRecordBufferSize) {
      throw EVEXException(10189, "Invalid record size: %d fields take more than %d bytes", Count(),
                          kMaxRecordBufferSize);
    }
  }
  // Narrowing to 32 bits follows the first pass, which proved both totals are within
  // kMaxRecordBufferSize.
  int32_t memoryOffset = GetNullBitmapSize();
  int32_t diskOffset = memoryOffset;
  TLayoutSummary layout;
  // The run open now starts with the null bitmap, the same in both layouts.
  TLayoutSummary::TCopyRun run{0, 0, memoryOffset};
  bool runsCover = true;
  for (int32_t i = 0; i < Count(); ++i) {
    TVEXFieldDef* def = GetDef(i);
    def->MemoryOffset = memoryOffset;
    def->DiskOffset = diskOffset;
    memoryOffset += def->MemoryDataSize;
    diskOffset += def->DiskDataSize;
    runsCover = runsCover && def->DiskDataSize <= def->MemoryDataSize;
    run.Size += def->DiskDataSize;
    // Example: a 1-byte bitmap and fields A (memory 8, disk 8), B (12, 4) and C (4, 4). After B
    // the run {0,0,13} is pushed and a gap at 13 of length 8 is recorded. C then fills run
    // {13,21,4}, giving record sizes of 25 in memory and 17 on disk.
    if (def->MemoryDataSize > def->DiskDataSize) {
      // The slot's rest has no disk bytes: the run ends and a gap follows.
      layout.MemoryGaps.push_back(
          {def->MemoryOffset + def->DiskDataSize, def->MemoryDataSize - def->DiskDataSize});
      if (run.Size > 0) layout.CopyRuns.push_back(run);
      run = {diskOffset, memoryOffset, 0};
    }
    layout.SameLayouts = layout.SameLayouts && def->DiskDataSize == def->MemoryDataSize;
    const bool blob = IsBLOBBaseFieldType(def->BaseFieldType);
    if (blob && layout.FirstBlobField < 0) layout.FirstBlobField = i;
    // Defaults on BLOB fields do not set HasDefaults.
    layout.HasDefaults = layout.HasDefaults || (!blob && !def->DefaultValue.IsNull());
    layout.HasAutoincs = layout.HasAutoincs || IsAutoIncAdvancedFieldType(def->AdvancedFieldType);
  }
  if (run.Size > 0) layout.CopyRuns.push_back(run);
  // A disk slot wider than its memory slot cannot be described by runs and gaps, so both lists are
  // left empty.
  if (!runsCover) {
    layout.CopyRuns.clear();
    layout.MemoryGaps.clear();
  }
  layout.MemoryRecordSize = memoryOffset;
  layout.DiskRecordSize = diskOffset;
  // The layout is published and marked known only after every field has passed.
  FLayout = std::move(layout);
  FLayoutKnown = true;
}

int32_t TVEXFieldDefs::SumMemoryRecordBufferSize() const {
  // Recomputed from the current definitions instead of read from FLayout, so the sum reflects
  // sizes changed since the last RecalcFieldOffsets.
  int32_t size = GetNullBitmapSize();
  ForEachField([&](const TVEXFieldDef& def) { size += def.MemoryDataSize; });
  return size;
}

int32_t TVEXFieldDefs::SumDiskRecordBufferSize() const {
  int32_t size = GetNullBitmapSize();
  ForEachField([&](const TVEXFieldDef& def) { size += def.DiskDataSize; });
  return size;
}

// --- Indexes -----------------------------------------------------------------

TVEXMetaObjectDef* TVEXIndexDefs::InternalAddCreated() {
  // Unlike the field list, this one does not call ListChanged.
  FDefsList.push_back(std::make_unique<TVEXIndexDef>());
  return FDefsList.back().get();
}

bool TVEXIndexDefs::AcceptsDef(const TVEXMetaObjectDef& Def) const {
  return dynamic_cast<const TVEXIndexDef*>(&Def) != nullptr;
}

int64_t TVEXIndexDefs::MinStoredItemSize() const { return kMinIndexDefSize; }

void TVEXIndexDefs::SaveToStream(TVEXStream& Stream) const {
  // Counted first so the stored count matches the items written. With three indexes, one of them
  // temporary, it writes 2 and then two definitions.
  int32_t count = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    if (!GetIndexDef(i)->Temporary) ++count;
  }
  WriteI32(Stream, count, 10343);
  for (int32_t i = 0; i < Count(); ++i) {
    const TVEXIndexDef* def = GetIndexDef(i);
    if (!def->Temporary) def->SaveToStream(Stream);
  }
}

int32_t TVEXIndexDefs::FindIndex(const rtl::TStringList* FieldNames,
                                 const rtl::TStringList* AscDescList,
                                 const rtl::TStringList* CaseSensitivityList, int32_t SessionID,
                                 const TVEXFieldDefs& FieldDefs) const {
  if (FieldNames == nullptr) RaiseNilPointer(10389);
  if (AscDescList == nullptr) RaiseNilPointer(10390);
  if (CaseSensitivityList == nullptr) RaiseNilPointer(10391);
  const int32_t fieldCount = FieldNames->Count();
  if (fieldCount != AscDescList->Count()) {
    throw EVEXException(10276, sDifferentListLengths, fieldCount, AscDescList->Count());
  }
  if (fieldCount != CaseSensitivityList->Count()) {
    throw EVEXException(10277, sDifferentListLengths, fieldCount, CaseSensitivityList->Count());
  }

  // Returns the ObjectID of the first index whose leading columns serve the request in order.
  // Extra trailing columns are allowed, and temporary indexes of other sessions are skipped.
  for (int32_t d = 0; d < Count(); ++d) {
    const TVEXIndexDef* def = GetIndexDef(d);
    if (def->ColumnCount() < fieldCount) continue;
    if (def->Temporary && def->SessionID != SessionID) continue;
    bool serves = true;
    for (int32_t i = 0; i < fieldCount && serves; ++i) {
      const TVEXIndexColumn& column = *def->GetIndexColumn(i);
      const std::string& fieldName = (*FieldNames)[i];
      const std::string& direction = (*AscDescList)[i];
      const std::string& caseEntry = (*CaseSensitivityList)[i];
      if (rtl::UpperCase(fieldName) != rtl::UpperCase(column.FieldName)) {
        serves = false;
      } else if ((direction == "ASC" && column.Descending) ||
                 (direction == "DESC" && !column.Descending)) {
        serves = false;
      } else if (caseEntry == "NO_CASE") {
        serves = column.CaseInsensitive;
      } else if (caseEntry == "CASE") {
        const TVEXFieldDef* field = FieldDefs.GetFieldDefByName(fieldName);
        if (field != nullptr && IsStringBaseFieldType(field->BaseFieldType)) {
          serves = !column.CaseInsensitive;
        }
      }
    }
    // For a request of NAME ASC NO_CASE, an index on (Name ascending case-insensitive, Id) serves,
    // and its ObjectID is returned, not its position.
    if (serves) return def->ObjectID;
  }
  return -1;
}

// --- Constraints -------------------------------------------------------------

bool TVEXConstraintDefs::AcceptsDef(const TVEXMetaObjectDef& Def) const {
  return dynamic_cast<const TVEXConstraintDef*>(&Def) != nullptr;
}

int64_t TVEXConstraintDefs::MinStoredItemSize() const { return kMinConstraintSize; }

template <class T>
T* TVEXConstraintDefs::AddNew() {
  // Appends without calling ListChanged and returns a pointer the list still owns.
  auto def = std::make_unique<T>();
  T* added = def.get();
  FDefsList.push_back(std::move(def));
  return added;
}

TVEXConstraintDefNotNull* TVEXConstraintDefs::AddNotNull() {
  return AddNew<TVEXConstraintDefNotNull>();
}
TVEXConstraintDefCheck* TVEXConstraintDefs::AddCheck() { return AddNew<TVEXConstraintDefCheck>(); }
TVEXConstraintDefPrimary* TVEXConstraintDefs::AddPK() { return AddNew<TVEXConstraintDefPrimary>(); }
TVEXConstraintDefUnique* TVEXConstraintDefs::AddUnique() {
  return AddNew<TVEXConstraintDefUnique>();
}

void TVEXConstraintDefs::LoadFromStream(TVEXStream& Stream) {
  Clear();
  FLoadedItemCount = ReadI32(Stream, 10159);
  CheckCount(Stream, FLoadedItemCount, MinStoredItemSize(), 10159);
  for (int32_t i = 0; i < FLoadedItemCount; ++i) {
    // The type byte picks the subclass. An unknown type throws after the items before it have been
    // added.
    const uint8_t type = ReadU8(Stream, 10220);
    TVEXConstraintDef* def = AddOfType(static_cast<TVEXConstraintType>(type));
    if (def == nullptr)
      throw EVEXException(30316, "Unknown Constraint Type: '%d'", static_cast<int32_t>(type));
    def->LoadFromStream(Stream);
  }
}

// Returns null for any type without a case, and callers turn that into an exception.
TVEXConstraintDef* TVEXConstraintDefs::AddOfType(TVEXConstraintType Type) {
  switch (Type) {
    case ctPK:
      return AddPK();
    case ctUnique:
      return AddUnique();
    case ctNotNull:
      return AddNotNull();
    case ctCheck:
      return AddCheck();
    default:
      return nullptr;
  }
}

void TVEXConstraintDefs::SaveToStream(TVEXStream& Stream) const {
  WriteI32(Stream, Count(), 10158);
  for (int32_t i = 0; i < Count(); ++i) {
    const TVEXConstraintDef* def = GetDef(i);
    // The type byte comes first so LoadFromStream can choose the subclass before reading the body.
    WriteU8(Stream, def->ConstraintType, 10219);
    def->SaveToStream(Stream);
  }
}

void TVEXConstraintDefs::Assign(const TVEXMetaObjectDefs& Source) {
  if (&Source == this) return;
  Clear();
  // This copy has no duplicate-name check. Each source item must be a constraint and is copied
  // into a new definition of its own type.
  for (int32_t i = 0; i < Source.Count(); ++i) {
    const auto* source = dynamic_cast<const TVEXConstraintDef*>(Source.GetDef(i));
    if (source == nullptr) throw rtl::EInvalidOperation(sInvalidClassTypecast);
    TVEXConstraintDef* def = AddOfType(source->ConstraintType);
    if (def == nullptr) throw EVEXException(30035, "Not implemented yet");
    def->Assign(*source);
  }
}

}  // namespace vex
