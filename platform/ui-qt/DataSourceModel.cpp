/*
 * Keeps a snapshot of a dataset's records as display strings for a Qt table view. A nested data
 * link turns the dataset's open, change and layout notices into Reload. Reload walks the records
 * from first to last under a guard that silences the dataset's controls and puts the cursor back
 * on its bookmark, and stores one Cell per shown column. rowCount, columnCount, data and
 * headerData answer from that snapshot alone, so painting never touches the dataset. FReading
 * stops Reload from re-entering while it walks, and while the model is being destroyed.
 */
#include "ui-qt/DataSourceModel.h"

#include "db/DataSet.h"
#include "db/Fields.h"
#include "ui-qt/QtViews.h"

namespace ui::qt {

namespace {

// The field types whose cells data() aligns right; every other type, dates and strings among them,
// stays left.
bool IsNumber(db::TFieldType type) {
  switch (type) {
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftWord:
    case db::ftFloat:
    case db::ftCurrency:
    case db::ftBCD:
    case db::ftAutoInc:
    case db::ftLargeint:
    case db::ftFMTBcd:
      return true;
    default:
      return false;
  }
}

// A null field gives an empty QString. Wide types are read straight as UTF-16, so their characters
// never pass through the 8-bit AsString form.
QString TextOf(db::TField& field) {
  if (field.IsNull()) return {};
  switch (field.DataType()) {
    case db::ftWideString:
    case db::ftFixedWideChar:
    case db::ftWideMemo: {
      const std::u16string text = field.AsWideString();
      return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    }
    default:
      return ToQString(field.AsString());
  }
}

// Keeps the dataset's controls quiet while the model walks it, and puts the
// cursor back where it was on every way out.
class WalkGuard {
 public:
  // Controls are disabled before the walk's First and Next moves, so linked controls get no notice
  // of them. The bookmark taken here is the one the destructor goes back to.
  explicit WalkGuard(db::TDataSet& dataSet) : FDataSet(dataSet) {
    FDataSet.DisableControls();
    FBookmark = FDataSet.GetBookmark();
  }
  // Runs both at the end of the walk and while an exception unwinds out of Reload. An empty or no
  // longer valid bookmark skips the move. EnableControls runs on every path, pairing the
  // constructor's DisableControls.
  ~WalkGuard() {
    try {
      if (!FBookmark.empty() && FDataSet.BookmarkValid(FBookmark)) FDataSet.GotoBookmark(FBookmark);
    } catch (...) {
      // The record went away meanwhile; the cursor stays where the walk ended.
    }
    FDataSet.EnableControls();
  }
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;

 private:
  db::TDataSet& FDataSet;
  db::TBookmark FBookmark;
};

}  // namespace

// Only the three notices that can change rows or columns reload the model; the other two do
// nothing.
class DataSourceModel::Link final : public db::TDataLink {
 public:
  explicit Link(DataSourceModel& model) : FModel(model) {}

 protected:
  void ActiveChanged() override { FModel.Reload(); }
  void DataSetChanged() override { FModel.Reload(); }
  void LayoutChanged() override { FModel.Reload(); }
  // Moving the cursor changes no row.
  void DataSetScrolled(int32_t) override {}
  // A record being edited is read once it is posted (deDataSetChange).
  void RecordChanged(db::TField*) override {}

 private:
  DataSourceModel& FModel;
};

DataSourceModel::DataSourceModel(QObject* parent)
    : QAbstractTableModel(parent), FLink(std::make_unique<Link>(*this)) {}

// With FReading set, the Reload calls the link makes while detaching return at once instead of
// resetting a model that is being destroyed.
DataSourceModel::~DataSourceModel() {
  // The link calls back into the model while it detaches.
  FReading = true;
  FLink.reset();
}

db::TDataSource* DataSourceModel::DataSource() const { return FLink->DataSource(); }

// Reloads at once, so a null source, or a dataset that is not open, empties the rows straight
// away.
void DataSourceModel::SetDataSource(db::TDataSource* source) {
  FLink->SetDataSource(source);
  Reload();
}

void DataSourceModel::SetColumns(std::vector<Column> columns) {
  FColumns = std::move(columns);
  Reload();
}

// A trace of the three cases. If the link is inactive, the rows are cleared, FShown takes
// FColumns, and the view shows those headers with no rows. If the link is active but the dataset
// is not in dsBrowse, the old rows stay. If the dataset is browsing, every record is read.
void DataSourceModel::Reload() {
  if (FReading) return;
  db::TDataSet* dataSet = FLink->DataSet();
  // A record in the middle of an edit is not walked away from: the rows stay
  // as they were until the dataset browses again.
  const bool browsing = FLink->Active() && dataSet != nullptr && dataSet->State() == db::dsBrowse;
  if (FLink->Active() && !browsing) return;

  // Set before the walk, so any notice the walk itself raises cannot start a nested reset.
  FReading = true;
  beginResetModel();
  FRows.clear();
  FShown = FColumns;
  try {
    if (browsing) {
      std::vector<db::TField*> fields;
      // With no columns given, every field is shown by its name, with an empty title; headerData
      // then shows the field's display name.
      if (FShown.empty()) {
        for (int32_t i = 0; i < dataSet->FieldCount(); ++i) {
          db::TField* field = dataSet->Fields()[i];
          FShown.push_back({field->FieldName(), ""});
          fields.push_back(field);
        }
      } else {
        // FindField gives null for a name the dataset lacks. That column's cells stay empty, but
        // it keeps its place, so each row still has FShown.size() cells.
        for (const Column& column : FShown) fields.push_back(dataSet->FindField(column.FieldName));
      }
      // Made inside the browsing branch, so it is destroyed, and the cursor restored, before
      // endResetModel, or during unwinding before the catch runs.
      WalkGuard guard(*dataSet);
      for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
        std::vector<Cell>& row = FRows.emplace_back();
        for (db::TField* field : fields) {
          if (field == nullptr) {
            row.push_back({});
          } else {
            row.push_back({TextOf(*field), IsNumber(field->DataType())});
          }
        }
      }
    }
  } catch (...) {
    // Pairs beginResetModel so views are not left mid-reset. Rows read before the failure stay in
    // the model, and the exception goes on to the caller.
    endResetModel();
    FReading = false;
    throw;
  }
  endResetModel();
  FReading = false;
}

int DataSourceModel::rowCount(const QModelIndex& parent) const {
  // A flat table: no index has child rows.
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int DataSourceModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FShown.size());
}

QVariant DataSourceModel::data(const QModelIndex& index, int role) const {
  // Rejects indexes past the snapshot. Each row holds FShown.size() cells, so any column below
  // columnCount is in range.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const Cell& cell = FRows[static_cast<size_t>(index.row())][static_cast<size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
      return cell.Text;
    case Qt::TextAlignmentRole:
      // A number cell is aligned vertically centred and to the right. A text cell is vertically
      // centred and to the left.
      return QVariant::fromValue(Qt::AlignVCenter | (cell.Number ? Qt::AlignRight : Qt::AlignLeft));
    default:
      return {};
  }
}

// Vertical headers, roles other than display, and out-of-range sections go to the base class. A
// column's header is its own title if it has one, then the display name of the dataset's field,
// then the bare field name.
QVariant DataSourceModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= columnCount()) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  const Column& column = FShown[static_cast<size_t>(section)];
  if (!column.Title.empty()) return ToQString(column.Title);
  if (db::TDataSet* dataSet = FLink->DataSet()) {
    if (db::TField* field = dataSet->FindField(column.FieldName))
      return ToQString(field->DisplayName());
  }
  return ToQString(column.FieldName);
}

}  // namespace ui::qt
