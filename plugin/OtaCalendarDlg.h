// The date picker: a small modal dialog in which the user picks one date from
// a month calendar, as a controller. The settings-and-send dialog makes one for
// each of its date buttons, asks SelectReportDate and frees it again.
//
// The month and year lists and the two month buttons move the calendar; the
// picker's date follows every change of the calendar, and is what
// SelectReportDate returns, whichever way the form was closed.
//
// Threads: the host's calling thread only.
#pragma once

#include "rtl/Component.h"
#include "rtl/DateTime.h"
#include "ui/Controls.h"
#include "ui/Ui.h"

namespace valmora {

class TdlgOtaCalendar : public rtl::TComponent, public ui::TModalForm {
 public:
  // Builds the form and runs FormCreate (the month and year lists).
  explicit TdlgOtaCalendar(rtl::TComponent* AOwner);
  ~TdlgOtaCalendar() override;

  // Captions the form "Report date", shows it modally at SelDate and returns
  // the picker's date when it has closed.
  rtl::TDateTime SelectReportDate(rtl::TDateTime SelDate);

  // Runs FormActivate, then shows the form through the dialog views in force
  // (DialogViews.h); without views it closes at once with mrCancel.
  ui::TModalResult ShowModal();

  ui::TFormResource Form;
  // Top bar: the shown month, the month buttons and lists.
  ui::TPanel pnlMonthDisplay;
  ui::TButton btnPrevMonth;
  ui::TButton btnNextMonth;
  ui::TComboBox cbMonth;
  ui::TComboBox cbYear;
  ui::TMonthCalendar Calendar;
  // Bottom panel.
  ui::TPanel pnlEdit;
  ui::TLabel lblSelectedDate;
  ui::TButton btnSelect;
  ui::TButton btnCancel;

  // The picker's date: follows the calendar, returned by SelectReportDate.
  rtl::TDateTime PickerDate = 0;

  // --- handlers ---
  void FormCreate();
  void FormActivate();
  void btnPrevMonthClick();
  void btnNextMonthClick();
  void cbMonthCloseUp();
  void cbYearCloseUp();
  void CalendarChange();
  void CalendarDblClick();
  void btnSelectClick();
  // Both lists: the context menu is refused.
  void edtContextPopup(bool& Handled);

 private:
  void BuildForm();
  void MonthRefresh();
  void DayRefresh();
};

}  // namespace valmora
