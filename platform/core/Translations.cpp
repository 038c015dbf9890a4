// SPDX-License-Identifier: MIT
#include "Translations.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void LoadToolkitTranslations() {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(QCoreApplication::instance());
    // "qt" gathers the catalogues of every module; a system that installed
    // only the base module's has "qtbase".
    for (const char* catalogue : {"qt", "qtbase"}) {
        if (translator->load(QLocale(), QString::fromLatin1(catalogue), QStringLiteral("_"),
                             folder)) {
            // Qt takes the layout direction from the catalogue it installs.
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
    // Without a catalogue the language still reads in its own direction.
    QGuiApplication::setLayoutDirection(
        QLocale(QLocale::system().uiLanguages().value(0)).textDirection());
}
