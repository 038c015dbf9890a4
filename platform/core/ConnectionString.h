// SPDX-License-Identifier: MIT
#pragma once

#include "Exception.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <iterator>

// The notation of connection strings, read the same way by the connection
// and by the connector (Qt Core only, so the connector's parts that open no
// connection link it on their own):
//
//   Provider=SQLite;Data Source="/srv/with;semicolon.db";Mode=Read
//
// Pairs are Key=Value separated by ";", spaces around keys and values
// dropped. Keys are case-insensitive, inner runs of spaces read as one. A
// value holding ";", starting with a quote or with spaces around it is
// written in double quotes, with "" for a quote inside. A key given twice
// counts as its last value; an empty value is empty, not absent.
//
// A value may be a password, so messages name keys and positions
// (characters from the start, or from the origin given), never values. A
// password written without quotes may have been meant to hold a ";"
// ("Password=a;b=c" for "a;b=c"), so the keys after it are not named
// either, only their positions.
namespace ConnString {

// Every provider a connection string may name; the first is the default.
inline constexpr const char* ProviderNames[] = {"SQLite", "PostgreSQL", "Jet"};
inline constexpr const char* SQLite = ProviderNames[0];
inline constexpr const char* PostgreSQL = ProviderNames[1];
inline constexpr const char* Jet = ProviderNames[2];
inline constexpr qsizetype ProviderCount = qsizetype(std::size(ProviderNames));

struct Pair {
    QString key; // as written, trimmed
    QString value;
    qsizetype keyPosition = 0;
    qsizetype valuePosition = 0;
    // After a password without quotes: the key may be a piece of it.
    bool afterBarePassword = false;
};
using Pairs = QList<Pair>;

// A connection string that does not follow the notation, or names what
// no one knows. Message() starts with "Invalid connection string: ";
// Phrase() is the rest, for a caller that says where the string came from.
class EConnectionString : public EDatabaseError {
  public:
    explicit EConnectionString(const QString& phrase)
        : EDatabaseError(QStringLiteral("Invalid connection string: ") + phrase), phrase_(phrase) {}
    const QString& Phrase() const { return phrase_; }

  private:
    QString phrase_;
};

// Raises EConnectionString; whatever was read by then is wiped. Positions
// count from `origin`.
Pairs Parse(const QString& text, qsizetype origin = 1);
// The pairs written back in the notation, each value quoted where needed.
QString Format(const Pairs& pairs);
// A value in double quotes, whatever it holds.
QString Quoted(const QString& value);

// The key as compared: lower case, spaces folded.
QString Canonical(QStringView key);
// The last pair of that key, or nullptr.
const Pair* Find(const Pairs& pairs, QStringView key);
// Its value (empty, not null, when written empty), or a null string when
// the key is absent.
QString ValueOf(const Pairs& pairs, QStringView key);
// Replaces the value of the key (its last pair), or adds the pair.
void Set(Pairs& pairs, const QString& key, const QString& value);
void Remove(Pairs& pairs, QStringView key);
// Overwrites every key and value (a password among them) and empties the list.
void Wipe(Pairs& pairs);

// The pair's key for a message: "Key" in quotes, or "at position N" when
// it may be a piece of a password.
QString Named(const Pair& pair);

// The name as the list spells it, when the list holds it (in any case).
const char* FindProvider(QStringView name, const QList<const char*>& among = {});
// "A, B and C".
QString ListOf(const QList<const char*>& names);
// What to raise for a Provider value that is none of `among` (every
// provider when empty): its position and the list, never the value.
EConnectionString UnknownProvider(const Pair& pair, const QList<const char*>& among = {});

} // namespace ConnString
