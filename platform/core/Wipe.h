// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstring>

// Overwrites the characters of a string whose buffer no one else shares and
// empties it. A shared buffer is only let go: its other owner still uses it,
// and the last one to hold it wipes it. Qt's strings do not do this
// themselves, and freed memory keeps what it held.
inline void Wipe(QString& text) {
    if (!text.isEmpty() && text.isDetached())
        ::explicit_bzero(text.data(), size_t(text.capacity()) * sizeof(QChar));
    text = QString();
}

// The same for bytes (a password's UTF-8 on its way to a C library).
inline void Wipe(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.isDetached())
        ::explicit_bzero(bytes.data(), size_t(bytes.capacity()));
    bytes = QByteArray();
}

// Wipes the strings it was given when it goes out of scope, on every way out.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::initializer_list<QString*> texts) : texts_(texts) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() {
        for (QString* text : texts_)
            Wipe(*text);
    }
    void Add(QString* text) { texts_.append(text); }

  private:
    QList<QString*> texts_;
};
