// SPDX-License-Identifier: MIT
#include "GridRig.h"

#include "Application.h"

#include <QApplication>
#include <QHeaderView>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>
#include <QTest>
#include <QUuid>
#include <stdexcept>

Sql::Sql(const QString& path) : name_(QUuid::createUuid().toString()) {
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db_.setDatabaseName(path);
    if (!db_.open())
        throw std::runtime_error(db_.lastError().text().toStdString());
}

Sql::~Sql() {
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}

void Sql::exec(const QString& statement, const QVariantList& values) {
    QSqlQuery query(db_);
    if (!query.prepare(statement))
        throw std::runtime_error(
            (statement + QStringLiteral(": ") + query.lastError().text()).toStdString());
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw std::runtime_error(
            (statement + QStringLiteral(": ") + query.lastError().text()).toStdString());
}

QStringList Sql::rows(const QString& statement, const QVariantList& values) {
    QSqlQuery query(db_);
    if (!query.prepare(statement))
        throw std::runtime_error(
            (statement + QStringLiteral(": ") + query.lastError().text()).toStdString());
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw std::runtime_error(
            (statement + QStringLiteral(": ") + query.lastError().text()).toStdString());
    QStringList rows;
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < query.record().count(); ++i)
            values.append(query.isNull(i) ? QStringLiteral("~") : query.value(i).toString());
        rows.append(values.join(u'|'));
    }
    return rows;
}

GridRig::GridRig(const QString& path, const QString& table, const QString& provider,
                 int busyTimeoutMs)
    : form_(std::make_unique<TGridForm>(Application)) {
    FinishFormConstruction(form_.get());
    form_->Show();
    if (!QTest::qWaitForWindowActive(form_->Widget()))
        throw std::runtime_error("the grid form did not become active");
    form_->OpenTable(path, table, provider, busyTimeoutMs);
    grid()->View()->setFocus();
}

GridRig::GridRig(const Through& through, const QString& table)
    : form_(std::make_unique<TGridForm>(Application)) {
    FinishFormConstruction(form_.get());
    form_->Show();
    if (!QTest::qWaitForWindowActive(form_->Widget()))
        throw std::runtime_error("the grid form did not become active");
    form_->OpenTableThrough(through.connectionString, table);
    grid()->View()->setFocus();
}

GridRig::~GridRig() = default;

QWidget* GridRig::focus() const {
    QWidget* widget = QApplication::focusWidget();
    return widget ? widget : grid()->View();
}

void GridRig::click(int row, int column, bool twice) {
    QTableView* view = grid()->View();
    const QPoint at = view->visualRect(view->model()->index(row, column)).center();
    if (twice)
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

void GridRig::play(const QString& script) {
    static const QHash<QString, QPair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {"Enter", {Qt::Key_Return, Qt::NoModifier}},
        {"Escape", {Qt::Key_Escape, Qt::NoModifier}},
        {"Tab", {Qt::Key_Tab, Qt::NoModifier}},
        {"Backtab", {Qt::Key_Backtab, Qt::ShiftModifier}},
        {"Up", {Qt::Key_Up, Qt::NoModifier}},
        {"Down", {Qt::Key_Down, Qt::NoModifier}},
        {"PgUp", {Qt::Key_PageUp, Qt::NoModifier}},
        {"PgDn", {Qt::Key_PageDown, Qt::NoModifier}},
        {"Home", {Qt::Key_Home, Qt::NoModifier}},
        {"End", {Qt::Key_End, Qt::NoModifier}},
        {"Left", {Qt::Key_Left, Qt::NoModifier}},
        {"Right", {Qt::Key_Right, Qt::NoModifier}},
        {"Insert", {Qt::Key_Insert, Qt::NoModifier}},
        {"F2", {Qt::Key_F2, Qt::NoModifier}},
        {"Backspace", {Qt::Key_Backspace, Qt::NoModifier}},
        {"CtrlA", {Qt::Key_A, Qt::ControlModifier}},
        {"CtrlHome", {Qt::Key_Home, Qt::ControlModifier}},
        {"CtrlEnd", {Qt::Key_End, Qt::ControlModifier}},
        {"CtrlDelete", {Qt::Key_Delete, Qt::ControlModifier}},
        {"ShiftDelete", {Qt::Key_Delete, Qt::ShiftModifier}},
        {"CtrlEnter", {Qt::Key_Return, Qt::ControlModifier}},
        {"CtrlTab", {Qt::Key_Tab, Qt::ControlModifier}},
        {"CtrlBacktab", {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}},
        {"CtrlDown", {Qt::Key_Down, Qt::ControlModifier}},
        {"ShiftPgDn", {Qt::Key_PageDown, Qt::ShiftModifier}},
    };
    for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
        settle();
        if (step.size() >= 2 && step.startsWith(u'\'') && step.endsWith(u'\'')) {
            // Each character to whatever has the focus now: the first one
            // typed on a cell opens the editor, which takes the rest.
            for (QChar c : step.mid(1, step.size() - 2))
                QTest::keyClick(focus(), c.toLatin1());
        } else if (step.startsWith(u"click:") || step.startsWith(u"dclick:")) {
            const QStringList at = step.section(u':', 1).split(u',');
            if (at.size() != 2)
                throw std::invalid_argument(("bad step " + step).toStdString());
            click(at[0].toInt(), at[1].toInt(), step.startsWith(u'd'));
        } else if (const auto key = keys.constFind(step); key != keys.constEnd()) {
            QTest::keyClick(focus(), key->first, key->second);
        } else {
            throw std::invalid_argument(("bad step " + step).toStdString());
        }
    }
    settle();
}

void GridRig::settle() {
    // A dialog that just closed hands the focus back once the form is
    // active again; a window manager would do that, the offscreen platform
    // has none, so ask for it as one would.
    if (QApplication::activeWindow() == form_->Widget())
        return;
    form_->Widget()->activateWindow();
    if (!QTest::qWaitForWindowActive(form_->Widget()))
        throw std::runtime_error("the grid form did not become active again");
}

QString GridRig::cell(int row, int column) const {
    return grid()->View()->model()->index(row, column).data().toString();
}

int GridRig::currentRow() const {
    return grid()->View()->currentIndex().row();
}
int GridRig::currentColumn() const {
    return grid()->View()->currentIndex().column();
}

int GridRig::indicator(int row) const {
    return grid()->View()->model()->headerData(row, Qt::Vertical, TDBGrid::IndicatorRole).toInt();
}

int GridRig::rowCount() const {
    return grid()->View()->model()->rowCount();
}
