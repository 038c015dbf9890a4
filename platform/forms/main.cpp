// SPDX-License-Identifier: MIT
// The process entry. Linked into each executable, not into the platform
// library, so that the library carries no main().
#include "Application.h"
#include "Entry.h"
#include "Translations.h"

#include <QApplication>
#include <QByteArray>
#include <dlfcn.h>

int main(int argc, char** argv) {
    // Qt takes options such as -platform, -style or -stylesheet FILE from
    // the arguments it is given; the system's arguments change nothing, so
    // the toolkit sees the program name alone.
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("tolvane"), nullptr};
    QApplication qt(toolkitArgc, toolkitArgv);
    LoadToolkitTranslations();
    QByteArray commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? " " : "") + QByteArray(argv[i]);
    int result;
    {
        TApplication application;
        result = WinMain(dlopen(nullptr, RTLD_NOW), nullptr, commandLine.data(), SW_SHOWDEFAULT);
    }
    return result;
}
