/*
 * Keeps two per-session registries: non-owning pointers to table keepers, which are asked to
 * release their tables or, when the session is destroyed, to forget it, and owned named objects
 * found by case-insensitive name or by ID. Sequence values are stored as such objects under the
 * sequence's ID, so setting one replaces any object with that ID.
 */
#include "storage/VEXBaseSession.h"

#include <algorithm>
#include <utility>

#include "rtl/CodePage.h"

namespace vex {

TVEXBaseSession::~TVEXBaseSession() {
  for (TVEXTableKeeper* keeper : FTableKeepers) keeper->ForgetSession();
}

// Null and repeated keepers are ignored, so each is listed at most once.
void TVEXBaseSession::AddTableKeeper(TVEXTableKeeper* Keeper) {
  if (Keeper != nullptr &&
      std::find(FTableKeepers.begin(), FTableKeepers.end(), Keeper) == FTableKeepers.end())
    FTableKeepers.push_back(Keeper);
}

void TVEXBaseSession::RemoveTableKeeper(TVEXTableKeeper* Keeper) noexcept {
  std::erase(FTableKeepers, Keeper);
}

void TVEXBaseSession::ReleaseKeptTables() noexcept {
  // A keeper that closes a table may end up here again (a close that asks
  // for a release): the list is taken first, so each is released once.
  std::vector<TVEXTableKeeper*> keepers = std::exchange(FTableKeepers, {});
  // A keeper added during the loop lands in the emptied member list and is not released in this
  // pass.
  for (TVEXTableKeeper* keeper : keepers) keeper->ReleaseKeptTables();
}

int32_t TVEXBaseSession::IndexOfName(std::string_view ObjectName) const {
  // An empty name never matches; both sides are uppercased, and objects with an empty name are
  // skipped.
  if (ObjectName.empty()) return -1;
  const std::string wanted = rtl::AnsiUpperCase(ObjectName);
  for (size_t i = 0; i < FSessionNamedObjectList.size(); ++i) {
    const TVEXShortName& name = FSessionNamedObjectList[i]->Name;
    if (!name.empty() && rtl::AnsiUpperCase(name.str()) == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TVEXBaseSession::IndexOfID(int32_t ID) const {
  for (size_t i = 0; i < FSessionNamedObjectList.size(); ++i) {
    if (FSessionNamedObjectList[i]->ObjectID == ID) return static_cast<int32_t>(i);
  }
  return -1;
}

void TVEXBaseSession::SetObject(std::unique_ptr<TVEXSessionNamedObject> Value) {
  if (!Value) return;
  // ID -1 means the object is matched by name. The replaced entry is erased and the new one
  // appended, so [id 3, id 5] set with id 3 becomes [id 5, new].
  const int32_t old =
      Value->ObjectID == -1 ? IndexOfName(Value->Name.str()) : IndexOfID(Value->ObjectID);
  // Make room first, so a failing append leaves the old object in place.
  FSessionNamedObjectList.reserve(FSessionNamedObjectList.size() + 1);
  if (old >= 0) FSessionNamedObjectList.erase(FSessionNamedObjectList.begin() + old);
  FSessionNamedObjectList.push_back(std::move(Value));
}

TVEXSessionNamedObject* TVEXBaseSession::GetObjectByName(std::string_view ObjectName) const {
  const int32_t i = IndexOfName(ObjectName);
  return i < 0 ? nullptr : FSessionNamedObjectList[static_cast<size_t>(i)].get();
}

TVEXSessionNamedObject* TVEXBaseSession::GetObjectByID(int32_t ID) const {
  const int32_t i = IndexOfID(ID);
  return i < 0 ? nullptr : FSessionNamedObjectList[static_cast<size_t>(i)].get();
}

void TVEXBaseSession::DeleteObject(int32_t ID) {
  const int32_t i = IndexOfID(ID);
  if (i >= 0) FSessionNamedObjectList.erase(FSessionNamedObjectList.begin() + i);
}

void TVEXBaseSession::SetSequenceValue(int32_t ObjectID, int64_t Value) {
  SetObject(std::make_unique<TVEXSessionNamedObjectSequenceValue>(ObjectID, Value));
}

bool TVEXBaseSession::GetSequenceValue(int32_t ObjectID, int64_t& Value) const {
  // Null both for an unknown ID and for an object of another type; Value is then left unchanged.
  const auto* sequence =
      dynamic_cast<const TVEXSessionNamedObjectSequenceValue*>(GetObjectByID(ObjectID));
  if (sequence == nullptr) return false;
  Value = sequence->Value;
  return true;
}

}  // namespace vex
