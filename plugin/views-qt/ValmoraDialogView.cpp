/*
 * Builds the Qt window for the dialog: a FormDialog over its form that reports modal results back
 * to the dialog, with every listed control and each row's five controls registered as widgets. The
 * dialog's close requests are routed to that window. Exec runs it modally, passing the dialog's
 * active control.
 */
#include "views-qt/ValmoraDialogView.h"

#include "views-qt/FormDialog.h"

namespace valmora::qt {

ValmoraDialogView::ValmoraDialogView(TdlgValmora& dialog)
    : FDialog(dialog),
      FWindow(std::make_unique<FormDialog>(
          dialog.Form, &dialog.btnCancel,
          [&dialog](ui::TModalResult result) { dialog.SetModalResult(result); })) {
  TdlgValmora& d = dialog;
  // Parents before their children.
  ui::TControl* const controls[] = {
      &d.PageControl, &d.tsCompanyInfo, &d.tsResult, &d.tsLatestReservation, &d.pnlEdit, &d.btnSend,
      &d.btnCancel,
      // Page 0.
      &d.cbCompanyInfo, &d.lblLogIn, &d.edtLogIn, &d.lblVendorID, &d.edtVendorID, &d.lblCorvantaUrl,
      &d.edtUrl, &d.cbSelectDates, &d.lblFromDate, &d.edtFromDate, &d.btnFromDate, &d.lblToDate,
      &d.edtToDate, &d.btnToDate, &d.rgAction, &d.gbRoomTypeID, &d.lblRoomType, &d.lblRate,
      &d.lblStopSale, &d.lblUpdate, &d.gbBookingLimit, &d.lblMaxAllocation, &d.edtMaxAllocation,
      &d.lblCurrencyCode, &d.cbCurrencyCode, &d.gbAutoCheck, &d.lblAutoCheck, &d.cbAutoCheck,
      &d.lblFullFlush, &d.cbFullFlush, &d.lblFlushTime, &d.cbFlushTime, &d.cbRecalcOccupancy,
      &d.cbShowmessage,
      // Page 1.
      &d.Memo1,
      // Page 2.
      &d.pnlLatest, &d.lblNumberDays, &d.cbNumberDays, &d.dbgGuest};
  ui::qt::FormWidgets& widgets = FWindow->Widgets();
  for (ui::TControl* control : controls) widgets.Add(*control);
  // Row controls are added after the whole fixed list, so their parents are already registered.
  for (int i = 0; i < TdlgValmora::kRows; ++i) {
    const size_t n = static_cast<size_t>(i);
    widgets.Add(d.lblType[n]);
    widgets.Add(d.edtType[n]);
    widgets.Add(d.edtRate[n]);
    widgets.Add(d.edtStop[n]);
    widgets.Add(d.cbUpdate[n]);
  }
  // The raw window pointer stays valid only because the destructor clears this hook.
  FDialog.OnCloseRequest = [window = FWindow.get(), &dialog] {
    window->Close(dialog.ModalResult());
  };
}

// The body runs before FWindow is destroyed, so no close request can reach a freed window.
ValmoraDialogView::~ValmoraDialogView() { FDialog.OnCloseRequest = nullptr; }

QDialog& ValmoraDialogView::Widget() { return *FWindow; }

ui::TModalResult ValmoraDialogView::Exec() { return FWindow->Exec(FDialog.ActiveControl); }

}  // namespace valmora::qt
