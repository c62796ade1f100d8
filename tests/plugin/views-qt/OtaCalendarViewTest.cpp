// The date picker in Qt, offscreen: the bar, the lists without context menu,
// the calendar from Sunday without its own navigation, and the date that comes
// back by Select, Escape and a double-clicked day.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "OtaCalendarDlg.h"
#include "ViewsFixture.h"

namespace {

using valmora::TdlgOtaCalendar;

class OtaCalendarView : public ViewsFixture {};

TEST_F(OtaCalendarView, ShowsTheMonthBarAndCalendarAndEscapeReturnsTheDateShown) {
  TdlgOtaCalendar picker(nullptr);
  bool played = false;
  WhenModalOpens([&](QWidget& window) {
    played = true;
    EXPECT_EQ(window.objectName(), "dlgOtaCalendar");
    EXPECT_EQ(window.windowTitle(), "Report date");
    EXPECT_EQ(window.size(), QSize(300, 262));
    auto* bar = Child<QLabel>(window, "pnlMonthDisplay");
    auto* calendar = Child<QCalendarWidget>(window, "Calendar");
    auto* month = Child<QComboBox>(window, "cbMonth");
    auto* year = Child<QComboBox>(window, "cbYear");
    auto* selected = Child<QLabel>(window, "lblSelectedDate");
    ASSERT_TRUE(bar && calendar && month && year && selected);
    EXPECT_EQ(bar->text(), "January 2016");
    EXPECT_TRUE(bar->font().bold());
    EXPECT_EQ(bar->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_TRUE(bar->autoFillBackground());
    EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Sunday);
    EXPECT_FALSE(calendar->isNavigationBarVisible());
    EXPECT_EQ(calendar->selectedDate(), QDate(2016, 1, 31));
    EXPECT_EQ(month->count(), 12);
    EXPECT_EQ(year->count(), 101);

    // The lists refuse their context menu.
    for (QComboBox* list : {month, year}) {
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                              list->mapToGlobal(QPoint(5, 5)));
      QCoreApplication::sendEvent(list, &event);
      EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }

    // The next month keeps the day within February; the label follows.
    QTest::mouseClick(Child<QPushButton>(window, "btnNextMonth"), Qt::LeftButton);
    EXPECT_EQ(calendar->selectedDate(), QDate(2016, 2, 29));
    EXPECT_EQ(bar->text(), "February 2016");
    EXPECT_EQ(month->currentIndex(), 1);
    EXPECT_EQ(year->currentText(), "2016");
    EXPECT_TRUE(selected->text().contains("29")) << selected->text().toStdString();

    // Choosing 2017 from the year list: 28 February 2017.
    year->activated(year->findText("2017"));
    EXPECT_EQ(calendar->selectedDate(), QDate(2017, 2, 28));
    testsupport::SaveScreenshot(window, "date-picker");
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
  });
  EXPECT_EQ(picker.SelectReportDate(rtl::EncodeDate(2016, 1, 31)), rtl::EncodeDate(2017, 2, 28));
  EXPECT_TRUE(played);
  EXPECT_EQ(picker.ModalResult(), ui::mrCancel);
}

TEST_F(OtaCalendarView, ADayChosenOnTheCalendarAndActivatedIsTheDateReturned) {
  TdlgOtaCalendar picker(nullptr);
  WhenModalOpens([&](QWidget& window) {
    auto* calendar = Child<QCalendarWidget>(window, "Calendar");
    ASSERT_NE(calendar, nullptr);
    calendar->setSelectedDate(QDate(2016, 3, 9));  // as the user's click on the 9th
    EXPECT_EQ(picker.PickerDate, rtl::EncodeDate(2016, 3, 9));
    EXPECT_TRUE(Child<QLabel>(window, "lblSelectedDate")->text().contains("9"));
    calendar->activated(QDate(2016, 3, 10));  // a double click on the 10th
    EXPECT_FALSE(window.isVisible());
  });
  EXPECT_EQ(picker.SelectReportDate(rtl::EncodeDate(2016, 3, 30)), rtl::EncodeDate(2016, 3, 10));
  EXPECT_EQ(picker.ModalResult(), ui::mrOk);
}

}  // namespace
