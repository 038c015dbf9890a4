// SPDX-License-Identifier: MIT
// Posts killed with SIGKILL in a child process, round after round, on copies
// of the engine's own files: at a stage of the post chosen by the writer's
// hook, or at a random moment while the post runs. After each kill the file
// opens (rolling back a journal left behind, and saying so), the journal is
// gone, and the file is byte for byte the file before the post or the file
// the post makes uninterrupted (made on another copy). The two states of each
// edit are checked once each by the structural checker and the three readers,
// so every file left by a kill is one they passed.
//
// A fixed seed and 240 rounds in CI; TOLVANE_JET_KILL_ROUNDS and
// TOLVANE_JET_KILL_SEED run others.
#include "JetProof.h"
#include "JetProvider.h"
#include "MdbWriter.h"
#include "ThreeReaders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace jetproof;

namespace {

struct Edit {
    Target target;
    std::uint64_t row;
    jet::Value value;
};

// One post of `edit` to `path`; `hook` sees each stage.
void post(const std::string& path, const Edit& edit, std::function<void(jet::PostStage)> hook) {
    jet::MdbFile reader(path);
    jet::MdbWriter writer(reader);
    writer.setStageHook(std::move(hook));
    auto table = reader.table(edit.target.table);
    writer.update(*table, edit.row, {{edit.target.column, edit.value}}, [](const jet::Row&) {});
}

} // namespace

class TestJetKill : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        if (corpusFiles().isEmpty())
            QSKIP("the shared corpus of Access files is absent");
        if (const QString problem = threereaders::thirdReaderProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    void killedPostsLeaveBeforeOrAfter() {
        const int rounds = fromEnvironment("TOLVANE_JET_KILL_ROUNDS", 240);
        std::mt19937_64 rng(quint64(fromEnvironment("TOLVANE_JET_KILL_SEED", 99)));
        // A file of each format, and text rows repacked as well as fixed values.
        QStringList sources;
        for (const QString& f : corpusFiles())
            if (f.endsWith("data_V1997_test.mdb") || f.endsWith("data_V2003_test.mdb") ||
                f.endsWith("data_V2010_test.accdb") || f.endsWith("withdeletedcol.accdb"))
                sources << f;
        QVERIFY(sources.size() >= 3);

        // A few edits of each file, with their before and after states.
        struct Case {
            QString source;
            Edit edit;
            QByteArray before, after;
            qint64 nanoseconds = 0; // an uninterrupted post, in the child
        };
        std::vector<Case> cases;
        QSet<QByteArray> passed; // states the checker and the readers passed
        auto checked = [&](const QString& path, const QString& what) {
            const QByteArray d = digest(path);
            if (passed.contains(d))
                return true;
            const QStringList errors = checkerErrors(path) + readersDisagree(path);
            if (!errors.isEmpty()) {
                qWarning("%s:\n%s", qPrintable(what), qPrintable(errors.join('\n')));
                return false;
            }
            passed.insert(d);
            return true;
        };
        for (const QString& source : sources) {
            jet::MdbFile file(QFile::encodeName(source).toStdString());
            const std::vector<Target> all = targets(file);
            QVERIFY2(!all.empty(), qPrintable(source));
            const Dump rows = dump(source);
            for (int k = 0; k < 4; ++k) {
                // Text first where there is some, so rows are repacked.
                std::vector<Target> texts;
                for (const Target& t : all)
                    if (t.info.type == jet::ColumnType::Text)
                        texts.push_back(t);
                const std::vector<Target>& pool = k % 2 == 0 && !texts.empty() ? texts : all;
                Case c{source, {pool[rng() % pool.size()], 0, {}}, digest(source), {}};
                c.edit.row = rng() % c.edit.target.rows;
                const jet::Value& now =
                    rows.at(c.edit.target.table)[c.edit.row][c.edit.target.column];
                const QString ref = copyInto(dir_.path(), source);
                for (int tries = 0; tries < 20 && (c.after.isEmpty() || c.after == c.before);
                     ++tries) {
                    c.edit.value = randomValue(c.edit.target.info, now, rng);
                    try {
                        post(QFile::encodeName(ref).toStdString(), c.edit, nullptr);
                        c.after = digest(ref);
                    } catch (const jet::MdbError&) {
                        QCOMPARE(digest(ref), c.before);
                    }
                }
                if (c.after.isEmpty() || c.after == c.before)
                    continue;
                QVERIFY(checked(source, source));
                QVERIFY(checked(ref, source + " edited"));
                cases.push_back(c);
            }
        }
        QVERIFY(cases.size() >= 8);

        int atStage[6] = {}, before = 0, after = 0, rolledBack = 0;
        for (int round = 0; round < rounds; ++round) {
            Case& c = cases[rng() % cases.size()];
            const QString path = copyInto(dir_.path(), c.source);
            const std::string file = QFile::encodeName(path).toStdString();
            const QString journal = QString::fromStdString(jet::MdbWriter::journalPath(file));
            // Odd rounds stop at a stage; even ones at a random moment, up to
            // half again as long as an uninterrupted post.
            const int stopAt = round % 2 ? int(rng() % 5) : -1;
            const qint64 delay = c.nanoseconds > 0 && stopAt < 0
                                     ? qint64(rng() % quint64(c.nanoseconds * 3 / 2 + 1))
                                     : -1;
            int ready[2], stages[2];
            QVERIFY(::pipe(ready) == 0 && ::pipe(stages) == 0);
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                ::close(ready[0]);
                ::close(stages[0]);
                const auto started = std::chrono::steady_clock::now();
                try {
                    jet::MdbFile reader(file);
                    jet::MdbWriter writer(reader);
                    writer.setStageHook([&](jet::PostStage s) {
                        const char b = char(s);
                        (void)!::write(stages[1], &b, 1);
                        if (int(s) == stopAt)
                            ::kill(::getpid(), SIGKILL);
                    });
                    auto table = reader.table(c.edit.target.table);
                    const char go = 1;
                    (void)!::write(ready[1], &go, 1);
                    writer.update(*table, c.edit.row, {{c.edit.target.column, c.edit.value}},
                                  [](const jet::Row&) {});
                } catch (...) {
                    ::_exit(3);
                }
                // How long the post took, for the random moments of later rounds.
                const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count();
                (void)!::write(ready[1], &ns, sizeof ns);
                ::_exit(0);
            }
            ::close(ready[1]);
            ::close(stages[1]);
            char go = 0;
            QCOMPARE(::read(ready[0], &go, 1), ssize_t(1));
            if (delay >= 0) {
                // The moment of the kill is the point here, so it is waited
                // for on the clock.
                QElapsedTimer timer;
                timer.start();
                while (timer.nsecsElapsed() < delay) {
                }
                ::kill(child, SIGKILL);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            qint64 ns = 0;
            const bool finished = ::read(ready[0], &ns, sizeof ns) == ssize_t(sizeof ns);
            int reached = -1;
            for (char b; ::read(stages[0], &b, 1) == 1;)
                reached = b;
            ::close(ready[0]);
            ::close(stages[0]);
            QVERIFY2(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL),
                     qPrintable(QString("the child ended with status %1").arg(status)));
            if (finished) {
                // A kill that lands after the post told its time, before the
                // child's exit, still leaves the post done.
                QVERIFY2((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                             (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL),
                         qPrintable(QString("the child ended with status %1").arg(status)));
                c.nanoseconds = std::max(c.nanoseconds, ns);
            }
            ++atStage[reached + 1];

            const bool journalLeft = QFile::exists(journal);
            Data::JetProvider provider;
            Data::ConnectionSettings settings;
            settings.dataSource = path;
            provider.Open(settings);
            const QString notice = provider.Notice();
            provider.Close();
            const QString what =
                QStringLiteral("round %1 (%2, stop at %3, delay %4 ns, reached %5)")
                    .arg(round)
                    .arg(QFileInfo(c.source).fileName())
                    .arg(stopAt)
                    .arg(delay)
                    .arg(reached);
            QVERIFY2(!QFile::exists(journal), qPrintable(what));
            QVERIFY2(journalLeft != notice.isEmpty(), qPrintable(what + ": " + notice));
            const QByteArray now = digest(path);
            QVERIFY2(now == c.before || now == c.after, qPrintable(what + ": neither state"));
            // Once the journal is removed the post stands; while it was there
            // it is rolled back.
            if (finished || reached == int(jet::PostStage::JournalRemoved))
                QVERIFY2(now == c.after, qPrintable(what));
            if (journalLeft) {
                QVERIFY2(now == c.before, qPrintable(what));
                ++rolledBack;
            }
            ++(now == c.before ? before : after);
            QVERIFY(passed.contains(now));
            QFile::remove(path);
        }
        qInfo("%d rounds: %d left the file before the post, %d after, %d rolled back; "
              "last stage reached: none %d, journal written %d, synced %d, pages written %d, "
              "file synced %d, journal removed %d",
              rounds, before, after, rolledBack, atStage[0], atStage[1], atStage[2], atStage[3],
              atStage[4], atStage[5]);
        // The rounds reached the post's every stage.
        if (rounds >= 100)
            for (int s = 0; s < 6; ++s)
                QVERIFY2(atStage[s] > 0, qPrintable(QString("no round stopped at %1").arg(s)));
    }
};

QTEST_GUILESS_MAIN(TestJetKill)
#include "tst_jet_kill.moc"
