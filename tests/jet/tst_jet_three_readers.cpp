// SPDX-License-Identifier: MIT
// Three independent readers, ours, mdb-export and the npm package mdb-reader,
// agree on every cell of every table (system tables included) of the files
// the engine wrote: Debian's Monitor.mdb and the real files beside the project.
#include "ThreeReaders.h"

#include <QDir>
#include <QtTest>

class TestThreeReaders : public QObject {
    Q_OBJECT

  private slots:
    void agreeOnEngineFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("Monitor.mdb") << qEnvironmentVariable("TOLVANE_JET_DATA") + "/Monitor.mdb";
        const QDir corpus(qEnvironmentVariable("TOLVANE_JET_CORPUS"));
        if (corpus.path().isEmpty() || !corpus.exists())
            return;
        for (const QString& f : corpus.entryList({"*.mdb", "*.accdb"}, QDir::Files))
            QTest::newRow(qPrintable(f)) << corpus.filePath(f);
    }
    void agreeOnEngineFiles() {
        QFETCH(QString, path);
        const QString problem = threereaders::thirdReaderProblem();
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));
        // The corpus's protected files all have the password "password".
        const threereaders::Comparison c = threereaders::compare(path, "password");
        for (const QString& u : c.unseen)
            qInfo("not compared: %s", qPrintable(u));
        QVERIFY2(c.differences.isEmpty(), qPrintable(c.differences.join('\n')));
        QVERIFY(c.tables >= 2);
        QVERIFY(c.cells > 0);
    }
};

QTEST_GUILESS_MAIN(TestThreeReaders)
#include "tst_jet_three_readers.moc"
