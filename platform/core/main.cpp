// The process entry. Linked into each executable, not into the platform
// library, so that the library carries no main().
#include "Application.h"
#include "Entry.h"

#include <QApplication>
#include <QByteArray>
#include <dlfcn.h>

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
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
