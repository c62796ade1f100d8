/*
 * Builds the date picker's window from its form, adds a widget for each listed control and wires
 * the picker both ways: results go to its SetModalResult, and its close request ends the modal
 * loop with its ModalResult.
 */
#include "views-qt/OtaCalendarView.h"

#include <QLabel>

#include "views-qt/FormDialog.h"

namespace valmora::qt {

OtaCalendarView::OtaCalendarView(TdlgOtaCalendar& picker)
    : FPicker(picker),
      FWindow(std::make_unique<FormDialog>(
          picker.Form, &picker.btnCancel,
          [&picker](ui::TModalResult result) { picker.SetModalResult(result); })) {
  TdlgOtaCalendar& p = picker;
  ui::qt::FormWidgets& widgets = FWindow->Widgets();
  // Each listed control gets its widget here, before Exec looks up the focus control's widget.
  for (ui::TControl* control :
       {static_cast<ui::TControl*>(&p.pnlMonthDisplay), static_cast<ui::TControl*>(&p.btnPrevMonth),
        static_cast<ui::TControl*>(&p.btnNextMonth), static_cast<ui::TControl*>(&p.cbMonth),
        static_cast<ui::TControl*>(&p.cbYear), static_cast<ui::TControl*>(&p.Calendar),
        static_cast<ui::TControl*>(&p.pnlEdit), static_cast<ui::TControl*>(&p.lblSelectedDate),
        static_cast<ui::TControl*>(&p.btnSelect), static_cast<ui::TControl*>(&p.btnCancel)}) {
    widgets.Add(*control);
  }
  // The month's name sits in the bar's top row, between the month buttons,
  // above the two lists.
  if (auto* bar = qobject_cast<QLabel*>(widgets.WidgetOf(p.pnlMonthDisplay))) {
    bar->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    bar->setContentsMargins(0, 6, 0, 0);
  }
  // The callback holds the raw window pointer, so it is only valid while this view and its FWindow
  // live.
  FPicker.OnCloseRequest = [window = FWindow.get(), &picker] {
    window->Close(picker.ModalResult());
  };
}

// Cleared in the body, before FWindow is destroyed, so the picker cannot call into a freed window.
OtaCalendarView::~OtaCalendarView() { FPicker.OnCloseRequest = nullptr; }

QDialog& OtaCalendarView::Widget() { return *FWindow; }

// The picker's ActiveControl gets the keyboard when it has a widget.
ui::TModalResult OtaCalendarView::Exec() { return FWindow->Exec(FPicker.ActiveControl); }

}  // namespace valmora::qt
