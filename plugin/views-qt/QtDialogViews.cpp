#include "views-qt/QtDialogViews.h"

#include "ui-qt/QtUi.h"
#include "views-qt/OtaCalendarView.h"
#include "views-qt/ValmoraDialogView.h"

namespace valmora::qt {

ui::TModalResult QtDialogViews::ShowModal(TdlgValmora& dialog) {
  ui::qt::EnsureApplication();
  ValmoraDialogView view(dialog);
  return view.Exec();
}

ui::TModalResult QtDialogViews::ShowModal(TdlgOtaCalendar& picker) {
  ui::qt::EnsureApplication();
  OtaCalendarView view(picker);
  return view.Exec();
}

namespace {

// Holds no Qt object, so being there costs a silent process nothing.
QtDialogViews gViews;

}  // namespace

void RegisterQtDialogViews() { SetDialogViews(&gViews); }

void UnregisterQtDialogViews() {
  if (CurrentDialogViews() == &gViews) SetDialogViews(nullptr);
}

}  // namespace valmora::qt
