#include "ValmoraExports.h"

#include <exception>
#include <memory>

#include "OtaDataModule.h"
#include "OtaOpenTables.h"
#include "ValmoraDlg.h"
#include "ValmoraRequests.h"
#include "components/VEXDatabase.h"
#include "rtl/ScopeGuard.h"
#include "ui/Ui.h"

namespace valmora {

namespace {

// Whether an exported call is running. A plain flag, constant-initialised: it
// must answer also when the load failed and the module state does not exist,
// and the host's thread is the only one that calls.
bool gInCall = false;

// The application's standard message for a failure that reached the frame. It
// must not raise out of the frame itself: a user interface that cannot show it
// leaves it unshown.
void ShowFailure(const char* text) noexcept {
  try {
    ui::CurrentUi().ShowErrorMessage(text);
  } catch (...) {
  }
}

// A failure that reached the frame, for the host (the error state) and the
// day's log; it has been shown already.
void RecordFailure(const char* text) noexcept {
  try {
    ReportExchangeFailure("call", text, false);
  } catch (...) {
  }
}

// The frame of every exported call: the data module, the main dialog (its
// creation opens the database and loads the settings), the work, and the
// dialog and data module freed again on every way out. Returns false when the
// work did not run to its end (a failure, or a call that arrived during
// another); a failure has been shown by then, once.
template <class Work>
bool RunCall(Work&& work) noexcept {
  if (gInCall) return false;
  gInCall = true;
  rtl::ScopeExit leave([] { gInCall = false; });
  bool shown = false;
  try {
    TModuleState& state = ModuleState();
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TdlgValmora> dialog;
    rtl::ScopeExit release([&] {
      state.dlgValmora = nullptr;
      dialog.reset();
      state.DM = nullptr;
      dm.reset();  // closes the database
    });
    dm = std::make_unique<TDM>(nullptr);
    state.DM = dm.get();
    dialog = std::make_unique<TdlgValmora>(nullptr);
    state.dlgValmora = dialog.get();
    // The dialog shows a database or a table that does not open itself and
    // is made all the same; what fails later because of it is the same
    // failure.
    shown = !dm->Reservation->Connected() || !InactiveTable(*dm).empty();
    work(state);
    return true;
  } catch (const std::exception& e) {
    if (!shown) ShowFailure(e.what());
    RecordFailure(e.what());
  } catch (...) {
    if (!shown) ShowFailure("The plug-in failed for an unknown reason");
    RecordFailure("The plug-in failed for an unknown reason");
  }
  return false;
}

// The lowest byte of a Boolean argument counts; the host may leave garbage in
// the rest of its slot.
bool ArgumentBool(int32_t value) { return (static_cast<uint32_t>(value) & 0xFFu) != 0; }

}  // namespace

}  // namespace valmora

int32_t ValmoraBookingRetrival(double StartDate, double EndDate, int32_t ShowMessages) {
  using namespace valmora;
  int32_t stored = 0;
  const bool done = RunCall([&](TModuleState& state) {
    SendBookingRetrieval(!ArgumentBool(ShowMessages), StartDate, EndDate);
    stored = state.StoredCount;
    ui::CurrentUi().ProcessMessages();
  });
  return done ? stored : 0;
}

void ValmoraAvailUpdate(double StartDate, double EndDate) {
  using namespace valmora;
  RunCall([&](TModuleState&) {
    SendAvailabilityUpdate(true, StartDate, EndDate);
    ui::CurrentUi().ProcessMessages();
  });
}

void ValmoraShowDialog() {
  using namespace valmora;
  RunCall([](TModuleState& state) {
    state.Silent = false;
    state.dlgValmora->ShowModal();
  });
}
