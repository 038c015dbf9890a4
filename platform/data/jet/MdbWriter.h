// SPDX-License-Identifier: MIT
#pragma once

#include "MdbFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Changing values of existing rows of an Access file in place, crash-safe;
// a row that outgrows its page moves to another (MdbPages.h).
// Plain C++ and POSIX: the pages are read and written here, never through
// libmdb (which only reads, and is told to forget its buffers afterwards).
//
// A post: a lock on the file (an open-file-description lock, so that neither
// another process of ours nor another connection of this one writes at the
// same time); the row read again and checked; the page's new image built;
// the old images of the pages it writes into a journal beside the file
// ("<file>-journal", with a SHA-256 of its contents), the journal and the
// folder synced; the pages written and the file synced; the journal removed
// and the folder synced. recover() rolls a journal left behind back.
namespace jet {

enum class PostStage { JournalWritten, JournalSynced, PagesWritten, FileSynced, JournalRemoved };
const char* stageName(PostStage stage);

class MdbWriter {
  public:
    // Opens the file `reader` reads for writing. Throws MdbError.
    explicit MdbWriter(MdbFile& reader);
    ~MdbWriter();
    MdbWriter(const MdbWriter&) = delete;
    MdbWriter& operator=(const MdbWriter&) = delete;

    static std::string journalPath(const std::string& path) { return path + "-journal"; }
    // Rolls back the journal of a post that did not finish, before the file
    // is read; a torn journal (cut off, or its checksum wrong) was never
    // followed by a write to the file and is removed. Says what it did, for
    // the user; empty when there was no journal. Throws MdbError when a
    // journal is there and the file cannot be written to roll it back.
    static std::string recover(const std::string& path);

    // Why a column's values cannot be changed by this writer in a file of
    // this format, or empty.
    static std::string columnProblem(Format format, const ColumnInfo& column);

    struct Change {
        std::size_t column;
        Value value; // in the form encodeFixed takes; text as UTF-8
    };
    // Writes `changes` into row `ordinal` of `table`, a table of the reader's
    // file. Under the lock, the row is read again and given to `check`, which
    // throws to stop the post (the caller compares it with what it first
    // read). Throws MdbError: Refused, Invalid, Conflict, Busy and the rest.
    void update(MdbTable& table, std::uint64_t ordinal, const std::vector<Change>& changes,
                const std::function<void(const Row&)>& check);

    // Called at each stage of every post: a crash test stops a child process
    // there.
    void setStageHook(std::function<void(PostStage)> hook) { hook_ = std::move(hook); }

  private:
    void lock();
    void unlock() noexcept;
    std::vector<unsigned char> readPage(std::uint32_t page);
    void commit(const std::map<std::uint32_t, std::vector<unsigned char>>& before,
                const std::map<std::uint32_t, std::vector<unsigned char>>& after);
    void stage(PostStage s) {
        if (hook_)
            hook_(s);
    }

    MdbFile& reader_;
    std::string path_;
    int fd_ = -1;
    int pageSize_;
    Format format_;
    std::uint64_t size_ = 0; // as opened, or as the last post left it
    // The SHA-256 of each page as this writer last wrote it: found otherwise
    // at the next post, another program wrote it.
    std::map<std::uint32_t, std::vector<unsigned char>> written_;
    std::function<void(PostStage)> hook_;
};

} // namespace jet
