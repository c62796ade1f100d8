// The Qt view of the date picker (OtaCalendarDlg.h): a small fixed-size
// dialog centred on the screen; a caption-coloured top bar with the shown
// month in white bold between the month buttons, over the month and year
// lists (which open no context menu); the calendar grid starting on Sunday
// with its own navigation hidden; the selected date and the two buttons
// below. Escape cancels.
#pragma once

#include <memory>

#include "OtaCalendarDlg.h"
#include "ui/Ui.h"

class QDialog;

namespace valmora::qt {

class FormDialog;

class OtaCalendarView {
 public:
  explicit OtaCalendarView(TdlgOtaCalendar& picker);
  ~OtaCalendarView();
  OtaCalendarView(const OtaCalendarView&) = delete;
  OtaCalendarView& operator=(const OtaCalendarView&) = delete;

  QDialog& Widget();
  ui::TModalResult Exec();

 private:
  TdlgOtaCalendar& FPicker;
  std::unique_ptr<FormDialog> FWindow;
};

}  // namespace valmora::qt
