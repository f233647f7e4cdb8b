// The server's database on its own: what reaches it through HTTP cannot arrange the queue of waiting
// writes at will, nor pick the size of a blob to the byte.

#include "Server/VaultDatabase.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class tst_VaultDatabase : public QObject
{
    Q_OBJECT

private slots:
    void writesLeftBehindByAFullGroupAreCommitted();
    void fetchCopiesTheWholeBlob_data();
    void fetchCopiesTheWholeBlob();
};

namespace {
// The slot's record as fetch hands it out, with the blob copied the way the service copies it.
struct FetchedRecord
{
    std::int64_t revision = 0;
    std::string blob;
    std::string updatedAt;
    bool copied = false;
};

std::optional<FetchedRecord> fetchRecord(VaultDatabase &database, const std::string &slot)
{
    FetchedRecord fetched;
    const auto found = database.fetch(slot, [&](const VaultDatabase::RecordView &record) {
        fetched.revision = record.revision;
        fetched.updatedAt = std::string(record.updatedAt);
        fetched.blob.assign(record.blobSize, '\0');
        fetched.copied = record.copyBlob(fetched.blob.data());
    });
    if (!found.has_value() || !*found) {
        return std::nullopt;
    }
    return fetched;
}
} // namespace

// Writes queue while a group commits, and a group takes at most 128 MiB of blobs: of six writers with
// 48 MiB each, some wait while a group that is full commits without them. Each must still be committed and
// its writer woken.
void tst_VaultDatabase::writesLeftBehindByAFullGroupAreCommitted()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    auto opened = VaultDatabase::open(directory.filePath(QStringLiteral("vaults.sqlite3")).toStdString(), 5000);
    QVERIFY(opened.has_value());
    VaultDatabase &database = **opened;

    constexpr int writers = 6;
    const std::string blob(48u * 1024u * 1024u, 'Q');
    const std::string updatedAt = "2026-01-01T00:00:00Z";
    std::vector<std::string> slotNames;
    for (int i = 0; i < writers; ++i) {
        slotNames.push_back("large-" + std::to_string(i));
    }

    std::vector<std::promise<std::expected<VaultDatabase::PutResult, VaultDatabase::Error>>> promises(writers);
    std::vector<std::future<std::expected<VaultDatabase::PutResult, VaultDatabase::Error>>> results;
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        results.push_back(promises[i].get_future());
        threads.emplace_back(
            [&, i] { promises[i].set_value(database.compareAndSwap(slotNames[i], 0, blob, updatedAt)); });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool allReturned = true;
    for (auto &result : results) {
        allReturned = allReturned && result.wait_until(deadline) == std::future_status::ready;
    }
    if (!allReturned) {
        for (std::thread &thread : threads) {
            thread.detach(); // a writer that is never woken cannot be joined
        }
        QFAIL("a write was never answered");
    }
    for (std::thread &thread : threads) {
        thread.join();
    }

    for (int i = 0; i < writers; ++i) {
        const auto result = results[i].get();
        QVERIFY2(result.has_value(), slotNames[i].c_str());
        QCOMPARE(result->outcome, VaultDatabase::Outcome::stored);
        QVERIFY(result->revision > 0);
        const auto fetched = fetchRecord(database, slotNames[i]);
        QVERIFY(fetched.has_value() && fetched->copied);
        QVERIFY(fetched->blob == blob);
        QCOMPARE(fetched->revision, result->revision);
    }
}

// A blob of up to 64 KiB comes with its row, a larger one is read from the file in place: both must hand
// back every byte, at and around the point where one way gives over to the other.
void tst_VaultDatabase::fetchCopiesTheWholeBlob_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one byte") << qsizetype(1);
    QTest::newRow("largest read with the row") << qsizetype(65536);
    QTest::newRow("smallest read in place") << qsizetype(65537);
    QTest::newRow("several megabytes") << qsizetype(5 * 1024 * 1024 + 3);
}

void tst_VaultDatabase::fetchCopiesTheWholeBlob()
{
    QFETCH(qsizetype, size);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    auto opened = VaultDatabase::open(directory.filePath(QStringLiteral("vaults.sqlite3")).toStdString(), 5000);
    QVERIFY(opened.has_value());
    VaultDatabase &database = **opened;

    // Base64 letters in an order that repeats only every 61 bytes, so a page copied to the wrong place shows.
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string blob(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = alphabet[(i * 7) % 61];
    }
    const std::string updatedAt = "2026-01-01T00:00:00Z";
    const auto stored = database.compareAndSwap("slot", 0, blob, updatedAt);
    QVERIFY(stored.has_value());
    QCOMPARE(stored->outcome, VaultDatabase::Outcome::stored);

    const auto fetched = fetchRecord(database, "slot");
    QVERIFY(fetched.has_value());
    QVERIFY(fetched->copied);
    QCOMPARE(fetched->blob.size(), blob.size());
    QVERIFY(fetched->blob == blob);
    QCOMPARE(fetched->revision, stored->revision);
    QCOMPARE(fetched->updatedAt, updatedAt);
    QVERIFY(!fetchRecord(database, "other slot").has_value());
}

QTEST_GUILESS_MAIN(tst_VaultDatabase)
#include "tst_VaultDatabase.moc"
