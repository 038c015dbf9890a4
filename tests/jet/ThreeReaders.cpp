// SPDX-License-Identifier: MIT
#include "ThreeReaders.h"

#include "MdbExport.h"
#include "MdbFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include <cstring>
#include <map>
#include <memory>

namespace threereaders {

namespace {

QString scriptDir() {
    return QStringLiteral(TOLVANE_SOURCE_DIR "/tests/jet/mdb-reader");
}

struct NodeTable {
    QStringList types;
    QList<QJsonArray> rows;
    QString error; // it cannot read the table
};

// mdb-reader's dump of every table (tests/jet/mdb-reader/dump.mjs).
std::map<QString, NodeTable> nodeDump(const QString& path, const QString& password,
                                      QString& error) {
    QProcess p;
    QStringList args = {scriptDir() + "/dump.mjs", path};
    if (!password.isEmpty())
        args << password;
    p.start("node", args);
    std::map<QString, NodeTable> out;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = "mdb-reader failed: " + QString::fromUtf8(p.readAllStandardError()).left(300);
        return out;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        NodeTable& t = out[o["table"].toString()];
        if (o.contains("error"))
            t.error = o["error"].toString();
        for (const QJsonValue c : o["columns"].toArray())
            t.types << c.toObject()["type"].toString();
        if (o.contains("row"))
            t.rows << o["row"].toArray();
    }
    return out;
}

QString shown(const QJsonValue& v) {
    return v.isString()
               ? v.toString().left(80)
               : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1);
}

// Empty when mdb-reader's value `theirs` (of its type `type`) is our `ours`.
// It gives attachments as files, not the key the row holds: those cells are
// left out by the caller; a replication ID in lower case without braces.
QString nodeCheck(const QString& type, const jet::Value& ours, const QJsonValue& theirs) {
    using K = jet::Value::Kind;
    bool same = false;
    switch (ours.kind) {
    case K::Null:
        same = theirs.isNull();
        break;
    case K::Integer:
        same = theirs.isBool()     ? ours.integer == (theirs.toBool() ? 1 : 0)
               : theirs.isString() ? theirs.toString() == QString::number(ours.integer)
                                   : theirs.isDouble() && theirs.toDouble() == double(ours.integer);
        break;
    case K::Currency:
        same = theirs.toString() == QString::fromStdString(ours.text);
        break;
    case K::Real: {
        const double d = theirs.toDouble();
        same = theirs.isDouble() && std::memcmp(&d, &ours.real, 8) == 0;
        break;
    }
    case K::DateTime: {
        const QString text = QString::fromStdString(ours.text);
        QDateTime when = QDateTime::fromString(text, text.size() > 19 ? "yyyy-MM-dd HH:mm:ss.zzz"
                                                                      : "yyyy-MM-dd HH:mm:ss");
        when.setTimeZone(QTimeZone::utc());
        same = theirs.isDouble() && when.isValid() &&
               double(when.toMSecsSinceEpoch()) == theirs.toDouble();
        // Before 1899-12-30 a stored day counts back while its time of day
        // still counts forward (-1.25 is 06:00 of the day before); mdb-reader
        // reads the number straight on (18:00 of the day before that).
        const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc());
        if (!same && theirs.isDouble() && when.isValid() && when < epoch) {
            const QDateTime midnight(when.date(), QTime(0, 0), QTimeZone::utc());
            same = double(2 * midnight.toMSecsSinceEpoch() - when.toMSecsSinceEpoch()) ==
                   theirs.toDouble();
        }
        break;
    }
    case K::Text:
        same = (type == "repid" ? "{" + theirs.toString().toUpper() + "}" : theirs.toString()) ==
               QString::fromStdString(ours.text);
        break;
    case K::Bytes:
        same =
            theirs.toString() == QString::fromLatin1(QByteArray::fromStdString(ours.text).toHex());
        break;
    }
    return same ? QString()
                : "we read " + mdbexport::describe(ours) + ", mdb-reader " + shown(theirs);
}

// Our rows against mdb-reader's as multisets, as for mdb-export.
QString sameNodeRows(jet::MdbTable& table, const NodeTable& theirs, QStringList& unseen) {
    std::vector<jet::Row> ours;
    jet::Row row;
    for (std::uint64_t i = 0; table.read(i, row); ++i)
        ours.push_back(row);
    if (qsizetype(ours.size()) != theirs.rows.size())
        return QString("we read %1 rows, mdb-reader %2").arg(ours.size()).arg(theirs.rows.size());
    const auto& cols = table.columns();
    if (theirs.types.size() != qsizetype(cols.size()))
        return QString("we read %1 columns, mdb-reader %2")
            .arg(cols.size())
            .arg(theirs.types.size());
    for (std::size_t c = 0; c < cols.size(); ++c)
        if (theirs.types[qsizetype(c)] == "complex")
            unseen << QString("%1.%2: mdb-reader gives the attachments, not the key the row holds")
                          .arg(QString::fromStdString(table.name()),
                               QString::fromStdString(cols[c].name));
    QList<bool> used(theirs.rows.size(), false);
    for (std::size_t r = 0; r < ours.size(); ++r) {
        QString nearest;
        qsizetype match = -1;
        for (qsizetype j = 0; j < theirs.rows.size() && match < 0; ++j) {
            if (used[j])
                continue;
            QString diff;
            for (std::size_t c = 0; c < cols.size() && diff.isEmpty(); ++c)
                if (theirs.types[qsizetype(c)] != "complex") {
                    diff = nodeCheck(theirs.types[qsizetype(c)], ours[r][c],
                                     theirs.rows[j][qsizetype(c)]);
                    if (!diff.isEmpty())
                        diff = QString::fromStdString(cols[c].name) + ": " + diff;
                }
            if (diff.isEmpty())
                match = j;
            else if (nearest.isEmpty())
                nearest = diff;
        }
        if (match < 0)
            return QString("our row %1 is none of mdb-reader's (first unmatched: %2)")
                .arg(r)
                .arg(nearest);
        used[match] = true;
    }
    return {};
}

} // namespace

QString thirdReaderProblem() {
    if (QStandardPaths::findExecutable("node").isEmpty())
        return "node is not installed (scripts/setup installs it)";
    if (!QFileInfo::exists(scriptDir() + "/node_modules/mdb-reader/package.json"))
        return "the npm package mdb-reader is not installed in " + scriptDir() +
               "/node_modules (scripts/setup installs it from the npm registry; it was not "
               "reachable then, or setup was not run)";
    return {};
}

Comparison compare(const QString& path, const QString& password) {
    Comparison out;
    std::unique_ptr<jet::MdbFile> db;
    try {
        db = std::make_unique<jet::MdbFile>(path.toStdString());
    } catch (const jet::MdbError& e) {
        if (e.kind() != jet::MdbError::Kind::Password || password.isEmpty()) {
            out.differences << QString("our reader cannot open it: ") + e.what();
            return out;
        }
        db = std::make_unique<jet::MdbFile>(path.toStdString(), password.toStdU16String());
    }
    QString error;
    const std::map<QString, NodeTable> node = nodeDump(path, password, error);
    if (!error.isEmpty())
        out.differences << error;
    const QStringList exported = mdbexport::exportTables(path);
    if (exported.isEmpty())
        out.unseen << "mdb-export cannot read the file (its pages are encrypted)";
    QStringList names = exported;
    for (const auto& [name, t] : node)
        if (!names.contains(name))
            names << name;
    for (const QString& name : names) {
        const QString at = name + ": ";
        std::unique_ptr<jet::MdbTable> table;
        try {
            table = db->table(name.toStdString());
        } catch (const jet::MdbError& e) {
            out.differences << at + "our reader cannot open it: " + e.what();
            continue;
        }
        ++out.tables;
        out.cells += int(table->columns().size() * table->count());
        try {
            if (exported.contains(name)) {
                const QString diff = mdbexport::sameRows(*table, mdbexport::exportRows(path, name));
                if (!diff.isEmpty())
                    out.differences << at + "mdb-export: " + diff;
            } else if (!exported.isEmpty()) {
                out.differences << at + "mdb-tables does not list it";
            }
            auto it = node.find(name);
            if (it == node.end()) {
                out.differences << at + "mdb-reader does not list it";
            } else if (!it->second.error.isEmpty()) {
                out.unseen << at + "mdb-reader cannot read it (" + it->second.error + ")";
            } else {
                const QString diff = sameNodeRows(*table, it->second, out.unseen);
                if (!diff.isEmpty())
                    out.differences << at + "mdb-reader: " + diff;
            }
        } catch (const jet::MdbError& e) {
            out.differences << at + "our reader: " + e.what();
        }
    }
    return out;
}

} // namespace threereaders
