// SPDX-License-Identifier: MIT
#include "ConnectorConfig.h"

#include "ADOConnect.h"
#include "ConnectionString.h"
#include "DrivePath.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

namespace {

// What a mapping may name: a mapped SQLite file gets the checks of a file
// on a drive, a PostgreSQL string names a server; an Access file is only
// reached through its drive, where it is checked.
const QList<const char*> kMappable = {ConnString::SQLite, ConnString::PostgreSQL};

qsizetype LeadingSpaces(QStringView text) {
    qsizetype n = 0;
    while (n < text.size() && text[n].isSpace())
        ++n;
    return n;
}

// Two paths name the same file when they take the same way down the same
// drive; Windows names ignore case.
bool SamePath(const ParsedPath& a, const ParsedPath& b) {
    if (a.kind != b.kind || a.drive != b.drive || a.parts.size() != b.parts.size())
        return false;
    const Qt::CaseSensitivity cs =
        a.kind == ParsedPath::Drive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (qsizetype i = 0; i < a.parts.size(); ++i)
        if (a.parts[i].compare(b.parts[i], cs) != 0)
            return false;
    return true;
}

// One string per file a path names, for finding a file mapped twice
// without comparing every pair of mappings: as SamePath, names on a drive
// in any case.
QString Identity(const ParsedPath& path) {
    if (path.kind == ParsedPath::Drive)
        return path.drive + QStringLiteral(":\\") + path.parts.join(u'\\').toCaseFolded();
    return path.parts.join(u'/');
}

// Stateless, so that a sequence cut off at the end of the line counts too.
bool IsWholeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

ParsedPath Parse(const QString& path) {
    ParsedPath parsed = ParsePath(path);
    if (parsed.kind == ParsedPath::Posix)
        parsed.parts = QStringList{QDir::cleanPath(path)};
    return parsed;
}

} // namespace

QString ConfigFile() {
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (home.isEmpty() || QDir::isRelativePath(home))
        home = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(home + QStringLiteral("/tolvane/connector.ini"));
}

Config ParseConfig(const QByteArray& text) {
    Config config;
    QHash<QString, int> mappedOn; // Identity -> line
    bool inPaths = false;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int number = int(index + 1);
        auto fail = [&](const QString& why) {
            config.code = TOLVANE_BAD_CONFIGURATION;
            config.reason = QStringLiteral("line %1: %2").arg(number).arg(why);
            config.mappings.clear();
            return config;
        };
        QByteArray bytes = lines[index];
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (!IsWholeUtf8(bytes))
            return fail(QStringLiteral("not valid UTF-8"));
        // Cut off at the NUL, a path would name another file and a key stop
        // matching; text holds none.
        if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
            return fail(QStringLiteral("a NUL byte at column %1")
                            .arg(QString::fromUtf8(bytes.left(nul)).toUcs4().size() + 1));
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return fail(QStringLiteral("a section header without its closing \"]\""));
            const QString section = line.mid(1, line.size() - 2).trimmed();
            if (section.compare(u"paths", Qt::CaseInsensitive) != 0)
                return fail(QStringLiteral("unknown section [%1]; the only section is [paths]")
                                .arg(section));
            inPaths = true;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return fail(QStringLiteral("expected a path = connection string, a [section] or a "
                                       "comment"));
        if (!inPaths)
            return fail(QStringLiteral("a mapping before the [paths] section"));
        Mapping mapping;
        mapping.line = number;
        mapping.path = line.left(equals).trimmed();
        mapping.connectionString = line.mid(equals + 1).trimmed();
        if (mapping.path.isEmpty())
            return fail(QStringLiteral("a connection string without a path before \"=\""));
        const ParsedPath path = Parse(mapping.path);
        if (path.kind == ParsedPath::Invalid)
            return fail(QStringLiteral("the path %1: %2").arg(mapping.path, path.reason));
        const QString identity = Identity(path);
        if (const auto earlier = mappedOn.constFind(identity); earlier != mappedOn.cend())
            return fail(QStringLiteral("the path %1 is mapped already on line %2")
                            .arg(mapping.path)
                            .arg(*earlier));
        if (mapping.connectionString.isEmpty())
            return fail(
                QStringLiteral("the path %1 has an empty connection string").arg(mapping.path));
        // Positions in messages count the characters of the line.
        const qsizetype origin = LeadingSpaces(QString::fromUtf8(bytes)) + equals + 1 +
                                 LeadingSpaces(QStringView(line).mid(equals + 1)) + 1;
        ConnString::Pairs pairs;
        const struct Scrub {
            ConnString::Pairs& pairs;
            ~Scrub() { ConnString::Wipe(pairs); }
        } scrub{pairs};
        try {
            pairs = ConnString::Parse(mapping.connectionString, origin);
        } catch (const ConnString::EConnectionString& e) {
            return fail(e.Phrase());
        }
        const ConnString::Pair* provider = ConnString::Find(pairs, u"Provider");
        if (!provider || provider->value.isEmpty())
            return fail(QStringLiteral("the connection string names no Provider"));
        if (!ConnString::FindProvider(provider->value, kMappable))
            return fail(ConnString::UnknownProvider(*provider, kMappable).Phrase());
        mapping.provider = provider->value;
        mappedOn.insert(identity, number);
        config.mappings.append(mapping);
    }
    return config;
}

Config ReadConfig(const QString& file) {
    Config config;
    config.code = TOLVANE_BAD_CONFIGURATION;
    const QByteArray name = QFile::encodeName(file);
    // The kind of file is asked of the descriptor, not the name: a name
    // checked first could be swapped for a pipe before the open, which would
    // then block. A link is followed, as a configuration kept elsewhere is.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            char target[PATH_MAX + 1];
            const ssize_t n = ::readlink(name.constData(), target, PATH_MAX);
            if (n <= 0)
                return {};
            config.reason = QStringLiteral("a link to %1, which does not exist")
                                .arg(QFile::decodeName(QByteArray(target, n)));
            return config;
        }
        if (error == ENOTDIR)
            return {};
        config.reason =
            QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
        return config;
    }
    struct stat st;
    const int statError = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (statError != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        config.reason = statError != 0 ? QStringLiteral("cannot be read: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(statError)))
                        : S_ISDIR(st.st_mode) ? QStringLiteral("a folder, not a configuration file")
                                              : QStringLiteral("not a regular file");
        return config;
    }
    QFile reader;
    if (!reader.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        config.reason = QStringLiteral("cannot be read: %1").arg(reader.errorString());
        return config;
    }
    // A larger file is not held in memory to be scanned; one that grew
    // since fstat is caught by reading a byte past the limit.
    const QString tooLarge = QStringLiteral("larger than 1 MiB, far more than a configuration file "
                                            "holds");
    if (st.st_size > MaxConfigSize) {
        config.reason = tooLarge;
        return config;
    }
    const QByteArray text = reader.read(MaxConfigSize + 1);
    if (reader.error() != QFileDevice::NoError) {
        config.reason = QStringLiteral("cannot be read: %1").arg(reader.errorString());
        return config;
    }
    if (text.size() > MaxConfigSize) {
        config.reason = tooLarge;
        return config;
    }
    return ParseConfig(text);
}

const Mapping* FindMapping(const Config& config, const QString& given) {
    const ParsedPath path = Parse(given);
    if (path.kind == ParsedPath::Invalid)
        return nullptr;
    for (const Mapping& mapping : config.mappings)
        if (SamePath(Parse(mapping.path), path))
            return &mapping;
    return nullptr;
}

} // namespace tolvane
