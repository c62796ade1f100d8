// The registry values a hotel's installation holds before the plug-in is first
// called: the host's data folder and file, its room type names, and the
// plug-in's own account, address and room mapping. The demo and the tests of
// the loaded library write them into the registry file the library will read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace reg {
class Store;
}

namespace lodgemark {

struct THostSettings {
  // Host keys: DataDirectory (DataDir, DataBaseFileName) and Preference
  // (TypeDesc1..16; empty names are not written).
  std::string DataDir;
  std::string DataBaseFileName = "Reservation.vex";
  std::array<std::string, 16> TypeDescriptions;
  // The plug-in's key Valmora.
  std::string ServiceUrl;
  std::string LogIn;
  std::string VendorID;
  std::array<std::string, 16> RoomIds;  // RoomId1..16; empty ones are not written
  std::array<int32_t, 16> StopSale{};   // StopSale1..16
  int32_t MaxAllocation = 0;
};

// Writes the settings below \Software\Lodgemark\. Raises reg::ERegistryException.
void WriteHostSettings(reg::Store& Store, const THostSettings& Settings);

}  // namespace lodgemark
