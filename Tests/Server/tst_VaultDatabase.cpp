// The server's database on its own, compiled from the server's source: what reaches it through HTTP
// cannot arrange the queue of waiting writes at will.

#include "Server/VaultDatabase.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

class VaultDatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void writesLeftBehindByAFullGroupAreCommitted();
};

// Writes queue while a group commits, and a group takes at most 128 MiB of blobs: of six writers with
// 48 MiB each, some wait while a group that is full commits without them. Each must still be committed and
// its writer woken.
void VaultDatabaseTest::writesLeftBehindByAFullGroupAreCommitted()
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
        std::size_t storedSize = 0;
        std::int64_t storedRevision = 0;
        const auto found = database.fetch(slotNames[i], [&](const VaultDatabase::RecordView &record) {
            storedSize = record.blob.size();
            storedRevision = record.revision;
        });
        QVERIFY(found.has_value() && *found);
        QCOMPARE(storedSize, blob.size());
        QCOMPARE(storedRevision, result->revision);
    }
}

QTEST_GUILESS_MAIN(VaultDatabaseTest)
#include "tst_VaultDatabase.moc"
