// SPDX-License-Identifier: MIT
// The connection-string notation on its own: reading, writing back, looking
// keys up, and what its messages say (positions and keys, never a value).
#include "ConnectionString.h"

#include <QTest>

namespace {

// Each pair as [key]=[value]@keyPosition/valuePosition, with a * before a
// key that may be a piece of a password.
QString Shown(const ConnString::Pairs& pairs) {
    QStringList shown;
    for (const ConnString::Pair& pair : pairs)
        shown << QStringLiteral("%1[%2]=[%3]@%4/%5")
                     .arg(pair.afterBarePassword ? QStringLiteral("*") : QString(), pair.key,
                          pair.value, QString::number(pair.keyPosition),
                          QString::number(pair.valuePosition));
    return shown.join(u' ');
}

} // namespace

class TestConnectionString : public QObject {
    Q_OBJECT

  private slots:
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("origin");
        QTest::addColumn<QString>("pairs");

        QTest::newRow("empty") << "" << 1 << "";
        QTest::newRow("only separators and spaces") << " ;; ; " << 1 << "";
        QTest::newRow("two pairs") << "Provider=SQLite;Data Source=/a.db" << 1
                                   << "[Provider]=[SQLite]@1/10 [Data Source]=[/a.db]@17/29";
        QTest::newRow("spaces around keys and values dropped")
            << "  Provider =  SQLite\t ;  Mode=Read " << 1
            << "[Provider]=[SQLite]@3/15 [Mode]=[Read]@26/31";
        QTest::newRow("spaces inside a key and a value kept")
            << "Data  Source=/my files/a.db" << 1 << "[Data  Source]=[/my files/a.db]@1/14";
        QTest::newRow("stray separators") << ";;Mode=Read;;" << 1 << "[Mode]=[Read]@3/8";
        QTest::newRow("\"=\" inside a value") << "Password=a=b" << 1 << "[Password]=[a=b]@1/10";
        QTest::newRow("\";\" inside quotes") << "Data Source=\"/a;b.db\";Mode=Read" << 1
                                             << "[Data Source]=[/a;b.db]@1/13 [Mode]=[Read]@23/28";
        QTest::newRow("doubled quote inside quotes")
            << "Password=\"a\"\"b\"\"\"" << 1 << "[Password]=[a\"b\"]@1/10";
        QTest::newRow("spaces inside quotes kept, after them dropped")
            << "Password=\"  x  \"  ;Mode=Read" << 1
            << "[Password]=[  x  ]@1/10 [Mode]=[Read]@20/25";
        QTest::newRow("a quote not first is a character")
            << "User ID=a\"b" << 1 << "[User ID]=[a\"b]@1/9";
        QTest::newRow("empty value")
            << "Password=;Mode=Read" << 1 << "[Password]=[]@1/10 *[Mode]=[Read]@11/16";
        QTest::newRow("empty value in quotes")
            << "Password=\"\";Mode=Read" << 1 << "[Password]=[]@1/10 [Mode]=[Read]@13/18";
        QTest::newRow("duplicate keys both read")
            << "Mode=Read;MODE=ReadWrite" << 1 << "[Mode]=[Read]@1/6 [MODE]=[ReadWrite]@11/16";
        QTest::newRow("keys after a password without quotes may be pieces of it")
            << "Password=a;b=c;Mode=Read" << 1
            << "[Password]=[a]@1/10 *[b]=[c]@12/14 *[Mode]=[Read]@16/21";
        QTest::newRow("positions from an origin")
            << "Provider=SQLite;Mode=Read" << 12 << "[Provider]=[SQLite]@12/21 [Mode]=[Read]@28/33";
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(int, origin);
        QFETCH(QString, pairs);
        QCOMPARE(Shown(ConnString::Parse(text, origin)), pairs);
    }

    void faults_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("origin");
        QTest::addColumn<QString>("phrase");

        QTest::newRow("a key alone") << "Provider" << 1 << "expected Key=Value at position 1";
        QTest::newRow("a key alone after a pair")
            << "Provider=SQLite; Mode" << 1 << "expected Key=Value at position 18";
        QTest::newRow("a value without a key")
            << "Mode=Read; = x" << 1 << "a value without a key at position 12";
        QTest::newRow("no closing quote")
            << "Mode=Read;Password=\"abc" << 1 << "the value of Password has no closing quote";
        QTest::newRow("text after the closing quote")
            << "Password=\"abc\" d;Mode=Read" << 1
            << "text after the value of Password in quotes at position 16";
        QTest::newRow("after a password without quotes: a piece alone")
            << "Password=Qz8W;v3Ut" << 1 << "expected Key=Value at position 15";
        QTest::newRow("after a password without quotes: no closing quote")
            << "Password=Qz8W;v3Ut=\"x" << 1 << "the value at position 15 has no closing quote";
        QTest::newRow("after a password without quotes: text after the quote")
            << "Password=Qz8W;v3Ut=\"x\"y" << 1
            << "text after the value at position 15 in quotes at position 23";
        QTest::newRow("after a password in quotes: keys are named")
            << "Password=\"Qz8W\";Mode=\"x" << 1 << "the value of Mode has no closing quote";
        QTest::newRow("positions from an origin")
            << "Mode=Read;Provider" << 21 << "expected Key=Value at position 31";
    }
    void faults() {
        QFETCH(QString, text);
        QFETCH(int, origin);
        QFETCH(QString, phrase);
        try {
            const ConnString::Pairs pairs = ConnString::Parse(text, origin);
            QFAIL(qPrintable(QStringLiteral("read as %1").arg(Shown(pairs))));
        } catch (const ConnString::EConnectionString& e) {
            QCOMPARE(e.Phrase(), phrase);
            QCOMPARE(e.Message(), QStringLiteral("Invalid connection string: ") + phrase);
            QVERIFY(e.ErrorKind() == EDatabaseError::Kind::Other);
        }
    }

    // Written back, a value reads as itself again, quoted only where it
    // has to be.
    void format_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "/a.db"
                               << "Data Source=/a.db";
        QTest::newRow("empty") << ""
                               << "Data Source=";
        QTest::newRow("\";\"") << "/a;b.db"
                               << "Data Source=\"/a;b.db\"";
        QTest::newRow("\"=\"") << "a=b"
                               << "Data Source=a=b";
        QTest::newRow("a quote first") << "\"a\""
                                       << "Data Source=\"\"\"a\"\"\"";
        QTest::newRow("a quote inside") << "a\"b"
                                        << "Data Source=a\"b";
        QTest::newRow("leading space") << " a"
                                       << "Data Source=\" a\"";
        QTest::newRow("trailing tab") << "a\t"
                                      << "Data Source=\"a\t\"";
    }
    void format() {
        QFETCH(QString, value);
        QFETCH(QString, written);
        ConnString::Pairs pairs;
        ConnString::Set(pairs, QStringLiteral("Data Source"), value);
        QCOMPARE(ConnString::Format(pairs), written);
        const ConnString::Pairs again = ConnString::Parse(written);
        QCOMPARE(again.size(), 1);
        QCOMPARE(again[0].value, value);
        // Quoted always reads back too.
        QCOMPARE(ConnString::Parse(QStringLiteral("K=") + ConnString::Quoted(value))[0].value,
                 value);
    }

    void lookUp_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // "(absent)" for a null string
        QTest::newRow("any case") << "DATA SOURCE=/a"
                                  << "data source"
                                  << "/a";
        QTest::newRow("inner spaces folded") << "Data   Source=/a"
                                             << "Data Source"
                                             << "/a";
        QTest::newRow("the last of a duplicate") << "Mode=Read;Data Source=/a;mode=ReadWrite"
                                                 << "Mode"
                                                 << "ReadWrite";
        QTest::newRow("empty is not absent") << "Password="
                                             << "Password"
                                             << "";
        QTest::newRow("absent") << "Mode=Read"
                                << "Password"
                                << "(absent)";
    }
    void lookUp() {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString found = ConnString::ValueOf(ConnString::Parse(text), key);
        if (value == u"(absent)") {
            QVERIFY(found.isNull());
        } else {
            QVERIFY(!found.isNull());
            QCOMPARE(found, value);
        }
    }

    // Set changes the pair that is read, Remove takes every one of the key.
    void setAndRemove() {
        ConnString::Pairs pairs =
            ConnString::Parse(QStringLiteral("User ID=a;Mode=Read;user id=b"));
        ConnString::Set(pairs, QStringLiteral("USER ID"), QStringLiteral("c"));
        QCOMPARE(ConnString::ValueOf(pairs, u"User ID"), QStringLiteral("c"));
        QCOMPARE(ConnString::Format(pairs), QStringLiteral("User ID=a;Mode=Read;user id=c"));
        ConnString::Set(pairs, QStringLiteral("Password"), QStringLiteral("p;q"));
        QCOMPARE(ConnString::Format(pairs),
                 QStringLiteral("User ID=a;Mode=Read;user id=c;Password=\"p;q\""));
        ConnString::Remove(pairs, u"user  ID");
        QCOMPARE(ConnString::Format(pairs), QStringLiteral("Mode=Read;Password=\"p;q\""));
        ConnString::Wipe(pairs);
        QVERIFY(pairs.isEmpty());
    }

    void named() {
        const ConnString::Pairs pairs =
            ConnString::Parse(QStringLiteral("Colour=red;Password=Qz8W;v3Ut=x"));
        QCOMPARE(ConnString::Named(pairs[0]), QStringLiteral("\"Colour\""));
        QCOMPARE(ConnString::Named(pairs[2]), QStringLiteral("at position 26"));
    }

    void providers_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("onlyMappable");
        QTest::addColumn<QString>("found"); // empty: none
        QTest::newRow("as spelt") << "SQLite" << false << "SQLite";
        QTest::newRow("any case") << "postgresql" << false << "PostgreSQL";
        QTest::newRow("Jet") << "JET" << false << "Jet";
        QTest::newRow("Jet, not among two") << "Jet" << true << "";
        QTest::newRow("unknown") << "Oracle" << false << "";
    }
    void providers() {
        QFETCH(QString, value);
        QFETCH(bool, onlyMappable);
        QFETCH(QString, found);
        const QList<const char*> among =
            onlyMappable ? QList<const char*>{ConnString::SQLite, ConnString::PostgreSQL}
                         : QList<const char*>{};
        const char* name = ConnString::FindProvider(value, among);
        QCOMPARE(name ? QString::fromLatin1(name) : QString(), found);
    }

    // The list of providers in full, and a message about one nobody knows
    // that names its position but not what it says.
    void unknownProvider() {
        QCOMPARE(ConnString::ListOf({ConnString::SQLite}), QStringLiteral("SQLite"));
        const ConnString::Pairs pairs =
            ConnString::Parse(QStringLiteral("Mode=Read; Provider = Qz8W"));
        const QString phrase = ConnString::UnknownProvider(pairs[1]).Phrase();
        QCOMPARE(phrase, QStringLiteral("unknown provider at position 23; the providers are "
                                        "SQLite, PostgreSQL and Jet"));
        QCOMPARE(ConnString::UnknownProvider(pairs[1], {ConnString::SQLite, ConnString::PostgreSQL})
                     .Phrase(),
                 QStringLiteral("unknown provider at position 23; the providers are SQLite and "
                                "PostgreSQL"));
    }
};

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connection_string.moc"
