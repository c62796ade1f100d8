// The shared library's load and unload: what runs when the host loads
// libvalmora.so and when it lets it go.
//
// Load, on the loading thread: the locale set-up (DateTimeFix), then the
// engine's and the plug-in's process-wide state (LibraryLoad), then the choice
// of the user interface, which makes no toolkit object yet (a Qt one, with the
// dialogs' Qt views, when the process can show windows, else the headless
// one). Unload frees them in the
// reverse order. A load that fails leaves the library loaded but without its
// state: every call then reports the failure and returns 0.
//
// When the unload runs. The engine keeps per-thread objects with destructors
// (memory counter slots, collators, compression arenas); the C runtime keeps a
// library that has such objects in memory until the thread that made them
// ends, so the host's dlclose does not unload it, and at the process's exit
// the library's static objects would be destroyed before an ordinary unload
// hook ran. The unload is therefore bound to the loading thread: a per-thread
// object made right after the load frees everything when that thread ends
// (at exit: before any static object goes), after the per-thread objects made
// during calls and before those the load itself made. Loading the library
// again while it is kept gives the same instance, without a second load.
#include <cstdio>
#include <exception>
#include <memory>

#include "DateTimeFix.h"
#include "ValmoraLibrary.h"
#include "ui-qt/QtUi.h"
#include "ui-qt/UiChoice.h"
#include "views-qt/QtDialogViews.h"

namespace {

// Plain pointers and flags, constant-initialised: the load runs before the
// static objects of the other parts of the library are set up.
ui::Ui* gUi = nullptr;
bool gLoaded = false;
bool gQtViews = false;

void UnloadLibrary() noexcept {
  if (gQtViews) valmora::qt::UnregisterQtDialogViews();
  gQtViews = false;
  if (gUi != nullptr) {
    ui::UninstallUi();
    delete gUi;
    gUi = nullptr;
  }
  if (gLoaded) valmora::LibraryUnload();
  gLoaded = false;
}

struct UnloadAtThreadEnd {
  bool Armed = false;
  ~UnloadAtThreadEnd() {
    if (Armed) UnloadLibrary();
  }
};
thread_local UnloadAtThreadEnd tUnload;

void ChooseUserInterface() {
  std::unique_ptr<ui::Ui> chosen = ui::qt::InstallUiForEnvironment();
  gUi = chosen.release();
  // The dialogs show in Qt only where the messages do; registering makes no
  // Qt object either.
  if (dynamic_cast<ui::qt::QtUi*>(gUi) != nullptr) {
    valmora::qt::RegisterQtDialogViews();
    gQtViews = true;
  }
}

__attribute__((constructor)) void LoadLibrary() {
  try {
    valmora::DateTimeFix();
    valmora::LibraryLoad();
    gLoaded = true;
    tUnload.Armed = true;
    ChooseUserInterface();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "libvalmora: the library could not start: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "libvalmora: the library could not start\n");
  }
}

}  // namespace
