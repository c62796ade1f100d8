/*
 * Shows one form modally in Qt and hands every way of closing to the controller: control results,
 * Escape and the close box go to its SetModalResult, and the controller's close request (Close)
 * ends the loop.
 */
#include "views-qt/FormDialog.h"

#include "ui-qt/QtViews.h"

namespace valmora::qt {

FormDialog::FormDialog(const ui::TFormResource& form, ui::TButton* cancel,
                       std::function<void(ui::TModalResult)> setResult)
    : FWidgets(*this), FCancel(cancel), FSetResult(std::move(setResult)) {
  ui::qt::ApplyForm(*this, form);
  setWindowModality(Qt::ApplicationModal);
  FWidgets.OnModalResult = FSetResult;
}

ui::TModalResult FormDialog::Exec(ui::TControl* focus) {
  FWidgets.ApplyTabOrders();
  ui::qt::CentreOnScreen(*this);
  if (focus != nullptr) {
    if (QWidget* widget = FWidgets.WidgetOf(*focus)) widget->setFocus();
  }
  const int result = exec();
  // Whatever other code the controller closed with is reported as mrCancel.
  return result == ui::mrOk ? ui::mrOk : ui::mrCancel;
}

// Escape and the window's close press the Cancel button, as its click would.
void FormDialog::reject() {
  if (FCancel == nullptr) {
    FSetResult(ui::mrCancel);
    return;
  }
  FCancel->Click();
  // With mrNone the controller gets no result and the dialog stays open.
  if (FCancel->ModalResult != ui::mrNone) FSetResult(FCancel->ModalResult);
}

}  // namespace valmora::qt
