// The table model a data grid shows: rows and columns of the dataset behind a
// data source, followed as the dataset opens, changes, edits and closes.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <memory>

#include "platform/db/VectorDataSet.h"
#include "ui-qt/DataSourceModel.h"
#include "ui-qt/QtUi.h"

namespace {

using ui::qt::DataSourceModel;

// Each test starts with three guests, a data source bound to them, and the cursor on the second
// record.
class DataSourceModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Qt application must exist before any model is built.
    ui::qt::EnsureApplication();
    Guests.AddColumn("GuestID", db::ftInteger);
    Guests.AddColumn("Name", db::ftString, 20);
    Guests.AddColumn("Agent", db::ftString, 20);
    // The source is bound before Open, so it follows the dataset from the start.
    Source.SetDataSet(&Guests);
    Guests.Open();
    // The name is 8-bit text. Row 0 expects to see it as its Unicode form.
    Add(7, "Ad\xE8le", "Loopback channel");
    // No agent is set, so Bruno's Agent field stays null.
    Add(8, "Bruno", nullptr);
    Add(9, "Chen", "Front desk");
    Guests.First();
    // The cursor stays on Bruno, so each test can check that the model left it there.
    Guests.Next();  // on Bruno
  }

  void Add(int id, const char* name, const char* agent) {
    Guests.Append();
    Guests.FieldByName("GuestID")->SetAsInteger(id);
    Guests.FieldByName("Name")->SetAsString(name);
    // A null agent leaves the field unset, not empty.
    if (agent != nullptr) Guests.FieldByName("Agent")->SetAsString(agent);
    Guests.Post();
  }

  static QString Text(const DataSourceModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
  }
  static QString Title(const DataSourceModel& model, int column) {
    return model.headerData(column, Qt::Horizontal).toString();
  }

  dbtest::TVectorDataSet Guests;
  // The source has no owner and lives as long as the fixture.
  db::TDataSource Source{nullptr};
};

TEST_F(DataSourceModelTest, ShowsTheNamedColumnsOfEveryRecordAndLeavesTheCursorWhereItWas) {
  DataSourceModel model;
  // The tester checks that the model stays consistent after every change, and fails at once if it
  // does not.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // A column with an empty title takes the field's name. "Gone" has no field, so its header is the
  // name and its cells are empty.
  model.SetColumns({{"Name", "Guest"}, {"GuestID", ""}, {"Agent", "Travel agent"}, {"Gone", ""}});
  model.SetDataSource(&Source);

  ASSERT_EQ(model.rowCount(), 3);
  ASSERT_EQ(model.columnCount(), 4);
  EXPECT_EQ(Title(model, 0), "Guest");
  EXPECT_EQ(Title(model, 1), "GuestID");  // no title: the field's name
  EXPECT_EQ(Title(model, 2), "Travel agent");
  EXPECT_EQ(Title(model, 3), "Gone");
  EXPECT_EQ(Text(model, 0, 0), QString::fromUtf8("Ad\xC3\xA8le"));
  EXPECT_EQ(Text(model, 0, 1), "7");
  EXPECT_EQ(Text(model, 1, 2), "");  // null
  EXPECT_EQ(Text(model, 2, 2), "Front desk");
  EXPECT_EQ(Text(model, 2, 3), "");  // a field the dataset lacks
  // The integer column aligns right and the text column aligns left.
  EXPECT_EQ(model.data(model.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() &
                Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>() &
                Qt::AlignHorizontal_Mask,
            Qt::AlignLeft);
  // Reading every cell did not move the cursor from Bruno.
  EXPECT_EQ(Guests.FieldByName("Name")->AsString(), "Bruno");

  // Without columns of its own the model shows every field.
  model.SetColumns({});
  // With no columns set, the model shows all three fields in the dataset's order.
  ASSERT_EQ(model.columnCount(), 3);
  EXPECT_EQ(Title(model, 2), "Agent");
  EXPECT_EQ(Text(model, 2, 1), "Chen");
}

TEST_F(DataSourceModelTest, FollowsPostsButNotStepsAndNeverWalksAwayFromAnEdit) {
  DataSourceModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetColumns({{"Name", ""}});
  model.SetDataSource(&Source);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

  // Steps of the cursor must not reset the model.
  Guests.Next();
  Guests.Next();
  Guests.Prior();
  EXPECT_EQ(resets.count(), 0);

  Guests.Edit();
  Guests.FieldByName("Name")->SetAsString("Bruna");
  EXPECT_EQ(Guests.State(), db::dsEdit);  // the model did not post or cancel it
  // An edit that is not yet posted does not show; the model reads the posted record.
  EXPECT_EQ(Text(model, 1, 0), "Bruno");
  Guests.Post();
  EXPECT_EQ(Text(model, 1, 0), "Bruna");

  Add(10, "Dana", "");
  // An appended and posted record adds a fourth row. The cursor stays on it.
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(Text(model, 3, 0), "Dana");
  EXPECT_EQ(Guests.FieldByName("Name")->AsString(), "Dana");
}

TEST_F(DataSourceModelTest, EmptiesWhenTheDatasetClosesOrTheSourceGoes) {
  DataSourceModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  auto source = std::make_unique<db::TDataSource>(nullptr);
  source->SetDataSet(&Guests);
  model.SetDataSource(source.get());
  ASSERT_EQ(model.rowCount(), 3);

  // Closing empties the model and opening fills it again.
  Guests.Close();
  EXPECT_EQ(model.rowCount(), 0);
  Guests.Open();
  EXPECT_EQ(model.rowCount(), 3);

  // When the source is destroyed, the model lets go of it and shows no rows or columns.
  source.reset();
  EXPECT_EQ(model.DataSource(), nullptr);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);
}

// The model may go first, too: the source must not call into it afterwards.
TEST_F(DataSourceModelTest, AModelFreedBeforeItsSourceLeavesTheSourceWorking) {
  {
    DataSourceModel model;
    model.SetDataSource(&Source);
  }
  // Close and Open notify the source's links. The model already freed must not be among them.
  Guests.Close();
  Guests.Open();
  EXPECT_EQ(Guests.RecordCount(), 3);
}

}  // namespace
