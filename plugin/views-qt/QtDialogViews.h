// The Qt views of the plug-in's two dialogs, put in force through the dialogs'
// view door (DialogViews.h).
//
// Registering makes no Qt object: the views build their widgets, and the
// QApplication when the host has none (ui::qt::EnsureApplication), only when
// a dialog is shown. The library's start-up registers them when the installed
// Ui is Qt's, so that silent calls, which show no dialog, never start Qt.
//
// This header includes no Qt. Threads: the host's calling thread only.
#pragma once

#include "DialogViews.h"

namespace valmora::qt {

class QtDialogViews final : public DialogViews {
 public:
  // Builds the dialog's view, shows it modally and returns how it closed.
  ui::TModalResult ShowModal(TdlgValmora& dialog) override;
  ui::TModalResult ShowModal(TdlgOtaCalendar& picker) override;
};

// Puts the process's QtDialogViews in force (SetDialogViews).
void RegisterQtDialogViews();
// Takes them out again when they are in force; otherwise nothing.
void UnregisterQtDialogViews();

}  // namespace valmora::qt
