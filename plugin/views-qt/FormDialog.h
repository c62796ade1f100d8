// The modal Qt dialog that shows one of the plug-in's dialog controllers: the
// form's frame, the widgets of its controls (ui::qt::FormWidgets) and the
// closing rules they share. Internal to the views.
#pragma once

#include <QDialog>
#include <functional>

#include "ui-qt/FormWidgets.h"
#include "ui/Ui.h"

namespace valmora::qt {

class FormDialog final : public QDialog {
 public:
  // `setResult` is the controller's SetModalResult; `cancel` the form's button
  // that Escape and the window's close press (null: they close with mrCancel).
  FormDialog(const ui::TFormResource& form, ui::TButton* cancel,
             std::function<void(ui::TModalResult)> setResult);

  ui::qt::FormWidgets& Widgets() { return FWidgets; }

  // Centres the dialog, gives `focus` the keyboard and runs the modal loop
  // until the controller asks to close (Close), with its result.
  ui::TModalResult Exec(ui::TControl* focus);
  // What the controller's close request calls.
  void Close(ui::TModalResult result) { done(result); }

  void reject() override;

 private:
  ui::qt::FormWidgets FWidgets;
  ui::TButton* FCancel;
  std::function<void(ui::TModalResult)> FSetResult;
};

}  // namespace valmora::qt
