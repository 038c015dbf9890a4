// SPDX-License-Identifier: MIT
#include "GridAccessible.h"

#include "ADOTable.h"
#include "DBGrid.h"
#include "Dispatch.h"
#include "GridEditor.h"
#include "GridInput.h"
#include "GridModel.h"
#include "GridView.h"
#include "PendingEvents.h"
#include "Wait.h"

#include <QHeaderView>
#include <exception>
#include <limits>

namespace DBGridParts {

namespace {

// Cell interfaces are made as a reader asks for them; walking a large table
// would keep making more, so past this many they are let go and made anew.
constexpr int kMaxCells = 4096;
// Records read at once for cells off the window.
constexpr int kPage = 64;

// Shared by rowDescription, for a new record that has no number yet, and indicatorText. A row with
// no mark reads as empty text.
QString markText(int mark) {
    switch (mark) {
    case TDBGrid::CurrentMark:
        return QStringLiteral("Current record");
    case TDBGrid::EditMark:
        return QStringLiteral("Current record, being edited");
    case TDBGrid::InsertMark:
        return QStringLiteral("New record");
    default:
        return {};
    }
}

// One cell of the reader's table: a field's cell (row, column), an
// indicator cell (column -1), a field's title (row -1) or the indicator
// column's title (both -1). It asks the table for everything, so it stays
// true as the window scrolls under it.
class GridCell : public QAccessibleInterface,
                 public QAccessibleTableCellInterface,
                 public QAccessibleActionInterface {
  public:
    GridCell(GridView* view, int row, int column) : view_(view), row_(row), column_(column) {}

    // Looked up afresh on each call instead of stored: once the view is gone the pointer is null,
    // and the methods here answer with an empty value.
    GridAccessible* owner() const {
        if (!view_)
            return nullptr;
        return static_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(view_.data()));
    }

    bool isValid() const override {
        // A title's row and the indicator's column are -1, so they pass these tests. A field's
        // cell turns invalid once its row or column drops off the end of the table.
        const GridAccessible* t = owner();
        return t && row_ < t->rowCount() && column_ < t->columnCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        const GridAccessible* t = owner();
        return t ? t->window() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return owner(); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        const GridAccessible* table = owner();
        if (!table)
            return {};
        if (t == QAccessible::Name) {
            if (row_ < 0)
                return column_ < 0 ? QStringLiteral("Record") : table->columnDescription(column_);
            return column_ < 0 ? table->rowDescription(row_) : table->cellText(row_, column_);
        }
        if (t == QAccessible::Description && row_ >= 0 && column_ < 0)
            return table->indicatorText(row_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const GridAccessible* table = owner();
        if (!table || !view_)
            return {};
        // The corner title takes its place across from the indicator column and its height from
        // the title row, since neither header alone covers both. The other titles come from the
        // horizontal header's own sections.
        if (row_ < 0) {
            const QHeaderView* titles = view_->horizontalHeader();
            if (column_ < 0) {
                const QHeaderView* marks = view_->verticalHeader();
                return QRect(marks->mapToGlobal(QPoint(0, 0)).x(),
                             titles->mapToGlobal(QPoint(0, 0)).y(), marks->width(),
                             titles->height());
            }
            return QRect(titles->mapToGlobal(QPoint(titles->sectionViewportPosition(column_), 0)),
                         QSize(titles->sectionSize(column_), titles->height()));
        }
        // A record outside the window has no place on screen, so its rectangle is empty.
        const int row = table->windowRow(row_);
        if (row < 0)
            return {};
        if (column_ < 0) {
            const QHeaderView* marks = view_->verticalHeader();
            return QRect(marks->mapToGlobal(QPoint(0, marks->sectionViewportPosition(row))),
                         QSize(marks->width(), marks->sectionSize(row)));
        }
        // The model holds just the window's rows, so it is asked with the window row and not with
        // row_. The rectangle is in viewport coordinates and has to be mapped to the screen.
        const QRect cell = view_->visualRect(view_->model()->index(row, column_));
        return QRect(view_->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }

    QAccessible::Role role() const override {
        if (row_ < 0)
            return QAccessible::ColumnHeader;
        return column_ < 0 ? QAccessible::RowHeader : QAccessible::Cell;
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        const GridAccessible* table = owner();
        if (!table || row_ < 0)
            return state;
        const int row = table->windowRow(row_);
        // Such a cell still exists for the reader and can be given the focus, which scrolls its
        // record in; it is merely marked as not on screen.
        if (row < 0) {
            state.invisible = true;
            state.offscreen = true;
        }
        if (column_ < 0)
            return state;
        state.selectable = true;
        state.focusable = true;
        // Selection, focus and editability come from the view, which knows nothing of rows outside
        // the window, so those flags stay unset there.
        if (row >= 0) {
            const QModelIndex index = view_->model()->index(row, column_);
            state.selected = view_->selectionModel() && view_->selectionModel()->isSelected(index);
            state.focused = state.selected && view_->currentIndex() == index && view_->hasFocus();
            state.editable = (index.flags() & Qt::ItemIsEditable) != 0;
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Titles and indicator cells offer no table cell interface; indexOfChild relies on this
        // and finds them another way. Titles offer no action either, as there is no record to move
        // to.
        if (type == QAccessible::TableCellInterface && row_ >= 0 && column_ >= 0)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface && row_ >= 0)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return state().selected; }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        const GridAccessible* t = owner();
        return t ? QList<QAccessibleInterface*>{t->cell(-1, column_)}
                 : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override {
        const GridAccessible* t = owner();
        return t ? QList<QAccessibleInterface*>{t->cell(row_, -1)} : QList<QAccessibleInterface*>{};
    }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return owner(); }

    // QAccessibleActionInterface: the focus moves the grid to the record
    // (and for a field's cell, to the field).
    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString& name) override {
        if (name == setFocusAction())
            if (GridAccessible* t = owner())
                t->moveTo(row_, column_, true);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QPointer<GridView> view_;
    int row_;
    int column_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<GridView*>(object))
        return new GridAccessible(view);
    return nullptr;
}

} // namespace

// The handlers run in the view's context but capture this object, so the connections are kept and
// cut in the destructor; otherwise a view that outlives this object would call into freed memory.
GridAccessible::GridAccessible(GridView* view) : QAccessibleWidget(view, QAccessible::Table) {
    // Values read for cells off the window hold until the window changes.
    const auto forget = [this] { page_.clear(); };
    QAbstractItemModel* model = view->model();
    connections_ = {
        QObject::connect(model, &QAbstractItemModel::dataChanged, view, forget),
        QObject::connect(model, &QAbstractItemModel::modelReset, view, forget),
        QObject::connect(model, &QAbstractItemModel::rowsInserted, view, forget),
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, forget),
    };
}

GridAccessible::~GridAccessible() {
    for (const QMetaObject::Connection& connection : connections_)
        QObject::disconnect(connection);
    // Qt's registry owns the cell interfaces, so they have to be deleted through it and do not go
    // with the hash of ids.
    forgetCells();
}

void GridAccessible::Install() {
    // The static's initializer runs once, so repeated calls add no second factory. CurrentMoved
    // and the cells' owner cast what Qt returns for the view to this class, which holds only if
    // this factory made it.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

GridView* GridAccessible::view() const {
    return static_cast<GridView*>(widget());
}

TDBGrid* GridAccessible::grid() const {
    GridView* view = this->view();
    return view ? view->host()->grid() : nullptr;
}

// Works out how the window lies in the whole table: base is the table row of window row 0, count
// the rows the reader sees in all. With records 101 to 110 shown, base is 100. When the position
// can't be determined, the window stands for the whole table, with base 0 and numbered false. It
// is computed anew at each call, so take one copy for a calculation that must agree with itself.
GridAccessible::Rows GridAccessible::rows() const {
    Rows rows;
    TDBGrid* grid = this->grid();
    TDataSet* dataSet = grid ? grid->openDataSet() : nullptr;
    rows.window = grid ? grid->model_->rowCount() : 0;
    rows.count = rows.window;
    if (!dataSet)
        return rows;
    rows.placeholder = dataSet->State() == dsInsert;
    const int total = dataSet->RecordCount();
    // A negative count means the total isn't known, so the window's own rows are all that is
    // offered.
    if (total < 0)
        return rows;
    const int active = dataSet->ActiveBufferRecord();
    // With no rows, or just a new record in an empty table, no record number is there to work
    // from, and base 0 is already right.
    bool found = rows.window == 0 || (rows.placeholder && total == 0);
    // The first row that has a positive number settles the base; rows without one are passed over.
    for (int r = 0; r < rows.window && !found; ++r) {
        if (const int number = dataSet->BufferRecNo(r); number > 0) {
            // Below the new record, each record's row is one further down.
            rows.base = number - 1 - r + (rows.placeholder && active < r ? 1 : 0);
            found = true;
        }
    }
    if (!found)
        return rows;
    rows.count = total + (rows.placeholder ? 1 : 0);
    // Numbers and count can disagree: base 95 with 10 rows needs 105, which a count of 100 can't
    // hold. Falling back to the window keeps every window row inside the count.
    if (rows.base < 0 || rows.base + rows.window > rows.count) {
        rows.base = 0;
        rows.count = rows.window;
        return rows;
    }
    rows.numbered = true;
    return rows;
}

// Turns a table row into a row of the window, or -1 when it lies outside. With base 100 and 10
// rows, row 103 gives 3 and row 110 gives -1.
int GridAccessible::windowRow(int row) const {
    const Rows rows = this->rows();
    const int r = row - rows.base;
    return r >= 0 && r < rows.window ? r : -1;
}

int GridAccessible::rowCount() const {
    return rows().count;
}

int GridAccessible::columnCount() const {
    const TDBGrid* grid = this->grid();
    return grid ? grid->ColumnCount() : 0;
}

QString GridAccessible::text(QAccessible::Text t) const {
    const GridView* view = this->view();
    const TDBGrid* grid = this->grid();
    if (!view || !grid)
        return {};
    switch (t) {
    case QAccessible::Name: {
        // A name set on the view goes first.
        if (!view->accessibleName().isEmpty())
            return view->accessibleName();
        // The table it shows says most; else the grid's own name.
        if (const auto* table = qobject_cast<const TADOTable*>(grid->openDataSet());
            table && !table->TableName().IsEmpty())
            return table->TableName();
        return grid->Name();
    }
    case QAccessible::Description:
        return view->accessibleDescription().isEmpty() ? grid->Name()
                                                       : view->accessibleDescription();
    default:
        return QAccessibleWidget::text(t);
    }
}

// Children are numbered row by row, with the title row and the indicator column counted as the
// first of each. With 3 columns, row 2, column 1 is 3 * 4 + 2 = 14, and child turns 14 back into
// 14 / 4 - 1 = 2 and 14 % 4 - 1 = 1. The two must change together. The sum is 64-bit because a big
// table can pass the int range; such a cell gets -1.
int GridAccessible::childIndex(int row, int column) const {
    const qint64 index = qint64(row + 1) * (columnCount() + 1) + column + 1;
    return index <= std::numeric_limits<int>::max() ? int(index) : -1;
}

int GridAccessible::childCount() const {
    // Capped at the largest int, so cells beyond that have no child number, though cellAt still
    // reaches them by row and column.
    return int(std::min<qint64>(qint64(rowCount() + 1) * (columnCount() + 1),
                                std::numeric_limits<int>::max()));
}

QAccessibleInterface* GridAccessible::child(int index) const {
    const int across = columnCount() + 1;
    if (index < 0 || index >= childCount())
        return nullptr;
    return cell(index / across - 1, index % across - 1);
}

QAccessibleInterface* GridAccessible::cell(int row, int column) const {
    // Both parts are shifted by one so that the -1 of titles and indicator cells becomes 0 and
    // neither half is negative. indexOfChild unpacks the key the same way.
    const qint64 key = (qint64(row) + 1) << 32 | quint32(column + 1);
    // The id may outlive its interface in Qt's registry, so it is looked up again; if nothing is
    // there, a new cell replaces the entry.
    if (const auto found = cells_.constFind(key); found != cells_.constEnd())
        if (QAccessibleInterface* cell = QAccessible::accessibleInterface(found.value()))
            return cell;
    // This deletes the cells handed out earlier, so a cell pointer must not be kept across a later
    // call to this method.
    if (cells_.size() >= kMaxCells)
        forgetCells();
    auto* cell = new GridCell(view(), row, column);
    // Registering hands the cell over to Qt, which gives back the id it is found and deleted by.
    cells_.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

void GridAccessible::forgetCells() const {
    // The hash is emptied before anything is deleted, so that a call arriving meanwhile finds no
    // ids of cells about to go.
    const QHash<qint64, QAccessible::Id> cells = std::exchange(cells_, {});
    for (QAccessible::Id id : cells)
        if (QAccessible::accessibleInterface(id))
            QAccessible::deleteAccessibleInterface(id);
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Field cells know their own row and column. The others give no table cell interface and are
    // searched for among the registered cells, their place read back from the key.
    const QAccessibleTableCellInterface* cell =
        child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
    if (cell)
        return childIndex(cell->rowIndex(), cell->columnIndex());
    for (auto it = cells_.constBegin(); it != cells_.constEnd(); ++it)
        if (QAccessible::accessibleInterface(it.value()) == child)
            return childIndex(int(it.key() >> 32) - 1, int(it.key() & 0xffffffff) - 1);
    return -1;
}

QAccessibleInterface* GridAccessible::childAt(int x, int y) const {
    const GridView* view = this->view();
    if (!view)
        return nullptr;
    const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
    if (!index.isValid())
        return nullptr;
    // The view answers with a window row; adding the base gives the table row, so window row 3 at
    // base 100 is row 103.
    return cell(rows().base + index.row(), index.column());
}

QAccessibleInterface* GridAccessible::focusChild() const {
    const GridView* view = this->view();
    // While another widget has the keyboard, such as an open cell editor, no cell is reported as
    // focused.
    if (!view || !view->hasFocus() || !view->currentIndex().isValid())
        return nullptr;
    return cell(rows().base + view->currentIndex().row(), view->currentIndex().column());
}

void* GridAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return nullptr;
    return cell(row, column);
}

int GridAccessible::selectedCellCount() const {
    return int(selectedCells().size());
}

QList<QAccessibleInterface*> GridAccessible::selectedCells() const {
    const GridView* view = this->view();
    if (!view || !view->selectionModel() || !view->selectionModel()->hasSelection())
        return {};
    // At most one cell is reported, the current one, however far the view's selection reaches.
    const QModelIndex current = view->currentIndex();
    if (!current.isValid() || !view->selectionModel()->isSelected(current))
        return {};
    return {cell(rows().base + current.row(), current.column())};
}

QString GridAccessible::columnDescription(int column) const {
    const TDBGrid* grid = this->grid();
    const TField* field = grid ? grid->Columns(column) : nullptr;
    return field ? field->FieldName() : QString();
}

// The row's name is its record number as the dataset counts it, or the new record's mark while it
// has none.
QString GridAccessible::rowDescription(int row) const {
    const Rows rows = this->rows();
    if (row < 0 || row >= rows.count)
        return {};
    const int inWindow = row - rows.base;
    if (inWindow >= 0 && inWindow < rows.window) {
        TDataSet* dataSet = grid()->openDataSet();
        if (const int number = dataSet ? dataSet->BufferRecNo(inWindow) : -1; number > 0)
            return QString::number(number);
        return rows.placeholder && dataSet && inWindow == dataSet->ActiveBufferRecord()
                   ? markText(TDBGrid::InsertMark)
                   : QString();
    }
    if (!rows.numbered)
        return {};
    // The new record takes a row but no number, so rows below it run one ahead. With base 100, 10
    // rows and a new record among them, row 110 is record 110, while row 50, above the window, is
    // record 51.
    const bool below = row >= rows.base + rows.window;
    return QString::number(row + 1 - (below && rows.placeholder ? 1 : 0));
}

QString GridAccessible::indicatorText(int row) const {
    const int inWindow = windowRow(row);
    if (inWindow < 0)
        return {};
    return markText(
        grid()->model_->headerData(inWindow, Qt::Vertical, TDBGrid::IndicatorRole).toInt());
}

QString GridAccessible::cellText(int row, int column) const {
    TDBGrid* grid = this->grid();
    const Rows rows = this->rows();
    if (!grid || row < 0 || row >= rows.count || column < 0 || column >= columnCount())
        return {};
    const int inWindow = row - rows.base;
    // Rows in the window come from the model, so the reader hears what the grid shows.
    if (inWindow >= 0 && inWindow < rows.window)
        return grid->model_->index(inWindow, column).data(Qt::DisplayRole).toString();
    if (!rows.numbered)
        return {};
    const int number = row + 1 - (inWindow >= rows.window && rows.placeholder ? 1 : 0);
    // Columns count visible fields, whereas a record read off the window is indexed by the field's
    // place in the dataset; hence Index() and not column. DisplayText and CellText then turn the
    // raw value into text for the cell.
    const TField* field = grid->Columns(column);
    const QVariant value = offWindowValue(number, field->Index());
    return GridModel::CellText(field->DisplayText(value));
}

// Reads a value without moving the dataset's window. One read brings up to kPage records from the
// one asked for, so after record 500 the following ones up to 563 need no further read if the page
// came back full.
QVariant GridAccessible::offWindowValue(int number, int field) const {
    TDBGrid* grid = this->grid();
    TDataSet* dataSet = grid->openDataSet();
    // Tests against the size actually read, since a page near the end of the table can be short.
    const auto held = [&] { return number >= pageFirst_ && number < pageFirst_ + page_.size(); };
    // While a statement waits, the connection reads nothing else: the cell
    // reads as empty until it is over.
    if (!held() && number != failedAt_ && !Wait::Waiting()) {
        try {
            page_ = dataSet->ReadRecords(number, kPage);
            pageFirst_ = number;
            failedAt_ = 0;
        } catch (...) {
            // Asked from the reader's side, nothing may raise here: the
            // failure is shown once the question is answered.
            page_.clear();
            failedAt_ = number;
            // The exception is captured here, inside the handler, because it is no longer current
            // when the deferred call runs; there it is thrown again so that ReportException can be
            // called from a handler.
            AfterPendingEvents(grid, [grid, error = std::current_exception()] {
                try {
                    std::rethrow_exception(error);
                } catch (...) {
                    ReportException(grid);
                }
            });
        }
    }
    // If nothing was read, the value is empty and not an error.
    return held() ? page_[number - pageFirst_].value(field) : QVariant();
}

// Moves the grid's cursor to a table row. Column -1 moves the record alone; titles and rows past
// the end are refused.
bool GridAccessible::moveTo(int row, int column, bool focus) {
    TDBGrid* grid = this->grid();
    if (!grid || row < 0 || row >= rowCount() || column >= columnCount())
        return false;
    // Focused first, so that the move is told as the focus's.
    if (focus)
        view()->setFocus(Qt::OtherFocusReason);
    // The dataset can raise during the move, and the reader's call must not see that, so the work
    // goes through run.
    const bool done = grid->editor_->run([&] {
        TDataSet* dataSet = grid->openDataSet();
        if (!dataSet)
            return;
        // Taken after the focus change, since handlers it sets off may have shifted the window.
        const Rows rows = this->rows();
        const int inWindow = row - rows.base;
        // Inside the window the move is a distance from the active record; outside it the dataset
        // is sent to a record number, which requires a numbered table.
        if (inWindow >= 0 && inWindow < rows.window)
            grid->input_->moveBy(inWindow - dataSet->ActiveBufferRecord());
        else if (rows.numbered)
            dataSet->SetRecNo(row + 1 - (inWindow >= rows.window && rows.placeholder ? 1 : 0));
        // Comes after the record move, so a move that raises leaves the column as it was.
        if (column >= 0)
            grid->SetSelectedIndex(column);
    });
    return done;
}

bool GridAccessible::selectColumn(int column) {
    TDBGrid* grid = this->grid();
    if (!grid || column < 0 || column >= columnCount())
        return false;
    return grid->editor_->run([&] { grid->SetSelectedIndex(column); });
}

void GridAccessible::modelChange(QAccessibleTableModelChangeEvent*) {
    // The view tells of the window's rows; the table here answers from the
    // dataset each time it is asked, and its cells stand for places in it.
}

// Tells the reader which cell has the focus, once per cell. The caller keeps told between calls;
// it goes back to -1 when the view loses the focus, so returning to the same cell is told again.
void GridAccessible::CurrentMoved(GridView* view, int& told) {
    if (!QAccessible::isActive() || !view->hasFocus() || !view->currentIndex().isValid()) {
        told = -1;
        return;
    }
    auto* table = static_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(view));
    // The number counts from the top of the table, so scrolling under a cursor that stays on one
    // window row still yields a new number: with 3 columns, row 109, column 0 is 441 and row 110
    // is 445.
    const int child = table->childIndex(table->rows().base + view->currentIndex().row(),
                                        view->currentIndex().column());
    if (child < 0 || child == told)
        return;
    told = child;
    QAccessibleEvent event(view, QAccessible::Focus);
    event.setChild(child);
    QAccessible::updateAccessibility(&event);
}

} // namespace DBGridParts
