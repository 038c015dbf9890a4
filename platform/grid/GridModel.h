// SPDX-License-Identifier: MIT
#pragma once

#include "DataSet.h"
#include "Field.h"
#include "GridHost.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <functional>

namespace DBGridParts {

// The dataset's window of records as a table: row i is the i-th record of
// the window, column j the j-th visible field. It serves what it was last
// shown (TDBGrid::refresh), so the view never runs ahead of the
// notifications, and telling it again tells the view only what differs:
// a post repaints the record it wrote, not the grid.
class GridModel : public QAbstractTableModel {
  public:
    struct Row {
        QStringList cells; // what each cell shows (see CellText)
        QStringList texts; // each cell's text as the window holds it
        QList<bool> right; // per cell: aligned as a number
        int mark = NoMark;
        // The window may hold only the start of a value here: the editor
        // asks for the whole text (see onWholeText).
        bool partial = false;
        void append(const TField* field, const QVariant& value, QString text) {
            cells.append(CellText(text));
            texts.append(std::move(text));
            right.append(alignedRight(field, value));
        }
    };

    // Record `record` of the dataset's window, as the fields' display texts.
    static Row ReadRow(const TDataSet& dataSet, int record, const QList<TField*>& fields);

    // The view lays out the whole of every text it paints, even where the
    // cell shows a few words of it: a cell gets the value's first line, cut
    // to what the widest column shows, so a 1 MB value paints as fast as a
    // short one. The editor and the record keep the whole value.
    static QString CellText(const QString& text);

    explicit GridModel(QObject* parent) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;

    QVariant data(const QModelIndex& index, int role) const override;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const QList<TField*>& fields() const { return fields_; }
    const QList<Row>& rows() const { return rows_; }

    // Other columns: the view starts over.
    void reset(QList<TField*> fields, QList<Row> rows);

    // `shift`: the view's pixels already moved up by that many rows, so row
    // r shows what row r + shift showed; only what differs from that repaints.
    void show(QList<Row> rows, int shift = 0);

    static bool isNumeric(const TField* field);

    // A value aligns by what it is (SQLite lets a text sit in an INTEGER
    // column, and a number in a text one); an empty cell by its field.
    static bool alignedRight(const TField* field, const QVariant& value);

    // The whole text of a cell of a partial row, read only when the editor
    // asks for it, so that showing and moving never read a long value whole.
    void onWholeText(std::function<QString(int row, int column)> read) {
        wholeText_ = std::move(read);
    }

    // Repaints the indicator of one row.
    void onMarkChanged(std::function<void(int)> repaint) { markChanged_ = std::move(repaint); }

  private:
    QList<TField*> fields_;
    QList<Row> rows_;
    std::function<void(int)> markChanged_;
    std::function<QString(int, int)> wholeText_;
};

} // namespace DBGridParts
