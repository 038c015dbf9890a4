// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The root of every failure the layer reports. Event-handler exceptions of
// this class are shown to the user by the application object.
class Exception : public std::exception {
  public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    const QString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

  private:
    QString message_;
    QByteArray utf8_;
};

// Silent: unwinds an operation without telling the user anything.
class EAbort : public Exception {
  public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// A form resource that is missing or cannot be read.
class EReadError : public Exception {
  public:
    using Exception::Exception;
};

// A value outside what a property can hold.
class ERangeError : public Exception {
  public:
    using Exception::Exception;
};

// A failure of the data-access components or the database below them. The
// kind says what went wrong whatever the engine's wording, so callers can act
// on it (a conflict is shown and retried, a lost connection reopened). The
// engine's own code rides along for what the kind does not tell apart: an
// SQLite extended result code, a PostgreSQL SQLSTATE, the Access reader's
// name for what it found; empty where the failure is the layer's own.
class EDatabaseError : public Exception {
  public:
    enum class Kind {
        Conflict,       // the row changed or went away since it was read
        Locked,         // another connection holds the database
        Constraint,     // the database refused the values (NOT NULL, UNIQUE, a foreign key)
        InvalidValue,   // a value that does not fit its field
        ReadOnly,       // the data cannot be written
        NotOpen,        // the dataset or connection is closed
        ConnectionLost, // the engine went away under an open connection
        SchemaChanged,  // another program changed the table's columns since it was opened
        Damaged,        // the database file is damaged, cut off or no database at all
        Cancelled,      // the user cancelled the wait for the database
        Other,
    };

    explicit EDatabaseError(QString message, Kind kind = Kind::Other, QString nativeCode = {})
        : Exception(std::move(message)), kind_(kind), nativeCode_(std::move(nativeCode)) {}

    Kind ErrorKind() const { return kind_; }
    const QString& NativeCode() const { return nativeCode_; }

  private:
    Kind kind_;
    QString nativeCode_;
};
