// The date picker driven through its controls: the month buttons and lists
// keep the day within the month, the picker's date follows the calendar, and
// SelectReportDate gives back the date last shown however the form closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "OtaCalendarDlg.h"
#include "ScriptedDialogViews.h"
#include "rtl/DateText.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"

namespace {

using valmora::TdlgOtaCalendar;

// Each test runs with today fixed, invariant date formats and the scripted views installed, so
// captions and the year list are repeatable.
class DatePicker : public ::testing::Test {
 protected:
  // Noon of 6 September 2016 is the fixed today; the year list is built from it, 2026 (ten years
  // ahead) down to 1926.
  void SetUp() override {
    // Today is 6 September 2016.
    const auto at = std::chrono::system_clock::time_point(
        std::chrono::seconds(rtl::DateTimeToUnix(rtl::EncodeDateTime(2016, 9, 6, 12, 0, 0, 0))));
    rtl::SetTimeSource([at] { return at; });
  }
  // Clearing the time source puts the real clock back for tests run after these.
  void TearDown() override { rtl::SetTimeSource(nullptr); }

  // SelectReportDate(start) with the user doing `step`.
  rtl::TDateTime Select(rtl::TDateTime start, ScriptedDialogViews::PickerStep step) {
    // The step is queued before the picker exists so that it is waiting when SelectReportDate
    // shows the form.
    Views.PickerSteps.push_back(std::move(step));
    TdlgOtaCalendar picker(nullptr);
    return picker.SelectReportDate(start);
  }

  // Gives the item's position in the list, or -1 when no item has that text.
  static int IndexOf(const ui::TComboBox& box, const std::string& text) {
    for (size_t i = 0; i < box.Items().size(); ++i)
      if (box.Items()[i] == text) return static_cast<int>(i);
    return -1;
  }

  // Members are made in order and destroyed in reverse: the locale is set before the views are
  // installed and is restored after the scope removes them.
  rtl::ScopedFormatSettings Locale{rtl::TFormatSettings::Invariant()};
  ScriptedDialogViews Views;
  valmora::ScopedDialogViews ViewScope{Views};
};

// Built on the fixed clock of 2016: 2016 + 10 = 2026 comes first and 2016 - 90 = 1926 comes last,
// 101 items in all.
TEST_F(DatePicker, ListsHoldTheShortMonthsAndTheHundredAndOneYearsEndingTenYearsAhead) {
  TdlgOtaCalendar picker(nullptr);
  ASSERT_EQ(picker.cbMonth.Items().size(), 12u);
  EXPECT_EQ(picker.cbMonth.Items().front(), "Jan");
  EXPECT_EQ(picker.cbMonth.Items().back(), "Dec");
  ASSERT_EQ(picker.cbYear.Items().size(), 101u);
  EXPECT_EQ(picker.cbYear.Items().front(), "2026");
  EXPECT_EQ(picker.cbYear.Items().back(), "1926");
}

// The 15:30 of the start is dropped, so the calendar shows the bare date, 31 January 2016.
TEST_F(DatePicker, ActivationShowsTheGivenDayEverywhere) {
  std::string panel, label, month, year;
  rtl::TDateTime shown = 0;
  Select(rtl::EncodeDateTime(2016, 1, 31, 15, 30, 0, 0), [&](TdlgOtaCalendar& picker) {
    shown = picker.Calendar.Date();
    panel = picker.pnlMonthDisplay.Caption();
    label = picker.lblSelectedDate.Caption();
    month = picker.cbMonth.Text();
    year = picker.cbYear.Text();
    EXPECT_EQ(picker.ActiveControl, &picker.Calendar);
    EXPECT_EQ(picker.Form.Caption, "Report date");
    return ui::mrCancel;
  });
  EXPECT_EQ(shown, rtl::EncodeDate(2016, 1, 31));
  EXPECT_EQ(panel, "January 2016");
  EXPECT_EQ(label, "Sunday, January 31, 2016");
  EXPECT_EQ(month, "Jan");
  EXPECT_EQ(year, "2016");
}

// Each row: the start date, what the user does, the date returned.
struct Browse {
  const char* Name;
  rtl::TDateTime Start;
  std::function<void(TdlgOtaCalendar&)> Act;
  rtl::TDateTime Expected;
};

// When the target month is shorter, the day is clamped to its last day: 31 January becomes 29
// February 2016, a leap year, and 31 March 2015 becomes 28 February. The clamp is applied per
// step, so 30 November goes to 30 December and then to 30 January 2017.
TEST_F(DatePicker, BrowsingKeepsTheDayWithinTheMonthAndCancelReturnsTheDateShown) {
  const Browse cases[] = {
      {"next month from 31 January", rtl::EncodeDate(2016, 1, 31),
       [](TdlgOtaCalendar& p) { p.btnNextMonth.Click(); }, rtl::EncodeDate(2016, 2, 29)},
      {"previous month from 31 March", rtl::EncodeDate(2015, 3, 31),
       [](TdlgOtaCalendar& p) { p.btnPrevMonth.Click(); }, rtl::EncodeDate(2015, 2, 28)},
      {"February chosen on 31 March", rtl::EncodeDate(2016, 3, 31),
       [](TdlgOtaCalendar& p) { p.cbMonth.CloseUp(1); }, rtl::EncodeDate(2016, 2, 29)},
      {"2017 chosen on 29 February 2016", rtl::EncodeDate(2016, 2, 29),
       [](TdlgOtaCalendar& p) { p.cbYear.CloseUp(IndexOf(p.cbYear, "2017")); },
       rtl::EncodeDate(2017, 2, 28)},
      {"next month twice over the year's end", rtl::EncodeDate(2016, 11, 30),
       [](TdlgOtaCalendar& p) {
         p.btnNextMonth.Click();
         p.btnNextMonth.Click();
       },
       rtl::EncodeDate(2017, 1, 30)},
  };
  for (const Browse& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string label;
    const rtl::TDateTime result = Select(c.Start, [&](TdlgOtaCalendar& picker) {
      c.Act(picker);
      label = picker.lblSelectedDate.Caption();
      // Cancel sets the modal result itself, so the step returns mrNone; the result is still the
      // date last shown.
      picker.btnCancel.Click();
      return ui::mrNone;
    });
    EXPECT_EQ(result, c.Expected);
    EXPECT_EQ(label, rtl::FormatDateTime(rtl::FormatSettings().LongDateFormat, c.Expected));
  }
}

// 1926 is the last of the 101 items, at index 100, and choosing it keeps the month and day, giving
// 6 September 1926.
TEST_F(DatePicker, AYearNinetyYearsBackIsSelectedInTheListLikeAnyOther) {
  int selected = -1;
  std::string panel;
  const rtl::TDateTime result = Select(rtl::EncodeDate(2016, 9, 6), [&](TdlgOtaCalendar& picker) {
    picker.cbYear.CloseUp(IndexOf(picker.cbYear, "1926"));
    selected = picker.cbYear.ItemIndex();
    panel = picker.pnlMonthDisplay.Caption();
    return ui::mrCancel;
  });
  EXPECT_EQ(result, rtl::EncodeDate(1926, 9, 6));
  EXPECT_EQ(selected, 100);
  EXPECT_EQ(panel, "September 1926");
}

// The double click closes the form with mrOk, and the step returns mrNone so that this result
// stands.
TEST_F(DatePicker, DoubleClickingADaySelectsItAndClosesWithOk) {
  ui::TModalResult closed = ui::mrNone;
  const rtl::TDateTime result = Select(rtl::EncodeDate(2016, 9, 6), [&](TdlgOtaCalendar& picker) {
    picker.Calendar.SetDate(rtl::EncodeDate(2016, 9, 21));
    picker.Calendar.DblClick();
    closed = picker.ModalResult();
    return ui::mrNone;
  });
  EXPECT_EQ(closed, ui::mrOk);
  EXPECT_EQ(result, rtl::EncodeDate(2016, 9, 21));
}

// Without views the form is never shown: the given date comes back without its time, and the
// result is mrCancel.
TEST_F(DatePicker, WithoutViewsTheGivenDayComesBackAndTheListsRefuseAContextMenu) {
  valmora::SetDialogViews(nullptr);
  TdlgOtaCalendar picker(nullptr);
  EXPECT_EQ(picker.SelectReportDate(rtl::EncodeDateTime(2016, 5, 4, 9, 0, 0, 0)),
            rtl::EncodeDate(2016, 5, 4));
  EXPECT_EQ(picker.ModalResult(), ui::mrCancel);
  // ContextPopup returns true for both lists, so neither shows a context menu.
  EXPECT_TRUE(picker.cbMonth.ContextPopup());
  EXPECT_TRUE(picker.cbYear.ContextPopup());
}

}  // namespace
