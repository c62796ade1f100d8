/*
 * Checks records against a table's NOT NULL, CHECK, UNIQUE and PRIMARY KEY constraints, and keeps
 * those constraints tied to the table's fields and indexes by object id. The constraint list is
 * read from and written to a stream. LinkObjectId turns the names in a definition into object ids
 * through the table's field and index managers. CheckConstraints then finds fields only by those
 * ids and asks the table for the duplicate test. A unique or primary index brings its constraint
 * through ConstraintDefFromIndexDef. Unnamed NOT NULL and CHECK constraints get generated names
 * that no other constraint in the list holds.
 */
#include "storage/VEXConstraintManager.h"

#include <string>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXValueCompare.h"
#include "os/Clock.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXIndexManager.h"

namespace vex {

namespace {

const TVEXFieldDefs& FieldDefsOf(TVEXManagedTable& Table) {
  return Table.GetFieldManager()->FieldDefs();
}

const TVEXIndexDefs& IndexDefsOf(TVEXManagedTable& Table) {
  return Table.GetIndexManager()->IndexDefs();
}

// The number of the field with that object id; Code "Field #%d not found"
// when there is none.
int32_t FieldNoByObjectId(const TVEXFieldDefs& FieldDefs, int32_t ObjectId, int32_t Code) {
  // GetDefNumberByObjectId gives -1 when no field carries the id. The caller's code tells which
  // constraint kind met the stale id.
  const int32_t fieldNo = FieldDefs.GetDefNumberByObjectId(ObjectId);
  if (fieldNo == -1) throw EVEXException(Code, "Field #%d not found", ObjectId);
  return fieldNo;
}

// Unlike FieldNoByObjectId, this gives the field's object id rather than its number, because that
// id is what a linked constraint stores.
int32_t FieldObjectIdByName(const TVEXFieldDefs& FieldDefs, const std::string& Name, int32_t Code) {
  const TVEXFieldDef* field = FieldDefs.GetFieldDefByName(Name);
  if (field == nullptr) throw EVEXException(Code, "Field '%s' not found", Name);
  return field->ObjectID;
}

// The bound compared with the field's value: the bound on the left.
TVEXCompareResult CompareBound(const TVEXVariant& Bound, const TVEXFieldDef& Field,
                               const uint8_t* RecordBuffer) {
  // The bound's own type and size and the field's memory type and size are passed, so a bound of
  // another type than the field still compares. Because the bound is on the left, cmprGreater
  // means the field's value is below the bound.
  return CompareValues(Bound.pData(), RecordBuffer + Field.MemoryOffset, Bound.DataType(),
                       Field.BaseFieldType, false, false, -1, false, LOCALE_USER_DEFAULT,
                       Bound.DataSize(), Field.MemoryDataSize);
}

}  // namespace

TVEXBaseConstraintManager::TVEXBaseConstraintManager(TVEXManagedTable& aTableData)
    : FTableData(aTableData) {}

TVEXBaseConstraintManager::~TVEXBaseConstraintManager() = default;

void TVEXBaseConstraintManager::LoadMetadata(TVEXStream& Stream) {
  FConstraintDefs.LoadFromStream(Stream);
}

void TVEXBaseConstraintManager::SaveMetadata(TVEXStream& Stream) const {
  FConstraintDefs.SaveToStream(Stream);
}

bool TVEXBaseConstraintManager::CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer,
                                                 const uint8_t* OldRecordBuffer, bool ToInsert,
                                                 TVEXPageItemID CurrentRecordID,
                                                 bool RaiseException, bool CheckUniqueIndexes,
                                                 bool KeysAsStored) {
  const TVEXFieldDefs& fields = FieldDefsOf(FTableData);
  // A set null bit for the field number in the new record means the value is null.
  auto isNull = [&](int32_t FieldNo) { return GetBitFromBuffer(FieldNo, NewRecordBuffer); };
  // A violation: raised or reported by the result.
  auto violated = [&](const EVEXException& Error) {
    // With RaiseException the error is thrown. Otherwise the false becomes the method's result, so
    // the first violation ends the walk either way.
    if (RaiseException) throw Error;
    return false;
  };
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TVEXConstraintDef* constraint = FConstraintDefs.GetDef(i);
    const std::string& name = constraint->Name.str();
    switch (constraint->ConstraintType) {
      case ctNotNull: {
        const auto* c = static_cast<TVEXConstraintDefNotNull*>(constraint);
        // This lookup raises even when RaiseException is false, because a constraint whose column
        // is gone cannot be checked at all.
        const int32_t fieldNo = FieldNoByObjectId(fields, c->ColumnObjectID, 30024);
        if (isNull(fieldNo)) {
          return violated(
              EVEXException(30026, "Constraint '%s' violated. Value in field '%s' cannot be null",
                            name, fields.GetDef(fieldNo)->Name.str()));
        }
        break;
      }
      case ctCheck: {
        const auto* c = static_cast<TVEXConstraintDefCheck*>(constraint);
        const int32_t fieldNo = FieldNoByObjectId(fields, c->ColumnObjectID, 30028);
        // A null value passes CHECK; only NOT NULL and a primary key reject nulls.
        if (isNull(fieldNo)) break;
        const TVEXFieldDef& field = *fields.GetDef(fieldNo);
        // Example: MinValue 10 and a field value of 7 compare as 10 against 7, which gives
        // cmprGreater, so the error is 30029. A null bound leaves that side open.
        if (!c->MinValue.IsNull() &&
            CompareBound(c->MinValue, field, NewRecordBuffer) == cmprGreater) {
          return violated(EVEXException(
              30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
              name, field.Name.str(), c->MinValue.AsAnsiString()));
        }
        // Example: MaxValue 100 and a field value of 120 compare as 100 against 120, which gives
        // cmprLower, so the error is 30030.
        if (!c->MaxValue.IsNull() &&
            CompareBound(c->MaxValue, field, NewRecordBuffer) == cmprLower) {
          return violated(EVEXException(
              30030, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
              name, field.Name.str(), c->MaxValue.AsAnsiString()));
        }
        break;
      }
      case ctUnique: {
        // KeysAsStored means the keys are the stored ones, so a duplicate test could only find the
        // record itself.
        if (!CheckUniqueIndexes || KeysAsStored) break;
        const auto* c = static_cast<TVEXConstraintDefUnique*>(constraint);
        if (FTableData.IsUniqueConstraintFailed(SessionID, c->IndexObjectID, NewRecordBuffer,
                                                OldRecordBuffer, ToInsert, CurrentRecordID)) {
          return violated(
              EVEXException(30320, "Constraint unique '%s' violated. Duplicate found.", name));
        }
        break;
      }
      case ctPK: {
        // Without CheckUniqueIndexes even the primary key's null check is skipped. KeysAsStored
        // drops only the duplicate test further down.
        if (!CheckUniqueIndexes) break;
        const auto* c = static_cast<TVEXConstraintDefUnique*>(constraint);
        // The key may not be all null: one non-null column ends the walk.
        // The column names are needed only by the error, so they are put
        // together only then: every column was found by the walk that
        // reached the end.
        bool allNull = true;
        // Example: with key (A, B), A null and B 5, the walk stops at B and the record goes on to
        // the duplicate test. A key with no columns stays allNull.
        for (const TVEXConstraintColumn& column : c->Columns) {
          if (!isNull(FieldNoByObjectId(fields, column.ColumnObjectID, 30329))) {
            allNull = false;
            break;
          }
        }
        if (allNull) {
          // The second walk finds every column again; it cannot raise, since the first walk
          // reached the end. Key (A, B) gives "A,B".
          std::string names;
          for (const TVEXConstraintColumn& column : c->Columns) {
            if (!names.empty()) names += ",";
            names +=
                fields.GetDef(FieldNoByObjectId(fields, column.ColumnObjectID, 30329))->Name.str();
          }
          return violated(EVEXException(
              30330, "Constraint '%s' violated. Value in field '%s' cannot be null", name, names));
        }
        if (!KeysAsStored &&
            FTableData.IsUniqueConstraintFailed(SessionID, c->IndexObjectID, NewRecordBuffer,
                                                OldRecordBuffer, ToInsert, CurrentRecordID)) {
          return violated(
              EVEXException(30319, "Primary Key constraint '%s' violated. Duplicate found.", name));
        }
        break;
      }
      default:
        // Foreign keys and any other type raise whatever RaiseException says.
        throw EVEXException(30036, "Not implemented yet");
    }
  }
  return true;
}

void TVEXBaseConstraintManager::LinkObjectId(TVEXConstraintDef& ConstraintDef) {
  const TVEXFieldDefs& fields = FieldDefsOf(FTableData);
  // Every id is found before any is stored, so a constraint that cannot be
  // linked keeps the ids it had.
  switch (ConstraintDef.ConstraintType) {
    case ctPK:
    case ctUnique: {
      auto& c = static_cast<TVEXConstraintDefUnique&>(ConstraintDef);
      const bool primary = c.ConstraintType == ctPK;
      // A primary key and a unique constraint raise different codes for the same failure, so the
      // caller can tell them apart.
      const TVEXIndexDef* index = IndexDefsOf(FTableData).GetIndexDefByName(c.IndexName);
      if (index == nullptr) {
        throw EVEXException(primary ? 30325 : 30326, "Index '%s' not found", c.IndexName.str());
      }
      // The ids are gathered first, so a missing column raises before the index id or any column
      // id is overwritten.
      std::vector<int32_t> columnIds;
      for (const TVEXConstraintColumn& column : c.Columns) {
        columnIds.push_back(
            FieldObjectIdByName(fields, column.ColumnName, primary ? 30331 : 30332));
      }
      c.IndexObjectID = index->ObjectID;
      // columnIds was filled from c.Columns in the same order, so the sizes match and each id
      // lands on its own column.
      for (size_t k = 0; k < columnIds.size(); ++k) c.Columns[k].ColumnObjectID = columnIds[k];
      break;
    }
    case ctNotNull: {
      auto& c = static_cast<TVEXConstraintDefNotNull&>(ConstraintDef);
      c.ColumnObjectID = FieldObjectIdByName(fields, c.ColumnName, 30027);
      break;
    }
    case ctCheck: {
      auto& c = static_cast<TVEXConstraintDefCheck&>(ConstraintDef);
      c.ColumnObjectID = FieldObjectIdByName(fields, c.ColumnName, 30027);
      break;
    }
    default:
      throw EVEXException(30037, "Not implemented yet");
  }
}

void TVEXBaseConstraintManager::LinkObjectIds() {
  // The first constraint that cannot be linked raises. Those before it stay linked, and those
  // after it keep their old ids.
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) LinkObjectId(*FConstraintDefs.GetDef(i));
}

void TVEXBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TVEXConstraintDef* constraint = FConstraintDefs.GetDef(i);
    // A name that is already set, whether given by the user or by an index, is never replaced.
    if (!constraint->Name.empty()) continue;
    std::string base;
    if (constraint->ConstraintType == ctNotNull) {
      const auto* c = static_cast<TVEXConstraintDefNotNull*>(constraint);
      base = "$C_NotNull$" + c->TableName.str() + "$" + c->ColumnName.str();
    } else if (constraint->ConstraintType == ctCheck) {
      const auto* c = static_cast<TVEXConstraintDefCheck*>(constraint);
      base = "$C_Check$" + c->TableName.str() + "$" + c->ColumnName.str();
    } else {
      // An unnamed PRIMARY KEY or UNIQUE reaches this raise. Those built by
      // ConstraintDefFromIndexDef always carry a name.
      throw EVEXException(30038, "Not implemented yet");
    }
    // The number replaces the end of a base too long for it, so that the
    // name that is kept (at most 255 characters) is the one found free.
    std::string candidate = base.substr(0, TVEXShortName::MaxLength);
    while (FConstraintDefs.GetDefNumberByName(candidate) != -1) {
      // Example: a 300-character base and the number 417 give the base's first 252 characters plus
      // "417", 255 in all. A taken name just draws another number.
      const std::string number = std::to_string(os::CurrentClock().Random(65535));
      candidate = base.substr(0, TVEXShortName::MaxLength - number.size()) + number;
    }
    constraint->Name = candidate;
  }
}

void TVEXBaseConstraintManager::AddConstraintFromIndex(const TVEXIndexDef& IndexDef) {
  TVEXConstraintDefUnique* constraint = ConstraintDefFromIndexDef(IndexDef, FConstraintDefs);
  // An index that is neither primary nor unique brings no constraint.
  if (constraint == nullptr) return;
  // An unlinked constraint would make every later check of the table fail.
  ScopeFailure forget([&] { FConstraintDefs.Delete(FConstraintDefs.Count() - 1); });
  constraint->ObjectID = FTableData.GetNewObjectId();
  LinkObjectId(*constraint);
}

void TVEXBaseConstraintManager::DeleteConstraintForIndexID(int32_t IndexObjectID) {
  // Only the first match is deleted; the loop returns right after Delete, so the indices never
  // shift under it.
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TVEXConstraintDef* constraint = FConstraintDefs.GetDef(i);
    if (constraint->ConstraintType != ctPK && constraint->ConstraintType != ctUnique) continue;
    if (static_cast<const TVEXConstraintDefUnique*>(constraint)->IndexObjectID == IndexObjectID) {
      FConstraintDefs.Delete(i);
      return;
    }
  }
}

TVEXConstraintDefUnique* ConstraintDefFromIndexDef(const TVEXIndexDef& IndexDef,
                                                   TVEXConstraintDefs& ConstraintDefs) {
  TVEXConstraintDefUnique* constraint;
  std::string name;
  // Primary is tested before Unique, so an index that is both yields a PRIMARY KEY.
  if (IndexDef.Primary) {
    constraint = ConstraintDefs.AddPK();
    name = "C_PK";
  } else if (IndexDef.Unique) {
    constraint = ConstraintDefs.AddUnique();
    name = "C_Unique";
  } else {
    return nullptr;
  }
  constraint->IndexName = IndexDef.Name;
  // The index id is copied directly, but the column ids stay for LinkObjectId to resolve from the
  // field names.
  constraint->IndexObjectID = IndexDef.ObjectID;
  for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
    const std::string& fieldName = IndexDef.GetIndexColumn(i)->FieldName;
    TVEXConstraintColumn column;
    column.ColumnName = fieldName;
    constraint->Columns.push_back(column);
    // Past 255 characters the name would only be cut again.
    if (name.size() < TVEXShortName::MaxLength) name += "$" + fieldName;
  }
  constraint->Name = name;
  return constraint;
}

}  // namespace vex
