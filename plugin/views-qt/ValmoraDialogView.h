// The Qt view of the settings-and-send dialog (ValmoraDlg.h): a fixed-size
// dialog centred on the screen with the three pages over the bottom panel,
// every control a widget under its control's name.
#pragma once

#include <memory>

#include "ValmoraDlg.h"
#include "ui/Ui.h"

class QDialog;

namespace valmora::qt {

class FormDialog;

class ValmoraDialogView {
 public:
  // Builds the widgets (the process must have its QApplication) and hooks
  // them to the dialog's controls until the view goes.
  explicit ValmoraDialogView(TdlgValmora& dialog);
  ~ValmoraDialogView();
  ValmoraDialogView(const ValmoraDialogView&) = delete;
  ValmoraDialogView& operator=(const ValmoraDialogView&) = delete;

  QDialog& Widget();
  // Shows the dialog modally until the controller closes it.
  ui::TModalResult Exec();

 private:
  TdlgValmora& FDialog;
  std::unique_ptr<FormDialog> FWindow;
};

}  // namespace valmora::qt
