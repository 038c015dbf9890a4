// SPDX-License-Identifier: MIT
#include "MdbExport.h"

#include <QDateTime>
#include <QProcess>
#include <QTimeZone>
#include <QtEndian>

#include <cstring>

namespace mdbexport {

QString describe(const jet::Value& v) {
    switch (v.kind) {
    case jet::Value::Kind::Null:
        return "NULL";
    case jet::Value::Kind::Integer:
        return QString::number(v.integer);
    case jet::Value::Kind::Real:
        return QString::number(v.real, 'g', 17);
    case jet::Value::Kind::Bytes:
        return "bytes " + QByteArray::fromStdString(v.text).left(16).toHex() + "… (" +
               QString::number(v.text.size()) + ")";
    default:
        return QString::fromStdString(v.text).left(80);
    }
}

// mdb-export's rows: tab-separated, C escapes (-e), quoted text doubled.
QList<QStringList> exportRows(const QString& file, const QString& table) {
    QProcess p;
    // Numbers with a decimal point, whatever the environment's locale.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_NUMERIC", "C");
    p.setProcessEnvironment(env);
    p.start("mdb-export", {"-H", "-e", "-d", "\t", "-0", "<NULL>", "-b", "hex", "-T",
                           "%Y-%m-%d %H:%M:%S", file, table});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qFatal("mdb-export failed: %s", p.readAllStandardError().constData());
    QList<QStringList> rows;
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        QStringList fields;
        for (QString f : QString::fromUtf8(line).split('\t')) {
            if (f.size() >= 2 && f.startsWith('"') && f.endsWith('"'))
                f = f.mid(1, f.size() - 2).replace("\"\"", "\"");
            QString out;
            for (qsizetype i = 0; i < f.size(); ++i) {
                if (f[i] == '\\' && i + 1 < f.size()) {
                    const QChar c = f[++i];
                    out += c == 'n'   ? QChar('\n')
                           : c == 'r' ? QChar('\r')
                           : c == 't' ? QChar('\t')
                                      : c;
                } else {
                    out += f[i];
                }
            }
            fields << out;
        }
        rows << fields;
    }
    return rows;
}

// Where mdb-export itself falls short, the comparison allows for it: it prints
// characters beyond U+FFFF as "??", formats no dates before 1900 or after day
// 1,000,000 (4637-11-26), shows times to the second, an empty text or memo as NULL, a Text
// or Binary value only up to a zero in it, and Large Number and type 0x11 (a
// system table's) not at all (the reader's exact tests tell these apart).
QString crossCheck(const jet::ColumnInfo& col, const jet::Value& ours, const QString& theirs) {
    using K = jet::Value::Kind;
    if (ours.kind == K::Null)
        return theirs == "<NULL>" ? QString() : "NULL, mdb-export says " + theirs;
    if (ours.kind == K::Text && ours.text.empty() && theirs == "<NULL>")
        return {};
    if ((col.type == jet::ColumnType::LargeNumber || int(col.type) == 0x11) &&
        (theirs.isEmpty() || theirs == "<NULL>"))
        return {};
    if (col.type == jet::ColumnType::Text || col.type == jet::ColumnType::Binary) {
        const std::size_t zero = ours.text.find('\0');
        if (zero != std::string::npos) {
            jet::Value cut = ours;
            cut.text.resize(zero);
            if (cut.text.empty() && theirs == "<NULL>")
                return {};
            return crossCheck(col, cut, theirs);
        }
    }
    // An attachment column's cell holds the id of its files, which mdb-export
    // prints; what the reader makes of it is the attachments' own tests'.
    if (col.type == jet::ColumnType::Complex) {
        if (ours.kind != K::Bytes || ours.text.size() != 4)
            return {};
        const auto* b = reinterpret_cast<const unsigned char*>(ours.text.data());
        if (theirs == QString::number(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24))
            return {};
        return "attachment id " + describe(ours) + ", mdb-export says " + theirs;
    }
    switch (ours.kind) {
    case K::Integer:
    case K::Currency:
        if (theirs == (ours.kind == K::Integer ? QString::number(ours.integer)
                                               : QString::fromStdString(ours.text)))
            return {};
        break;
    case K::Real:
        // mdb-export's notation: 16 significant digits for a Double, 7 for a
        // Single; the value written so must be the very text it prints.
        if (theirs ==
            QString::asprintf(col.type == jet::ColumnType::Single ? "%.7g" : "%.16g", ours.real))
            return {};
        break;
    case K::DateTime: {
        if (ours.real < 2 || ours.real > 1000000)
            return {};
        // To the nearest second.
        const QString text = QString::fromStdString(ours.text);
        QDateTime when = QDateTime::fromString(text.left(19), "yyyy-MM-dd HH:mm:ss");
        when.setTimeZone(QTimeZone::utc());
        if (text.size() > 20 && text.mid(20).toInt() >= 500)
            when = when.addSecs(1);
        if (theirs == when.toString("yyyy-MM-dd HH:mm:ss"))
            return {};
        break;
    }
    case K::Bytes:
        if (theirs.compare(QByteArray::fromStdString(ours.text).toHex(), Qt::CaseInsensitive) == 0)
            return {};
        // mdb-export prints a complex column's key as the integer it is.
        if (col.type == jet::ColumnType::Complex && ours.text.size() == 4 &&
            theirs == QString::number(qFromLittleEndian<qint32>(ours.text.data())))
            return {};
        break;
    case K::Text: {
        QString mine = QString::fromStdString(ours.text);
        QString said = theirs;
        if (col.type == jet::ColumnType::ReplicationId) {
            // mdb-export treats it as binary (so -b hex applies) and leaves out the fourth dash.
            said = QString::fromLatin1(QByteArray::fromHex(theirs.toLatin1()));
            mine.remove(24, 1);
        }
        QString wide;
        for (char32_t c : mine.toUcs4())
            wide += c > 0xffff ? QString("??") : QString::fromUcs4(&c, 1); // one per UTF-16 unit
        if (said == mine || said == wide)
            return {};
        break;
    }
    case K::Null:
        break;
    }
    return "we read " + describe(ours) + ", mdb-export says " + theirs.left(80);
}

// Both readers' rows as multisets: each of ours matched to one of
// mdb-export's that agrees cell by cell, none used twice. mdb-export reads
// a moved row where it lies, so the orders differ. Empty when they agree.
QString sameRows(jet::MdbTable& table, const QList<QStringList>& theirs) {
    std::vector<jet::Row> ours;
    jet::Row row;
    for (std::uint64_t i = 0; table.read(i, row); ++i)
        ours.push_back(row);
    if (qsizetype(ours.size()) != theirs.size())
        return QString("we read %1 rows, mdb-export %2").arg(ours.size()).arg(theirs.size());
    QList<bool> used(theirs.size(), false);
    for (std::size_t r = 0; r < ours.size(); ++r) {
        QString nearest;
        qsizetype match = -1;
        for (qsizetype j = 0; j < theirs.size() && match < 0; ++j) {
            if (used[j] || theirs[j].size() != qsizetype(ours[r].size()))
                continue;
            QString diff;
            for (std::size_t c = 0; c < ours[r].size() && diff.isEmpty(); ++c) {
                diff = crossCheck(table.columns()[c], ours[r][c], theirs[j][qsizetype(c)]);
                if (!diff.isEmpty())
                    diff = QString::fromStdString(table.columns()[c].name) + ": " + diff;
            }
            if (diff.isEmpty())
                match = j;
            else if (nearest.isEmpty())
                nearest = diff;
        }
        if (match < 0)
            return QString("our row %1 is none of mdb-export's (first unmatched: %2)")
                .arg(r)
                .arg(nearest);
        used[match] = true;
    }
    return {};
}

// mdb-tables' list, system tables included; empty when it cannot read the file.
QStringList exportTables(const QString& file) {
    QProcess p;
    p.start("mdb-tables", {"-S", "-1", file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
} // namespace mdbexport
