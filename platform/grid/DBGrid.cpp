// SPDX-License-Identifier: MIT
#include "DBGrid.h"

#include "Dialogs.h"
#include "Dispatch.h"
#include "GridAccessible.h"
#include "GridDelegate.h"
#include "GridIndicator.h"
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
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextCursor>

#include <cmath>
#include <limits>

using namespace DBGridParts;

TDBGrid::TDBGrid(TComponent* Owner)
    : TControl(Owner, new QFrame), link_(std::make_unique<GridLink>(static_cast<GridHost*>(this))),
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
        commitCell();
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
    commitCell();
    closeEditor();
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
    if (editor_ && editorModified(editor_) && shown_ && shown_ != openDataSet() &&
        (shown_->State() == dsEdit || shown_->State() == dsInsert)) {
        try {
            commitCell();
        } catch (...) {
            // Reached from a data source's destructor: report, do not raise.
            ReportException(this);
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
        closeEditor();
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
                          rows.size() == model_->rowCount() && !editor_ &&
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

void TDBGrid::editorCreated(QWidget* editor, int column) {
    editor_ = editor;
    editorColumn_ = column;
}

QString TDBGrid::EditorText() const {
    return editorTextOf(editor_);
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
// Bytes (shown as "(BLOB)", whatever they would read as), or a column
// declared to hold bytes: text typed there would replace them.
bool holdsBinary(const TField* field) {
    return field->DataType() == ftBlob || field->Value().typeId() == QMetaType::QByteArray;
}
} // namespace

QString TDBGrid::refusal(int column) const {
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return {};
    // A column of -1 stands for the record: adding or deleting it.
    const bool rows = column < 0;
    if (!dataSet->CanModify() || (rows && !dataSet->CanInsertDelete()))
        return TDataSet::ReadOnlyMessage(dataSet->ReadOnlyReason(rows));
    TField* field = Columns(column);
    if (!field)
        return {};
    if (field->ReadOnly())
        return field->ReadOnlyMessage();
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

bool TDBGrid::run(const std::function<void()>& action) {
    bool done = false;
    Dispatch(this, [&] {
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
    if (!openDataSet() || ColumnCount() == 0)
        return false;
    const GridKeys::Action action = GridKeys::Find(event->key(), event->modifiers(), inEditor,
                                                   editing(), inEditor && TextEditor() != nullptr);
    if (action == GridKeys::Action::None)
        return false;
    event->accept();
    run([this, action] { perform(action); });
    return true;
}

void TDBGrid::perform(GridKeys::Action action) {
    using GridKeys::Action;
    TDataSet* dataSet = openDataSet();
    if (!dataSet)
        return;
    switch (action) {
    case Action::None:
        break;
    case Action::PriorRecord:
        moveBy(-1);
        break;
    case Action::NextRecord:
        moveDown();
        break;
    case Action::PageUp:
        moveBy(-VisibleRowCount());
        break;
    case Action::PageDown:
        moveBy(VisibleRowCount());
        break;
    case Action::FirstRecord:
        commitCell();
        dataSet->First();
        break;
    case Action::LastRecord:
        commitCell();
        dataSet->Last();
        break;
    case Action::FirstColumn:
        SetSelectedIndex(0);
        break;
    case Action::LastColumn:
        SetSelectedIndex(ColumnCount() - 1);
        break;
    case Action::ColumnLeft:
        SetSelectedIndex(column_ - 1);
        break;
    case Action::ColumnRight:
        SetSelectedIndex(column_ + 1);
        break;
    case Action::NextCell:
        tabTo(1);
        break;
    case Action::PriorCell:
        tabTo(-1);
        break;
    case Action::LeaveForward:
        leaveGrid(true);
        break;
    case Action::LeaveBackward:
        leaveGrid(false);
        break;
    case Action::Enter:
        enter();
        break;
    case Action::NewLine:
        newLine();
        break;
    case Action::Escape:
        escape();
        break;
    case Action::InsertRecord:
        insertRecord();
        break;
    case Action::DeleteRecord:
        deleteRecord();
        break;
    case Action::ClearCell:
        clearCell();
        break;
    }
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

void TDBGrid::scrollBy(int distance) {
    run([&] { moveBy(distance); });
}

void TDBGrid::scrollTo(const std::function<void()>& move) {
    run([&] {
        commitCell();
        move();
    });
}
