// The widgets of form controls on small hand-made forms: what the user does
// reaches the controls' entry points, and what the controller sets shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest/QTest>
#include <string>

#include "ui-qt/FormWidgets.h"
#include "ui-qt/QtUi.h"

namespace {

class FormWidgets : public ::testing::Test {
 protected:
  void SetUp() override { ui::qt::EnsureApplication(); }
};

TEST_F(FormWidgets, AKeyHandlerDropsOrReplacesTypedCharactersWhileAPasteGoesStraightIn) {
  QDialog form;
  ui::TEdit edit;
  edit.Name = "edtCode";
  edit.SetBounds(8, 8, 100, 21);
  std::u16string asked;
  edit.OnKeyPress = [&asked](char16_t& key) {
    asked.push_back(key);
    if (key >= u'a' && key <= u'z') {
      key = static_cast<char16_t>(key - u'a' + u'A');
    } else if (key == u'-') {
      key = 0;
    }
  };
  ui::qt::FormWidgets widgets(form);
  auto* widget = qobject_cast<QLineEdit*>(widgets.Add(edit));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->objectName(), "edtCode");
  EXPECT_EQ(widget->geometry(), QRect(8, 8, 100, 21));
  form.show();
  widget->setFocus();

  QTest::keyClicks(widget, "ab-1");
  EXPECT_EQ(widget->text(), "AB1");
  EXPECT_EQ(edit.Text(), "AB1");
  QTest::keyClick(widget, Qt::Key_Backspace);
  EXPECT_EQ(edit.Text(), "AB");
  EXPECT_EQ(asked, u"ab-1\b");

  QGuiApplication::clipboard()->setText("x-y");
  QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.Text(), "ABx-y");
  EXPECT_EQ(asked, u"ab-1\b");

  // The controller's text and selection show; a read-only edit takes no typing.
  edit.SetText("ZZ9");
  edit.SelectAll();
  EXPECT_EQ(widget->text(), "ZZ9");
  EXPECT_EQ(widget->selectedText(), "ZZ9");
  edit.ReadOnly = true;
  edit.SetEnabled(false);
  EXPECT_TRUE(widget->isReadOnly());
  EXPECT_FALSE(widget->isEnabled());
}

TEST_F(FormWidgets, ATooLongCaptionEndsInAnEllipsisAndALongTextShowsItsStart) {
  QDialog form;
  ui::TLabel label;
  label.Name = "lblNote";
  label.SetBounds(8, 8, 60, 14);
  ui::TEdit edit;
  edit.Name = "edtUrl";
  edit.SetBounds(8, 30, 80, 21);
  ui::qt::FormWidgets widgets(form);
  auto* shown = qobject_cast<QLabel*>(widgets.Add(label));
  auto* url = qobject_cast<QLineEdit*>(widgets.Add(edit));
  ASSERT_TRUE(shown && url);
  form.show();

  label.SetCaption("Short");
  EXPECT_EQ(shown->text(), "Short");
  EXPECT_EQ(shown->toolTip(), "");
  const std::string caption = "A caption far wider than its label";
  label.SetCaption(caption);
  EXPECT_TRUE(shown->text().endsWith(QChar(0x2026))) << shown->text().toStdString();
  EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->contentsRect().width());
  EXPECT_EQ(shown->toolTip().toStdString(), caption);

  // Set by the controller, an address shows its host; the user typing in the
  // edit keeps the caret where the typing put it.
  edit.SetText("https://channel.example.com/webinterface.php?dialog=v2");
  EXPECT_EQ(url->cursorPosition(), 0);
  url->setFocus();
  QTest::keyClick(url, Qt::Key_End);
  QTest::keyClicks(url, "&x=1");
  EXPECT_EQ(url->cursorPosition(), url->text().size());
}

TEST_F(FormWidgets, PagesListsAndRadioGroupsReportTheUsersChoiceAndFollowTheController) {
  QDialog form;
  ui::TPageControl pages;
  ui::TTabSheet first, second;
  pages.Name = "Pages";
  pages.SetBounds(0, 0, 300, 200);
  first.Name = "tsFirst";
  second.Name = "tsSecond";
  for (ui::TTabSheet* sheet : {&first, &second}) {
    sheet->Parent = &pages;
    pages.Pages.push_back(sheet);
  }
  first.SetCaption("First");
  second.SetCaption("Second");
  ui::TComboBox list;
  list.Name = "cbList";
  list.Parent = &first;
  list.SetBounds(8, 8, 120, 21);
  list.SetItems({"one", "two"});
  ui::TRadioGroup group;
  group.Name = "rgGroup";
  group.Parent = &second;
  group.SetBounds(8, 8, 200, 90);
  group.SetItems({"a", "b", "c"});
  int pageChanges = 0, closeUps = 0, clicks = 0;
  pages.OnChange = [&pageChanges] { ++pageChanges; };
  list.OnCloseUp = [&closeUps] { ++closeUps; };
  group.OnClick = [&clicks] { ++clicks; };

  ui::qt::FormWidgets widgets(form);
  for (ui::TControl* control :
       std::initializer_list<ui::TControl*>{&pages, &first, &second, &list, &group})
    widgets.Add(*control);
  form.show();
  auto* tabs = qobject_cast<QTabWidget*>(widgets.WidgetOf(pages));
  auto* combo = qobject_cast<QComboBox*>(widgets.WidgetOf(list));
  auto* box = qobject_cast<QGroupBox*>(widgets.WidgetOf(group));
  ASSERT_TRUE(tabs && combo && box);

  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(1), "Second");
  EXPECT_EQ(combo->parentWidget(), tabs->widget(0));
  tabs->setCurrentIndex(1);  // the user's click on the tab
  EXPECT_EQ(pages.ActivePageIndex(), 1);
  EXPECT_EQ(pageChanges, 1);
  pages.SetActivePageIndex(0);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(pageChanges, 1);

  EXPECT_EQ(combo->currentIndex(), -1);
  combo->activated(1);  // the user picked "two"
  EXPECT_EQ(list.ItemIndex(), 1);
  EXPECT_EQ(closeUps, 1);
  list.SetItems({"x", "y", "z"});
  EXPECT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->currentIndex(), -1);

  auto radios = box->findChildren<QRadioButton*>();
  ASSERT_EQ(radios.size(), 3);
  box->findChild<QRadioButton*>("rgGroupItem2")->click();
  EXPECT_EQ(group.ItemIndex(), 2);
  EXPECT_EQ(clicks, 1);
  group.SetItems({"a", "b", "c"});  // nothing selected
  for (QRadioButton* radio : radios)
    EXPECT_FALSE(radio->isChecked()) << radio->objectName().toStdString();
  group.SetVisible(false);
  EXPECT_TRUE(box->isHidden());
}

}  // namespace
