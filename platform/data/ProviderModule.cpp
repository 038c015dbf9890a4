// SPDX-License-Identifier: MIT
#include "ProviderModule.h"

#include <QFileInfo>
#include <dlfcn.h>

namespace Data {
namespace {

// The folder libplatform was loaded from, where its providers' libraries
// lie in the build tree and in an installed one alike. Qt tells the
// program's folder but not a library's, hence dladdr.
QString ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

} // namespace

void ProviderModule::load() {
    const QString title = QString::fromLatin1(title_);
    const QString file = QString::fromLatin1(file_);
    const QString folder = ownFolder();
    if (folder.isEmpty()) {
        missing_ = QStringLiteral("The %1 provider (%2) cannot be found: the folder of the "
                                  "platform library is unknown")
                       .arg(title, file);
        return;
    }
    const QString path = folder + u'/' + file;
    if (!QFileInfo::exists(path)) {
        missing_ = QStringLiteral("The %1 provider (%2) is not installed").arg(title, path);
        return;
    }
    // Every symbol bound now, so a library that does not fit fails here
    // with the loader's reason rather than at a call later.
    library_.setFileName(path);
    library_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library_.load()) {
        missing_ = QStringLiteral("The %1 provider cannot be loaded: %2")
                       .arg(title, library_.errorString());
        return;
    }
    create_ = reinterpret_cast<NewProvider>(library_.resolve(entry_));
    if (!create_)
        missing_ = QStringLiteral("The %1 provider cannot be loaded: %2 has no %3")
                       .arg(title, path, QString::fromLatin1(entry_));
}

QString ProviderModule::Missing() {
    std::call_once(loaded_, [this] { load(); });
    return missing_;
}

std::unique_ptr<Provider> ProviderModule::Create() {
    if (const QString missing = Missing(); !missing.isEmpty())
        throw EDatabaseError(missing);
    return std::unique_ptr<Provider>(create_());
}

} // namespace Data
