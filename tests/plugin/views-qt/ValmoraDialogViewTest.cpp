// The settings-and-send dialog in Qt, offscreen: its widgets under the
// controls' names following the controller, typing and the memo's menu
// reaching the handlers, and a whole exchange sent from the shown dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QtTest/QTest>
#include <vector>

#include "OtaDataModule.h"
#include "OtaTaxHelpers.h"
#include "ValmoraDlg.h"
#include "ViewsFixture.h"
#include "ui-qt/QtViews.h"
#include "views-qt/ValmoraDialogView.h"

namespace {

using valmora::TdlgValmora;

// Every control of the form with a widget of its own.
std::vector<ui::TControl*> Controls(TdlgValmora& d) {
  // ExpectFollows finds each widget by the control's Name, so the order of this list does not
  // matter.
  std::vector<ui::TControl*> all = {&d.PageControl,      &d.tsCompanyInfo,
                                    &d.tsResult,         &d.tsLatestReservation,
                                    &d.pnlEdit,          &d.btnSend,
                                    &d.btnCancel,        &d.cbCompanyInfo,
                                    &d.lblLogIn,         &d.edtLogIn,
                                    &d.lblVendorID,      &d.edtVendorID,
                                    &d.lblCorvantaUrl,   &d.edtUrl,
                                    &d.cbSelectDates,    &d.lblFromDate,
                                    &d.edtFromDate,      &d.btnFromDate,
                                    &d.lblToDate,        &d.edtToDate,
                                    &d.btnToDate,        &d.rgAction,
                                    &d.gbRoomTypeID,     &d.lblRoomType,
                                    &d.lblRate,          &d.lblStopSale,
                                    &d.lblUpdate,        &d.gbBookingLimit,
                                    &d.lblMaxAllocation, &d.edtMaxAllocation,
                                    &d.lblCurrencyCode,  &d.cbCurrencyCode,
                                    &d.gbAutoCheck,      &d.lblAutoCheck,
                                    &d.cbAutoCheck,      &d.lblFullFlush,
                                    &d.cbFullFlush,      &d.lblFlushTime,
                                    &d.cbFlushTime,      &d.cbRecalcOccupancy,
                                    &d.cbShowmessage,    &d.Memo1,
                                    &d.pnlLatest,        &d.lblNumberDays,
                                    &d.cbNumberDays,     &d.dbgGuest};
  // Each row adds five controls. Their widget names count rows from 1, so for example edtRate[0]
  // is the widget "edtRate1" and cbUpdate[2] is "cbUpdate3".
  for (size_t i = 0; i < TdlgValmora::kRows; ++i) {
    for (ui::TControl* c : std::initializer_list<ui::TControl*>{
             &d.lblType[i], &d.edtType[i], &d.edtRate[i], &d.edtStop[i], &d.cbUpdate[i]})
      all.push_back(c);
  }
  return all;
}

class ValmoraDialogView : public ViewsFixture {
 protected:
  // The widgets' state against the controls': enabled, visible, checked.
  static void ExpectFollows(TdlgValmora& dialog, QDialog& window) {
    for (ui::TControl* control : Controls(dialog)) {
      auto* widget = window.findChild<QWidget*>(QString::fromStdString(control->Name));
      // ASSERT in this helper leaves only the helper, and the caller carries on.
      ASSERT_NE(widget, nullptr) << control->Name;
      EXPECT_EQ(widget->isEnabled(), control->Enabled()) << control->Name;
      // A tab widget keeps the pages that are not current hidden itself, so a tab sheet's hidden
      // state does not follow its control's Visible.
      if (dynamic_cast<ui::TTabSheet*>(control) == nullptr) {
        // isHidden reads the widget's own flag, so controls on a page that is not current still
        // compare their own visibility rather than their ancestors'.
        EXPECT_EQ(!widget->isHidden(), control->Visible()) << control->Name;
      }
      if (auto* box = dynamic_cast<ui::TCheckBox*>(control)) {
        EXPECT_EQ(qobject_cast<QCheckBox*>(widget)->isChecked(), box->Checked()) << control->Name;
      }
    }
  }

  // Shows `window` active, so that focus moves as a user's would.
  static void ShowActive(QDialog& window) {
    window.show();
    // The rate edits reformat on focus in and focus out. Those events need an active window, which
    // the wait below ensures before any typing.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Opens the memo's context menu with a right click; null when none opened.
  static QMenu* RightClick(QPlainTextEdit& memo) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                            memo.viewport()->mapToGlobal(QPoint(20, 20)));
    QCoreApplication::sendEvent(memo.viewport(), &event);
    // sendEvent delivers the event synchronously. A menu opened as a popup by the handler is then
    // the active popup widget, and when none opened the cast gives null.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }

  static QAction* Action(QMenu& menu, const char* name) {
    // Finds an action by its object name, not its caption, so it works in any language. A missing
    // name is recorded as a non-fatal failure.
    for (QAction* action : menu.actions())
      if (action->objectName() == name) return action;
    ADD_FAILURE() << name;
    return nullptr;
  }
};

TEST_F(ValmoraDialogView, EveryControlHasItsWidgetAndTheWidgetsFollowTheController) {
  TdlgValmora dialog(nullptr);
  valmora::qt::ValmoraDialogView view(dialog);
  QDialog& window = view.Widget();
  window.show();
  EXPECT_EQ(window.objectName(), "dlgValmora");
  EXPECT_EQ(window.size(), QSize(648, 600));
  // Equal minimum and maximum sizes keep the dialog at a fixed size.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_TRUE(window.windowTitle().startsWith("Valmoar"));
  ExpectFollows(dialog, window);

  // Rows of room types: 1 and 3 have counted rooms, 2 and 4 do not.
  auto* type1 = Child<QLabel>(window, "lblType1");
  auto* type4 = Child<QLabel>(window, "lblType4");
  ASSERT_TRUE(type1 && type4);
  EXPECT_EQ(type1->text(), "Single");
  EXPECT_EQ(type4->text(), "Dormitory");
  EXPECT_FALSE(type4->isEnabled());
  EXPECT_EQ(Child<QLineEdit>(window, "edtType3")->text(), "STE");
  EXPECT_EQ(Child<QLineEdit>(window, "edtType2")->text(), "");
  EXPECT_EQ(Child<QLineEdit>(window, "edtRate2")->text(), "0");
  // The expectation is the control's own text rather than a literal, so it holds whatever the
  // format settings produce.
  EXPECT_EQ(Child<QLineEdit>(window, "edtRate3")->text(),
            ui::qt::ToQString(dialog.edtRate[2].Text()));
  EXPECT_TRUE(Child<QCheckBox>(window, "cbUpdate1")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(window, "cbUpdate2")->isEnabled());
  EXPECT_EQ(Child<QComboBox>(window, "cbCurrencyCode")->count(), 9);
  EXPECT_EQ(Child<QComboBox>(window, "cbFlushTime")->count(), 24);

  // The rate update shows the Update boxes; the retrieval hides them again.
  auto* rates = Child<QRadioButton>(window, "rgActionItem2");
  ASSERT_NE(rates, nullptr);
  EXPECT_EQ(rates->text(), "Rate update");
  EXPECT_TRUE(Child<QCheckBox>(window, "cbUpdate1")->isHidden());
  rates->click();
  // The radio widgets carry a 0-based index in their names, unlike the row widgets: rgActionItem2
  // is item index 2.
  EXPECT_EQ(dialog.rgAction.ItemIndex(), 2);
  EXPECT_FALSE(Child<QCheckBox>(window, "cbUpdate1")->isHidden());
  EXPECT_FALSE(Child<QLabel>(window, "lblUpdate")->isHidden());
  ExpectFollows(dialog, window);
  testsupport::SaveScreenshot(window, "valmora-company-info");
  Child<QRadioButton>(window, "rgActionItem0")->click();
  EXPECT_TRUE(Child<QCheckBox>(window, "cbUpdate16")->isHidden());

  // A row switched off by the controller, a box the user clears.
  dialog.edtRate[0].SetEnabled(false);
  EXPECT_FALSE(Child<QLineEdit>(window, "edtRate1")->isEnabled());
  Child<QCheckBox>(window, "cbUpdate3")->click();
  EXPECT_FALSE(dialog.cbUpdate[2].Checked());
  dialog.cbUpdate[2].SetChecked(true);
  EXPECT_TRUE(Child<QCheckBox>(window, "cbUpdate3")->isChecked());
  ExpectFollows(dialog, window);
}

TEST_F(ValmoraDialogView, TheLatestReservationPageListsThePlugInsBookingsInTheGrid) {
  TdlgValmora dialog(nullptr);
  valmora::qt::ValmoraDialogView view(dialog);
  QDialog& window = view.Widget();
  window.show();
  auto* pages = Child<QTabWidget>(window, "PageControl");
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->tabText(0), "Company info");
  EXPECT_EQ(pages->tabText(1), "Result");
  EXPECT_EQ(pages->tabText(2), "Latest reservation");
  EXPECT_EQ(pages->currentIndex(), 0);

  // The user's click on the tab lists the plug-in's bookings of the period,
  // newest first; the host's own booking is not among them.
  pages->setCurrentIndex(2);
  EXPECT_EQ(dialog.PageControl.ActivePageIndex(), 2);
  EXPECT_EQ(pages->currentIndex(), 2);
  auto* grid = Child<QTableView>(window, "dbgGuest");
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(grid->model()->columnCount(), 7);
  // Each column is as wide as the wider of the form's width and the header's size hint. For
  // example, a column of 86 whose title hints 110 is 110 wide.
  const int widths[] = {86, 86, 86, 86, 86, 180, 180};
  // The form's widths, wider where a title needs more.
  for (int i = 0; i < 7; ++i) {
    EXPECT_GE(grid->columnWidth(i), widths[i]) << i;
    EXPECT_EQ(grid->columnWidth(i),
              std::max(widths[i], grid->horizontalHeader()->sectionSizeHint(i)))
        << i;
    EXPECT_EQ(grid->model()->headerData(i, Qt::Horizontal).toString(),
              ui::qt::ToQString(dialog.dbgGuest.Columns()[static_cast<size_t>(i)].Title));
  }
  ASSERT_EQ(grid->model()->rowCount(), 2);
  // Column 5 holds the booking number. LB-1002 coming before LB-1001 is the newest-first order.
  EXPECT_EQ(grid->model()->index(0, 5).data().toString(), "LB-1002");
  EXPECT_EQ(grid->model()->index(1, 5).data().toString(), "LB-1001");
  EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_TRUE(grid->alternatingRowColors());
  const uint32_t stripe = ui::ColorToRGB(dialog.dbgGuest.StripeColor());
  // Only the red channel is compared, taken from the low byte of ColorToRGB's value.
  EXPECT_EQ(grid->palette().color(QPalette::AlternateBase).red(), static_cast<int>(stripe & 0xFF));
  testsupport::SaveScreenshot(window, "valmora-latest-reservation");
}

TEST_F(ValmoraDialogView, TypingReachesTheKeyHandlersAndTheRateEditsReformatOnEntryAndExit) {
  ui::qt::QtUi ui;
  TdlgValmora dialog(nullptr);
  valmora::qt::ValmoraDialogView view(dialog);
  QDialog& window = view.Widget();
  ShowActive(window);

  // A stop-sale edit drops letters, but a paste goes in whole.
  auto* stop = Child<QLineEdit>(window, "edtStop1");
  ASSERT_NE(stop, nullptr);
  stop->setFocus(Qt::TabFocusReason);
  QTest::keyClick(stop, Qt::Key_End);
  const QString before = stop->text();
  QTest::keyClicks(stop, "1a2");
  EXPECT_EQ(stop->text(), before + "12");
  QTest::keyClick(stop, Qt::Key_Backspace);
  EXPECT_EQ(stop->text(), before + "1");
  QGuiApplication::clipboard()->setText("7x");
  QTest::keyClick(stop, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(stop->text(), before + "17x");
  EXPECT_EQ(dialog.edtStop[0].Text(), ui::qt::FromQString(before) + "17x");

  // A rate edit shows the plain number while the user types, and the
  // formatted amount again when the focus leaves.
  auto* rate = Child<QLineEdit>(window, "edtRate1");
  ASSERT_NE(rate, nullptr);
  // The formatted amount is captured before focus enters the edit. On focus the edit shows a plain
  // number that differs in text but parses to the same amount, with all of it selected so the
  // typing replaces it.
  const std::string formatted = dialog.edtRate[0].Text();
  rate->setFocus(Qt::TabFocusReason);
  EXPECT_NE(ui::qt::FromQString(rate->text()), formatted);
  EXPECT_EQ(valmora::ParseCurrencyText(ui::qt::FromQString(rate->text())),
            valmora::ParseCurrencyText(formatted));
  EXPECT_EQ(rate->selectedText(), rate->text());
  // The key handler drops the 'x' and "95" replaces the selected text. Moving focus to the login
  // edit then shows 95 formatted, that is 95 times Currency::Scale raw units.
  QTest::keyClicks(rate, "9x5");
  EXPECT_EQ(rate->text(), "95");
  Child<QLineEdit>(window, "edtLogIn")->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(ui::qt::FromQString(rate->text()),
            valmora::FormatCurrencyText(rtl::Currency::FromRaw(95 * rtl::Currency::Scale)));
  EXPECT_EQ(dialog.edtRate[0].Text(), ui::qt::FromQString(rate->text()));

  // The memo's menu: Copy, a line, Select All.
  dialog.Memo1.Add("<--RateAmountNotifRQ-->\n\n<valmora/>");
  Child<QTabWidget>(window, "PageControl")->setCurrentIndex(1);  // the user's click on the tab
  EXPECT_EQ(dialog.PageControl.ActivePageIndex(), 1);
  auto* memo = Child<QPlainTextEdit>(window, "Memo1");
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QMenu* menu = RightClick(*memo);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), "pmuMemo");
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy");
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  EXPECT_EQ(menu->actions()[2]->text(), "Select All");
  // Select All runs first because Copy takes only the selection. After it, both the widget's
  // selection and the control's SelLength cover the whole memo.
  Action(*menu, "pmuSelectAll")->trigger();
  menu->close();
  EXPECT_EQ(memo->textCursor().selectedText().size(), memo->toPlainText().size());
  EXPECT_EQ(dialog.Memo1.SelLength(), static_cast<int32_t>(dialog.Memo1.Text().size()));
  menu = RightClick(*memo);
  ASSERT_NE(menu, nullptr);
  Action(*menu, "pmuCopy")->trigger();
  menu->close();
  // The clipboard holds the memo's text exactly, blank line included.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "<--RateAmountNotifRQ-->\n\n<valmora/>");
}

TEST_F(ValmoraDialogView, AShownDialogSendsTheRateUpdateAndShowsTheExchangeOnTheResultPage) {
  TdlgValmora dialog(nullptr);
  bool played = false;
  // The callback runs inside ShowModal's loop, so every step below happens while the dialog is
  // modal. Closing it makes ShowModal return mrCancel.
  WhenModalOpens([&](QWidget& window) {
    EXPECT_EQ(window.objectName(), "dlgValmora");
    Child<QRadioButton>(window, "rgActionItem2")->click();
    QTest::mouseClick(Child<QPushButton>(window, "btnSend"), Qt::LeftButton);
    auto* pages = Child<QTabWidget>(window, "PageControl");
    EXPECT_EQ(pages->currentIndex(), 1);
    const QString shown = Child<QPlainTextEdit>(window, "Memo1")->toPlainText();
    EXPECT_TRUE(shown.startsWith("<--RateAmountNotifRQ-->")) << shown.left(200).toStdString();
    EXPECT_TRUE(shown.contains("<--RateAmountNotifRS-->"));
    EXPECT_TRUE(shown.contains("setRates"));
    auto* close = Child<QPushButton>(window, "btnCancel");
    // The close button's caption follows the control's Caption after the send.
    EXPECT_EQ(close->text(), ui::qt::ToQString(dialog.btnCancel.Caption()));
    testsupport::SaveScreenshot(window, "valmora-result");
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    played = true;
  });
  EXPECT_EQ(dialog.ShowModal(), ui::mrCancel);
  EXPECT_TRUE(played);
  // The stub service recorded exactly one request, with the action the rate update sends.
  const auto requests = Service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Action(), "setRates");
}

}  // namespace

namespace {

// A retrieval sent from the shown dialog, then sent again when the service is
// gone: the failure's message names the cause, and the Result page heads with
// it and shows none of the first reply's bookings.
TEST_F(ValmoraDialogView, AFailedSendShowsItsCauseAndNoEarlierReplyOnTheResultPage) {
  TdlgValmora dialog(nullptr);
  bool played = false;
  WhenModalOpens([&](QWidget& window) {
    auto* send = Child<QPushButton>(window, "btnSend");
    auto* memo = Child<QPlainTextEdit>(window, "Memo1");
    // A handler registered inside the callback serves the next modal box. The first closes the
    // summary that the successful retrieval's import shows, and the one set at 771 replaces it for
    // the failure.
    WhenModalOpens([](QWidget& box) { box.close(); });  // the import's summary
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(memo->toPlainText().contains("<id>LB-1001</id>"))
        << memo->toPlainText().left(300).toStdString();

    // With the service stopped, the second send cannot connect.
    Service.Stop();
    bool boxSeen = false;
    WhenModalOpens([&](QWidget& box) {
      auto& message = dynamic_cast<QMessageBox&>(box);
      EXPECT_EQ(message.icon(), QMessageBox::Critical);
      EXPECT_TRUE(message.informativeText().contains("The service cannot be reached."))
          << message.informativeText().toStdString();
      testsupport::SaveScreenshot(box, "valmora-send-failed-message");
      boxSeen = true;
      box.close();
    });
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(Child<QTabWidget>(window, "PageControl")->currentIndex(), 1);
    const QString shown = memo->toPlainText();
    // The memo is headed by the failure text and a space, and none of the first reply's bookings
    // remain.
    EXPECT_TRUE(shown.startsWith(
        ui::qt::ToQString(dialog.DialogTexts[valmora::dtErrorSendingMessage] + " ")))
        << shown.left(300).toStdString();
    EXPECT_FALSE(shown.contains("LB-1001")) << shown.toStdString();
    testsupport::SaveScreenshot(window, "valmora-result-after-failed-send");
    played = true;
  });
  dialog.ShowModal();
  EXPECT_TRUE(played);
}

}  // namespace
