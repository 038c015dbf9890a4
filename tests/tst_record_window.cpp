// SPDX-License-Identifier: MIT
// The record window on its own, against a table held in memory: wherever a
// series of moves leaves it, it shows the right records, knows their
// numbers once it can, holds no more than a page either side, and a new
// record stands where it was put until it is posted or given up.
#include "RecordWindow.h"

#include <QSet>
#include <QTest>
#include <algorithm>

using namespace Data;

namespace {

// Records keyed and ordered by id, fetched as a provider would fetch them.
struct MemoryTable {
    QList<qint64> ids;
    int fetches = 0;
    qint64 rowsRead = 0;
    // Records a fetch passed over to reach its first one.
    qint64 rowsSkipped = 0;

    explicit MemoryTable(int rows) {
        for (int i = 1; i <= rows; ++i)
            ids.append(i * 10);
    }

    static Record record(qint64 id) {
        Record r;
        r.values = {id};
        r.key = {id};
        return r;
    }

    QList<Record> fetch(Fetch how, const Record* anchor, qint64 offset, int limit) {
        ++fetches;
        qsizetype from = 0;
        qsizetype to = 0; // exclusive
        const qsizetype n = ids.size();
        switch (how) {
        case Fetch::First:
            to = std::min<qsizetype>(n, limit);
            break;
        case Fetch::Last:
            from = std::max<qsizetype>(0, n - limit);
            to = n;
            break;
        case Fetch::After: {
            const qint64 key = anchor->key.value(0).toLongLong();
            from = std::upper_bound(ids.begin(), ids.end(), key) - ids.begin();
            from = std::min<qsizetype>(n, from + offset);
            rowsSkipped += offset;
            to = std::min<qsizetype>(n, from + limit);
            break;
        }
        case Fetch::Before: {
            const qint64 key = anchor->key.value(0).toLongLong();
            to = std::lower_bound(ids.begin(), ids.end(), key) - ids.begin();
            from = std::max<qsizetype>(0, to - limit);
            break;
        }
        case Fetch::Position:
            from = std::min<qsizetype>(n, offset);
            to = std::min<qsizetype>(n, from + limit);
            rowsSkipped += offset;
            break;
        case Fetch::PositionFromEnd:
            to = std::max<qsizetype>(0, n - offset);
            from = std::max<qsizetype>(0, to - limit);
            rowsSkipped += offset;
            break;
        }
        QList<Record> records;
        for (qsizetype i = from; i < to; ++i)
            records.append(record(ids[i]));
        rowsRead += records.size();
        return records;
    }

    RecordWindow::Fetcher fetcher() {
        return [this](Fetch how, const Record* anchor, qint64 offset, int limit) {
            return fetch(how, anchor, offset, limit);
        };
    }
};

qint64 idOf(const Record& record) {
    return record.values.value(0).toLongLong();
}

// The moves a dataset makes of its window for First, Last, MoveBy, RecNo.
void first(RecordWindow& w) {
    if (w.AtStart() && !w.Empty())
        w.ToCachedFirst();
    else
        w.Reload(Fetch::First, 0);
}

void last(RecordWindow& w) {
    if (w.AtEnd() && !w.Empty())
        w.ToCachedLast();
    else
        w.Reload(Fetch::Last, 0);
}

void moveBy(RecordWindow& w, qint64 distance) {
    bool hitEnd = false;
    w.Step(distance, hitEnd);
    w.Normalize();
    w.Settle();
}

void goTo(RecordWindow& w, qint64 number) {
    if (w.Empty())
        return;
    number = std::max<qint64>(number, 1);
    if (w.RecordCount() >= 0)
        number = std::min<qint64>(number, std::max<qint64>(w.RecordCount(), 1));
    qint64 distance = 0;
    if (w.MoveToCached(number, distance))
        moveBy(w, distance);
    else
        w.ReloadAt(number);
}

// The window shows consecutive records of the table around the current one.
void checkShows(const RecordWindow& w, const MemoryTable& table, qsizetype at, int window) {
    const qsizetype n = table.ids.size();
    QCOMPARE(w.Empty(), n == 0);
    if (n == 0)
        return;
    QCOMPARE(idOf(w.Current()), table.ids[at]);
    QCOMPARE(w.BufferCount(), int(std::min<qsizetype>(window, n)));
    const qsizetype start = at - w.ActiveBuffer();
    QVERIFY(start >= 0);
    for (int row = 0; row < w.BufferCount(); ++row)
        QCOMPARE(idOf(w.Buffer(row)), table.ids[start + row]);
    QVERIFY2(w.CachedCount() <= window + 2 * w.PageSize(),
             qPrintable(QString::number(w.CachedCount())));
}

} // namespace

class RecordWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // With the marks a count left (here every 100th key), a jump reads from
    // the nearest one before it: it lands on the record asked for and skips
    // fewer records than the spacing, wherever that is. Without them it
    // skips every record from the nearer end.
    void jumpsStartFromTheNearestMark_data() {
        QTest::addColumn<int>("number");
        for (int number : {2, 99, 100, 101, 250, 5000, 5050, 9901, 9999, 10000})
            QTest::addRow("%d", number) << number;
    }

    void jumpsStartFromTheNearestMark() {
        QFETCH(int, number);
        const int rows = 10000;
        const int spacing = 100;
        MemoryTable table(rows);
        RecordWindow window(table.fetcher());
        window.SetWindowSize(5);
        window.Reload(Fetch::First, 0);
        window.SetRecordCount(rows);
        std::vector<QVariantList> keys;
        for (int i = spacing; i <= rows; i += spacing)
            keys.push_back({table.ids[i - 1]});
        window.SetMarks(spacing, keys);
        for (bool marked : {true, false}) {
            if (!marked)
                window.ForgetMarks();
            table.rowsSkipped = 0;
            window.ReloadAt(number);
            QCOMPARE(window.CurrentRecNo(), qint64(number));
            QCOMPARE(window.Current().values.value(0).toLongLong(), qint64(number) * 10);
            if (marked)
                QVERIFY2(table.rowsSkipped < spacing,
                         qPrintable(QString::number(table.rowsSkipped)));
            else
                QCOMPARE(table.rowsSkipped, qint64(std::min(number - 1, rows - number)));
        }
    }

    void movesShowTheRightRecords_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("window");
        // Moves: "+k"/"-k" by k records, "F" first, "L" last, "#k" to record k.
        QTest::addColumn<QString>("moves");
        // Whether the count is told (as the background count tells it).
        QTest::addColumn<bool>("counted");

        const QString walk = "+1 +1 +5 -3 L -1 -70 F +200 #150 #2 -1 L #1";
        const QString farJumps = "#500 #999 #1 L -64 -65 +300 #1000 F";
        for (int rows : {0, 1, 63, 64, 65, 1000})
            for (int window : {1, 20, 64, 150, 300}) {
                const QString name = QStringLiteral("%1 rows, window %2").arg(rows).arg(window);
                QTest::newRow(qPrintable(name + ", walk")) << rows << window << walk << false;
                QTest::newRow(qPrintable(name + ", walk, counted"))
                    << rows << window << walk << true;
                QTest::newRow(qPrintable(name + ", far jumps, counted"))
                    << rows << window << farJumps << true;
            }
    }

    void movesShowTheRightRecords() {
        QFETCH(int, rows);
        QFETCH(int, window);
        QFETCH(QString, moves);
        QFETCH(bool, counted);
        MemoryTable table(rows);
        RecordWindow w(table.fetcher());
        w.SetWindowSize(window);
        w.Reload(Fetch::First, 0);
        if (counted) {
            w.SetRecordCount(rows);
            w.Settle();
        }
        qsizetype at = 0;
        const qsizetype n = rows;
        for (const QString& move : moves.split(u' ')) {
            const qint64 arg = move.mid(1).toLongLong();
            switch (move.at(0).toLatin1()) {
            case '+':
            case '-': {
                const qint64 distance = move.toLongLong();
                moveBy(w, distance);
                at = std::clamp<qsizetype>(at + distance, 0, std::max<qsizetype>(0, n - 1));
                break;
            }
            case 'F':
                first(w);
                at = 0;
                break;
            case 'L':
                last(w);
                at = std::max<qsizetype>(0, n - 1);
                break;
            case '#':
                goTo(w, arg);
                at = std::clamp<qsizetype>(arg - 1, 0, std::max<qsizetype>(0, n - 1));
                break;
            }
            checkShows(w, table, at, window);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable("after " + move));
            // Numbers are right whenever known, and known once counted.
            const qint64 recNo = w.CurrentRecNo();
            if (n > 0 && (counted || recNo != -1))
                QCOMPARE(recNo, qint64(at + 1));
            if (counted || w.Complete())
                QCOMPARE(w.RecordCount(), qint64(n));
        }
    }

    void steppingThroughReadsEachRecordOnce() {
        MemoryTable table(5000);
        RecordWindow w(table.fetcher());
        w.SetWindowSize(30);
        w.Reload(Fetch::First, 0);
        for (qsizetype i = 1; i < table.ids.size(); ++i)
            moveBy(w, 1);
        QCOMPARE(idOf(w.Current()), table.ids.back());
        // One page per fetch: a fetch per 64 records, each record read once.
        QCOMPARE(table.rowsRead, qint64(table.ids.size()));
        QVERIFY2(table.fetches <= table.ids.size() / 64 + 2,
                 qPrintable(QString::number(table.fetches)));
        QCOMPARE(w.RecordCount(), qint64(-1)); // never back at the start: not known
        QCOMPARE(w.CurrentRecNo(), qint64(table.ids.size()));
    }

    // Where a new record stands, and where the cursor lands when it goes.
    void placeholderStandsWhereItWasPut_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("window");
        // Record number the cursor is on before the insert.
        QTest::addColumn<int>("on");
        QTest::addColumn<bool>("append");

        for (int window : {1, 10, 100}) {
            const QString w = QStringLiteral(", window %1").arg(window);
            QTest::newRow(qPrintable("empty table" + w)) << 0 << window << 1 << false;
            QTest::newRow(qPrintable("empty table, append" + w)) << 0 << window << 1 << true;
            QTest::newRow(qPrintable("before the first" + w)) << 300 << window << 1 << false;
            QTest::newRow(qPrintable("in the middle" + w)) << 300 << window << 150 << false;
            QTest::newRow(qPrintable("before the last" + w)) << 300 << window << 300 << false;
            QTest::newRow(qPrintable("appended, from the start" + w)) << 300 << window << 1 << true;
            QTest::newRow(qPrintable("appended, from the end" + w)) << 300 << window << 300 << true;
            QTest::newRow(qPrintable("small table, middle" + w)) << 5 << window << 3 << false;
        }
    }

    void placeholderStandsWhereItWasPut() {
        QFETCH(int, rows);
        QFETCH(int, window);
        QFETCH(int, on);
        QFETCH(bool, append);
        MemoryTable table(rows);
        const auto start = [&](RecordWindow& w) {
            w.SetWindowSize(window);
            w.Reload(Fetch::First, 0);
            w.SetRecordCount(rows);
            w.Settle();
            goTo(w, on);
        };
        // Placed, it is the current record, out of the numbering, and the
        // window around it still shows the table's records in order.
        RecordWindow w(table.fetcher());
        start(w);
        w.AddPlaceholder(1, append);
        QVERIFY(w.HasPlaceholder());
        QVERIFY(!w.Current().values.at(0).isValid());
        QCOMPARE(w.CurrentRecNo(), qint64(-1));
        const qsizetype placedAt = append ? rows : (rows == 0 ? 0 : on - 1);
        const int active = w.ActiveBuffer();
        QVERIFY(active >= 0 && active < w.BufferCount());
        for (int row = 0; row < w.BufferCount(); ++row) {
            if (row == active)
                continue;
            const qsizetype index = placedAt - active + row - (row > active ? 1 : 0);
            QCOMPARE(idOf(w.Buffer(row)), table.ids.at(index));
        }

        // Given up, the cursor is back where it was (on the last record after
        // an append), and nothing is left of it.
        w.RemovePlaceholder();
        w.Normalize();
        w.Settle();
        QVERIFY(!w.HasPlaceholder());
        QCOMPARE(w.Empty(), rows == 0);
        if (rows > 0)
            QCOMPARE(idOf(w.Current()), table.ids.at(append ? rows - 1 : on - 1));
        QCOMPARE(w.RecordCount(), qint64(rows));

        // Posted, it stays where it was put and counts. Stepping through the
        // whole table afterwards meets every record in order, and the new one
        // never twice in one window: where it was put while that is cached,
        // where the table keeps it once read again.
        RecordWindow posted(table.fetcher());
        start(posted);
        posted.AddPlaceholder(1, append);
        const qint64 newId = rows * 10 + 5;
        table.ids.append(newId);
        posted.PlaceholderPosted(MemoryTable::record(newId));
        QVERIFY(posted.AdjustCount(+1));
        QCOMPARE(idOf(posted.Current()), newId);
        QCOMPARE(posted.RecordCount(), qint64(rows + 1));
        first(posted);
        QList<qint64> seen;
        for (int i = 0; i <= rows + 1; ++i) {
            QSet<qint64> shown;
            for (int row = 0; row < posted.BufferCount(); ++row) {
                const qint64 id = idOf(posted.Buffer(row));
                QVERIFY2(!shown.contains(id), qPrintable(QString::number(id)));
                shown.insert(id);
            }
            const qint64 id = idOf(posted.Current());
            if (seen.isEmpty() || seen.back() != id)
                seen.append(id);
            moveBy(posted, 1);
        }
        seen.removeAll(newId);
        QCOMPARE(seen, table.ids.first(rows));
    }

    // A deleted record's place is taken by the next one, or at the end by the
    // one before; an emptied window is read again around where it was.
    void removingTheCurrentRecord_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("on");
        QTest::addColumn<qint64>("then");

        QTest::newRow("first of many") << 300 << 1 << qint64(20);
        QTest::newRow("middle") << 300 << 150 << qint64(1510);
        QTest::newRow("last") << 300 << 300 << qint64(2990);
        QTest::newRow("the only one") << 1 << 1 << qint64(-1);
    }

    void removingTheCurrentRecord() {
        QFETCH(int, rows);
        QFETCH(int, on);
        QFETCH(qint64, then);
        MemoryTable table(rows);
        RecordWindow w(table.fetcher());
        w.SetWindowSize(10);
        w.Reload(Fetch::First, 0);
        goTo(w, on);
        const Record victim = w.Current();
        table.ids.removeAll(idOf(victim));
        w.RemoveCurrent();
        w.RefillAfterRemove(victim);
        w.Normalize();
        w.Settle();
        QCOMPARE(w.Empty(), then < 0);
        if (then >= 0)
            QCOMPARE(idOf(w.Current()), then);
    }
};

QTEST_GUILESS_MAIN(RecordWindowTest)
#include "tst_record_window.moc"
