// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QList>
#include <QVariant>

class TDBGrid;

namespace DBGridParts {

class GridView;

// What a screen reader sees of the grid's view: a table of every record of
// the dataset once the count is in (until then, of the rows shown), where
// Qt's own table interface would see only the window's few rows. Cells of
// records off the window are read through the dataset without moving its
// current record; selecting one (or giving it the focus) moves there.
//
// Children are laid out as Qt's tables lay out theirs: the indicator
// column's title first, the field titles, then per record its indicator
// cell and its field cells.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit GridAccessible(GridView* view);
    ~GridAccessible() override;

    // Registers the factory that gives every grid's view this interface.
    static void Install();
    // The current cell may have moved (another record, another column): a
    // reader hears of it by its place among all the records, once; `told`
    // holds the place it heard of last.
    static void CurrentMoved(GridView* view, int& told);

    // Where the window's rows stand among the rows the reader sees.
    struct Rows {
        int count = 0;
        int base = 0; // the reader's row of the window's first row
        int window = 0;
        bool numbered = false; // count and base come from record numbers
        bool placeholder = false;
    };
    Rows rows() const;
    TDBGrid* grid() const;
    GridView* view() const;

    // The cell at the reader's `row` and `column` (-1: the indicator column;
    // row -1: the titles).
    QAccessibleInterface* cell(int row, int column) const;
    QString cellText(int row, int column) const;
    QString indicatorText(int row) const;
    // The window's row of the reader's row, or -1 when off the window.
    int windowRow(int row) const;
    // Makes the record of the reader's row current (and `column`, when not -1).
    bool moveTo(int row, int column, bool focus);

    // QAccessibleInterface
    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int row) override { return moveTo(row, -1, false); }
    bool selectColumn(int column) override;
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

  private:
    int childIndex(int row, int column) const;
    // Values of records off the window, a page at a time.
    QVariant offWindowValue(int number, int field) const;
    void forgetCells() const;

    QList<QMetaObject::Connection> connections_;
    mutable QHash<qint64, QAccessible::Id> cells_;
    mutable int pageFirst_ = 0;
    mutable QList<QList<QVariant>> page_;
    // A failed read is reported once, not at every question about it.
    mutable int failedAt_ = 0;
};

} // namespace DBGridParts
