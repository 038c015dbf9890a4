#include "DBGrid.h"

#include "Application.h"
#include "Dialogs.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cmath>

namespace DBGridParts {

// The grid's ears on the dataset.
class GridLink : public TDataLink {
  public:
    explicit GridLink(TDBGrid* grid) : grid_(grid) {}

    void ActiveChanged() override { grid_->activeChanged(); }
    void DataSetChanged() override { grid_->dataSetChanged(); }
    void DataSetScrolled(int distance) override { grid_->dataSetScrolled(distance); }
    void RecordChanged(TField* field) override { grid_->recordChanged(field); }
    void EditingChanged() override { grid_->editingChanged(); }
    void UpdateData() override { grid_->updateData(); }
    void RecordCountChanged() override { grid_->recordCountChanged(); }

  private:
    TDBGrid* grid_;
};

// The dataset's window of records as a table: row i is the i-th record of
// the window, column j the j-th visible field. The row count is what the
// view was last told, so that it never runs ahead of the notifications.
class GridModel : public QAbstractTableModel {
  public:
    explicit GridModel(TDBGrid* grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(fields_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        TDataSet* dataSet = grid_->openDataSet();
        if (!dataSet || !index.isValid() || index.column() >= fields_.size() ||
            index.row() >= dataSet->BufferRecordCount())
            return {};
        TField* field = fields_.at(index.column());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            // The current record may be under edit: its fields hold what the
            // user set so far.
            if (index.row() == dataSet->ActiveBufferRecord())
                return field->AsString();
            return displayText(dataSet->BufferValue(index.row(), field->Index()));
        case Qt::TextAlignmentRole:
            return isNumeric(field) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                    : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal) {
            if (role == Qt::DisplayRole && section >= 0 && section < fields_.size())
                return fields_.at(section)->FieldName();
            return {};
        }
        if (role != TDBGrid::IndicatorRole)
            return {};
        TDataSet* dataSet = grid_->openDataSet();
        if (!dataSet || section != dataSet->ActiveBufferRecord())
            return int(TDBGrid::NoMark);
        switch (dataSet->State()) {
        case dsEdit:
            return int(TDBGrid::EditMark);
        case dsInsert:
            return int(TDBGrid::InsertMark);
        default:
            return int(TDBGrid::CurrentMark);
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid() || index.column() >= fields_.size())
            return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!fields_.at(index.column())->ReadOnly())
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    const QList<TField*>& fields() const { return fields_; }

    void reset(QList<TField*> fields, int rows) {
        beginResetModel();
        fields_ = std::move(fields);
        rows_ = rows;
        endResetModel();
    }

    void setRowCount(int rows) {
        if (rows > rows_) {
            beginInsertRows({}, rows_, rows - 1);
            rows_ = rows;
            endInsertRows();
        } else if (rows < rows_) {
            beginRemoveRows({}, rows, rows_ - 1);
            rows_ = rows;
            endRemoveRows();
        }
    }

    void rowsChanged(int first, int last) {
        first = std::max(first, 0);
        last = std::min(last, rows_ - 1);
        if (first > last || fields_.isEmpty())
            return;
        emit dataChanged(index(first, 0), index(last, int(fields_.size()) - 1));
        emit headerDataChanged(Qt::Vertical, first, last);
    }

    void cellChanged(int row, int column) {
        if (row < 0 || row >= rows_ || column < 0 || column >= fields_.size())
            return;
        emit dataChanged(index(row, column), index(row, column));
    }

    void indicatorChanged(int row) {
        if (row >= 0 && row < rows_)
            emit headerDataChanged(Qt::Vertical, row, row);
    }

    static bool isNumeric(const TField* field) {
        switch (field->DataType()) {
        case ftInteger:
        case ftLargeint:
        case ftFloat:
            return true;
        default:
            return false;
        }
    }

    // NULL shows as an empty cell.
    static QString displayText(const QVariant& value) {
        if (!value.isValid() || value.isNull())
            return QString();
        return value.toString();
    }

  private:
    TDBGrid* grid_;
    QList<TField*> fields_;
    int rows_ = 0;
};

// The cell editor: a line edit whose keys the grid sees first. Qt's own
// delegate commits and closes the editor on focus loss and on Tab, Enter and
// Escape; here the grid decides all of that, because each of those is a
// dataset operation that can fail and must then leave the editor as it is.
class GridDelegate : public QStyledItemDelegate {
  public:
    GridDelegate(TDBGrid* grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        editor->setAlignment(Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()));
        grid_->editorCreated(editor, index.column());
        return editor;
    }

    // Called again whenever the cell's data changes: text the user typed
    // stays, a value changed by code shows.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* line = static_cast<QLineEdit*>(editor);
        const QString text = index.data(Qt::EditRole).toString();
        if (!line->isModified() && line->text() != text)
            line->setText(text);
    }

    // The grid takes the text in itself (TDBGrid::commitCell).
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        grid_->editorDestroyed(editor);
        QStyledItemDelegate::destroyEditor(editor, index);
    }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object != grid_->editor_)
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Keys the grid handles must reach it as key presses, not shortcuts.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
            return false;
        }
        if (event->type() == QEvent::KeyPress)
            return grid_->keyPressed(static_cast<QKeyEvent*>(event), true);
        return false;
    }

  private:
    TDBGrid* grid_;
};

// The indicator column, drawn in the vertical header: a triangle at the
// current record, an I-beam while it is edited, a star for a new record.
class GridIndicator : public QHeaderView {
  public:
    GridIndicator(TDBGrid* grid, QWidget* parent) : QHeaderView(Qt::Vertical, parent), grid_(grid) {
        setSectionsClickable(false);
        setHighlightSections(false);
        setSectionResizeMode(QHeaderView::Fixed);
    }

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        const int mark =
            model()
                ? model()->headerData(logicalIndex, Qt::Vertical, TDBGrid::IndicatorRole).toInt()
                : 0;
        if (mark == TDBGrid::NoMark)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::ButtonText);
        const QPointF c = QRectF(rect).center();
        const qreal s = std::min(rect.width(), rect.height()) / 2.0 - 1.5;
        switch (mark) {
        case TDBGrid::CurrentMark: {
            QPainterPath arrow;
            arrow.moveTo(c.x() - s * 0.45, c.y() - s * 0.8);
            arrow.lineTo(c.x() + s * 0.55, c.y());
            arrow.lineTo(c.x() - s * 0.45, c.y() + s * 0.8);
            arrow.closeSubpath();
            painter->fillPath(arrow, ink);
            break;
        }
        case TDBGrid::EditMark: {
            painter->setPen(QPen(ink, 1.2));
            const qreal h = s * 0.9;
            const qreal w = s * 0.35;
            painter->drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
            painter->drawLine(QPointF(c.x() - w, c.y() - h), QPointF(c.x() + w, c.y() - h));
            painter->drawLine(QPointF(c.x() - w, c.y() + h), QPointF(c.x() + w, c.y() + h));
            break;
        }
        case TDBGrid::InsertMark: {
            painter->setPen(QPen(ink, 1.4));
            const qreal r = s * 0.7;
            for (int i = 0; i < 3; ++i) {
                const qreal a = M_PI / 2 + i * M_PI / 3;
                const QPointF d(r * std::cos(a), r * std::sin(a));
                painter->drawLine(c - d, c + d);
            }
            break;
        }
        default:
            break;
        }
        painter->restore();
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            const int row = logicalIndexAt(event->position().toPoint());
            if (row >= 0)
                grid_->rowPressed(row);
        }
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

  private:
    TDBGrid* grid_;
};

// The table view over the window. Its rows always fit, so it never scrolls
// vertically itself; keys, clicks and the wheel become dataset moves.
class GridView : public QTableView {
  public:
    explicit GridView(TDBGrid* grid) : grid_(grid) {}

    bool openEditor(const QModelIndex& index) {
        return index.isValid() && edit(index, AllEditTriggers, nullptr);
    }
    void closeCellEditor(QWidget* editor) { closeEditor(editor, QAbstractItemDelegate::NoHint); }

  protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
        const bool opens = index.isValid() && !grid_->editor_ && state() != EditingState &&
                           (trigger == AllEditTriggers || (editTriggers() & trigger));
        if (opens && !grid_->beginCellEdit(index.row(), index.column()))
            return false;
        return QTableView::edit(index, trigger, event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (!grid_->keyPressed(event, false))
            QTableView::keyPressEvent(event);
    }

    bool focusNextPrevChild(bool next) override {
        // Tab moves between cells while there are cells.
        if (grid_->openDataSet() && !grid_->model_->fields().isEmpty()) {
            QKeyEvent tab(QEvent::KeyPress, next ? Qt::Key_Tab : Qt::Key_Backtab,
                          next ? Qt::NoModifier : Qt::ShiftModifier);
            if (grid_->keyPressed(&tab, false))
                return true;
        }
        return QAbstractScrollArea::focusNextPrevChild(next);
    }

    // Jumping to a row by its text would move the view's current index
    // behind the dataset's back.
    void keyboardSearch(const QString&) override {}

    void mousePressEvent(QMouseEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && index.isValid())
            grid_->cellPressed(index.row(), index.column());
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && index.isValid())
            grid_->cellReleased(index.row(), index.column());
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && index.isValid())
            grid_->cellDoubleClicked(index.row(), index.column());
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Dragging would select and move the current index; hovering is harmless.
        if (event->buttons() == Qt::NoButton)
            QTableView::mouseMoveEvent(event);
        else
            event->accept();
    }

    void wheelEvent(QWheelEvent* event) override {
        if (event->angleDelta().y() != 0 && grid_->openDataSet()) {
            grid_->wheelTurned(event->angleDelta().y());
            event->accept();
            return;
        }
        QTableView::wheelEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override {
        QTableView::resizeEvent(event);
        grid_->fitRows();
    }

    void changeEvent(QEvent* event) override {
        QTableView::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            grid_->updateRowMetrics();
    }

    void updateGeometries() override {
        QTableView::updateGeometries();
        verticalScrollBar()->setRange(0, 0);
    }

  private:
    TDBGrid* grid_;
};

} // namespace DBGridParts

using namespace DBGridParts;

TDBGrid::TDBGrid(TComponent* Owner)
    : TControl(Owner, new QFrame), link_(std::make_unique<GridLink>(this)),
      titleFont_(new TFont(this)) {
    auto* frame = static_cast<QFrame*>(Widget());
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    frame->setAutoFillBackground(true);

    view_ = new GridView(this);
    view_->setFrameStyle(QFrame::NoFrame);
    // Both outlive the view, which the control deletes first.
    model_ = new GridModel(this, this);
    delegate_ = new GridDelegate(this, this);
    view_->setVerticalHeader(new GridIndicator(this, view_));
    view_->setModel(model_);
    view_->setItemDelegate(delegate_);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectItems);
    view_->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    view_->setTabKeyNavigation(true);
    view_->setCornerButtonEnabled(false);
    view_->setWordWrap(false);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->horizontalHeader()->setSectionsClickable(false);
    view_->horizontalHeader()->setHighlightSections(false);
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    bar_ = new QScrollBar(Qt::Vertical);
    bar_->setRange(0, 0);
    bar_->setEnabled(false);
    bar_->setFocusPolicy(Qt::NoFocus);
    connect(bar_, &QScrollBar::actionTriggered, this,
            [this](int action) { scrollBarAction(action); });

    auto* layout = new QGridLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 0, 0);
    layout->addWidget(bar_, 0, 1);
    frame->setFocusProxy(view_);
    frame->setFocusPolicy(Qt::StrongFocus);

    connect(titleFont_, &TFont::Changed, this, [this] { applyTitleFont(); });
    updateRowMetrics();
    SetBounds(0, 0, 320, 120);
}

TDBGrid::~TDBGrid() {
    // Nothing may raise out of a destructor; a value the record refuses is
    // reported like any other failure instead of being dropped silently.
    try {
        commitCell();
    } catch (...) {
        if (Application)
            Application->HandleException(this);
    }
    link_->SetDataSource(nullptr);
}

TDataSource* TDBGrid::DataSource() const {
    return link_->DataSource();
}

void TDBGrid::SetDataSource(TDataSource* source) {
    if (source == link_->DataSource())
        return;
    commitCell();
    closeEditor();
    link_->SetDataSource(source);
    activeChanged();
}

TDataSet* TDBGrid::openDataSet() const {
    TDataSet* dataSet = link_->DataSet();
    return dataSet && dataSet->Active() ? dataSet : nullptr;
}

bool TDBGrid::editing() const {
    TDataSet* dataSet = openDataSet();
    return dataSet && (dataSet->State() == dsEdit || dataSet->State() == dsInsert);
}

int TDBGrid::ColumnCount() const {
    return int(model_->fields().size());
}

TField* TDBGrid::Columns(int column) const {
    return column >= 0 && column < ColumnCount() ? model_->fields().at(column) : nullptr;
}

TField* TDBGrid::SelectedField() const {
    return Columns(column_);
}

void TDBGrid::SetSelectedIndex(int column) {
    if (ColumnCount() == 0)
        return;
    column = std::clamp(column, 0, ColumnCount() - 1);
    if (column == column_)
        return;
    commitCell();
    closeEditor();
    column_ = column;
    syncCurrent();
}

QTableView* TDBGrid::View() const {
    return view_;
}

int TDBGrid::VisibleRowCount() const {
    if (!view_)
        return 1;
    const int rowHeight = std::max(1, view_->verticalHeader()->defaultSectionSize());
    return std::max(1, view_->viewport()->height() / rowHeight);
}

// --- notifications -------------------------------------------------------

void TDBGrid::activeChanged() {
    closeEditor();
    rebuildColumns();
    syncScrollBar();
}

void TDBGrid::rebuildColumns() {
    QList<TField*> fields;
    int rows = 0;
    if (TDataSet* dataSet = openDataSet()) {
        for (int i = 0; i < dataSet->FieldCount(); ++i)
            if (dataSet->Fields(i)->Visible())
                fields.append(dataSet->Fields(i));
        rows = dataSet->BufferRecordCount();
    }
    model_->reset(fields, rows);
    column_ = fields.isEmpty() ? 0 : std::clamp(column_, 0, int(fields.size()) - 1);
    if (view_) {
        // Columns are as wide as the field's display width or its title,
        // whichever is wider, within reason for long text fields.
        const QFontMetrics cells(view_->font());
        const QFontMetrics titles(view_->horizontalHeader()->font());
        const int padding = 2 * view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
        for (int i = 0; i < fields.size(); ++i) {
            const int chars = std::clamp(fields[i]->DisplayWidth(), 1, 40);
            const int width = std::max(cells.horizontalAdvance(QLatin1Char('0')) * chars,
                                       titles.horizontalAdvance(fields[i]->FieldName()));
            view_->horizontalHeader()->resizeSection(i, width + padding);
        }
    }
    syncCurrent();
}

void TDBGrid::dataSetChanged() {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return activeChanged();
    // A field list of another shape means other columns.
    int visible = 0;
    bool same = true;
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
        if (!dataSet->Fields(i)->Visible())
            continue;
        same = same && visible < model_->fields().size() &&
               model_->fields().at(visible) == dataSet->Fields(i);
        ++visible;
    }
    if (!same || visible != model_->fields().size()) {
        closeEditor();
        rebuildColumns();
    } else {
        showRows();
    }
    syncScrollBar();
}

void TDBGrid::showRows() {
    TDataSet* dataSet = openDataSet();
    model_->setRowCount(dataSet ? dataSet->BufferRecordCount() : 0);
    model_->rowsChanged(0, model_->rowCount() - 1);
    syncCurrent();
}

void TDBGrid::dataSetScrolled(int) {
    showRows();
    syncScrollBar();
}

void TDBGrid::recordChanged(TField* field) {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return;
    const int row = dataSet->ActiveBufferRecord();
    const int column = field ? int(model_->fields().indexOf(field)) : -1;
    if (field && column < 0)
        return;
    if (column >= 0)
        model_->cellChanged(row, column);
    else
        model_->rowsChanged(row, row);
}

void TDBGrid::editingChanged() {
    if (!editing())
        closeEditor();
    if (TDataSet* dataSet = openDataSet()) {
        // Leaving an edit may have restored the record's values.
        model_->rowsChanged(dataSet->ActiveBufferRecord(), dataSet->ActiveBufferRecord());
        syncCurrent();
    }
    syncScrollBar();
}

void TDBGrid::updateData() {
    commitCell();
}

void TDBGrid::recordCountChanged() {
    syncScrollBar();
}

// --- view state ----------------------------------------------------------

void TDBGrid::syncCurrent() {
    if (!view_ || !view_->selectionModel())
        return;
    TDataSet* dataSet = openDataSet();
    QModelIndex index;
    if (dataSet && model_->rowCount() > 0 && ColumnCount() > 0)
        index = model_->index(std::clamp(dataSet->ActiveBufferRecord(), 0, model_->rowCount() - 1),
                              column_);
    if (view_->currentIndex() != index || !view_->selectionModel()->isSelected(index))
        view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    if (index.isValid())
        view_->scrollTo(index);
}

void TDBGrid::syncScrollBar() {
    if (!bar_)
        return;
    const QSignalBlocker blocker(bar_);
    TDataSet* dataSet = openDataSet();
    if (!dataSet || dataSet->IsEmpty()) {
        bar_->setRange(0, 0);
        bar_->setEnabled(false);
        return;
    }
    bar_->setEnabled(true);
    const int count = dataSet->RecordCount();
    const int number = dataSet->RecNo();
    if (count > 0 && number > 0) {
        bar_->setRange(1, count);
        bar_->setPageStep(VisibleRowCount());
        bar_->setSingleStep(1);
        bar_->setValue(number);
    } else {
        // Where the cursor is in numbers is not known yet: top, middle or bottom.
        bar_->setRange(0, 2);
        bar_->setPageStep(1);
        bar_->setValue(dataSet->Bof() ? 0 : dataSet->Eof() ? 2 : 1);
    }
}

void TDBGrid::fitRows() {
    const int rows = VisibleRowCount();
    if (rows == link_->BufferCount())
        return;
    link_->SetBufferCount(rows);
    if (openDataSet()) {
        showRows();
        syncScrollBar();
    }
}

void TDBGrid::updateRowMetrics() {
    if (!view_)
        return;
    // Rows are as tall as the text plus a little air; every row the same.
    QHeaderView* rows = view_->verticalHeader();
    const int height = QFontMetrics(view_->font()).height() + 4;
    rows->setMinimumSectionSize(std::min(height, rows->minimumSectionSize()));
    rows->setDefaultSectionSize(height);
    rows->setFixedWidth(std::max(12, height * 3 / 4));
    fitRows();
}

void TDBGrid::applyTitleFont() {
    if (!view_)
        return;
    QHeaderView* titles = view_->horizontalHeader();
    titles->setFont(titleFont_->ToQFont());
    QPalette palette = titles->palette();
    palette.setColor(QPalette::ButtonText, titleFont_->ToQColor());
    titles->setPalette(palette);
}

// --- the cell editor -----------------------------------------------------

void TDBGrid::editorCreated(QLineEdit* editor, int column) {
    editor_ = editor;
    editorColumn_ = column;
}

void TDBGrid::editorDestroyed(QWidget* editor) {
    if (editor_ == editor) {
        editor_ = nullptr;
        editorColumn_ = -1;
    }
}

void TDBGrid::commitCell() {
    if (!editor_ || !editor_->isModified())
        return;
    TField* field = Columns(editorColumn_);
    if (!field)
        return;
    field->SetAsString(editor_->text());
    if (editor_)
        editor_->setModified(false);
}

void TDBGrid::openEditor() {
    if (view_ && !editor_)
        view_->openEditor(view_->currentIndex());
}

void TDBGrid::closeEditor() {
    if (!editor_ || !view_)
        return;
    QLineEdit* editor = editor_;
    editor_ = nullptr;
    editorColumn_ = -1;
    view_->closeCellEditor(editor);
}

bool TDBGrid::beginCellEdit(int row, int column) {
    bool editable = false;
    run([&] {
        TDataSet* dataSet = openDataSet();
        TField* field = Columns(column);
        if (!dataSet || !field || field->ReadOnly() || row != dataSet->ActiveBufferRecord())
            return;
        editable = DataSource()->Edit();
    });
    return editable;
}

// --- user input ----------------------------------------------------------

bool TDBGrid::run(const std::function<void()>& action) {
    bool done = false;
    Application->Dispatch(this, [&] {
        action();
        done = true;
    });
    return done;
}

bool TDBGrid::keyPressed(QKeyEvent* event, bool inEditor) {
    TDataSet* dataSet = openDataSet();
    if (!dataSet || ColumnCount() == 0)
        return false;
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool plain = modifiers == Qt::NoModifier;
    const bool ctrl = modifiers == Qt::ControlModifier;
    std::function<void()> action;
    switch (event->key()) {
    case Qt::Key_Up:
        if (plain)
            action = [this] { moveBy(-1); };
        break;
    case Qt::Key_Down:
        if (plain)
            action = [this] { moveDown(); };
        break;
    case Qt::Key_PageUp:
        if (plain)
            action = [this] { moveBy(-VisibleRowCount()); };
        break;
    case Qt::Key_PageDown:
        if (plain)
            action = [this] { moveBy(VisibleRowCount()); };
        break;
    case Qt::Key_Home:
        if (ctrl)
            action = [this, dataSet] {
                commitCell();
                dataSet->First();
            };
        else if (plain && !inEditor)
            action = [this] { SetSelectedIndex(0); };
        break;
    case Qt::Key_End:
        if (ctrl)
            action = [this, dataSet] {
                commitCell();
                dataSet->Last();
            };
        else if (plain && !inEditor)
            action = [this] { SetSelectedIndex(ColumnCount() - 1); };
        break;
    case Qt::Key_Left:
        if (plain && !inEditor)
            action = [this] { SetSelectedIndex(column_ - 1); };
        break;
    case Qt::Key_Right:
        if (plain && !inEditor)
            action = [this] { SetSelectedIndex(column_ + 1); };
        break;
    case Qt::Key_Tab:
        if (plain)
            action = [this] { tabTo(1); };
        break;
    case Qt::Key_Backtab:
        if (plain || modifiers == Qt::ShiftModifier)
            action = [this] { tabTo(-1); };
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (plain)
            action = [this] { enter(); };
        break;
    case Qt::Key_Escape:
        if (plain && (inEditor || editing()))
            action = [this] { escape(); };
        break;
    case Qt::Key_Insert:
        if (plain)
            action = [this] { insertRecord(); };
        break;
    case Qt::Key_Delete:
        if (ctrl)
            action = [this] { deleteRecord(); };
        break;
    default:
        break;
    }
    if (!action)
        return false;
    event->accept();
    run(action);
    return true;
}

void TDBGrid::moveBy(int distance) {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return;
    commitCell();
    dataSet->MoveBy(distance);
}

void TDBGrid::moveDown() {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return;
    commitCell();
    // A new record nobody has typed into yet: there is nothing further down.
    if (dataSet->State() == dsInsert && !dataSet->Modified() && dataSet->Eof())
        return;
    const bool unchangedNew = dataSet->State() == dsInsert && !dataSet->Modified();
    const int moved = dataSet->MoveBy(1);
    if (moved == 0 && dataSet->Eof() && !unchangedNew)
        dataSet->Append();
}

void TDBGrid::tabTo(int step) {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return;
    const bool reopen = editor_ != nullptr;
    commitCell();
    const int column = column_ + step;
    if (column >= 0 && column < ColumnCount()) {
        closeEditor();
        column_ = column;
        syncCurrent();
        if (reopen)
            openEditor();
        return;
    }
    // Past the last cell of a record to the first of the next, and back.
    if (step > 0) {
        moveDown();
        column_ = 0;
    } else {
        if (dataSet->MoveBy(-1) == 0)
            return;
        column_ = ColumnCount() - 1;
    }
    closeEditor();
    syncCurrent();
}

void TDBGrid::enter() {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return;
    if (!editor_) {
        // Enter posts what was changed; otherwise it opens the editor.
        if (editing() && dataSet->Modified())
            dataSet->Post();
        else
            openEditor();
        return;
    }
    commitCell();
    if (dataSet->Modified())
        dataSet->Post();
    else if (dataSet->State() == dsEdit)
        dataSet->Cancel();
    closeEditor();
}

void TDBGrid::escape() {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return;
    if (editor_) {
        const bool cellChanged = editor_->isModified();
        closeEditor();
        // The cell first; a record with nothing else changed goes with it.
        if (cellChanged || dataSet->Modified())
            return;
    }
    if (editing())
        dataSet->Cancel();
}

void TDBGrid::insertRecord() {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return;
    commitCell();
    closeEditor();
    dataSet->Insert();
}

void TDBGrid::deleteRecord() {
    TDataSet* dataSet = openDataSet();
    if (!dataSet || (dataSet->IsEmpty() && dataSet->State() != dsInsert))
        return;
    if (!ConfirmMessage(QStringLiteral("Delete record?")))
        return;
    closeEditor();
    if (dataSet->State() == dsInsert)
        dataSet->Cancel();
    else
        dataSet->Delete();
}

void TDBGrid::cellPressed(int row, int column) {
    pressedOnCurrent_ = false;
    run([&] {
        TDataSet* dataSet = openDataSet();
        if (!dataSet)
            return;
        const int active = dataSet->ActiveBufferRecord();
        if (row == active && column == column_) {
            pressedOnCurrent_ = !editor_;
            return;
        }
        commitCell();
        if (row != active)
            dataSet->MoveBy(row - active);
        closeEditor();
        column_ = std::clamp(column, 0, std::max(0, ColumnCount() - 1));
        syncCurrent();
    });
}

void TDBGrid::cellReleased(int row, int column) {
    // A click on the current cell starts editing it.
    const bool open = pressedOnCurrent_;
    pressedOnCurrent_ = false;
    TDataSet* dataSet = openDataSet();
    if (open && dataSet && row == dataSet->ActiveBufferRecord() && column == column_)
        openEditor();
}

void TDBGrid::cellDoubleClicked(int row, int column) {
    TDataSet* dataSet = openDataSet();
    if (dataSet && row == dataSet->ActiveBufferRecord() && column == column_)
        openEditor();
    else
        cellPressed(row, column);
}

void TDBGrid::rowPressed(int row) {
    run([&] {
        TDataSet* dataSet = openDataSet();
        if (!dataSet || row == dataSet->ActiveBufferRecord())
            return;
        moveBy(row - dataSet->ActiveBufferRecord());
    });
}

void TDBGrid::wheelTurned(int delta) {
    // Whole notches only (120 eighths of a degree), each the desktop's lines.
    wheelRemainder_ += delta;
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches != 0)
        run([&] { moveBy(-notches * QApplication::wheelScrollLines()); });
}

void TDBGrid::scrollBarAction(int action) {
    TDataSet* dataSet = openDataSet();
    if (!dataSet || !bar_)
        return;
    const int target = bar_->sliderPosition();
    const bool numbered = bar_->minimum() == 1;
    run([&] {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            moveBy(1);
            break;
        case QAbstractSlider::SliderSingleStepSub:
            moveBy(-1);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            moveBy(VisibleRowCount());
            break;
        case QAbstractSlider::SliderPageStepSub:
            moveBy(-VisibleRowCount());
            break;
        case QAbstractSlider::SliderToMinimum:
            commitCell();
            dataSet->First();
            break;
        case QAbstractSlider::SliderToMaximum:
            commitCell();
            dataSet->Last();
            break;
        case QAbstractSlider::SliderMove:
            commitCell();
            if (numbered)
                dataSet->SetRecNo(target);
            else if (target <= bar_->minimum())
                dataSet->First();
            else if (target >= bar_->maximum())
                dataSet->Last();
            break;
        default:
            break;
        }
    });
    // The bar shows where the dataset is, whatever the action asked for; the
    // slider takes this position once the action is over.
    syncScrollBar();
}
