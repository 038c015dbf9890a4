// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// A password that exists in this process only where the code under test put
// it: the test keeps it masked, and unmasks it into buffers it wipes itself.
class Secret {
  public:
    static constexpr unsigned char Mask = 0xA5;
    explicit Secret(int length = 24) {
        for (int i = 0; i < length; ++i)
            masked_ += char(('a' + QRandomGenerator::global()->bounded(26)) ^ Mask);
    }
    // A fresh buffer holding the password; the caller wipes it.
    QString Plain() const {
        QString text(masked_.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < masked_.size(); ++i)
            text[i] = QChar(char16_t(static_cast<unsigned char>(masked_[i]) ^ Mask));
        return text;
    }
    // Whether `text` holds the password, checked without unmasking it.
    bool In(const QString& text) const { return Count(text.toUtf8()) > 0; }
    qsizetype Count(QByteArrayView bytes) const { return Count(bytes, 1); }

    // Copies of the password in the process's writable private memory (the
    // heap and anonymous mappings), as UTF-16 and as UTF-8. Best effort: it
    // sees what is still in memory, not what a swap file may have kept.
    qsizetype InMemory() const {
        QFile maps("/proc/self/maps");
        if (!maps.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> lines = maps.readAll().split('\n');
        const int mem = ::open("/proc/self/mem", O_RDONLY);
        if (mem < 0)
            return -1;
        constexpr size_t chunk = 1 << 20;
        auto* buffer = static_cast<char*>(
            ::mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        const auto own = quintptr(buffer);
        qsizetype found = 0;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5 || !fields[1].startsWith("rw") ||
                (fields.size() > 5 && fields[5] != "[heap]"))
                continue;
            const QList<QByteArray> range = fields[0].split('-');
            const quintptr start = range[0].toULongLong(nullptr, 16);
            const quintptr end = range[1].toULongLong(nullptr, 16);
            if (start <= own && own < end)
                continue;
            // Chunks overlap by a password's length, so none is missed at an edge.
            const size_t overlap = size_t(masked_.size()) * 2;
            for (quintptr at = start; at < end; at += chunk - overlap) {
                const size_t want = size_t(std::min<quintptr>(chunk, end - at));
                const ssize_t got = ::pread(mem, buffer, want, off_t(at));
                if (got <= 0)
                    break;
                const QByteArrayView bytes(buffer, got);
                found += Count(bytes, 1) + Count(bytes, 2);
                if (size_t(got) < chunk)
                    break;
            }
        }
        ::munmap(buffer, chunk);
        ::close(mem);
        return found;
    }

  private:
    // Occurrences with each character `width` bytes wide (UTF-8 or UTF-16
    // for these ASCII letters).
    qsizetype Count(QByteArrayView bytes, int width) const {
        const qsizetype length = masked_.size() * width;
        const char first = char(masked_[0] ^ Mask);
        qsizetype count = 0;
        for (qsizetype i = 0; i + length <= bytes.size(); ++i) {
            if (bytes[i] != first)
                continue;
            qsizetype j = 0;
            for (; j < masked_.size(); ++j)
                if (bytes[i + j * width] != char(masked_[j] ^ Mask) ||
                    (width == 2 && bytes[i + j * 2 + 1] != 0))
                    break;
            if (j == masked_.size())
                ++count;
        }
        return count;
    }

    QByteArray masked_;
};
