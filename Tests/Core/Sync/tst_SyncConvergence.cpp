// Three devices make random edits, deletions and syncs against the real vellumor-server, many of
// them at the same second. After a final round of syncs every device must hold
// exactly the same entries; every entry any device ever wrote is there, as one of the versions some
// device wrote, and as new as the newest of them: no edit is lost on the way.
#include "SyncDevices.h"
#include "TestEntries.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {
// Every run starts from a new random seed, so the runs together walk far more than one of them does;
// VELLUMOR_CONVERGENCE_SEQUENCES asks for more in one run.
constexpr int defaultSequences = 500;
constexpr int restoreSequences = 8;
// Sequences that run at once, each on its own vault; they interleave at network waits.
constexpr int concurrentSequences = 8;
constexpr double startTime = 1'760'000'000;

using EntryMap = QMap<QUuid, VaultEntry>;

using VersionMap = QMap<QUuid, QList<VaultEntry>>;

void remember(VersionMap &versions, const EntryMap &entries)
{
    for (const VaultEntry &entry : entries) {
        QList<VaultEntry> &known = versions[entry.id];
        if (!known.contains(entry))
            known.append(entry);
    }
}

// Why held breaks the property for the versions written, or nothing.
QString whatIsLost(const EntryMap &held, const VersionMap &versions)
{
    for (auto version = versions.begin(); version != versions.end(); ++version) {
        const auto found = held.find(version.key());
        if (found == held.end())
            return QStringLiteral("an entry is missing");
        if (!version->contains(*found))
            return QStringLiteral("an entry holds a version no device wrote");
        const auto newest = std::max_element(version->begin(), version->end(), [](const auto &a, const auto &b) {
            return a.effectiveTime() < b.effectiveTime();
        });
        if (found->effectiveTime() != newest->effectiveTime())
            return QStringLiteral("a newer version of an entry was lost");
    }
    return held.size() == versions.size() ? QString() : QStringLiteral("an entry nobody wrote appeared");
}

QString describe(const EntryMap &entries)
{
    QStringList parts;
    for (const VaultEntry &entry : entries) {
        parts.append(QStringLiteral("%1@%2%3").arg(
            entry.title, entry.updatedAt.toIsoString(),
            entry.deletedAt ? QStringLiteral(" deleted@") + entry.deletedAt->toIsoString() : QString()));
    }
    return parts.join(QStringLiteral(", "));
}

// Takes the server's database back to a copy made earlier, as restoring it from a backup would. Only for
// sequences that run alone: the server is stopped while the files are swapped.
class ServerRestorer
{
public:
    explicit ServerRestorer(RealSyncServer &server)
        : m_server(server)
    {
    }

    bool backUp() { return swap(m_server.databasePath(), m_backup.path() + QStringLiteral("/copy")); }
    bool restore() { return swap(m_backup.path() + QStringLiteral("/copy"), m_server.databasePath()); }

private:
    bool swap(const QString &from, const QString &to)
    {
        m_server.stop();
        bool copied = true;
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            QFile::remove(to + suffix);
            if (QFile::exists(from + suffix))
                copied = QFile::copy(from + suffix, to + suffix) && copied;
        }
        return m_server.restart() && copied;
    }

    RealSyncServer &m_server;
    QTemporaryDir m_backup;
};

QCoro::Task<QString> runSequence(const RealSyncServer &server, quint32 seed, ServerRestorer *restorer = nullptr)
{
    QRandomGenerator random(seed);
    SyncDevices devices(3, {TestEntries::make(QStringLiteral("one")), TestEntries::make(QStringLiteral("two"))});
    const auto failure = [seed](const QString &what) {
        return QStringLiteral("seed %1: %2").arg(seed).arg(what);
    };
    if (!co_await devices.unlockAll())
        co_return failure(QStringLiteral("a device did not unlock"));
    for (int index = 0; index < devices.count(); ++index) {
        if (!co_await devices[index].syncNow(server.client()))
            co_return failure(QStringLiteral("the first sync of device %1 failed").arg(index + 1));
    }

    // Every version of every entry that any device wrote.
    VersionMap written;
    remember(written, devices.fileEntriesByKey(0));
    double time = startTime;
    const int steps = int(random.bounded(3, 13));
    // With a restorer, the server's database is copied before one step and goes back to that copy before a
    // later one: devices then hold revisions and entries the server has forgotten.
    const int backupStep = restorer ? int(random.bounded(steps)) : -1;
    const int restoreStep = restorer ? int(random.bounded(backupStep, steps)) + 1 : -1;
    for (int step = 0; step < steps; ++step) {
        if (step == backupStep && !restorer->backUp())
            co_return failure(QStringLiteral("the server's database could not be copied"));
        if (step == restoreStep && !restorer->restore())
            co_return failure(QStringLiteral("the server's database could not be restored"));
        const int index = int(random.bounded(devices.count()));
        VaultManager &device = devices[index];
        // Time never runs backwards, but it often stands still: equal timestamps are common.
        time += random.bounded(2);
        devices.clock.set(time);
        QList<VaultEntry> visible;
        for (const VaultEntry &entry : device.entries()) {
            if (!entry.isDeleted())
                visible.append(entry);
        }
        const int action = int(random.bounded(visible.isEmpty() ? 2 : 4));
        bool done = true;
        if (action == 0) {
            done = co_await device.syncNow(server.client());
        } else if (action == 1) {
            done = device.addEntry(TestEntries::make(QStringLiteral("new %1.%2").arg(index).arg(step))).has_value();
        } else {
            VaultEntry entry = visible[int(random.bounded(int(visible.size())))];
            if (action == 2) {
                entry.title = QStringLiteral("edit %1.%2").arg(index).arg(step);
                entry.password = QString::number(random.generate());
                done = device.updateEntry(entry).has_value();
            } else {
                done = device.deleteEntry(entry.id).has_value();
            }
        }
        if (!done)
            co_return failure(
                QStringLiteral("step %1 (action %2 on device %3) failed").arg(step).arg(action).arg(index + 1));
        remember(written, devices.fileEntriesByKey(index));
    }

    if (restoreStep == steps && !restorer->restore())
        co_return failure(QStringLiteral("the server's database could not be restored"));

    // Two rounds: the first brings every change to the server, the second brings the result back.
    for (int round = 0; round < 2; ++round) {
        for (int index = 0; index < devices.count(); ++index) {
            if (!co_await devices[index].syncNow(server.client()))
                co_return failure(QStringLiteral("final sync of device %1 failed: %2")
                                      .arg(index + 1)
                                      .arg(devices[index].syncMessage().value_or(QString())));
        }
    }
    const EntryMap first = devices.fileEntries(0);
    for (int index = 1; index < devices.count(); ++index) {
        if (const EntryMap held = devices.fileEntries(index); held != first) {
            co_return failure(QStringLiteral("device 1 holds [%1], device %2 [%3]")
                                  .arg(describe(first))
                                  .arg(index + 1)
                                  .arg(describe(held)));
        }
    }
    if (const QString lost = whatIsLost(first, written); !lost.isEmpty())
        co_return failure(QStringLiteral("%1: the devices hold [%2]").arg(lost, describe(first)));
    co_return QString();
}
} // namespace

class tst_SyncConvergence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void threeDevicesConverge()
    {
        const int sequences = qEnvironmentVariableIsSet("VELLUMOR_CONVERGENCE_SEQUENCES")
            ? qEnvironmentVariableIntValue("VELLUMOR_CONVERGENCE_SEQUENCES")
            : defaultSequences;
        // Seeds span the whole unsigned range, so the value is read as one: as an int, half of them would read
        // as 0 and a repeat would silently run other sequences.
        bool seedIsNumber = true;
        const quint32 firstSeed = qEnvironmentVariableIsSet("VELLUMOR_CONVERGENCE_SEED")
            ? qEnvironmentVariable("VELLUMOR_CONVERGENCE_SEED").toUInt(&seedIsNumber)
            : QRandomGenerator::global()->generate();
        QVERIFY2(seedIsNumber, "VELLUMOR_CONVERGENCE_SEED is not an unsigned 32-bit number");
        qInfo("%d sequences from seed %u (set VELLUMOR_CONVERGENCE_SEED to repeat)", sequences, firstSeed);

        for (int start = 0; start < sequences; start += concurrentSequences) {
            std::vector<QCoro::Task<QString>> running;
            for (int offset = 0; offset < concurrentSequences && start + offset < sequences; ++offset)
                running.push_back(runSequence(m_server, firstSeed + quint32(start + offset)));
            // Every sequence of the batch runs to its end before a failure is reported.
            QStringList failures;
            for (auto &sequence : running) {
                if (QString failure = await(std::move(sequence)); !failure.isEmpty())
                    failures.append(failure);
            }
            QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        }
    }

    // Fewer sequences, one at a time: each restore restarts the server.
    void threeDevicesConvergeThroughServerRestores()
    {
        const quint32 firstSeed = QRandomGenerator::global()->generate();
        qInfo("%d sequences with server restores from seed %u", restoreSequences, firstSeed);
        ServerRestorer restorer(m_server);
        for (int index = 0; index < restoreSequences; ++index) {
            const QString failure = await(runSequence(m_server, firstSeed + quint32(index), &restorer));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
    }

private:
    RealSyncServer m_server {QStringLiteral(VELLUMOR_SERVER_BINARY)};
};

QTEST_GUILESS_MAIN(tst_SyncConvergence)
#include "tst_SyncConvergence.moc"
