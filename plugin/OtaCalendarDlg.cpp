/*
 * Drives the calendar picker: BuildForm lays out and wires the controls, FormCreate fills the
 * month and year lists, and ShowModal syncs every control to PickerDate before the view's loop
 * runs. Each navigation handler moves the calendar's date and then refreshes the month heading and
 * combos. The calendar's OnChange refreshes the day label, and both refreshes copy the calendar's
 * date back into PickerDate, which SelectReportDate returns.
 */
#include "OtaCalendarDlg.h"

#include <algorithm>
#include <string>
#include <vector>

#include "DialogViews.h"
#include "rtl/DateText.h"
#include "rtl/FormatSettings.h"

namespace valmora {

namespace {

// The calendar's date moved to `year` and `month`, its day reduced to the
// last day of that month where the month is shorter.
rtl::TDateTime WithMonth(const ui::TMonthCalendar& calendar, int year, int month) {
  // Example: moving 31 January to February of a year of 28 days gives day min(31, 28) = 28.
  const int day = std::min(calendar.Day(), rtl::DaysInAMonth(year, month));
  return rtl::EncodeDate(year, month, day);
}

}  // namespace

TdlgOtaCalendar::TdlgOtaCalendar(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
  BuildForm();
  FormCreate();
}

TdlgOtaCalendar::~TdlgOtaCalendar() = default;

void TdlgOtaCalendar::BuildForm() {
  Form.Name = "dlgOtaCalendar";
  Form.Caption = "Calendar";
  Form.ClientWidth = 300;
  Form.ClientHeight = 262;
  Form.BorderIcons = false;

  pnlMonthDisplay.Name = "pnlMonthDisplay";
  pnlMonthDisplay.SetBounds(0, 0, 300, 56);
  pnlMonthDisplay.Color = ui::clSystemColor | 2;  // the active caption's colour
  pnlMonthDisplay.FontColor = ui::clWhite;
  pnlMonthDisplay.FontBold = true;
  btnPrevMonth.Name = "btnPrevMonth";
  btnPrevMonth.SetCaption("<");
  btnPrevMonth.Parent = &pnlMonthDisplay;
  btnPrevMonth.SetBounds(4, 4, 24, 22);
  btnNextMonth.Name = "btnNextMonth";
  btnNextMonth.SetCaption(">");
  btnNextMonth.Parent = &pnlMonthDisplay;
  btnNextMonth.SetBounds(272, 4, 24, 22);
  cbMonth.Name = "cbMonth";
  cbMonth.Parent = &pnlMonthDisplay;
  cbMonth.SetBounds(60, 30, 90, 21);
  cbMonth.DropDownCount = 12;
  cbYear.Name = "cbYear";
  cbYear.Parent = &pnlMonthDisplay;
  cbYear.SetBounds(156, 30, 80, 21);
  cbYear.DropDownCount = 12;

  Calendar.Name = "Calendar";
  Calendar.SetBounds(0, 56, 300, 160);
  Calendar.StartOfWeek = 0;

  pnlEdit.Name = "pnlEdit";
  pnlEdit.SetBounds(0, 216, 300, 46);
  lblSelectedDate.Name = "lblSelectedDate";
  lblSelectedDate.Parent = &pnlEdit;
  lblSelectedDate.SetBounds(6, 4, 288, 14);
  btnSelect.Name = "btnSelect";
  btnSelect.SetCaption("Select");
  btnSelect.Parent = &pnlEdit;
  btnSelect.SetBounds(136, 20, 75, 23);
  btnSelect.Default = true;
  btnCancel.Name = "btnCancel";
  btnCancel.SetCaption("Cancel");
  btnCancel.Parent = &pnlEdit;
  btnCancel.SetBounds(219, 20, 75, 23);
  btnCancel.Cancel = true;
  btnCancel.ModalResult = ui::mrCancel;

  btnPrevMonth.OnClick = [this] { btnPrevMonthClick(); };
  btnNextMonth.OnClick = [this] { btnNextMonthClick(); };
  cbMonth.OnCloseUp = [this] { cbMonthCloseUp(); };
  cbYear.OnCloseUp = [this] { cbYearCloseUp(); };
  cbMonth.OnContextPopup = [this](bool& handled) { edtContextPopup(handled); };
  cbYear.OnContextPopup = [this](bool& handled) { edtContextPopup(handled); };
  Calendar.OnChange = [this] { CalendarChange(); };
  Calendar.OnDblClick = [this] { CalendarDblClick(); };
  btnSelect.OnClick = [this] { btnSelectClick(); };
  // SetModalResult with mrCancel asks the view, through OnCloseRequest, to close the dialog.
  btnCancel.OnClick = [this] { SetModalResult(ui::mrCancel); };
}

void TdlgOtaCalendar::FormCreate() {
  int year = 0, month = 0, day = 0;
  // Adding 120 months lands ten years ahead. The list runs from that year down through 101 years,
  // newest first: from the current year plus 10 to the current year minus 90.
  rtl::DecodeDate(rtl::IncMonth(rtl::Date(), 120), year, month, day);
  std::vector<std::string> years;
  for (int i = 0; i < 101; ++i) years.push_back(std::to_string(year - i));
  cbYear.SetItems(std::move(years));

  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  // Item 0 is the first month, which is why MonthRefresh selects Month() - 1 and cbMonthCloseUp
  // adds 1.
  cbMonth.SetItems(std::vector<std::string>(fs.ShortMonthNames.begin(), fs.ShortMonthNames.end()));
}

rtl::TDateTime TdlgOtaCalendar::SelectReportDate(rtl::TDateTime SelDate) {
  Form.Caption = "Report date";
  // The result of ShowModal is not consulted; the value returned is PickerDate as the refreshes
  // last set it.
  PickerDate = SelDate;
  ShowModal();
  return PickerDate;
}

ui::TModalResult TdlgOtaCalendar::ShowModal() {
  // Runs before the view shows, so the view finds every control already in step with PickerDate.
  FormActivate();
  DialogViews* views = CurrentDialogViews();
  // Without views, RunModal closes at once with mrCancel.
  if (views == nullptr) return RunModal(nullptr);
  return RunModal([&] { return views->ShowModal(*this); });
}

void TdlgOtaCalendar::MonthRefresh() {
  PickerDate = Calendar.Date();
  pnlMonthDisplay.SetCaption(rtl::FormatDateTime("mmmm yyyy", PickerDate));
  cbMonth.SetItemIndex(Calendar.Month() - 1);
  const std::vector<std::string>& years = cbYear.Items();
  // Years are looked up as text. If the calendar's year is not in the list, cbYear keeps its
  // previous selection.
  auto it = std::find(years.begin(), years.end(), std::to_string(Calendar.Year()));
  if (it != years.end()) cbYear.SetItemIndex(static_cast<int32_t>(it - years.begin()));
}

void TdlgOtaCalendar::DayRefresh() {
  PickerDate = Calendar.Date();
  lblSelectedDate.SetCaption(rtl::FormatDateTime(rtl::FormatSettings().LongDateFormat, PickerDate));
}

void TdlgOtaCalendar::FormActivate() {
  // The picker's date may carry a time of day; the calendar keeps the day, and
  // the picker's date follows the calendar from here on.
  const rtl::TDateTime shown = PickerDate;
  // OnChange, and with it DayRefresh, runs only when the day differs from the calendar's current
  // one. This is why DayRefresh is also called explicitly below.
  Calendar.SetDate(shown);
  MonthRefresh();
  DayRefresh();
  ActiveControl = &Calendar;
}

void TdlgOtaCalendar::btnPrevMonthClick() {
  // The calendar's OnChange updates the day label, and MonthRefresh the heading and combos.
  Calendar.SetDate(rtl::IncMonth(Calendar.Date(), -1));
  MonthRefresh();
}

void TdlgOtaCalendar::btnNextMonthClick() {
  Calendar.SetDate(rtl::IncMonth(Calendar.Date(), 1));
  MonthRefresh();
}

void TdlgOtaCalendar::cbMonthCloseUp() {
  // With nothing selected there is no month to move to, so the calendar stays.
  if (cbMonth.ItemIndex() < 0) return;
  Calendar.SetDate(WithMonth(Calendar, Calendar.Year(), cbMonth.ItemIndex() + 1));
  MonthRefresh();
}

void TdlgOtaCalendar::cbYearCloseUp() {
  if (cbYear.ItemIndex() < 0) return;
  // Items come from std::to_string, so they always parse.
  const int year = std::stoi(cbYear.Text());
  Calendar.SetDate(WithMonth(Calendar, year, Calendar.Month()));
  MonthRefresh();
}

void TdlgOtaCalendar::CalendarChange() { DayRefresh(); }

// A double-click both picks and confirms the day.
void TdlgOtaCalendar::CalendarDblClick() { btnSelectClick(); }

void TdlgOtaCalendar::btnSelectClick() {
  PickerDate = Calendar.Date();
  SetModalResult(ui::mrOk);
}

// Handled set to true suppresses any context menu on the two combos.
void TdlgOtaCalendar::edtContextPopup(bool& Handled) { Handled = true; }

}  // namespace valmora
