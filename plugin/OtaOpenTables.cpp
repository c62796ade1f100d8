/*
 * Points the data module's database at the file named in the settings, names every dataset after
 * that file, opens or closes the eight tables in one fixed order, and rebuilds OccInventory as
 * runs of equal availability. OpenReservationDatabase must run before the tables are opened,
 * because the datasets take their database name from it. RebuildOccInventory reads tblRoomType and
 * overwrites the SQL of qryOccupancy and qryRoomType.
 */
#include "OtaOpenTables.h"

#include <array>
#include <cmath>

#include "OtaDataCheck.h"
#include "OtaDataModule.h"
#include "OtaGfgIni.h"
#include "OtaQueryText.h"
#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "db/Params.h"
#include "rtl/Variant.h"

namespace valmora {

std::string DatabaseNameOfFile(const std::string& Path) {
  // The folder part is removed before the dot search, so "/data.old/Hotel.vex" gives "Hotel" while
  // "/data.old/Hotel" gives the empty name.
  const size_t slash = Path.find_last_of('/');
  std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  const size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

void OpenReservationDatabase(TDM& DM) {
  const std::string path = ReadDataDir() + "/" + ReadDataBaseFileName();
  vex::TVEXDatabase& database = *DM.Reservation;
  // Both calls come before the file name changes, so the component is disconnected from whatever
  // it had open.
  database.Close();
  database.SetConnected(false);
  database.SetDatabaseFileName(path);
  // Named after its file, whatever the module called it, and the datasets
  // follow before the connection opens.
  const std::string name = DatabaseNameOfFile(path);
  SetDatabaseNames(DM, name);
  database.SetDatabaseName(name);
  // Multi-user mode and the connection limit are set while disconnected, and connecting comes
  // last.
  database.SetMultiUser(true);
  database.SetMaxConnections(5);
  database.SetConnected(true);
}

void SetDatabaseNames(TDM& DM, const std::string& Name) {
  // The three room-check queries are renamed along with the rest, so every dataset follows the
  // file's name.
  for (vex::TVEXDataSet* dataSet : std::array<vex::TVEXDataSet*, 15>{
           DM.tblOccInventory, DM.tblOccupancy, DM.tblRoomType, DM.tblGuestName, DM.tblGuestData,
           DM.tblGroup, DM.tblGuestNotes, DM.tblOtaResponse, DM.qryOccupancy, DM.qryRoomType,
           DM.qryGuestData, DM.qryGuestName, DM.qryRoomBooked, DM.qryStayDays, DM.qryRoomReach})
    dataSet->SetDatabaseName(Name);
}

void SetTablesActive(TDM& DM, bool Active) {
  // The order is the same one InactiveTable scans, so after a failed open it names the table where
  // opening stopped.
  for (vex::TVEXTable* table : std::array<vex::TVEXTable*, 8>{
           DM.tblOccupancy, DM.tblOccInventory, DM.tblRoomType, DM.tblGuestName, DM.tblGuestData,
           DM.tblGroup, DM.tblGuestNotes, DM.tblOtaResponse})
    table->SetActive(Active);
}

std::string InactiveTable(TDM& DM) {
  for (vex::TVEXTable* table : std::array<vex::TVEXTable*, 8>{
           DM.tblOccupancy, DM.tblOccInventory, DM.tblRoomType, DM.tblGuestName, DM.tblGuestData,
           DM.tblGroup, DM.tblGuestNotes, DM.tblOtaResponse})
    if (!table->Active()) return table->TableName();
  return std::string();
}

void RebuildOccInventory(TDM& DM, rtl::TDateTime Start, rtl::TDateTime End) {
  // Rooms per type from the whole table: every room not marked "N" counts, an
  // empty or null mark too; a null type is type 1, as in CountRoomsByType.
  std::array<int32_t, kRoomTypeCount> rooms{};
  vex::TVEXTable& roomTable = *DM.tblRoomType;
  for (roomTable.First(); !roomTable.Eof(); roomTable.Next()) {
    if (roomTable.FieldByName("CalOccupancy")->AsString() == "N") continue;
    db::TField& typeField = *roomTable.FieldByName("RoomType");
    const int32_t type = typeField.IsNull() ? 1 : typeField.AsInteger();
    if (type >= 1 && type <= kRoomTypeCount) ++rooms[type - 1];
  }

  vex::TVEXTable& inventory = *DM.tblOccInventory;
  inventory.Open();
  inventory.First();
  while (!inventory.Eof()) inventory.Delete();

  // Days are calendar days: the queries, the locates and the rows all use the
  // day's date, so a start at a time of day covers its whole day.
  const rtl::TDateTime first = std::trunc(Start);
  const rtl::TDateTime last = std::trunc(End);
  vex::TVEXQuery& occupancy = *DM.qryOccupancy;
  SetQueryText(occupancy, {"Select * from Occupancy", "Where (OccDate between :ADate and :DDate) ",
                           "Order by OccDate"});
  occupancy.Prepare();
  occupancy.ParamByName("ADate")->SetAsDate(first);
  occupancy.ParamByName("DDate")->SetAsDate(last);
  occupancy.Open();

  vex::TVEXQuery& types = *DM.qryRoomType;
  SetQueryText(types, {"Select distinct RoomType, CalOccupancy from RoomType",
                       "Where CalOccupancy = :CalOcc ", "Order by RoomType"});
  types.Prepare();
  types.ParamByName("CalOcc")->SetAsString("Y");
  types.Open();
  std::array<bool, kRoomTypeCount> offered{};
  // Only types with a room marked "Y" get rows; rooms with other marks still count in rooms[] for
  // a type that is offered.
  for (types.First(); !types.Eof(); types.Next()) {
    const int32_t type = types.FieldByName("RoomType")->AsInteger();
    if (type >= 1 && type <= kRoomTypeCount) offered[type - 1] = true;
  }

  // Both ends are included: Start and End on the same day give 1 day, and End before Start gives 0
  // or less, which leaves the inventory empty.
  const int64_t days = CalendarDay(last) - CalendarDay(first) + 1;
  int32_t lastID = 0;
  for (int32_t type = 1; type <= kRoomTypeCount; ++type) {
    if (!offered[type - 1]) continue;
    const std::string availableField = "Type" + std::to_string(type) + "Available";
    const int32_t count = rooms[type - 1];
    // Each type starts at runValue 0, so its first day with any free room opens a new row.
    int32_t runValue = 0;
    rtl::TDateTime runStart = first;
    for (int64_t i = 0; i < days; ++i) {
      const rtl::TDateTime day = first + static_cast<double>(i);
      int32_t available = count;
      if (occupancy.Locate("OccDate", rtl::Variant::FromDate(day), {})) {
        const int32_t free = occupancy.FieldByName(availableField)->AsInteger();
        // An Occupancy row can only lower the count: with 5 rooms, a TypeNAvailable of 7 shows 5
        // and a value of 3 shows 3.
        if (free < available) available = free;
      }
      if (available < 0) available = 0;
      // Trace with 5 rooms and free counts 5, 5, 3. Day 1 differs from 0 and appends a row
      // starting on day 1. Day 2 equals 5, finds that row by Type and the remembered ID, and
      // extends OccToDate. Day 3 appends a new row starting on day 3.
      if (available != runValue) {
        runValue = available;
        runStart = day;
        inventory.Append();
      } else if (inventory.Locate("Type;ID", rtl::Variant::ArrayOf({type, lastID}), {})) {
        inventory.Edit();
      } else {
        // The first day of a type with nothing free: the run starts here.
        inventory.Append();
      }
      inventory.FieldByName("OccFromDate")->SetAsDateTime(runStart);
      inventory.FieldByName("OccToDate")->SetAsDateTime(day);
      inventory.FieldByName("Type")->SetAsInteger(type);
      inventory.FieldByName("Available")->SetAsInteger(runValue);
      inventory.Post();
      // The posted row's ID lets the next day of an unchanged run find the row again; when it
      // carries over to the next type, the Type part of the key keeps it from matching.
      lastID = inventory.FieldByName("ID")->AsInteger();
    }
  }
}

}  // namespace valmora
