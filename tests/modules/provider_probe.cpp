// SPDX-License-Identifier: MIT
// A program on the platform and connector libraries, as the application
// links them, that opens one connection and says which of the providers'
// libraries were loaded before and after (see tst_provider_modules):
//
//   provider_probe open CONNECTION-STRING [TABLE]
//   provider_probe connect PATH        (through ADOConnect, as Button1 does)
//
// It prints "start: LIBS", "result: ok" or "result: MESSAGE" (for connect:
// "result: code N", the connector's line going to standard error), and
// "after: LIBS"; LIBS are the watched libraries mapped into the process.
#include "ADOConnect.h"
#include "ADOConnection.h"
#include "ADOTable.h"
#include "Application.h"

#include <QApplication>
#include <QFile>
#include <QSet>
#include <cstdio>

namespace {

QString loaded() {
    static const QStringList watched = {"libplatform-postgres.so",
                                        "libplatform-jet.so",
                                        "libpq.so",
                                        "libmdb.so",
                                        "libssl.so",
                                        "libcrypto.so"};
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return QStringLiteral("(no /proc/self/maps)");
    QSet<QString> seen;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString name = QString::fromLocal8Bit(line.mid(line.lastIndexOf('/') + 1));
        for (const QString& lib : watched)
            if (name.startsWith(lib))
                seen.insert(lib.chopped(3));
    }
    QStringList names(seen.begin(), seen.end());
    names.sort();
    return names.join(u' ');
}

void print(const char* what, const QString& text) {
    std::printf("%s: %s\n", what, qPrintable(text));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    TApplication application;
    application.Initialize();
    print("start", loaded());
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    TADOConnection connection(nullptr);
    connection.SetLoginPrompt(false);
    if (args[1] == u"connect") {
        const QByteArray path = args[2].toLocal8Bit();
        print("result", QStringLiteral("code %1").arg(
                            ADOConnect(TOLVANE_KIND_FILE, path.constData(), &connection)));
    } else {
        try {
            connection.SetConnectionString(args[2]);
            connection.Open();
            if (args.size() > 3) {
                TADOTable table(nullptr);
                table.SetConnection(&connection);
                table.SetTableName(args[3]);
                table.Open();
            }
            print("result", QStringLiteral("ok"));
        } catch (const Exception& e) {
            print("result", e.Message());
        }
    }
    print("after", loaded());
    return 0;
}
