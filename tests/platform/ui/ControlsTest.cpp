// The control models: which changes a view hears of, and which user actions
// and property settings run the controller's handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/DateTime.h"
#include "ui/Controls.h"

namespace {

// Counts a control's view updates and its handler's runs.
struct Watch {
  explicit Watch(ui::TControl& control) {
    control.OnViewUpdate = [this] { ++Updates; };
  }
  ui::TNotifyEvent Handler() {
    return [this] { ++Runs; };
  }
  int Updates = 0;
  int Runs = 0;
};

TEST(ControlModels, SelectionsRunTheirHandlersAsTheOriginalControlsDid) {
  // A radio group's click runs for every new selection, from code too.
  ui::TRadioGroup group;
  Watch g(group);
  group.OnClick = g.Handler();
  group.SetItems({"a", "b"});
  EXPECT_EQ(group.ItemIndex(), -1);
  group.SetItemIndex(0);
  group.SetItemIndex(0);
  group.SetItemIndex(5);  // outside: none selected, no click
  EXPECT_EQ(group.ItemIndex(), -1);
  EXPECT_EQ(g.Runs, 1);

  // A check box's click runs on every change of state.
  ui::TCheckBox box;
  Watch b(box);
  box.OnClick = b.Handler();
  box.SetChecked(true);
  box.SetChecked(true);
  box.SetChecked(false);
  EXPECT_EQ(b.Runs, 2);
  EXPECT_EQ(b.Updates, 2);

  // A combo box's close-up runs only for the user, also when nothing was picked.
  ui::TComboBox combo;
  Watch c(combo);
  combo.OnCloseUp = c.Handler();
  combo.SetItems({"x", "y"});
  combo.SetItemIndex(1);
  EXPECT_EQ(c.Runs, 0);
  combo.CloseUp(-1);
  combo.CloseUp(9);
  EXPECT_EQ(combo.Text(), "y");
  combo.CloseUp(0);
  EXPECT_EQ(combo.Text(), "x");
  EXPECT_EQ(c.Runs, 3);
  combo.SetItems({"z"});
  EXPECT_EQ(combo.ItemIndex(), -1);
  EXPECT_EQ(combo.Text(), "");

  // A page control's change runs only for the user's choice of another tab.
  ui::TPageControl pages;
  ui::TTabSheet first, second;
  pages.Pages = {&first, &second};
  Watch p(pages);
  pages.OnChange = p.Handler();
  pages.SetActivePageIndex(1);
  pages.Change(1);
  EXPECT_EQ(p.Runs, 0);
  pages.Change(0);
  pages.Change(7);
  EXPECT_EQ(pages.ActivePage(), &first);
  EXPECT_EQ(p.Runs, 1);
  EXPECT_EQ(p.Updates, 2);

  // A calendar's change runs for every new day, and keeps no time of day.
  ui::TMonthCalendar calendar;
  Watch k(calendar);
  calendar.OnChange = k.Handler();
  calendar.SetDate(rtl::EncodeDateTime(2016, 2, 29, 18, 0, 0, 0));
  calendar.SetDate(rtl::EncodeDate(2016, 2, 29));
  EXPECT_EQ(calendar.Date(), rtl::EncodeDate(2016, 2, 29));
  EXPECT_EQ(calendar.Day() * 10000 + calendar.Month() * 100 + calendar.Year() % 100, 290216);
  EXPECT_EQ(k.Runs, 1);
}

TEST(ControlModels, KeysAndContextMenusAreAskedOfTheController) {
  ui::TEdit edit;
  char16_t key = u'a';
  EXPECT_TRUE(edit.KeyPress(key));  // no handler: kept
  edit.OnKeyPress = [](char16_t& k) {
    if (k == u'a') k = u'A';
    if (k == u'x') k = 0;
  };
  key = u'a';
  EXPECT_TRUE(edit.KeyPress(key));
  EXPECT_EQ(key, u'A');
  key = u'x';
  EXPECT_FALSE(edit.KeyPress(key));

  EXPECT_FALSE(edit.ContextPopup());
  edit.OnContextPopup = [](bool& handled) { handled = true; };
  EXPECT_TRUE(edit.ContextPopup());

  Watch w(edit);
  edit.SetEnabled(false);
  edit.SetEnabled(false);
  edit.SetVisible(false);
  EXPECT_EQ(w.Updates, 2);
}

TEST(ControlModels, EditSelectionStaysWithinTheTextAndANewTextSelectsNothing) {
  ui::TEdit edit;
  edit.SetText("12,50");
  edit.SetSelection(3, 10);
  EXPECT_EQ(edit.SelStart(), 3);
  EXPECT_EQ(edit.SelLength(), 2);
  edit.SetSelection(-4, 1);
  EXPECT_EQ(edit.SelStart(), 0);
  edit.SelectAll();
  EXPECT_EQ(edit.SelLength(), 5);
  edit.SetText("7");
  EXPECT_EQ(edit.SelLength(), 0);
}

TEST(ControlModels, MemoSplitsEntriesIntoLinesAndSelectsWithinItsText) {
  ui::TMemo memo;
  memo.Add("<--Tag-->");
  memo.Add("");
  memo.Add("<a>\r\n  <b/>\r</a>\n");
  EXPECT_EQ(memo.Lines(), (std::vector<std::string>{"<--Tag-->", "", "<a>", "  <b/>", "</a>"}));
  EXPECT_EQ(memo.Text(), "<--Tag-->\n\n<a>\n  <b/>\n</a>");

  memo.SetSelection(11, 3);
  EXPECT_EQ(memo.SelText(), "<a>");
  memo.SetSelection(23, 100);
  EXPECT_EQ(memo.SelText(), "/a>");
  memo.SelectAll();
  EXPECT_EQ(memo.SelText(), memo.Text());

  memo.Clear();
  EXPECT_TRUE(memo.Lines().empty());
  EXPECT_EQ(memo.SelText(), "");
  memo.SetText("one\ntwo");
  EXPECT_EQ(memo.Lines().size(), 2u);
}

TEST(ControlModels, GridTitlesChangeByColumnAndStripesNotifyTheView) {
  ui::TDBGrid grid;
  Watch w(grid);
  grid.SetColumns({{"GuestID", "GuestID", 86}, {"TravelAgent", "TravelAgent", 180}});
  grid.SetColumnTitle(1, "Travel agent");
  grid.SetColumnTitle(1, "Travel agent");
  grid.SetColumnTitle(2, "none");
  grid.SetStripeColor(ui::clCream);
  EXPECT_EQ(grid.Columns()[1].Title, "Travel agent");
  EXPECT_EQ(grid.StripeColor(), ui::clCream);
  EXPECT_EQ(w.Updates, 3);

  ui::TMenuItem separator;
  separator.SetCaption("-");
  EXPECT_TRUE(separator.IsSeparator());
}

}  // namespace
