#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The slots and their records in one SQLite database (WAL, synchronous=FULL): a record is durable once
// compareAndSwap has returned `stored`. Safe to call from any number of threads at once.
//
// Writes go through one writer thread that commits them in groups: the compare-and-swaps waiting at a
// time run one after another inside a single IMMEDIATE transaction, so each sees the ones before it
// exactly as if they ran alone, and one log sync covers them all. While writes arrive in quick succession,
// a group waits up to a millisecond for a few more before it commits. Checkpoints (copying the log into the
// database file, with its own syncs) run on another thread, off the path of a commit.
class VaultDatabase
{
public:
    // A slot's record as stored; the view and the copier are valid only during the call that hands them out.
    struct RecordView
    {
        std::int64_t revision = 0;
        std::string_view updatedAt;
        std::size_t blobSize = 0;
        // Copies the blob (Base64 text as received) to `destination`, which has room for blobSize bytes;
        // false when it could not be read.
        std::function<bool(char *destination)> copyBlob;
    };

    enum class Outcome { stored, conflict };
    struct PutResult
    {
        Outcome outcome = Outcome::conflict;
        // The new revision when stored; the slot's current revision (0 for an empty slot) on a conflict.
        std::int64_t revision = 0;
    };

    struct Error
    {
        enum class Code { sqlite, noWriteAheadLog, newerSchema, internal };
        Code code = Code::sqlite;
        int sqliteCode = 0; // for sqlite: the extended result code
        int schemaVersion = 0; // for newerSchema: the version the file has
    };
    // A short text for a log line: the kind of failure, never a slot's contents.
    [[nodiscard]] static std::string describe(const Error &error);

    [[nodiscard]] static std::expected<std::unique_ptr<VaultDatabase>, Error> open(const std::filesystem::path &file,
                                                                                   int busyTimeoutMilliseconds);

    ~VaultDatabase();
    VaultDatabase(const VaultDatabase &) = delete;
    VaultDatabase &operator=(const VaultDatabase &) = delete;

    // Hands the slot's record to `read`, which copies the blob where it wants it; false when the slot is empty.
    [[nodiscard]] std::expected<bool, Error> fetch(const std::string &slot,
                                                   const std::function<void(const RecordView &)> &read);

    // Stores `blob` as the slot's new record only when `baseRevision` equals its current revision (an
    // empty slot is at 0), check and store in one IMMEDIATE transaction; returns once that transaction
    // is committed. Revisions of a slot only grow (slots are never deleted), so the new revision differs
    // from every earlier one; they are never below the current time in microseconds, so that this holds
    // even for revisions handed out before the database file was restored from a copy.
    [[nodiscard]] std::expected<PutResult, Error> compareAndSwap(const std::string &slot, std::int64_t baseRevision,
                                                                 std::string_view blob, const std::string &updatedAt);

    // Lets the idle readers' maps of the file go: every page a read touched through a map stays resident
    // with the map, so a burst of large reads, spread over many readers, would leave the process holding
    // the blobs several times over. A reader maps the file again on its next read.
    void releaseReadMaps();

    // The revision a store on a slot at `current` gets.
    [[nodiscard]] static std::int64_t nextRevision(std::int64_t current);

private:
    struct Connection;
    class PooledConnection;
    struct PendingWrite;

    VaultDatabase(std::filesystem::path file, int busyTimeoutMilliseconds);
    [[nodiscard]] std::expected<std::unique_ptr<Connection>, Error> openConnection() const;
    void runWriter();
    void commitGroup(const std::vector<PendingWrite *> &group);
    void runCheckpointer();
    static int walHook(void *self, sqlite3 *db, const char *name, int frames);

    std::filesystem::path m_file;
    int m_busyTimeoutMilliseconds;

    // Used by the writer thread only. BEGIN IMMEDIATE with the busy timeout guards against other
    // processes on the same file.
    std::unique_ptr<Connection> m_writer;
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged; // the writer has something to do, or stop
    // A group was committed (or failed). Writes wait on the one of the group they expect to join, so that
    // the end of a group does not also wake the writes queued behind it.
    std::array<std::condition_variable, 2> m_groupDone;
    std::uint64_t m_groupsTaken = 0; // guarded by m_queueMutex
    std::deque<PendingWrite *> m_queue;
    std::chrono::steady_clock::time_point m_lastArrival; // of a write; guarded by m_queueMutex
    bool m_stopping = false;
    std::thread m_writerThread;

    std::unique_ptr<Connection> m_checkpointer;
    std::condition_variable m_checkpointWanted;
    bool m_logIsLong = false; // guarded by m_queueMutex
    std::thread m_checkpointThread;

    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<Connection>> m_idleReaders;
};
