// SPDX-License-Identifier: MIT
#include "ConnectionString.h"

#include "Wipe.h"

namespace ConnString {

namespace {

QList<const char*> allProviders() {
    return QList<const char*>(std::begin(ProviderNames), std::end(ProviderNames));
}

Pairs parseInto(const QString& text, qsizetype origin, Pairs& pairs) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool afterBarePassword = false;
    while (i < n) {
        while (i < n && (text[i].isSpace() || text[i] == u';'))
            ++i;
        if (i >= n)
            break;
        const qsizetype keyStart = i;
        while (i < n && text[i] != u'=' && text[i] != u';')
            ++i;
        if (i >= n || text[i] != u'=')
            throw EConnectionString(
                QStringLiteral("expected Key=Value at position %1").arg(keyStart + origin));
        Pair pair;
        pair.key = text.mid(keyStart, i - keyStart).trimmed();
        pair.keyPosition = keyStart + origin;
        pair.afterBarePassword = afterBarePassword;
        if (pair.key.isEmpty())
            throw EConnectionString(
                QStringLiteral("a value without a key at position %1").arg(keyStart + origin));
        const auto named = [&](const QString& what) {
            return afterBarePassword ? QStringLiteral("the value at position %1 %2")
                                           .arg(QString::number(keyStart + origin), what)
                                     : QStringLiteral("the value of %1 %2").arg(pair.key, what);
        };
        ++i;
        while (i < n && text[i] == u' ')
            ++i;
        pair.valuePosition = i + origin;
        const bool quoted = i < n && text[i] == u'"';
        if (quoted) {
            // Reserved once: growing would leave copies in freed memory.
            pair.value.reserve(n - i);
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        pair.value += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                pair.value += text[i++];
            }
            if (!closed) {
                ::Wipe(pair.value);
                throw EConnectionString(named(QStringLiteral("has no closing quote")));
            }
            while (i < n && text[i].isSpace())
                ++i;
            if (i < n && text[i] != u';') {
                ::Wipe(pair.value);
                throw EConnectionString(
                    QStringLiteral("text after %1 at position %2")
                        .arg(named(QStringLiteral("in quotes")), QString::number(i + origin)));
            }
        } else {
            qsizetype start = i;
            while (i < n && text[i] != u';')
                ++i;
            qsizetype end = i;
            while (start < end && text[start].isSpace())
                ++start;
            pair.valuePosition = start + origin;
            while (end > start && text[end - 1].isSpace())
                --end;
            pair.value = text.mid(start, end - start);
            if (pair.value.isNull())
                pair.value = QStringLiteral("");
        }
        if (Canonical(pair.key) == u"password" && !quoted)
            afterBarePassword = true;
        pairs.append(std::move(pair));
    }
    return std::move(pairs);
}

} // namespace

Pairs Parse(const QString& text, qsizetype origin) {
    Pairs pairs;
    try {
        return parseInto(text, origin, pairs);
    } catch (...) {
        Wipe(pairs);
        throw;
    }
}

QString Quoted(const QString& value) {
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString Format(const Pairs& pairs) {
    QStringList parts;
    for (const Pair& pair : pairs) {
        const QString& value = pair.value;
        const bool plain =
            !value.contains(u';') && !value.startsWith(u'"') && value == value.trimmed();
        parts.append(pair.key + u'=' + (plain ? value : Quoted(value)));
    }
    return parts.join(u';');
}

QString Canonical(QStringView key) {
    return key.toString().simplified().toLower();
}

const Pair* Find(const Pairs& pairs, QStringView key) {
    const QString wanted = Canonical(key);
    const Pair* found = nullptr;
    for (const Pair& pair : pairs)
        if (Canonical(pair.key) == wanted)
            found = &pair;
    return found;
}

QString ValueOf(const Pairs& pairs, QStringView key) {
    const Pair* pair = Find(pairs, key);
    if (!pair)
        return {};
    return pair->value.isNull() ? QStringLiteral("") : pair->value;
}

void Set(Pairs& pairs, const QString& key, const QString& value) {
    // The last of the key, as that is the one read.
    const QString wanted = Canonical(key);
    for (qsizetype i = pairs.size() - 1; i >= 0; --i)
        if (Canonical(pairs[i].key) == wanted) {
            ::Wipe(pairs[i].value);
            pairs[i].value = value;
            return;
        }
    Pair pair;
    pair.key = key;
    pair.value = value;
    pairs.append(std::move(pair));
}

void Remove(Pairs& pairs, QStringView key) {
    const QString wanted = Canonical(key);
    pairs.removeIf([&wanted](const Pair& pair) { return Canonical(pair.key) == wanted; });
}

void Wipe(Pairs& pairs) {
    for (Pair& pair : pairs) {
        ::Wipe(pair.key);
        ::Wipe(pair.value);
    }
    pairs.clear();
}

QString Named(const Pair& pair) {
    return pair.afterBarePassword ? QStringLiteral("at position %1").arg(pair.keyPosition)
                                  : QStringLiteral("\"%1\"").arg(pair.key);
}

const char* FindProvider(QStringView name, const QList<const char*>& among) {
    for (const char* known : among.isEmpty() ? allProviders() : among)
        if (name.trimmed().compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return known;
    return nullptr;
}

QString ListOf(const QList<const char*>& names) {
    QString list;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += i + 1 == names.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        list += QLatin1String(names[i]);
    }
    return list;
}

EConnectionString UnknownProvider(const Pair& pair, const QList<const char*>& among) {
    return EConnectionString(QStringLiteral("unknown provider at position %1; the providers are %2")
                                 .arg(QString::number(pair.valuePosition),
                                      ListOf(among.isEmpty() ? allProviders() : among)));
}

} // namespace ConnString
