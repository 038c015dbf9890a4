// SPDX-License-Identifier: MIT
#include "DBGrid.h"

#include "Dispatch.h"
#include "GridAccessible.h"
#include "GridDelegate.h"
#include "GridEditor.h"
#include "GridIndicator.h"
#include "GridInput.h"
#include "GridLink.h"
#include "GridModel.h"
#include "GridScrollBar.h"
#include "GridView.h"
#include "PendingEvents.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cmath>
#include <limits>

using namespace DBGridParts;

TDBGrid::TDBGrid(TComponent* Owner)
    : TControl(Owner, new QFrame), link_(std::make_unique<GridLink>(static_cast<GridHost*>(this))),
      editor_(std::make_unique<GridEditor>(static_cast<GridHost*>(this))),
      input_(std::make_unique<GridInput>(static_cast<GridHost*>(this), *editor_)),
      titleFont_(new TFont(this)) {
    auto* frame = static_cast<QFrame*>(Widget());
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Before the view, whose font and size changes show the rows and the bar.
    scrollBar_ = new GridScrollBar(this, this);

    view_ = new GridView(this);
    view_->setFrameStyle(QFrame::NoFrame);
    // Both outlive the view, which the control deletes first.
    model_ = new GridModel(this);
    delegate_ = new GridDelegate(this, this);
    auto* indicator = new GridIndicator(this, view_);
    indicator->setAccessibleName(QStringLiteral("Record"));
    view_->setVerticalHeader(indicator);
    model_->onMarkChanged([indicator](int row) {
        indicator->viewport()->update(0, indicator->sectionViewportPosition(row),
                                      indicator->width(), indicator->sectionSize(row));
    });
    model_->onWholeText([this](int row, int column) {
        TDataSet* dataSet = openDataSet();
        TField* field = Columns(column);
        if (dataSet && field && row == dataSet->ActiveBufferRecord())
            return field->AsString();
        return model_->rows().at(row).texts.value(column);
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

    auto* layout = new QGridLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 0, 0);
    layout->addWidget(scrollBar_->bar(), 0, 1);
    frame->setFocusProxy(view_);
    frame->setFocusPolicy(Qt::StrongFocus);
    // A screen reader calls the grid by the form's name for it.
    GridAccessible::Install();
    connect(this, &QObject::objectNameChanged, frame,
            [frame](const QString& name) { frame->setAccessibleName(name); });

    connect(titleFont_, &TFont::Changed, this, [this] { applyTitleFont(); });
    // The current cell shows as selected only while typing would reach it.
    focusChanges_ = connect(qApp, &QApplication::focusChanged, this, [this] {
        if (hasFocusWithin() != focused_)
            syncCurrent();
    });
    updateRowMetrics();
    SetBounds(0, 0, 320, 120);
}

TDBGrid::~TDBGrid() {
    disconnect(focusChanges_);
    // Nothing may raise out of a destructor; a value the record refuses is
    // reported like any other failure instead of being dropped silently.
    try {
        editor_->commit();
    } catch (...) {
        ReportException(this);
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
    editor_->commit();
    editor_->close();
    link_->SetDataSource(source);
}

TDataSet* TDBGrid::openDataSet() const {
    TDataSet* dataSet = link_->DataSet();
    return dataSet && dataSet->Active() ? dataSet : nullptr;
}

bool TDBGrid::hasCells() const {
    return openDataSet() && !model_->fields().isEmpty();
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
    input_->selectColumn(column);
}

QTableView* TDBGrid::View() const {
    return view_;
}

QScrollBar* TDBGrid::VerticalScrollBar() const {
    return scrollBar_->bar();
}

int TDBGrid::VisibleRowCount() const {
    if (!view_)
        return 1;
    const int rowHeight = std::max(1, view_->verticalHeader()->defaultSectionSize());
    return std::max(1, view_->viewport()->height() / rowHeight);
}

void TDBGrid::activeChanged() {
    // The link may have lost a dataset that is still open and editing (its
    // data source went first): the editor's text goes into that record,
    // whose fields the columns still hold, before the editor closes.
    if (editor_->widget() && editorModified(editor_->widget()) && shown_ &&
        shown_ != openDataSet() && (shown_->State() == dsEdit || shown_->State() == dsInsert)) {
        try {
            editor_->commit();
        } catch (...) {
            // Reached from a data source's destructor: report, do not raise.
            ReportException(this);
        }
    }
    editor_->close();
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
        editor_->close();
        input_->editingEnded();
    }
    refresh(0, true);
}

void TDBGrid::updateData() {
    editor_->commit();
}

void TDBGrid::recordCountChanged() {
    scrollBar_->countChanged();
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
        // The current record, as the user's edits change it. While browsing
        // it is shown from the window too: reading a field's value would read
        // a long one whole, which only the editor needs.
        const auto current = [&] {
            GridModel::Row row = GridModel::ReadRow(*dataSet, active, fields);
            row.mark = mark;
            row.partial = dataSet->State() != dsEdit && dataSet->State() != dsInsert;
            return row;
        };
        if (currentOnly && fields == model_->fields() && count == model_->rowCount() &&
            active >= 0 && active < count) {
            // Only the current record changed (a field, or the editing state).
            rows = model_->rows();
            rows[active] = current();
        } else {
            rows.reserve(count);
            for (int r = 0; r < count; ++r)
                rows.append(r == active ? current() : GridModel::ReadRow(*dataSet, r, fields));
        }
    }

    if (fields != model_->fields()) {
        editor_->close();
        model_->reset(fields, std::move(rows));
        column_ = fields.isEmpty() ? 0 : std::clamp(column_, 0, int(fields.size()) - 1);
        if (view_) {
            // The view would repaint each resized column once more from a
            // timer after the first paint; the whole viewport repaints anyway.
            const QSignalBlocker quiet(view_->horizontalHeader());
            holdScrollBarPaint();
            sizeColumns();
            view_->layoutNow();
            view_->viewport()->update();
        } else {
            sizeColumns();
        }
    } else {
        // A window that moved by a few rows: move the pixels with it, as
        // Qt's views scroll, so only the rows that came in are painted.
        const int rowHeight = view_ ? view_->verticalHeader()->defaultSectionSize() : 0;
        const bool blit = view_ && scrolled != 0 && std::abs(scrolled) < rows.size() &&
                          rows.size() == model_->rowCount() && !editor_->widget() &&
                          view_->viewport()->isVisible();
        const int highlighted = view_ ? view_->currentIndex().row() : -1;
        if (blit) {
            // Only the whole rows move: the strip of a row partly shown below
            // them holds no record, and a row moved into it would stay there.
            const int rowsHeight = int(rows.size()) * rowHeight;
            QWidget* cells = view_->viewport();
            QWidget* marks = view_->verticalHeader()->viewport();
            cells->scroll(0, -scrolled * rowHeight, QRect(0, 0, cells->width(), rowsHeight));
            marks->scroll(0, -scrolled * rowHeight, QRect(0, 0, marks->width(), rowsHeight));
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
    scrollBar_->sync();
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
    GridAccessible::CurrentMoved(view_, toldReader_);
}

void TDBGrid::viewDestroyed() {
    view_ = nullptr;
}

bool TDBGrid::hasFocusWithin() const {
    const QWidget* focus = QApplication::focusWidget();
    return focus && view_ && (focus == view_ || view_->isAncestorOf(focus));
}

void TDBGrid::holdScrollBarPaint() {
    // Painted in the same frame as the cells, the scroll bars' gradients
    // (shown, resized or given a new range by the new columns and records)
    // cost about as much as the cells themselves; the data comes first.
    QScrollBar* bar = scrollBar_->bar();
    if (scrollBarsHeld_ || !view_ || !bar || !Widget()->isVisible())
        return;
    QWidget* across = view_->horizontalScrollBar()->parentWidget();
    scrollBarsHeld_ = true;
    bar->setUpdatesEnabled(false);
    across->setUpdatesEnabled(false);
    AfterPendingEvents(this, [this, across = QPointer<QWidget>(across)] {
        scrollBarsHeld_ = false;
        if (QScrollBar* bar = scrollBar_->bar())
            bar->setUpdatesEnabled(true);
        if (across)
            across->setUpdatesEnabled(true);
    });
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

bool TDBGrid::EditorMode() const {
    return editor_->widget() != nullptr;
}

QLineEdit* TDBGrid::Editor() const {
    return qobject_cast<QLineEdit*>(editor_->widget());
}

QPlainTextEdit* TDBGrid::TextEditor() const {
    return qobject_cast<QPlainTextEdit*>(editor_->widget());
}

QString TDBGrid::EditorText() const {
    return editor_->text();
}

bool TDBGrid::beginCellEdit(int row, int column) {
    return editor_->begin(row, column);
}

void TDBGrid::editorCreated(QWidget* editor, int column) {
    editor_->created(editor, column);
}

void TDBGrid::editorDestroyed(QWidget* editor) {
    editor_->destroyed(editor);
}

QWidget* TDBGrid::cellEditor() const {
    return editor_->widget();
}

bool TDBGrid::wantsMultiLine() const {
    return editor_->multiLine();
}

GridView* TDBGrid::view() const {
    return view_;
}

bool TDBGrid::editRecord() {
    TDataSource* source = DataSource();
    return source && source->Edit();
}

bool TDBGrid::keyPressed(QKeyEvent* event, bool inEditor) {
    return input_->keyPressed(event, inEditor);
}

void TDBGrid::cellPressed(int row, int column) {
    input_->cellPressed(row, column);
}

void TDBGrid::cellReleased(int row, int column) {
    input_->cellReleased(row, column);
}

void TDBGrid::cellDoubleClicked(int row, int column) {
    input_->cellDoubleClicked(row, column);
}

void TDBGrid::rowPressed(int row) {
    input_->rowPressed(row);
}

void TDBGrid::wheelTurned(int delta) {
    input_->wheelTurned(delta);
}

bool TDBGrid::startOnEmpty() {
    return input_->startOnEmpty();
}

void TDBGrid::scrollBy(int distance) {
    input_->scrollBy(distance);
}

void TDBGrid::scrollTo(const std::function<void()>& move) {
    input_->scrollTo(move);
}
