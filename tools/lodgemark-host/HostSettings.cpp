#include "HostSettings.h"

#include <memory>

#include "registry/Registry.h"

namespace lodgemark {

namespace {

// A store shared with nobody: TRegistry wants it by shared pointer.
std::shared_ptr<reg::Store> Borrowed(reg::Store& Store) {
  // The empty deleter leaves the store to the caller, who must keep it alive while the registry
  // uses it.
  return std::shared_ptr<reg::Store>(&Store, [](reg::Store*) {});
}

reg::TRegistry& Open(reg::TRegistry& registry, const char* key) {
  // Passing true makes OpenKey create a missing key; a failure throws.
  if (!registry.OpenKey(std::string("\\Software\\Lodgemark\\") + key, true))
    throw reg::ERegistryException(std::string("Cannot open the key ") + key);
  return registry;
}

}  // namespace

void WriteHostSettings(reg::Store& Store, const THostSettings& Settings) {
  {
    reg::TRegistry registry(Borrowed(Store));
    Open(registry, "DataDirectory");
    registry.WriteString("DataDir", Settings.DataDir);
    registry.WriteString("DataBaseFileName", Settings.DataBaseFileName);
  }
  {
    reg::TRegistry registry(Borrowed(Store));
    Open(registry, "Preference");
    for (size_t t = 0; t < 16; ++t)
      if (!Settings.TypeDescriptions[t].empty())
        registry.WriteString("TypeDesc" + std::to_string(t + 1), Settings.TypeDescriptions[t]);
  }
  reg::TRegistry registry(Borrowed(Store));
  Open(registry, "Valmora");
  registry.WriteString("ValmoraAvailReqUlr", Settings.ServiceUrl);
  registry.WriteString("LogIn", Settings.LogIn);
  registry.WriteString("VendorID", Settings.VendorID);
  registry.WriteInteger("MaxAllocation", Settings.MaxAllocation);
  // Array index t becomes value t+1. Empty RoomIds are skipped, but every StopSale is written,
  // zeros included.
  for (size_t t = 0; t < 16; ++t) {
    if (!Settings.RoomIds[t].empty())
      registry.WriteString("RoomId" + std::to_string(t + 1), Settings.RoomIds[t]);
    registry.WriteInteger("StopSale" + std::to_string(t + 1), Settings.StopSale[t]);
  }
}

}  // namespace lodgemark
