// A Qt table model over a dataset, as a data grid shows it: one row per record
// of the dataset behind a db::TDataSource, one column per field the grid names.
//
// The model follows the source through a data link. It reads the whole result
// when the dataset opens or changes and keeps the display texts, so painting
// never moves the dataset's cursor; it reads only while the dataset browses
// (a record being edited is read again after it is posted or cancelled), and
// leaves the dataset on the record it was on. Scrolling the dataset changes
// no row. Closing the dataset, or freeing the source, empties the model.
//
// The grids this system shows list a few hundred records at most (the latest
// reservations), so reading them all at once is the simple and safe choice.
//
// Threads: the model and its source belong to the thread that processes
// messages.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <vector>

namespace db {
class TDataSource;
}

namespace ui::qt {

class DataSourceModel final : public QAbstractTableModel {
 public:
  // One column of the grid: the field it shows and its title (empty: the
  // field's display name). A column whose field the dataset lacks stays empty.
  struct Column {
    std::string FieldName;
    std::string Title;
  };

  explicit DataSourceModel(QObject* parent = nullptr);
  ~DataSourceModel() override;

  db::TDataSource* DataSource() const;
  // Null: no source, no rows.
  void SetDataSource(db::TDataSource* source);
  // The columns in order; none (the default): every field of the dataset.
  void SetColumns(std::vector<Column> columns);
  const std::vector<Column>& Columns() const { return FColumns; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  // The field's text (null: empty); numbers aligned right.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  class Link;
  friend class Link;
  void Reload();

  struct Cell {
    QString Text;
    bool Number = false;
  };
  std::unique_ptr<Link> FLink;
  std::vector<Column> FColumns;
  // The columns as read: the given ones, or the dataset's fields.
  std::vector<Column> FShown;
  std::vector<std::vector<Cell>> FRows;
  bool FReading = false;
};

}  // namespace ui::qt
