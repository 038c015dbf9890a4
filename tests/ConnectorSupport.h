// SPDX-License-Identifier: MIT
#pragma once

// Helpers of the connector's tests.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstdio>
#include <optional>
#include <unistd.h>

// Sets environment variables for one test and puts them back afterwards.
class Environment {
  public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    // nullopt unsets.
    void Set(const QByteArray& name, const std::optional<QString>& value) {
        if (!saved_.contains(name))
            saved_.insert(name, qEnvironmentVariableIsSet(name.constData())
                                    ? std::optional<QByteArray>(qgetenv(name.constData()))
                                    : std::nullopt);
        if (value)
            qputenv(name.constData(), value->toUtf8());
        else
            qunsetenv(name.constData());
    }

  private:
    QMap<QByteArray, std::optional<QByteArray>> saved_;
};

// What standard error (the file descriptor, so C callers' writes too)
// received between construction and Take().
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (file_)
            saved_ = ::dup(STDERR_FILENO);
        if (saved_ >= 0)
            ::dup2(::fileno(file_), STDERR_FILENO);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() {
        Restore();
        if (file_)
            std::fclose(file_);
    }

    QByteArray Take() {
        Restore();
        if (!file_)
            return "(standard error could not be captured)";
        QByteArray text;
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text.append(buffer, qsizetype(n));
        return text;
    }

  private:
    void Restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    FILE* file_ = nullptr;
    int saved_ = -1;
};
