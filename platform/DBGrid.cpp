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
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextCursor>

#include <cmath>
#include <limits>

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
// the window, column j the j-th visible field. It serves what it was last
// shown (TDBGrid::refresh), so the view never runs ahead of the
// notifications, and telling it again tells the view only what differs:
// a post repaints the record it wrote, not the grid.
class GridModel : public QAbstractTableModel {
  public:
    struct Row {
        QStringList cells;
        QList<bool> right; // per cell: aligned as a number
        int mark = TDBGrid::NoMark;
        void append(const TField* field, const QVariant& value, QString text) {
            cells.append(std::move(text));
            right.append(alignedRight(field, value));
        }
    };

    explicit GridModel(QObject* parent) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(fields_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_.size() || index.column() >= fields_.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return rows_.at(index.row()).cells.value(index.column());
        case Qt::TextAlignmentRole:
            return rows_.at(index.row()).right.value(index.column())
                       ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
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
        if (role == TDBGrid::IndicatorRole && section >= 0 && section < rows_.size())
            return rows_.at(section).mark;
        return {};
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
    const QList<Row>& rows() const { return rows_; }

    // Other columns: the view starts over.
    void reset(QList<TField*> fields, QList<Row> rows) {
        beginResetModel();
        fields_ = std::move(fields);
        rows_ = std::move(rows);
        endResetModel();
    }

    // `shift`: the view's pixels already moved up by that many rows, so row
    // r shows what row r + shift showed; only what differs from that repaints.
    void show(QList<Row> rows, int shift = 0) {
        if (rows.size() != rows_.size())
            shift = 0;
        const int kept = int(std::min(rows.size(), rows_.size()));
        if (rows.size() < rows_.size()) {
            beginRemoveRows({}, int(rows.size()), int(rows_.size()) - 1);
            rows_.resize(rows.size());
            endRemoveRows();
        }
        // Cells that differ from what is on screen, and marks that moved.
        QList<QPair<int, int>> changed;
        QList<int> marks;
        for (int r = 0; r < kept; ++r) {
            const int was = r + shift;
            const Row* shown = was >= 0 && was < kept ? &rows_[was] : nullptr;
            for (int c = 0; c < fields_.size(); ++c)
                if (!shown || shown->cells.value(c) != rows[r].cells.value(c) ||
                    shown->right.value(c) != rows[r].right.value(c))
                    changed.append({r, c});
            if (!shown || shown->mark != rows[r].mark)
                marks.append(r);
        }
        if (rows.size() > rows_.size()) {
            beginInsertRows({}, int(rows_.size()), int(rows.size()) - 1);
            rows_ = std::move(rows);
            endInsertRows();
        } else {
            rows_ = std::move(rows);
        }
        // Cell by cell while few changed; a window that jumped changes them all.
        if (changed.size() > kept * fields_.size() / 2) {
            emit dataChanged(index(0, 0), index(kept - 1, int(fields_.size()) - 1));
        } else {
            for (const auto& [r, c] : changed)
                emit dataChanged(index(r, c), index(r, c));
        }
        // headerDataChanged would have the table view lay out and repaint
        // everything; the one section is enough.
        if (markChanged_)
            for (int r : marks)
                markChanged_(r);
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

    // A value aligns by what it is (SQLite lets a text sit in an INTEGER
    // column, and a number in a text one); an empty cell by its field.
    static bool alignedRight(const TField* field, const QVariant& value) {
        if (!value.isValid() || field->DataType() == ftBoolean)
            return isNumeric(field);
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Double:
            return true;
        default:
            return false;
        }
    }

    // Repaints the indicator of one row.
    void onMarkChanged(std::function<void(int)> repaint) { markChanged_ = std::move(repaint); }

  private:
    QList<TField*> fields_;
    QList<Row> rows_;
    std::function<void(int)> markChanged_;
};

// Line breaks as a value may hold them; such a value is edited in a
// plain-text editor, which a line edit would flatten.
bool hasLineBreak(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

QString editorTextOf(const QWidget* editor) {
    if (auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->text();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(editor))
        return plain->toPlainText();
    return {};
}

bool editorModified(const QWidget* editor) {
    if (auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->isModified();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(editor))
        return plain->document()->isModified();
    return false;
}

void setEditorModified(QWidget* editor, bool modified) {
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setModified(modified);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        plain->document()->setModified(modified);
}

// The cell editor: a line edit whose keys the grid sees first (or, for a
// value with line breaks, a plain-text editor). Qt's own delegate commits
// and closes the editor on focus loss and on Tab, Enter and Escape; here the
// grid decides all of that, because each of those is a dataset operation
// that can fail and must then leave the editor as it is.
class GridDelegate : public QStyledItemDelegate {
  public:
    GridDelegate(TDBGrid* grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        const QString value = index.data(Qt::EditRole).toString();
        if (hasLineBreak(value) || grid_->multiLine_) {
            auto* editor = new QPlainTextEdit(parent);
            editor->setFrameShape(QFrame::NoFrame);
            editor->setLineWrapMode(QPlainTextEdit::NoWrap);
            editor->document()->setDocumentMargin(1);
            editor->setTabChangesFocus(true);
            // The margin counts as a change of the document; the value has none.
            editor->document()->setModified(false);
            grid_->editorCreated(editor, index.column(),
                                 value.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n")
                                                                        : QStringLiteral("\n"));
            return editor;
        }
        // One line edit serves every cell in turn: building and polishing a
        // new one for each edit costs more than the edit itself.
        QLineEdit* editor = spare_;
        if (editor && editor->parentWidget() == parent) {
            spare_ = nullptr;
            editor->setText(QString());
        } else {
            editor = new QLineEdit(parent);
            editor->setFrame(false);
            // The toolkit's default of 32767 would cut longer texts short.
            editor->setMaxLength(std::numeric_limits<int>::max());
        }
        editor->setAlignment(Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()));
        grid_->editorCreated(editor, index.column(), QString());
        return editor;
    }

    // Called again whenever the cell's data changes: text the user typed
    // stays, a value changed by code shows.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QString text = index.data(Qt::EditRole).toString();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
            if (plain->document()->isModified() || editorTextOf(plain) == text)
                return;
            plain->setPlainText(text);
            plain->document()->setModified(false);
            // Typing replaces the value, as in a line edit.
            plain->selectAll();
            return;
        }
        auto* line = static_cast<QLineEdit*>(editor);
        if (line->isModified() || line->text() == text)
            return;
        const bool whole = line->selectedText() == line->text();
        line->setText(text);
        if (whole)
            line->selectAll();
    }

    // The grid takes the text in itself (TDBGrid::commitCell).
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        if (!qobject_cast<QPlainTextEdit*>(editor) || !editor->parentWidget())
            return;
        // A few lines of a multi-line value, within the rows below the cell.
        QRect rect = option.rect;
        const int lines = 4 * option.fontMetrics.lineSpacing() + 4;
        rect.setHeight(std::max(rect.height(),
                                std::min(lines, editor->parentWidget()->height() - rect.top())));
        editor->setGeometry(rect);
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        grid_->editorDestroyed(editor);
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!spare_ && line) {
            // The view has hidden it and let go of it; it waits for the next cell.
            spare_ = line;
            return;
        }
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
    mutable QPointer<QLineEdit> spare_;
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
        // The base leaves its own clip behind; the mark draws on a clean state.
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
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
    void closeCellEditor(QWidget* editor) {
        returningFromEditor_ = true;
        closeEditor(editor, QAbstractItemDelegate::NoHint);
        returningFromEditor_ = false;
    }

  protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
        const bool opens = index.isValid() && !grid_->editor_ && state() != EditingState &&
                           (trigger == AllEditTriggers || (editTriggers() & trigger));
        if (opens && !grid_->beginCellEdit(index.row(), index.column()))
            return false;
        return QTableView::edit(index, trigger, event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (grid_->keyPressed(event, false))
            return;
        // The editor is open but lost the focus: what is typed belongs there.
        // (Not when the editor had it and left the key to its parents.)
        if (QWidget* editor = grid_->editor_; editor && !event->text().isEmpty()) {
            if (editor->hasFocus())
                return;
            editor->setFocus();
            QCoreApplication::sendEvent(editor, event);
            return;
        }
        if (model()->rowCount() == 0 && startsEditing(event) && !grid_->startOnEmpty())
            return;
        QTableView::keyPressEvent(event);
    }

    // Every move goes through the dataset (TDBGrid::keyPressed); a key left
    // to the view must not move the highlight away from the current record.
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return currentIndex(); }

    static bool startsEditing(const QKeyEvent* event) {
        if (event->key() == Qt::Key_F2)
            return event->modifiers() == Qt::NoModifier;
        const Qt::KeyboardModifiers chord =
            Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        return !event->text().isEmpty() && event->text().at(0).isPrint() &&
               !(event->modifiers() & chord);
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

    // The focus going to the cell editor and back changes how one cell
    // looks; Qt repaints the whole view for it, here that one cell is enough.
    void focusInEvent(QFocusEvent* event) override {
        if (!returningFromEditor_)
            return QTableView::focusInEvent(event);
        if (currentIndex().isValid())
            update(currentIndex());
    }
    void focusOutEvent(QFocusEvent* event) override {
        if (!grid_->editor_ || QApplication::focusWidget() != grid_->editor_)
            return QTableView::focusOutEvent(event);
        if (currentIndex().isValid())
            update(currentIndex());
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

    bool viewportEvent(QEvent* event) override {
        const bool handled = QTableView::viewportEvent(event);
        if (event->type() == QEvent::Resize)
            grid_->fitRows();
        return handled;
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
    bool returningFromEditor_ = false;
};

} // namespace DBGridParts

using namespace DBGridParts;

TDBGrid::TDBGrid(TComponent* Owner)
    : TControl(Owner, new QFrame), link_(std::make_unique<GridLink>(this)),
      titleFont_(new TFont(this)) {
    auto* frame = static_cast<QFrame*>(Widget());
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

    view_ = new GridView(this);
    view_->setFrameStyle(QFrame::NoFrame);
    // Both outlive the view, which the control deletes first.
    model_ = new GridModel(this);
    delegate_ = new GridDelegate(this, this);
    auto* indicator = new GridIndicator(this, view_);
    view_->setVerticalHeader(indicator);
    model_->onMarkChanged([indicator](int row) {
        indicator->viewport()->update(0, indicator->sectionViewportPosition(row),
                                      indicator->width(), indicator->sectionSize(row));
    });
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
    // The current cell shows as selected only while typing would reach it.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (hasFocusWithin() != focused_)
            syncCurrent();
    });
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
    // The view calls back into this grid; it goes before the frame it sits in.
    delete view_.data();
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
    // The link may have lost a dataset that is still open and editing (its
    // data source went first): the editor's text goes into that record,
    // whose fields the columns still hold, before the editor closes.
    if (editor_ && editorModified(editor_) && shown_ && shown_ != openDataSet() &&
        (shown_->State() == dsEdit || shown_->State() == dsInsert)) {
        try {
            commitCell();
        } catch (...) {
            // Reached from a data source's destructor: report, do not raise.
            Application->HandleException(this);
        }
    }
    closeEditor();
    refresh();
}

void TDBGrid::dataSetChanged() {
    refresh();
}

void TDBGrid::dataSetScrolled(int distance) {
    refresh(distance);
}

void TDBGrid::recordChanged(TField*) {
    refresh(0, true);
}

void TDBGrid::editingChanged() {
    if (!editing()) {
        closeEditor();
        appendedHere_ = false;
    }
    refresh(0, true);
}

void TDBGrid::updateData() {
    commitCell();
}

void TDBGrid::recordCountChanged() {
    syncScrollBar();
}

void TDBGrid::refresh(int scrolled, bool currentOnly) {
    TDataSet* dataSet = openDataSet();
    QList<TField*> fields;
    if (dataSet)
        for (int i = 0; i < dataSet->FieldCount(); ++i)
            if (dataSet->Fields(i)->Visible())
                fields.append(dataSet->Fields(i));

    QList<GridModel::Row> rows;
    if (dataSet) {
        const int count = dataSet->BufferRecordCount();
        const int active = dataSet->ActiveBufferRecord();
        const int mark = dataSet->State() == dsEdit     ? EditMark
                         : dataSet->State() == dsInsert ? InsertMark
                                                        : CurrentMark;
        // The current record, as the user's edits change it.
        const auto current = [&] {
            GridModel::Row row;
            row.cells.reserve(fields.size());
            for (TField* field : fields)
                row.append(field, field->Value(), field->AsString());
            row.mark = mark;
            return row;
        };
        if (currentOnly && fields == model_->fields() && count == model_->rowCount() &&
            active >= 0 && active < count) {
            // Only the current record changed (a field, or the editing state).
            rows = model_->rows();
            rows[active] = current();
        } else {
            rows.reserve(count);
            for (int r = 0; r < count; ++r) {
                if (r == active) {
                    rows.append(current());
                    continue;
                }
                GridModel::Row row;
                row.cells.reserve(fields.size());
                for (TField* field : fields) {
                    const QVariant value = dataSet->BufferValue(r, field->Index());
                    row.append(field, value, field->DisplayText(value));
                }
                rows.append(std::move(row));
            }
        }
    }

    if (fields != model_->fields()) {
        closeEditor();
        model_->reset(fields, std::move(rows));
        column_ = fields.isEmpty() ? 0 : std::clamp(column_, 0, int(fields.size()) - 1);
        sizeColumns();
    } else {
        // A window that moved by a few rows: move the pixels with it, as
        // Qt's views scroll, so only the rows that came in are painted.
        const int rowHeight = view_ ? view_->verticalHeader()->defaultSectionSize() : 0;
        const bool blit = view_ && scrolled != 0 && std::abs(scrolled) < rows.size() &&
                          rows.size() == model_->rowCount() && !editor_ &&
                          view_->viewport()->isVisible();
        const int highlighted = view_ ? view_->currentIndex().row() : -1;
        if (blit) {
            view_->viewport()->scroll(0, -scrolled * rowHeight);
            view_->verticalHeader()->viewport()->scroll(0, -scrolled * rowHeight);
        }
        model_->show(std::move(rows), blit ? scrolled : 0);
        // The current cell's highlight moved with the pixels; put it right.
        if (blit && highlighted >= 0)
            for (int row : {highlighted - scrolled, highlighted})
                if (row >= 0 && row < model_->rowCount())
                    view_->viewport()->update(0, view_->rowViewportPosition(row),
                                              view_->viewport()->width(), rowHeight);
    }
    shown_ = dataSet;
    syncCurrent();
    syncScrollBar();
}

void TDBGrid::sizeColumns() {
    if (!view_)
        return;
    // As wide as the field's display width or its title, whichever is wider,
    // within reason for long text fields.
    const QFontMetrics cells(view_->font());
    const QFontMetrics titles(view_->horizontalHeader()->font());
    const int padding = 2 * view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    for (int i = 0; i < ColumnCount(); ++i) {
        TField* field = Columns(i);
        const int chars = std::clamp(field->DisplayWidth(), 1, 40);
        const int width = std::max(cells.horizontalAdvance(QLatin1Char('0')) * chars,
                                   titles.horizontalAdvance(field->FieldName()));
        view_->horizontalHeader()->resizeSection(i, width + padding);
    }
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
    focused_ = hasFocusWithin();
    const bool select = focused_ && index.isValid();
    const auto command = select ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Clear;
    if (view_->currentIndex() != index)
        view_->selectionModel()->setCurrentIndex(index, command);
    else if (view_->selectionModel()->isSelected(index) != select ||
             view_->selectionModel()->hasSelection() != select)
        view_->selectionModel()->select(index, command);
    if (index.isValid())
        view_->scrollTo(index);
}

bool TDBGrid::hasFocusWithin() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus && view_ && (focus == view_ || view_->isAncestorOf(focus));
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
    } else if (count > 0 && dataSet->State() == dsInsert && bar_->minimum() == 1) {
        // A new record has no number yet; the bar stays where it was.
        bar_->setMaximum(count);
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
    // The dataset refills its window; a window that only shrank may go
    // unannounced, and showing it again costs nothing where nothing changed.
    refresh();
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

void TDBGrid::editorCreated(QWidget* editor, int column, const QString& lineBreak) {
    editor_ = editor;
    editorColumn_ = column;
    editorLineBreak_ = lineBreak;
}

QString TDBGrid::EditorText() const {
    QString text = editorTextOf(editor_);
    if (TextEditor() && editorLineBreak_ != u"\n")
        text.replace(u'\n', editorLineBreak_);
    return text;
}

void TDBGrid::editorDestroyed(QWidget* editor) {
    if (editor_ == editor) {
        editor_ = nullptr;
        editorColumn_ = -1;
    }
}

void TDBGrid::commitCell() {
    if (!editor_ || !editorModified(editor_))
        return;
    TField* field = Columns(editorColumn_);
    if (!field)
        return;
    field->SetAsString(EditorText());
    if (editor_)
        setEditorModified(editor_, false);
}

void TDBGrid::openEditor(bool quietly) {
    if (!view_ || editor_)
        return;
    quietRefusal_ = quietly;
    view_->openEditor(view_->currentIndex());
    quietRefusal_ = false;
}

void TDBGrid::closeEditor() {
    if (!editor_ || !view_)
        return;
    QWidget* editor = editor_;
    editor_ = nullptr;
    editorColumn_ = -1;
    view_->closeCellEditor(editor);
}

namespace {
// Bytes no text stands for (shown as "(BLOB)"), or a column declared to
// hold bytes: text typed there would replace them.
bool holdsBinary(const TField* field) {
    if (field->DataType() == ftBlob)
        return true;
    const QVariant value = field->Value();
    if (value.typeId() != QMetaType::QByteArray)
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(value.toByteArray());
    return decoder.hasError();
}
} // namespace

QString TDBGrid::refusal(int column) const {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return {};
    if (!dataSet->CanModify())
        return QStringLiteral("Cannot modify a read-only dataset");
    TField* field = Columns(column);
    if (!field)
        return {};
    if (field->ReadOnly())
        return QStringLiteral("Cannot modify field \"%1\": it is read-only")
            .arg(field->FieldName());
    if (holdsBinary(field))
        return QStringLiteral("Field \"%1\" holds binary data, which cannot be typed into; "
                              "Shift+Delete clears it")
            .arg(field->FieldName());
    return {};
}

bool TDBGrid::beginCellEdit(int row, int column) {
    bool editable = false;
    const bool quietly = quietRefusal_;
    run([&] {
        TDataSet* dataSet = openDataSet();
        if (!dataSet || !Columns(column) || row != dataSet->ActiveBufferRecord())
            return;
        if (const QString why = refusal(column); !why.isEmpty()) {
            if (quietly)
                return;
            throw EDatabaseError(why);
        }
        editable = DataSource()->Edit();
    });
    return editable;
}

bool TDBGrid::startOnEmpty() {
    TDataSet* dataSet = openDataSet();
    if (!dataSet || !DataSource() || !dataSet->IsEmpty() || dataSet->State() != dsBrowse)
        return false;
    // An empty dataset's Edit starts a new record (and says why it cannot).
    run([&] { DataSource()->Edit(); });
    return editing();
}

// --- user input ----------------------------------------------------------

bool TDBGrid::run(const std::function<void()>& action) {
    bool done = false;
    Application->Dispatch(this, [&] {
        action();
        done = true;
    });
    // A failed action leaves the editor open with the user's text; typing
    // goes on there (a click elsewhere took the focus from it).
    if (!done && editor_)
        editor_->setFocus();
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
        else if (ctrl)
            action = [this] { leaveGrid(true); };
        break;
    case Qt::Key_Backtab:
        if (plain || modifiers == Qt::ShiftModifier)
            action = [this] { tabTo(-1); };
        else if (modifiers & Qt::ControlModifier)
            action = [this] { leaveGrid(false); };
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (plain)
            action = [this] { enter(); };
        else if (inEditor && (ctrl || modifiers == Qt::ShiftModifier))
            action = [this] { newLine(); };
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
        else if (modifiers == Qt::ShiftModifier && !inEditor)
            action = [this] { clearCell(); };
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
    moveFromRecord(distance);
}

int TDBGrid::moveFromRecord(int distance) {
    TDataSet* dataSet = openDataSet();
    if (dataSet->State() != dsInsert || dataSet->Modified() || distance == 0)
        return dataSet->MoveBy(distance);
    // The untouched new record was a row of its own: an appended one below
    // the last record, which becomes current again; an inserted one above
    // the record that takes its place again. Moves count from that row.
    const bool appended = appendedHere_;
    dataSet->Cancel();
    const int step = distance > 0 ? 1 : -1;
    if (appended)
        distance = distance > 0 ? 0 : distance + 1;
    else if (distance > 0)
        distance -= 1;
    return step + dataSet->MoveBy(distance);
}

void TDBGrid::moveDown() {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return;
    commitCell();
    const bool unchangedNew = dataSet->State() == dsInsert && !dataSet->Modified();
    // A record this grid appended, still empty: there is nothing further down.
    if (unchangedNew && appendedHere_)
        return;
    const int moved = moveFromRecord(1);
    if (moved == 0 && dataSet->Eof() && !unchangedNew) {
        if (const QString why = refusal(-1); !why.isEmpty())
            throw EDatabaseError(why);
        dataSet->Append();
        appendedHere_ = true;
    }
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
        // A cell that cannot be typed into is passed over without a word.
        if (reopen)
            openEditor(true);
        return;
    }
    // Past the last cell of a record to the first of the next, and back.
    if (step > 0) {
        moveDown();
        column_ = 0;
    } else {
        if (moveFromRecord(-1) == 0)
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
        const bool cellChanged = editorModified(editor_);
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
    if (const QString why = refusal(-1); !why.isEmpty())
        throw EDatabaseError(why);
    commitCell();
    closeEditor();
    dataSet->Insert();
}

void TDBGrid::deleteRecord() {
    TDataSet* dataSet = openDataSet();
    if (!dataSet || (dataSet->IsEmpty() && dataSet->State() != dsInsert))
        return;
    // Said before the question, not after the user agreed.
    if (const QString why = refusal(-1); !why.isEmpty())
        throw EDatabaseError(why);
    if (!ConfirmMessage(QStringLiteral("Delete record?")))
        return;
    closeEditor();
    if (dataSet->State() == dsInsert)
        dataSet->Cancel();
    else
        dataSet->Delete();
}

void TDBGrid::newLine() {
    if (QPlainTextEdit* plain = TextEditor()) {
        plain->insertPlainText(QStringLiteral("\n"));
        return;
    }
    QLineEdit* line = Editor();
    if (!line)
        return;
    // A line edit holds one line: the text moves on to a plain-text editor.
    QString text = line->text();
    const int at = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
    text.remove(at, line->selectedText().size());
    text.insert(at, u'\n');
    closeEditor();
    multiLine_ = true;
    openEditor();
    multiLine_ = false;
    QPlainTextEdit* plain = TextEditor();
    if (!plain)
        return;
    plain->setPlainText(text);
    QTextCursor cursor = plain->textCursor();
    cursor.setPosition(at + 1);
    plain->setTextCursor(cursor);
    plain->document()->setModified(true);
}

void TDBGrid::clearCell() {
    TDataSet* dataSet = openDataSet();
    TField* field = SelectedField();
    if (!dataSet || !field || (dataSet->IsEmpty() && dataSet->State() != dsInsert) ||
        field->IsNull())
        return;
    if (!dataSet->CanModify() || field->ReadOnly())
        throw EDatabaseError(refusal(column_));
    // Bytes cannot be typed back in: losing them takes a yes.
    if (holdsBinary(field) &&
        !ConfirmMessage(
            QStringLiteral("Clear the binary data in field \"%1\"?").arg(field->FieldName())))
        return;
    if (DataSource()->Edit())
        field->Clear();
}

void TDBGrid::leaveGrid(bool forward) {
    // The next control in the window's tab order, past the grid's own
    // widgets (its view and the cell editor); Qt's own focus chain walk
    // would stop at the editor.
    QWidget* frame = Widget();
    for (QWidget* widget = frame;;) {
        widget = forward ? widget->nextInFocusChain() : widget->previousInFocusChain();
        if (!widget || widget == frame)
            return;
        if (frame->isAncestorOf(widget) || widget->window() != frame->window())
            continue;
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisible()) {
            widget->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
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
        openEditor(true);
}

void TDBGrid::cellDoubleClicked(int row, int column) {
    // Usually the first click of the two moved here already.
    cellPressed(row, column);
    pressedOnCurrent_ = false;
    TDataSet* dataSet = openDataSet();
    if (dataSet && row == dataSet->ActiveBufferRecord() && column == column_)
        openEditor(true);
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
