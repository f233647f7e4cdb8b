#include "VaultDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>

namespace {

constexpr int schemaVersion = 1;

VaultDatabase::Error sqliteError(int code)
{
    return VaultDatabase::Error {VaultDatabase::Error::Code::sqlite, code, 0};
}

// Resets and unbinds a statement when the scope ends, so a failed step never leaves it holding a read lock.
class StatementUse
{
public:
    explicit StatementUse(sqlite3_stmt *statement)
        : m_statement(statement)
    {
    }
    ~StatementUse()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementUse(const StatementUse &) = delete;
    StatementUse &operator=(const StatementUse &) = delete;

private:
    sqlite3_stmt *m_statement;
};

} // namespace

// How much of the file a reader maps at most.
constexpr const char *readerMapSize = "PRAGMA mmap_size=1073741824";

struct VaultDatabase::Connection
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *select = nullptr;
    sqlite3_stmt *selectRevision = nullptr;
    sqlite3_stmt *upsert = nullptr;
    sqlite3_stmt *begin = nullptr;
    sqlite3_stmt *commit = nullptr;
    sqlite3_stmt *rollback = nullptr;

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection()
    {
        for (sqlite3_stmt *statement : {select, selectRevision, upsert, begin, commit, rollback}) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db);
    }

    std::expected<void, VaultDatabase::Error> exec(const char *sql)
    {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            return std::unexpected(sqliteError(rc));
        }
        return {};
    }

    std::expected<void, VaultDatabase::Error> prepare(const char *sql, sqlite3_stmt *&statement)
    {
        const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            return std::unexpected(sqliteError(rc));
        }
        return {};
    }

    // Runs a statement that returns no rows.
    std::expected<void, VaultDatabase::Error> run(sqlite3_stmt *statement)
    {
        StatementUse use(statement);
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE) {
            return std::unexpected(sqliteError(rc));
        }
        return {};
    }
};

// Borrows a reader connection from the pool and gives it back at the end of the scope.
class VaultDatabase::PooledConnection
{
public:
    PooledConnection(VaultDatabase &owner, std::unique_ptr<Connection> connection)
        : m_owner(owner)
        , m_connection(std::move(connection))
    {
    }
    ~PooledConnection()
    {
        std::lock_guard lock(m_owner.m_readersMutex);
        m_owner.m_idleReaders.push_back(std::move(m_connection));
    }
    PooledConnection(const PooledConnection &) = delete;
    PooledConnection &operator=(const PooledConnection &) = delete;

    Connection &operator*() const { return *m_connection; }

private:
    VaultDatabase &m_owner;
    std::unique_ptr<Connection> m_connection;
};

VaultDatabase::VaultDatabase(std::filesystem::path file, int busyTimeoutMilliseconds)
    : m_file(std::move(file))
    , m_busyTimeoutMilliseconds(busyTimeoutMilliseconds)
{
}

std::string VaultDatabase::describe(const Error &error)
{
    switch (error.code) {
    case Error::Code::sqlite:
        return sqlite3_errstr(error.sqliteCode);
    case Error::Code::noWriteAheadLog:
        return "the database cannot use write-ahead logging";
    case Error::Code::newerSchema:
        return "the database was made by a newer vellumor-server (schema version " + std::to_string(error.schemaVersion)
            + ")";
    case Error::Code::internal:
        break;
    }
    return "internal error while writing";
}

VaultDatabase::~VaultDatabase()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    m_checkpointWanted.notify_all();
    if (m_writerThread.joinable()) {
        m_writerThread.join();
    }
    if (m_checkpointThread.joinable()) {
        m_checkpointThread.join();
    }
}

int VaultDatabase::walHook(void *self, sqlite3 *, const char *, int frames)
{
    // Runs on the writer thread right after a commit. About 4 MB of log wakes the checkpointer.
    constexpr int checkpointFrames = 1000;
    if (frames >= checkpointFrames) {
        auto *database = static_cast<VaultDatabase *>(self);
        {
            std::lock_guard lock(database->m_queueMutex);
            database->m_logIsLong = true;
        }
        database->m_checkpointWanted.notify_one();
    }
    return SQLITE_OK;
}

void VaultDatabase::runCheckpointer()
{
    std::unique_lock lock(m_queueMutex);
    while (true) {
        m_checkpointWanted.wait(lock, [this] { return m_stopping || m_logIsLong; });
        if (m_stopping) {
            return; // closing the last connection checkpoints what is left
        }
        m_logIsLong = false;
        lock.unlock();
        // PASSIVE: copies what it can without waiting for or blocking the writer and the readers.
        const int rc
            = sqlite3_wal_checkpoint_v2(m_checkpointer->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
            std::cerr << "vellumor-server: database checkpoint failed: " << describe(sqliteError(rc)) << std::endl;
        }
        lock.lock();
    }
}

std::expected<std::unique_ptr<VaultDatabase::Connection>, VaultDatabase::Error> VaultDatabase::openConnection() const
{
    auto connection = std::make_unique<Connection>();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(m_file.c_str(), &connection->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(sqliteError(rc));
    }
    sqlite3_extended_result_codes(connection->db, 1);
    sqlite3_busy_timeout(connection->db, m_busyTimeoutMilliseconds);

    // journal_mode answers with the mode in force, which stays "delete" when WAL cannot be used.
    sqlite3_stmt *journal = nullptr;
    if (auto prepared = connection->prepare("PRAGMA journal_mode=WAL", journal); !prepared) {
        return std::unexpected(prepared.error());
    }
    std::string mode;
    const int step = sqlite3_step(journal);
    if (step == SQLITE_ROW) {
        mode = reinterpret_cast<const char *>(sqlite3_column_text(journal, 0));
    }
    sqlite3_finalize(journal);
    if (step != SQLITE_ROW) {
        return std::unexpected(sqliteError(step));
    }
    if (mode != "wal") {
        return std::unexpected(Error {Error::Code::noWriteAheadLog, 0, 0});
    }

    for (const char *sql : {"PRAGMA synchronous=FULL", "PRAGMA foreign_keys=OFF", "PRAGMA trusted_schema=OFF"}) {
        if (auto done = connection->exec(sql); !done) {
            return std::unexpected(done.error());
        }
    }
    return connection;
}

std::expected<std::unique_ptr<VaultDatabase>, VaultDatabase::Error>
VaultDatabase::open(const std::filesystem::path &file, int busyTimeoutMilliseconds)
{
    std::unique_ptr<VaultDatabase> database(new VaultDatabase(file, busyTimeoutMilliseconds));
    auto writer = database->openConnection();
    if (!writer) {
        return std::unexpected(writer.error());
    }
    Connection &connection = **writer;

    int version = 0;
    {
        sqlite3_stmt *statement = nullptr;
        if (auto prepared = connection.prepare("PRAGMA user_version", statement); !prepared) {
            return std::unexpected(prepared.error());
        }
        if (sqlite3_step(statement) == SQLITE_ROW) {
            version = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    if (version > schemaVersion) {
        return std::unexpected(Error {Error::Code::newerSchema, 0, version});
    }
    if (auto created = connection.exec("BEGIN IMMEDIATE;"
                                       "CREATE TABLE IF NOT EXISTS vaults ("
                                       " slot TEXT PRIMARY KEY NOT NULL,"
                                       " revision INTEGER NOT NULL,"
                                       " blob BLOB NOT NULL,"
                                       " updated_at TEXT NOT NULL);"
                                       "PRAGMA user_version=1;"
                                       "COMMIT;");
        !created) {
        (void)connection.exec("ROLLBACK");
        return std::unexpected(created.error());
    }

    for (auto [sql, statement] : {
             std::pair {"SELECT revision FROM vaults WHERE slot = ?1", &connection.selectRevision},
             std::pair {"INSERT INTO vaults (slot, revision, blob, updated_at) VALUES (?1, ?2, ?3, ?4)"
                        " ON CONFLICT (slot) DO UPDATE SET revision = excluded.revision, blob = excluded.blob,"
                        " updated_at = excluded.updated_at",
                        &connection.upsert},
             std::pair {"BEGIN IMMEDIATE", &connection.begin},
             std::pair {"COMMIT", &connection.commit},
             std::pair {"ROLLBACK", &connection.rollback},
         }) {
        if (auto prepared = connection.prepare(sql, *statement); !prepared) {
            return std::unexpected(prepared.error());
        }
    }
    auto checkpointer = database->openConnection();
    if (!checkpointer) {
        return std::unexpected(checkpointer.error());
    }
    // The writer's commits no longer checkpoint by themselves; the hook hands that to the checkpointer.
    sqlite3_wal_hook(connection.db, &VaultDatabase::walHook, database.get());
    database->m_writer = std::move(*writer);
    database->m_checkpointer = std::move(*checkpointer);
    database->m_writerThread = std::thread([raw = database.get()] { raw->runWriter(); });
    database->m_checkpointThread = std::thread([raw = database.get()] { raw->runCheckpointer(); });
    return database;
}

void VaultDatabase::releaseReadMaps()
{
    std::vector<std::unique_ptr<Connection>> readers;
    {
        std::lock_guard lock(m_readersMutex);
        readers.swap(m_idleReaders);
    }
    for (const auto &reader : readers) {
        // A map size of 0 unmaps the file; the next read maps it again, up to the size set back here.
        (void)reader->exec("PRAGMA mmap_size=0");
        (void)reader->exec(readerMapSize);
    }
    std::lock_guard lock(m_readersMutex);
    std::move(readers.begin(), readers.end(), std::back_inserter(m_idleReaders));
}

std::expected<bool, VaultDatabase::Error> VaultDatabase::fetch(const std::string &slot,
                                                               const std::function<void(const RecordView &)> &read)
{
    std::unique_ptr<Connection> borrowed;
    {
        std::lock_guard lock(m_readersMutex);
        if (!m_idleReaders.empty()) {
            borrowed = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        }
    }
    if (!borrowed) {
        auto opened = openConnection();
        if (!opened) {
            return std::unexpected(opened.error());
        }
        // Readers stream blobs through their page cache rather than keep them: a small cache suffices.
        // They read the file through a memory map, which spares a system call and a copy for every page
        // of a blob.
        (void)(**opened).exec("PRAGMA cache_size=-1024");
        (void)(**opened).exec(readerMapSize);
        if (auto prepared
            // A blob of up to 64 KiB comes with the row; length() of a larger one reads only its header.
            = (**opened).prepare("SELECT revision, updated_at, length(blob), rowid,"
                                 " CASE WHEN length(blob) <= 65536 THEN blob END"
                                 " FROM vaults WHERE slot = ?1",
                                 (**opened).select);
            !prepared) {
            return std::unexpected(prepared.error());
        }
        borrowed = std::move(*opened);
    }
    PooledConnection pooled(*this, std::move(borrowed));
    Connection &connection = *pooled;

    StatementUse use(connection.select);
    sqlite3_bind_text(connection.select, 1, slot.data(), static_cast<int>(slot.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(connection.select);
    if (rc == SQLITE_DONE) {
        return false;
    }
    if (rc != SQLITE_ROW) {
        return std::unexpected(sqliteError(rc));
    }
    RecordView record;
    record.revision = sqlite3_column_int64(connection.select, 0);
    const auto *updatedAt = reinterpret_cast<const char *>(sqlite3_column_text(connection.select, 1));
    if (updatedAt != nullptr) {
        record.updatedAt
            = std::string_view(updatedAt, static_cast<std::size_t>(sqlite3_column_bytes(connection.select, 1)));
    }
    const sqlite3_int64 blobSize = sqlite3_column_int64(connection.select, 2);
    if (blobSize < 0 || blobSize > std::numeric_limits<int>::max()) {
        return std::unexpected(Error {Error::Code::internal, 0, 0});
    }
    record.blobSize = static_cast<std::size_t>(blobSize);
    const sqlite3_int64 rowid = sqlite3_column_int64(connection.select, 3);
    record.copyBlob = [&connection, rowid, blobSize](char *destination) {
        if (blobSize == 0) {
            return true;
        }
        // A small blob came with the row. A large one is read straight into place, one copy from the
        // mapped pages instead of two, within the same read transaction as the row (its statement is
        // still running), so it is the blob of that row and revision.
        if (const void *small = sqlite3_column_blob(connection.select, 4); small != nullptr) {
            if (sqlite3_column_bytes(connection.select, 4) != blobSize) {
                return false;
            }
            std::memcpy(destination, small, static_cast<std::size_t>(blobSize));
            return true;
        }
        sqlite3_blob *handle = nullptr;
        const int opened = sqlite3_blob_open(connection.db, "main", "vaults", "blob", rowid, 0, &handle);
        const bool copied = opened == SQLITE_OK && sqlite3_blob_bytes(handle) == blobSize
            && sqlite3_blob_read(handle, destination, static_cast<int>(blobSize), 0) == SQLITE_OK;
        sqlite3_blob_close(handle);
        return copied;
    };
    read(record);
    return true;
}

struct VaultDatabase::PendingWrite
{
    const std::string &slot;
    std::int64_t baseRevision;
    std::string_view blob;
    const std::string &updatedAt;
    std::optional<std::expected<PutResult, Error>> result;
    // Whether the write before it came only just before, which is when waiting for company pays off.
    bool followsClosely = false;
    // The number of the group it joins unless that group fills up first: picks its condition variable.
    std::uint64_t expectedGroup = 0;
};

namespace {
// How long a group waits for company, and how much company it waits for. Each commit costs a log sync,
// whose cost (on virtual disks above all) dwarfs a millisecond of waiting under load.
constexpr auto gatherWindow = std::chrono::milliseconds(1);
constexpr std::size_t gatherTarget = 4;
// Writes that arrive further apart than this come from a quiet server, a lone client say: committed at once.
constexpr auto closeArrival = std::chrono::milliseconds(2);
} // namespace

std::int64_t VaultDatabase::nextRevision(std::int64_t current)
{
    // Never below the microseconds since 1970: a database restored from a backup, or copied to another
    // machine, then still hands out revisions no client has seen, which it would not by counting on from the
    // copy's last one.
    const auto sinceEpoch
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    return std::max<std::int64_t>(current + 1, sinceEpoch);
}

std::expected<VaultDatabase::PutResult, VaultDatabase::Error>
VaultDatabase::compareAndSwap(const std::string &slot, std::int64_t baseRevision, std::string_view blob,
                              const std::string &updatedAt)
{
    PendingWrite write {slot, baseRevision, blob, updatedAt, std::nullopt};
    std::unique_lock lock(m_queueMutex);
    const auto now = std::chrono::steady_clock::now();
    write.followsClosely = now - m_lastArrival < closeArrival;
    write.expectedGroup = m_groupsTaken;
    m_lastArrival = now;
    m_queue.push_back(&write);
    // The writer waits either for a first write or for a gathering group to fill; waking it for anything
    // in between only costs a context switch.
    if (m_queue.size() == 1 || m_queue.size() == gatherTarget) {
        m_queueChanged.notify_one();
    }
    m_groupDone[write.expectedGroup % 2].wait(lock, [&write] { return write.result.has_value(); });
    return std::move(*write.result);
}

void VaultDatabase::runWriter()
{
    // A group is bounded so that one transaction never holds an unbounded amount of data.
    constexpr std::size_t maxGroupWrites = 256;
    constexpr std::size_t maxGroupBytes = 128u * 1024u * 1024u;
    std::unique_lock lock(m_queueMutex);
    while (true) {
        m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) {
            return; // stopping, nothing left
        }
        if (m_queue.size() < gatherTarget && m_queue.front()->followsClosely) {
            m_queueChanged.wait_for(lock, gatherWindow,
                                    [this] { return m_stopping || m_queue.size() >= gatherTarget; });
        }
        std::vector<PendingWrite *> group;
        std::size_t bytes = 0;
        while (!m_queue.empty() && group.size() < maxGroupWrites
               && (group.empty() || bytes + m_queue.front()->blob.size() <= maxGroupBytes)) {
            bytes += m_queue.front()->blob.size();
            group.push_back(m_queue.front());
            m_queue.pop_front();
        }
        ++m_groupsTaken;
        lock.unlock();
        try {
            commitGroup(group);
        } catch (const std::exception &) {
            if (sqlite3_get_autocommit(m_writer->db) == 0) {
                sqlite3_exec(m_writer->db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
            for (PendingWrite *write : group) {
                if (!write->result) {
                    write->result = std::unexpected(Error {Error::Code::internal, 0, 0});
                }
            }
        }
        // Each write waits on the condition variable of the group it expected to join; for a write that a
        // full group left behind, that is not this group's.
        std::array<bool, 2> waitingOn {};
        for (const PendingWrite *write : group) {
            waitingOn[write->expectedGroup % 2] = true;
        }
        lock.lock();
        for (std::size_t parity = 0; parity < 2; ++parity) {
            if (waitingOn[parity]) {
                m_groupDone[parity].notify_all();
            }
        }
    }
}

void VaultDatabase::commitGroup(const std::vector<PendingWrite *> &group)
{
    Connection &connection = *m_writer;
    // Every write of the group fails together: none of them is committed.
    const auto failAll = [&group](const Error &error) {
        for (PendingWrite *write : group) {
            write->result = std::unexpected(error);
        }
    };
    if (auto begun = connection.run(connection.begin); !begun) {
        failAll(begun.error());
        return;
    }
    const auto rollBackAndFail = [&](const Error &error) {
        (void)connection.run(connection.rollback);
        failAll(error);
    };

    std::vector<PutResult> results;
    results.reserve(group.size());
    for (PendingWrite *write : group) {
        std::int64_t current = 0;
        int rc = SQLITE_OK;
        {
            StatementUse use(connection.selectRevision);
            sqlite3_bind_text(connection.selectRevision, 1, write->slot.data(), static_cast<int>(write->slot.size()),
                              SQLITE_STATIC);
            rc = sqlite3_step(connection.selectRevision);
            if (rc == SQLITE_ROW) {
                current = sqlite3_column_int64(connection.selectRevision, 0);
            }
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return rollBackAndFail(sqliteError(rc));
        }
        if (current != write->baseRevision) {
            results.push_back(PutResult {Outcome::conflict, current});
            continue;
        }
        const std::int64_t next = nextRevision(current);
        {
            StatementUse use(connection.upsert);
            sqlite3_bind_text(connection.upsert, 1, write->slot.data(), static_cast<int>(write->slot.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int64(connection.upsert, 2, next);
            sqlite3_bind_blob64(connection.upsert, 3, write->blob.data(), write->blob.size(), SQLITE_STATIC);
            sqlite3_bind_text(connection.upsert, 4, write->updatedAt.data(), static_cast<int>(write->updatedAt.size()),
                              SQLITE_STATIC);
            rc = sqlite3_step(connection.upsert);
        }
        if (rc != SQLITE_DONE) {
            return rollBackAndFail(sqliteError(rc));
        }
        results.push_back(PutResult {Outcome::stored, next});
    }
    // With synchronous=FULL the commit returns only after the log is on disk.
    if (auto committed = connection.run(connection.commit); !committed) {
        return rollBackAndFail(committed.error());
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        group[i]->result = results[i];
    }
}
