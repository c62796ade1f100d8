// The ordered, owning collections of schema definitions: the fields of a table
// (or of a cursor's visible projection), its indexes and its constraints. A
// collection finds definitions by name and by object id, copies itself from
// another, and reads and writes itself as part of a disk table's metadata file:
// an int32 count, then the definitions in list order (for constraints each
// preceded by its type byte; temporary indexes are never written).
//
// The field collection also lays out a table's records. A memory record and a
// disk record both start with a null bitmap of ceil(field count / 8) bytes (bit
// n, byte n / 8 and bit n % 8 least significant first, set when field n is
// null), then the fields in list order without gaps. They differ only in BLOB
// fields: 10 bytes in memory, 6 on disk.
//
// Design notes
//   1. The layout summary. RecalcFieldOffsets also notes what the per-record
//      loops over every field would find (whether the two layouts are the same
//      bytes, the record sizes, the first BLOB field, whether any field has a
//      default or counts): a table's field definitions are laid out once, when
//      they are copied or read whole, and every record written then asks. A
//      change to the list itself (adding, removing, moving, replacing,
//      clearing, copying, loading) forgets the summary until the next
//      RecalcFieldOffsets, and the answers are worked out field by field
//      meanwhile. A definition is not edited in place once its list is laid
//      out (its offsets would no longer hold either): the managers replace
//      their lists whole.
//   2. Names checked at once. Assign refuses a second definition of a name,
//      and a plain check looks each name up among those copied before it:
//      every pair of names compared, and a table of twenty columns, whose
//      names may all be of one length, asks the case mapping for each pair's
//      letters at every open of a cursor (a prepared point look-up copied such
//      a list for the cursor's view at each execution: a sixth of it). Assign
//      first asks whether any two of the source's names are the same ignoring
//      case, comparing only names whose hashes of their capitals agree; where
//      none are, it copies without the look-ups, which would each have found
//      nothing: the names copied before a definition are the source's own
//      names before it. Where two are, the plain copy runs and stops where it
//      stops. Off (the fast path NamesCheckedAtOnce of
//      foundation/VEXFastPaths.h), every copy looks each name up.
//
// Not synchronised: the owning manager or cursor serialises every access.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "storage/VEXMetaDefs.h"

namespace rtl {
class TStringList;
}

namespace vex {

class TVEXMetaObjectDefs {
 public:
  TVEXMetaObjectDefs() = default;
  virtual ~TVEXMetaObjectDefs();
  TVEXMetaObjectDefs(const TVEXMetaObjectDefs&) = delete;
  TVEXMetaObjectDefs& operator=(const TVEXMetaObjectDefs&) = delete;

  // Not virtual: no collection counts otherwise, and the per-record loops
  // over a table's fields ask it at every step.
  int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
  // Appends Def, taking it over. A definition of a class the collection does
  // not hold raises rtl::EInvalidOperation.
  virtual void InternalAdd(std::unique_ptr<TVEXMetaObjectDef> Def);
  // Creates a definition of the collection's element class, appends and
  // returns it. Raises 30339 in a collection that has no single element class.
  virtual TVEXMetaObjectDef* InternalAddCreated();
  // Clears the collection, reads the count (10159; also for a count that the
  // rest of the stream cannot hold) into LoadedItemCount, then loads each
  // definition into a new element.
  virtual void LoadFromStream(TVEXStream& Stream);
  // The count (10158), then each definition.
  virtual void SaveToStream(TVEXStream& Stream) const;
  // Clears, then copies each of Source's definitions into a new element.
  // Raises 10424 "Duplicate field name %s" at the second definition of a name
  // (compared ignoring case), keeping those copied before it.
  virtual void Assign(const TVEXMetaObjectDefs& Source);
  virtual void Delete(int32_t Index);
  // Inserts Def before position Index (Count appends), taking it over.
  virtual void Insert(int32_t Index, std::unique_ptr<TVEXMetaObjectDef> Def);
  virtual void Move(int32_t CurIndex, int32_t NewIndex);
  virtual void Clear();

  // Positions outside the list raise rtl::EListError. Inline: every record's
  // post and conversion reaches its fields, constraints and indexes through
  // it; the list's own size is the count no collection counts otherwise, so
  // only an index outside it takes CheckIndex's road to the error.
  TVEXMetaObjectDef* GetDef(int32_t Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FDefsList.size()) CheckIndex(Index);
    return FDefsList[static_cast<size_t>(Index)].get();
  }
  // Destroys the definition at Index and puts Def in its place.
  void SetDef(int32_t Index, std::unique_ptr<TVEXMetaObjectDef> Def);

  // The first definition whose name equals Name when both are upper-cased by
  // the locale's rules; -1 or nullptr when none.
  int32_t GetDefNumberByName(std::string_view Name) const;
  TVEXMetaObjectDef* GetDefByName(std::string_view Name) const;
  int32_t GetDefNumberByObjectId(int32_t ObjectId) const;
  TVEXMetaObjectDef* GetDefByObjectId(int32_t ObjectId) const;

  // The count read by the last LoadFromStream.
  int32_t LoadedItemCount() const { return FLoadedItemCount; }

 protected:
  // For messages: the collection's class name.
  virtual const char* ClassName() const { return "TVEXMetaObjectDefs"; }
  // Whether a definition may join the collection.
  virtual bool AcceptsDef(const TVEXMetaObjectDef& /*Def*/) const { return true; }
  // The fewest stream bytes one stored element takes, to bound a count read
  // from a stream.
  virtual int64_t MinStoredItemSize() const { return 1; }
  void CheckIndex(int32_t Index) const;
  void CheckDef(const TVEXMetaObjectDef* Def) const;
  // Called after every change to the list's membership or order.
  virtual void ListChanged() {}

  std::vector<std::unique_ptr<TVEXMetaObjectDef>> FDefsList;
  int32_t FLoadedItemCount = 0;
};

// The largest memory or disk record of a table: every offset and size of a
// record layout, and their sums with a field's size, stay within 32 bits.
inline constexpr int32_t kMaxRecordBufferSize = INT32_MAX / 2;

class TVEXFieldDefs : public TVEXMetaObjectDefs {
 public:
  TVEXMetaObjectDef* InternalAddCreated() override;
  TVEXFieldDef* AddCreated() { return static_cast<TVEXFieldDef*>(InternalAddCreated()); }

  TVEXFieldDef* GetDef(int32_t Index) const {
    return static_cast<TVEXFieldDef*>(TVEXMetaObjectDefs::GetDef(Index));
  }
  void SetDef(int32_t Index, std::unique_ptr<TVEXFieldDef> Def) {
    TVEXMetaObjectDefs::SetDef(Index, std::move(Def));
  }
  // Calls Visit with each definition in order: for the loops that run for
  // every record read or written, without GetDef's index check per field.
  template <class Visitor>
  void ForEachField(Visitor&& Visit) const {
    for (const auto& def : FDefsList) Visit(static_cast<const TVEXFieldDef&>(*def));
  }
  // Ignoring case as GetDefNumberByName does; nullptr when absent.
  TVEXFieldDef* GetFieldDefByName(std::string_view Name) const {
    return static_cast<TVEXFieldDef*>(GetDefByName(Name));
  }

  // The collection, then its record layout checked: a damaged stream can hold
  // field sizes whose sum overflows or exceeds kMaxRecordBufferSize (10189).
  void LoadFromStream(TVEXStream& Stream) override;
  // Sets every field's MemoryOffset and DiskOffset for the record layout;
  // raises 10189 when the record would exceed kMaxRecordBufferSize.
  virtual void RecalcFieldOffsets();
  // Null bitmap plus the data sizes of all fields.
  int32_t GetMemoryRecordBufferSize() const {
    return FLayoutKnown ? FLayout.MemoryRecordSize : SumMemoryRecordBufferSize();
  }
  int32_t GetDiskRecordBufferSize() const {
    return FLayoutKnown ? FLayout.DiskRecordSize : SumDiskRecordBufferSize();
  }
  // ceil(Count / 8).
  int32_t GetNullBitmapSize() const { return (Count() + 7) / 8; }

  // The layout summary (design note at the top); nullptr while the list has
  // changed since the last RecalcFieldOffsets.
  struct TLayoutSummary {
    int32_t MemoryRecordSize = 0;
    int32_t DiskRecordSize = 0;
    // Every field takes as many bytes on disk as in memory: the two records
    // are the same bytes.
    bool SameLayouts = true;
    // The first field of a BLOB type, -1 when none.
    int32_t FirstBlobField = -1;
    // Some field that is not a BLOB has a default value.
    bool HasDefaults = false;
    // Some field is an autoincrement.
    bool HasAutoincs = false;
    // Where the layouts differ (design note at
    // TVEXBaseFieldManager::DiskRecordBufferToMemRecordBuffer): the stretches
    // of bytes a record keeps the same in both (the null bitmap and the fields
    // up to and including a BLOB's id run on unbroken), and the memory bytes no
    // disk byte fills (a BLOB slot's last 4). Empty when some field takes more
    // bytes on disk than in memory: the conversions then go field by field.
    struct TCopyRun {
      int32_t DiskOffset = 0;
      int32_t MemoryOffset = 0;
      int32_t Size = 0;
    };
    struct TMemoryGap {
      int32_t Offset = 0;
      int32_t Size = 0;
    };
    std::vector<TCopyRun> CopyRuns;
    std::vector<TMemoryGap> MemoryGaps;
  };
  const TLayoutSummary* LayoutSummary() const { return FLayoutKnown ? &FLayout : nullptr; }

 protected:
  const char* ClassName() const override { return "TVEXFieldDefs"; }
  bool AcceptsDef(const TVEXMetaObjectDef& Def) const override;
  int64_t MinStoredItemSize() const override;
  void ListChanged() override { FLayoutKnown = false; }

 private:
  int32_t SumMemoryRecordBufferSize() const;
  int32_t SumDiskRecordBufferSize() const;

  TLayoutSummary FLayout;
  bool FLayoutKnown = false;
};

// Raises Code "Invalid field number - FieldNo = %d, FieldCount = %d". Out of
// line and cold: every field value read or written checks its number, and
// the error's making would otherwise sit in each of those calls.
[[noreturn, gnu::noinline, gnu::cold]] void RaiseInvalidFieldNumber(int32_t Code, int32_t FieldNo,
                                                                    int32_t FieldCount);

class TVEXIndexDefs : public TVEXMetaObjectDefs {
 public:
  TVEXMetaObjectDef* InternalAddCreated() override;
  TVEXIndexDef* AddCreated() { return static_cast<TVEXIndexDef*>(InternalAddCreated()); }
  // Only the definitions that are not temporary: their count (10343), then
  // each in list order.
  void SaveToStream(TVEXStream& Stream) const override;

  virtual TVEXIndexDef* GetIndexDef(int32_t Index) const {
    return static_cast<TVEXIndexDef*>(GetDef(Index));
  }
  virtual void SetIndexDef(int32_t Index, std::unique_ptr<TVEXIndexDef> Def) {
    SetDef(Index, std::move(Def));
  }
  TVEXIndexDef* GetIndexDefByName(std::string_view Name) const {
    return static_cast<TVEXIndexDef*>(GetDefByName(Name));
  }

  // The ObjectID of the first index that serves the requested fields in list
  // order, -1 when none does. The three lists are parallel: entry i names the
  // i-th field, its direction ("ASC", "DESC", anything else: either) and its
  // case ("CASE": a case-sensitive column, for text fields only; "NO_CASE": a
  // case-insensitive column, for any field), compared exactly. An index serves
  // when its first columns name the fields (ignoring the case of Latin letters)
  // and satisfy their entries; a temporary index serves only its own session.
  // A field missing from FieldDefs counts as not being text. A missing list
  // raises 10389, 10390 or 10391 "Nil pointer occured"; lists of different
  // lengths 10276 (directions) or 10277 (case entries).
  int32_t FindIndex(const rtl::TStringList* FieldNames, const rtl::TStringList* AscDescList,
                    const rtl::TStringList* CaseSensitivityList, int32_t SessionID,
                    const TVEXFieldDefs& FieldDefs) const;
  bool IsIndexExists(const rtl::TStringList* FieldNames, const rtl::TStringList* AscDescList,
                     const rtl::TStringList* CaseSensitivityList, int32_t SessionID,
                     const TVEXFieldDefs& FieldDefs) const {
    return FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs) != -1;
  }

 protected:
  const char* ClassName() const override { return "TVEXIndexDefs"; }
  bool AcceptsDef(const TVEXMetaObjectDef& Def) const override;
  int64_t MinStoredItemSize() const override;
};

class TVEXConstraintDefs : public TVEXMetaObjectDefs {
 public:
  TVEXConstraintDefNotNull* AddNotNull();
  TVEXConstraintDefCheck* AddCheck();
  TVEXConstraintDefPrimary* AddPK();
  TVEXConstraintDefUnique* AddUnique();
  // A new definition of the class for Type, appended; nullptr (nothing added)
  // for a type without a class.
  TVEXConstraintDef* AddOfType(TVEXConstraintType Type);

  TVEXConstraintDef* GetDef(int32_t Index) const {
    return static_cast<TVEXConstraintDef*>(TVEXMetaObjectDefs::GetDef(Index));
  }
  void SetDef(int32_t Index, std::unique_ptr<TVEXConstraintDef> Def) {
    TVEXMetaObjectDefs::SetDef(Index, std::move(Def));
  }

  // Per constraint: a new definition of the class its type byte (10220) names,
  // appended and then loaded. A type without a class (a foreign key) or beyond
  // the known ones raises 30316 "Unknown Constraint Type: '%d'".
  void LoadFromStream(TVEXStream& Stream) override;
  // The count (10158), then per constraint its type byte (10219) and its form.
  void SaveToStream(TVEXStream& Stream) const override;
  // Clears, then copies each constraint into a new one of the class its type
  // names; a foreign key raises 30035 "Not implemented yet". Names are not
  // checked for duplicates.
  void Assign(const TVEXMetaObjectDefs& Source) override;

 protected:
  const char* ClassName() const override { return "TVEXConstraintDefs"; }
  bool AcceptsDef(const TVEXMetaObjectDef& Def) const override;
  int64_t MinStoredItemSize() const override;

 private:
  template <class T>
  T* AddNew();
};

}  // namespace vex
