/*
 * Loads the plug-in with dlopen, finds its three entry points by name, and unloads it with dlclose
 * in the destructor. A throwing constructor never reaches the destructor, so a failure guard
 * closes the handle then.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

#include "rtl/ScopeGuard.h"

namespace lodgemark {

std::string DefaultPluginPath() {
  // A non-empty LODGEMARK_PLUGIN wins over the build's default.
  const char* path = std::getenv("LODGEMARK_PLUGIN");
  if (path != nullptr && *path != '\0') return path;
  return LODGEMARK_DEFAULT_PLUGIN;
}

namespace {

template <class Function>
Function Find(void* handle, const char* name) {
  // Clears any earlier error, so that dlerror after a null dlsym reports this look-up.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* error = dlerror();
    throw std::runtime_error(error != nullptr ? error : std::string("no entry point ") + name);
  }
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& Path) {
  // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than at
  // a call.
  FHandle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    const char* error = dlerror();
    throw std::runtime_error(error != nullptr ? error : "cannot load " + Path);
  }
  rtl::ScopeFailure unload([this] { dlclose(FHandle); });
  FBookingRetrival = Find<valmora::TValmoraBookingRetrival>(FHandle, "ValmoraBookingRetrival");
  FAvailUpdate = Find<valmora::TValmoraAvailUpdate>(FHandle, "ValmoraAvailUpdate");
  FShowDialog = Find<valmora::TValmoraShowDialog>(FHandle, "ValmoraShowDialog");
}

PluginLibrary::~PluginLibrary() { dlclose(FHandle); }

}  // namespace lodgemark
