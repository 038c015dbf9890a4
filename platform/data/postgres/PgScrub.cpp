// SPDX-License-Identifier: MIT
#include "PgScrub.h"

#include "Exception.h"

#include <QFile>
#include <QList>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

namespace Postgres {
namespace {

struct Range {
    quintptr start;
    quintptr end;
    bool heap = false; // the main arena's, which the main thread allocates from
};

[[noreturn]] void cannot(const char* what) {
    throw EDatabaseError(
        QStringLiteral("libpq's copy of the password cannot be cleared (%1: %2)")
            .arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno))));
}

// AddressSanitizer's shadow of the address space: terabytes of writable
// memory that hold no data of the program's.
Range sanitizerShadow() {
#ifdef __SANITIZE_ADDRESS__
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    return {quintptr(offset), quintptr(offset) + (quintptr(0x7fffffffffff) >> scale) + 1};
#else
    return {0, 0};
#endif
}

// The heap and the anonymous writable mappings, as the kernel lists them
// now, less the ranges in `skip` (which the kernel may list merged with a
// neighbour).
QList<Range> mallocMemory(const QList<Range>& skip) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        cannot("/proc/self/maps");
    QList<Range> ranges;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields[1].startsWith("rw"))
            continue;
        // Named anonymous memory ("[anon:…]") is malloc's too where the C
        // library names its arenas.
        if (fields.size() > 5 && fields[5] != "[heap]" && !fields[5].startsWith("[anon:"))
            continue;
        const QList<QByteArray> bounds = fields[0].split('-');
        ranges.append({quintptr(bounds[0].toULongLong(nullptr, 16)),
                       quintptr(bounds.value(1).toULongLong(nullptr, 16)),
                       fields.size() > 5 && fields[5] == "[heap]"});
    }
    for (const Range& out : skip) {
        QList<Range> left;
        for (const Range& range : std::as_const(ranges)) {
            if (range.start < out.start)
                left.append({range.start, std::min(range.end, out.start), range.heap});
            if (range.end > out.end)
                left.append({std::max(range.start, out.end), range.end, range.heap});
        }
        ranges = left;
    }
    return ranges;
}

// Whether the copy of the password's `length` bytes at `hit` (at `address`,
// read into the window from `start` to `end`) is one libpq holds: the bytes
// and their end, at the start of a block malloc made for them, or in a
// password message ('p', its length). Anything else that holds the same
// bytes (a short password's letters in other data) stays.
bool heldByLibpq(const char* start, const char* end, const char* hit, size_t length,
                 quintptr address) {
    if (end - hit <= qsizetype(length) || hit[length] != '\0')
        return false;
    if (hit - start >= 5 && hit[-5] == 'p' &&
        qFromBigEndian<quint32>(hit - 4) == quint32(length + 5))
        return true;
    if (address % 16 != 0 || hit - start < 8)
        return false;
    quint64 header = 0;
    std::memcpy(&header, hit - 8, sizeof header);
    const quint64 block = std::max<quint64>(32, (length + 1 + 8 + 15) & ~quint64(15));
    return (header & ~quint64(7)) == block;
}

} // namespace

void ScrubCopies(QByteArrayView secret) {
    if (secret.isEmpty())
        return;
    const size_t length = size_t(secret.size());
    const size_t window = std::max(size_t(1) << 20, 2 * length);
    // The needle and the window the memory is read into have a mapping of
    // their own, left out of the scan and out of core dumps. `secret` itself
    // may lie in the memory scanned: it is read before.
    const size_t size = length + window;
    void* own = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (own == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(own, size, MADV_DONTDUMP);
    struct Release {
        void* own;
        size_t size;
        int memory = -1;
        ~Release() {
            ::explicit_bzero(own, size);
            ::munmap(own, size);
            if (memory >= 0)
                ::close(memory);
        }
    } release{own, size};
    char* const needle = static_cast<char*>(own);
    char* const read = needle + length;
    std::memcpy(needle, secret.data(), length);

    const QList<Range> ranges =
        mallocMemory({{quintptr(own), quintptr(own) + size}, sanitizerShadow()});
    // Read as another process's memory would be (five times as fast as
    // through /proc/self/mem) and written through /proc/self/mem: memory
    // another thread unmaps meanwhile gives an error instead of a fault.
    release.memory = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
    if (release.memory < 0)
        cannot("/proc/self/mem");
    // Clears the copies in `range`; how many.
    const auto scrub = [&](const Range& range) {
        int cleared = 0;
        for (quintptr at = range.start; at < range.end;) {
            const size_t want = std::min<quintptr>(window, range.end - at);
            const iovec local{read, want};
            const iovec remote{reinterpret_cast<void*>(at), want};
            const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
            // EFAULT: unmapped since the list was read, so it holds nothing.
            if (got < 0 && errno != EFAULT)
                cannot("process_vm_readv");
            if (got <= 0)
                break;
            const char* const end = read + got;
            for (char* hit = static_cast<char*>(::memmem(read, size_t(got), needle, length)); hit;
                 hit = static_cast<char*>(
                     ::memmem(hit + length, size_t(end - hit) - length, needle, length))) {
                const off_t address = off_t(at + quintptr(hit - read));
                if (!heldByLibpq(read, end, hit, length, quintptr(address)))
                    continue;
                // Read again just before: the block may have changed hands
                // since the window was read.
                char again[1024];
                if (length + 1 <= sizeof again &&
                    (::pread(release.memory, again, length + 1, address) != ssize_t(length + 1) ||
                     std::memcmp(again, needle, length) != 0 || again[length] != '\0'))
                    continue;
                ::explicit_bzero(again, sizeof again);
                ::explicit_bzero(hit, length);
                if (::pwrite(release.memory, hit, length, address) < 0 && errno != EIO)
                    cannot("/proc/self/mem");
                ++cleared;
            }
            if (size_t(got) < want || at + quintptr(got) >= range.end)
                break;
            // The windows overlap so that a copy across an edge is seen,
            // with what precedes it.
            at += quintptr(got) - (length + 8);
        }
        return cleared;
    };
    // A connect on the main thread leaves libpq's copy in the heap: the
    // other mappings, which grow with the program, are read only when the
    // heap held none (a connect on another thread).
    int cleared = 0;
    for (const Range& range : ranges)
        if (range.heap)
            cleared += scrub(range);
    if (cleared == 0)
        for (const Range& range : ranges)
            if (!range.heap)
                scrub(range);
}

} // namespace Postgres
