// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// The layer's two string types. Both are thin value wrappers over Qt's
// implicitly shared containers, so copies share one reference-counted buffer.

// 8-bit text, as handed to C interfaces: c_str() points at a null-terminated
// buffer that lives as long as this string (or a copy of it) is not changed.
// Text is UTF-8, the locale encoding on Linux.
class AnsiString {
  public:
    AnsiString() = default;
    AnsiString(const char* text) : bytes_(text) {}
    explicit AnsiString(QByteArray bytes) : bytes_(std::move(bytes)) {}
    explicit AnsiString(const QString& text) : bytes_(text.toUtf8()) {}

    // Never null: an empty string yields "".
    const char* c_str() const { return bytes_.constData(); }
    int Length() const { return int(bytes_.size()); }
    bool IsEmpty() const { return bytes_.isEmpty(); }
    QString ToQString() const { return QString::fromUtf8(bytes_); }
    const QByteArray& Bytes() const { return bytes_; }

    friend bool operator==(const AnsiString&, const AnsiString&) = default;

  private:
    QByteArray bytes_;
};

// Unicode text, for properties that name database objects.
class WideString {
  public:
    WideString() = default;
    WideString(const wchar_t* text) : text_(QString::fromWCharArray(text)) {}
    WideString(const char* text) : text_(QString::fromUtf8(text)) {}
    WideString(QString text) : text_(std::move(text)) {}

    int Length() const { return int(text_.size()); }
    bool IsEmpty() const { return text_.isEmpty(); }
    const QString& ToQString() const { return text_; }
    operator const QString&() const { return text_; }

    friend bool operator==(const WideString&, const WideString&) = default;

  private:
    QString text_;
};

Q_DECLARE_METATYPE(AnsiString)
Q_DECLARE_METATYPE(WideString)
