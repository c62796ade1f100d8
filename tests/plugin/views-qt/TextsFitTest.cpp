// The four views as a clerk sees them, in English and in French (the French
// language file of the fixtures, French names of days and months): every text
// fits its widget or ends visibly in "…", every control lies within its page,
// an edit shows the start of its text, and the grid's titles fit their columns,
// which the grid's scroll bar reaches. Each view is saved as a screenshot.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableView>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "OtaCalendarDlg.h"
#include "ValmoraDlg.h"
#include "ViewsFixture.h"
#include "rtl/FormatSettings.h"
#include "ui-qt/QtViews.h"
#include "views-qt/ValmoraDialogView.h"

namespace {

using valmora::TdlgOtaCalendar;
using valmora::TdlgValmora;

// The single-character ellipsis U+2026. A text that ends with it counts as already elided, so
// fits() accepts it at any width.
constexpr QChar kEllipsis(0x2026);

// A French clerk's conventions, as the locale would give them.
rtl::TFormatSettings French() {
  // Starts from the invariant settings, so only the fields assigned below differ from them.
  rtl::TFormatSettings fs = rtl::TFormatSettings::Invariant();
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.ShortDateFormat = "dd/MM/yyyy";
  fs.LongDateFormat = "dddd d MMMM yyyy";
  // Twelve names, in the order of the month numbers. The last entry is written as two adjacent
  // literals because a hex escape runs on over any hex digit that follows it, such as 'c'. The
  // compiler joins the two literals into one string.
  fs.LongMonthNames = {"janvier",
                       "f\xE9vrier",
                       "mars",
                       "avril",
                       "mai",
                       "juin",
                       "juillet",
                       "ao\xFBt",
                       "septembre",
                       "octobre",
                       "novembre",
                       "d\xE9"
                       "cembre"};
  fs.ShortMonthNames = {"janv.",
                        "f\xE9vr.",
                        "mars",
                        "avr.",
                        "mai",
                        "juin",
                        "juil.",
                        "ao\xFBt",
                        "sept.",
                        "oct.",
                        "nov.",
                        "d\xE9"
                        "c."};
  fs.LongDayNames = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};
  fs.ShortDayNames = {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."};
  fs.CurrencyString = "\x80";
  fs.CurrencyFormat = 3;
  return fs;
}

// What of `window` is cut: a text wider or taller than the room its widget
// gives it that does not end in "…", or a control reaching beyond its parent.
std::vector<std::string> CutTexts(QWidget& window) {
  // Each finding adds one "name: \"text\"" entry. The tests compare the whole vector with an empty
  // one, so a failure prints every offending widget at once.
  std::vector<std::string> cut;
  auto report = [&cut](const QWidget& widget, const QString& text) {
    cut.push_back(widget.objectName().toStdString() + ": \"" + text.toStdString() + "\"");
  };
  // An empty text always fits, and so does a text ending in kEllipsis. Any other text must fit
  // both ways: its advance within the room's width and one line's height within the room's height.
  // For example, a text 120 pixels wide in a room 118 pixels wide is reported.
  auto fits = [](const QFontMetrics& metrics, const QString& text, const QRect& room) {
    return text.isEmpty() || text.endsWith(kEllipsis) ||
           (metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height());
  };
  // findChildren searches recursively, so widgets inside pages, panels and group boxes are checked
  // too.
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    // Widgets without an object name are not checked. isVisibleTo(&window) skips widgets hidden on
    // their own or under a hidden ancestor, such as a tab page that is not current, so each call
    // judges only what is on screen.
    if (widget->objectName().isEmpty() || !widget->isVisibleTo(&window)) continue;
    // Direct children of the window are not checked for containment. For any other widget, its
    // geometry is in its parent's coordinates, so it must lie inside the parent's rect. The parent
    // is never null here, since every widget found is a descendant of the window.
    if (QWidget* parent = widget->parentWidget();
        parent != &window && !parent->rect().contains(widget->geometry()))
      report(*widget, "beyond its parent");
    // The widget's own metrics are used, so a bold or resized font is measured as it is painted.
    const QFontMetrics metrics = widget->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      // contentsRect leaves out the label's frame and margins.
      if (!label->wordWrap() && !fits(metrics, label->text(), label->contentsRect()))
        report(*label, label->text());
      // A wrapped text: every word within the width, every line within the height.
      if (label->wordWrap()) {
        // A word wider than the label cannot be wrapped onto a line of its own. heightForWidth
        // gives the height the wrapped text needs at the current width, and that must not exceed
        // the label's actual height.
        bool wordsFit = true;
        for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts))
          wordsFit = wordsFit && metrics.horizontalAdvance(word) <= label->contentsRect().width();
        if (!wordsFit || label->heightForWidth(label->width()) > label->height())
          report(*label, label->text());
      }
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      // The room is the style's contents rect, which leaves out the indicator. The option is built
      // from the box and its text so the style computes the rect it paints into.
      QStyleOptionButton option;
      option.initFrom(box);
      option.text = box->text();
      const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
      if (!fits(metrics, box->text(), room)) report(*box, box->text());
    } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
      QStyleOptionButton option;
      option.initFrom(radio);
      option.text = radio->text();
      // The same rule as for check boxes, with the radio button's contents sub-element.
      const QRect room =
          radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
      if (!fits(metrics, radio->text(), room)) report(*radio, radio->text());
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      // The contents rect is narrowed by 4 pixels on each side. For example, a button 80 pixels
      // wide inside gives a 72-pixel room, so a text touching the frame counts as cut.
      if (!fits(metrics, button->text(), button->contentsRect().adjusted(4, 0, -4, 0)))
        report(*button, button->text());
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      // Only the current text is measured, against the edit-field sub-control, which leaves out
      // the arrow. The entries of the drop-down list are not checked.
      QStyleOptionComboBox option;
      option.initFrom(combo);
      const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                        QStyle::SC_ComboBoxEditField, combo);
      if (!fits(metrics, combo->currentText(), room)) report(*combo, combo->currentText());
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      // The title plus 16 pixels must fit the box's width. A group title gets no allowance for an
      // ellipsis.
      if (metrics.horizontalAdvance(group->title()) + 16 > group->width())
        report(*group, group->title());
    } else if (auto* grid = qobject_cast<QTableView*>(widget)) {
      const QHeaderView& header = *grid->horizontalHeader();
      for (int i = 0; i < header.count(); ++i) {
        // A column narrower than its section size hint is reported under its header title.
        if (header.sectionSize(i) < header.sectionSizeHint(i))
          report(*grid, grid->model()->headerData(i, Qt::Horizontal).toString());
      }
    }
  }
  return cut;
}

class TextsFit : public ViewsFixture, public testing::WithParamInterface<const char*> {
 protected:
  // French runs point the host's settings at the French language file of the fixtures with
  // language 2. They also install the French format settings and make French Qt's default locale,
  // so dates and numbers that Qt formats follow too. The base SetUp runs first.
  void SetUp() override {
    ViewsFixture::SetUp();
    if (IsFrench()) {
      HostKey("Preference").WriteString("LanguageFile", VALMORA_VIEWS_FIXTURES "/Language-fr.sil");
      HostKey("MainWindow").WriteInteger("Language", 2);
      FLocale.emplace(French());
      QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    }
  }
  // Qt's default locale goes back to C for both languages, so the next test starts from it
  // whichever language ran. The French settings are released before the base fixture tears down.
  void TearDown() override {
    QLocale::setDefault(QLocale::c());
    FLocale.reset();
    ViewsFixture::TearDown();
  }

  bool IsFrench() const { return std::string(GetParam()) == "fr"; }
  // For example, Shot("date-picker") in the French run gives "date-picker-fr", which keeps the two
  // languages' screenshots apart.
  QString Shot(const char* view) const { return QString(view) + "-" + GetParam(); }

  // Lets the tab widget and the other layouts place their pages first.
  static void Settle(QWidget& window) {
    // Three rounds of event processing let posted layout and show events run before measuring.
    // update() then schedules a repaint so the screenshot shows the settled layout.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    window.update();
  }

  // Holds a value only in French runs. It is reset in TearDown.
  std::optional<rtl::ScopedFormatSettings> FLocale;
};

TEST_P(TextsFit, TheSettingsAndSendDialogsThreePages) {
  TdlgValmora dialog(nullptr);
  valmora::qt::ValmoraDialogView view(dialog);
  QDialog& window = view.Widget();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Confirms that the chosen language file reached the dialog's texts before any layout is judged.
  EXPECT_EQ(dialog.DialogTexts[valmora::dtDontUpdate],
            IsFrench() ? "Ne pas mettre \xE0 jour" : "Don't update");

  // Company info, with the rate update's Update column.
  Child<QRadioButton>(window, "rgActionItem2")->click();
  // Choosing the rate update shows the Update column, so the layouts settle before anything is
  // measured.
  Settle(window);
  auto* url = Child<QLineEdit>(window, "edtUrl");
  ASSERT_NE(url, nullptr);
  // A precondition: the address must be wider than its edit, otherwise the cursor check below
  // would pass whatever the edit shows.
  ASSERT_GT(url->fontMetrics().horizontalAdvance(url->text()), url->width());
  EXPECT_EQ(url->cursorPosition(), 0);  // the address shows its host
  // The column titles share one line, side by side.
  auto* roomId = Child<QLabel>(window, "lblRoomType");
  auto* update = Child<QLabel>(window, "lblUpdate");
  auto* stopSale = Child<QLabel>(window, "lblStopSale");
  ASSERT_TRUE(roomId && update && stopSale);
  // The titles have different heights. A common bottom edge and bottom alignment put their last
  // lines on one baseline.
  EXPECT_EQ(update->geometry().bottom(), roomId->geometry().bottom());
  EXPECT_EQ(update->alignment() & Qt::AlignVertical_Mask, Qt::AlignBottom);
  // The Stop sale title ends before the Update title begins, so the two never overlap.
  EXPECT_LT(stopSale->geometry().right(), update->x());
  EXPECT_EQ(CutTexts(window), std::vector<std::string>());
  testsupport::SaveScreenshot(window, Shot("valmora-company-info"));

  // The result of a rate update.
  QTest::mouseClick(Child<QPushButton>(window, "btnSend"), Qt::LeftButton);
  // Sending switches to the Result page. This is asserted because every check that follows
  // concerns that page.
  ASSERT_EQ(Child<QTabWidget>(window, "PageControl")->currentIndex(), 1);
  Settle(window);
  auto* memo = Child<QPlainTextEdit>(window, "Memo1");
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->horizontalScrollBar()->isVisible());
  EXPECT_EQ(CutTexts(window), std::vector<std::string>());
  testsupport::SaveScreenshot(window, Shot("valmora-result"));

  // The latest reservations: the titles fit, the columns scroll into sight.
  Child<QTabWidget>(window, "PageControl")->setCurrentIndex(2);
  Settle(window);
  auto* grid = Child<QTableView>(window, "dbgGuest");
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(grid->model()->rowCount(), 2);
  const QHeaderView& header = *grid->horizontalHeader();
  // A precondition: the columns together are wider than the viewport, so the grid must scroll to
  // show them.
  ASSERT_GT(header.length(), grid->viewport()->width());
  EXPECT_TRUE(grid->horizontalScrollBar()->isVisible());
  testsupport::SaveScreenshot(window, Shot("valmora-latest-reservation"));
  // Once scrolled fully right, the last column's right edge must lie inside the viewport.
  // sectionViewportPosition already subtracts the scroll offset.
  grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
  const int last = header.count() - 1;
  EXPECT_LE(header.sectionViewportPosition(last) + header.sectionSize(last),
            grid->viewport()->width());
  EXPECT_EQ(CutTexts(window), std::vector<std::string>());
}

// A send that fails with a long cause (the service refusing the login) heads
// the Result page with the cause broken into lines the memo shows whole; the
// exchanged documents below keep their own lines.
TEST_P(TextsFit, TheResultPageOfAFailedSendShowsItsLongCauseWhole) {
  TdlgValmora dialog(nullptr);
  valmora::qt::ValmoraDialogView view(dialog);
  QDialog& window = view.Widget();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The next reply is a 401 status with an HTML body. WhenModalOpens closes the message box the
  // failure raises, so the click returns.
  Service.QueueReply(
      valmora_stub::Reply::Html("<html><body>Authorization Required</body></html>", 401));
  bool boxSeen = false;
  WhenModalOpens([&](QWidget& box) {
    boxSeen = true;
    box.close();
  });
  QTest::mouseClick(Child<QPushButton>(window, "btnSend"), Qt::LeftButton);
  EXPECT_TRUE(boxSeen);
  ASSERT_EQ(Child<QTabWidget>(window, "PageControl")->currentIndex(), 1);
  Settle(window);
  auto* memo = Child<QPlainTextEdit>(window, "Memo1");
  ASSERT_NE(memo, nullptr);
  // The cause block ends at the first empty line, and the exchanged documents come after it.
  const QStringList lines = memo->toPlainText().split('\n');
  const QString head = ui::qt::ToQString(dialog.DialogTexts[valmora::dtErrorSendingMessage]);
  ASSERT_TRUE(lines.value(0).startsWith(head)) << lines.value(0).toStdString();
  QString cause;
  const QFontMetrics metrics(memo->font());
  // Each line of the cause must fit the viewport's width. The lines are joined with spaces to
  // rebuild the cause, so a sentence broken across lines still matches the contains check below.
  for (const QString& line : lines) {
    if (line.isEmpty()) break;
    EXPECT_LE(metrics.horizontalAdvance(line), memo->viewport()->width()) << line.toStdString();
    cause += (cause.isEmpty() ? "" : " ") + line;
  }
  // indexOf(QString()) is the first empty line. If there is none it returns -1, so the check fails
  // both when the cause is missing and when it fits on one line.
  EXPECT_GT(lines.indexOf(QString()), 1) << "the cause takes more than one line";
  EXPECT_TRUE(
      cause.contains("The service refused the login or vendor ID (HTTP status 401). "
                     "Check them in the settings"))
      << cause.toStdString();
  testsupport::SaveScreenshot(window, Shot("valmora-result-long-cause"));
}

TEST_P(TextsFit, TheDatePicker) {
  TdlgOtaCalendar picker(nullptr);
  bool played = false;
  WhenModalOpens([&](QWidget& window) {
    played = true;
    Settle(window);
    auto* selected = Child<QLabel>(window, "lblSelectedDate");
    ASSERT_NE(selected, nullptr);
    // The French text follows the LongDateFormat and the day and month names set in French().
    EXPECT_EQ(selected->text(), IsFrench() ? QString("mercredi 28 septembre 2016")
                                           : QString("Wednesday, September 28, 2016"));
    EXPECT_EQ(CutTexts(window), std::vector<std::string>());
    testsupport::SaveScreenshot(window, Shot("date-picker"));
    QTest::keyClick(&window, Qt::Key_Escape);
  });
  // The call blocks in the modal loop until the Escape key sent above closes the picker. Its
  // result is not checked here.
  picker.SelectReportDate(rtl::EncodeDate(2016, 9, 28));
  EXPECT_TRUE(played);
}

// The name generator returns the parameter itself, so the two runs are named after "en" and "fr".
INSTANTIATE_TEST_SUITE_P(Languages, TextsFit, testing::Values("en", "fr"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
