// A silent call shows nothing, so it must not start the toolkit either: a
// host without Qt that only runs availability updates never gets a
// QApplication (nor Qt's threads and fonts) in its process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "OtaGfgIni.h"
#include "ReservationDatabase.h"
#include "ValmoraRequests.h"
#include "ValmoraStub.h"
#include "plugin/HostDatabaseFixture.h"
#include "rtl/DateTime.h"
#include "ui-qt/UiChoice.h"
#include "views-qt/QtDialogViews.h"

namespace {

enum : int { kAsExpected = 0, kNotSent = 10, kNotQt, kMadeApplication };

class SilentRun : public HostDatabaseFixture {
 protected:
  [[noreturn]] void SilentAvailabilityUpdate();
};

// Runs in a fresh process (the death-test machinery re-executes the test
// program for it, library load included), with a Qt platform named, as a host
// started from a desktop session would be.
void SilentRun::SilentAvailabilityUpdate() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::unique_ptr<ui::Ui> installed = ui::qt::InstallUiForEnvironment();
  if (dynamic_cast<ui::NullUi*>(installed.get()) != nullptr) std::_Exit(kNotQt);
  // What the library's start-up does next under the Qt Ui.
  valmora::qt::RegisterQtDialogViews();
  valmora_stub::Server service;
  valmora::WriteServiceUrl(service.Url());
  valmora::WriteLogIn("agent");
  valmora::WriteVendorID("V1");
  valmora::WriteRoomId(1, "SGL");
  lodgemark::THostRoom room;
  room.RoomNo = "101";
  lodgemark::AddRoom(*DM->Reservation, room);
  valmora::ModuleState().DM = DM.get();
  const rtl::TDateTime today = rtl::Date();
  const int32_t result = valmora::SendAvailabilityUpdate(true, today, today + 2);
  valmora::ModuleState().DM = nullptr;
  if (result != 1 || service.Requests().size() != 1) std::_Exit(kNotSent);
  if (QCoreApplication::instance() != nullptr) std::_Exit(kMadeApplication);
  valmora::qt::UnregisterQtDialogViews();
  ui::UninstallUi();
  std::exit(kAsExpected);
}

TEST_F(SilentRun, ASilentAvailabilityUpdateUnderTheQtUiAndViewsCreatesNoApplication) {
  UseExchangeFolders();
  Open();
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SilentAvailabilityUpdate(), ::testing::ExitedWithCode(kAsExpected), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
