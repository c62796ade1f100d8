// A hotel for the dialogs' Qt views: the host's database with three room types
// (two mapped to the service's room IDs), two recent bookings of the plug-in,
// the settings pointing at the loopback service, the Qt Ui and the Qt views in
// force. Helpers find widgets and play the user in modal windows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "OtaGfgIni.h"
#include "ReservationDatabase.h"
#include "ValmoraStub.h"
#include "plugin/HostDatabaseFixture.h"
#include "rtl/Currency.h"
#include "rtl/DateTime.h"
#include "support/Screenshots.h"
#include "ui-qt/QtUi.h"
#include "views-qt/QtDialogViews.h"

class ViewsFixture : public HostDatabaseFixture {
 protected:
  void SetUp() override {
    HostDatabaseFixture::SetUp();
    ui::qt::EnsureApplication();
    UseExchangeFolders();
    valmora::WriteServiceUrl(Service.Url());
    valmora::WriteLogIn("agent");
    valmora::WriteVendorID("V1");
    valmora::WriteRoomId(1, "SGL");
    valmora::WriteRoomId(3, "STE");
    auto& names = HostKey("Preference");
    names.WriteString("TypeDesc1", "Single");
    names.WriteString("TypeDesc3", "Suite");
    names.WriteString("TypeDesc4", "Dormitory");
    Open();
    Room("101", 1, 80);
    Room("301", 3, 150);
    Room("302", 3, 150);
    const rtl::TDateTime today = rtl::Date();
    Booking("101", today, "LB-1001", 9);
    Booking("301", today + 1, "LB-1002", 9);
    Booking("302", today, "", 0);  // the host's own: not listed
    valmora::ModuleState().DM = DM.get();
    // A message the test did not expect would wait for a user: report it and
    // close it, so that the test goes on.
    QObject::connect(&FStray, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ADD_FAILURE() << "unexpected message: " << box->text().toStdString() << " / "
                      << box->informativeText().toStdString();
        box->close();
      }
    });
    FStray.start(100);
  }
  void TearDown() override {
    valmora::ModuleState().DM = nullptr;
    HostDatabaseFixture::TearDown();
  }

  void Room(const char* no, int32_t type, int64_t rate) {
    lodgemark::THostRoom room;
    room.RoomNo = no;
    room.RoomType = type;
    room.RoomSortNo = no;
    room.DoubleRate = rtl::Currency::FromRaw(rate * rtl::Currency::Scale);
    lodgemark::AddRoom(*DM->Reservation, room);
  }
  void Booking(const char* room, rtl::TDateTime arrival, const char* bookingNo, int32_t kind) {
    lodgemark::THostReservation stay;
    stay.RoomNumber = room;
    stay.ArrivalDate = arrival;
    stay.DepartureDate = arrival + 2;
    stay.GuestCode = std::string("G") + room;
    stay.TravelBookingNo = bookingNo;
    stay.Gurantee = kind;
    lodgemark::AddReservation(*DM->Reservation, stay);
  }

  template <typename T>
  static T* Child(QWidget& window, const QString& name) {
    T* child = window.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name.toStdString();
    return child;
  }

  // Plays the user in the next modal window once it is up; the window is
  // closed afterwards if the user left it open.
  static void WhenModalOpens(std::function<void(QWidget&)> user) {
    QTimer::singleShot(0, [user] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr);
      QPointer<QWidget> guard(modal);
      user(*modal);
      if (guard && guard->isVisible()) guard->close();
    });
  }

  QTimer FStray;
  valmora_stub::Server Service;
  ui::qt::QtUi Ui;
  ui::ScopedUi UiScope{Ui};
  valmora::qt::QtDialogViews Views;
  valmora::ScopedDialogViews ViewsScope{Views};
};
