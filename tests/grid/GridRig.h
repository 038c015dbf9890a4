// SPDX-License-Identifier: MIT
#pragma once

#include "GridForm.h"

#include <QSqlDatabase>
#include <QStringList>
#include <QVariantList>
#include <memory>

// A second connection to a database file, to set it up and to see what is
// really in it, apart from the connection under test.
class Sql {
  public:
    explicit Sql(const QString& path);
    ~Sql();
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    // Runs one statement; throws std::runtime_error with the driver's reason.
    void exec(const QString& statement, const QVariantList& values = {});
    // Every row of a query, each as its values joined by "|", NULL as "~".
    QStringList rows(const QString& query, const QVariantList& values = {});
    QSqlDatabase& database() { return db_; }

  private:
    QString name_;
    QSqlDatabase db_;
};

// A grid form shown on screen with a table open in its grid, driven by real
// key presses and mouse clicks.
class GridRig {
  public:
    GridRig(const QString& path, const QString& table,
            const QString& provider = QStringLiteral("SQLite"), int busyTimeoutMs = 200);
    // A connection string of the caller's in place of a file and a provider.
    struct Through {
        QString connectionString;
    };
    GridRig(const Through& through, const QString& table);
    ~GridRig();

    TGridForm* form() const { return form_.get(); }
    TDBGrid* grid() const { return form_->DBGrid1; }
    TADOTable* table() const { return form_->ADOTable1; }
    // Gives the form up, for tests that close or destroy it themselves.
    TGridForm* release() { return form_.release(); }

    // Steps separated by spaces: 'text' types each character; click:R,C and
    // dclick:R,C click a cell of the grid's rows; every other step names a
    // key: Enter Escape Tab Backtab Up Down PgUp PgDn Home End Left Right
    // Insert F2 Backspace CtrlA CtrlHome CtrlEnd CtrlDelete ShiftDelete
    // CtrlEnter CtrlTab CtrlBacktab CtrlDown ShiftPgDn.
    void play(const QString& script);
    void click(int row, int column, bool twice = false);
    // Waits until the form is the active window again.
    void settle();

    QString cell(int row, int column) const;
    int currentRow() const;
    int currentColumn() const;
    int indicator(int row) const;
    int rowCount() const;
    QWidget* focus() const;

  private:
    std::unique_ptr<TGridForm> form_;
};
