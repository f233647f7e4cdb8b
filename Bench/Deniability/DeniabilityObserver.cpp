// Builds simulated histories of installations (a real vault and a decoy, set up by the real VaultManager),
// then tries to pick the real vault from what an outsider sees of each: file sizes, file modification times,
// server revisions and "updated" times per slot, and unlock times. Prints every simple rule's accuracy and the
// best one (a rule or its negation).
//
// A history: setup, then a random mix of edits (through the manager, so every real write is what the
// application does), syncs and unlocks over simulated weeks; a third of histories end with the decoy opened and
// used under duress. The simulated clock sets the files' modification times (keeping the real order and gaps of
// the writes within each operation). A sync is the push of every vault marked dirty, as the sync engine does: the
// slot's revision goes up by one and its update time is the sync's. Unlock times are measured, not modelled:
// before the histories, one installation is unlocked alternately with each password (--unlock-samples times
// each, through the manager's own unlock at the real iteration count), and each history draws its two figures
// from those samples. The histories themselves open their vaults from the keys, which keeps them quick.
//
// --reference simulates the build before size classes and links: the two vaults are not linked, every write
// leaves the other vault's file and sync state as they were (as that build did: it wrote only the open vault),
// and each file's size is the one its unpadded payload would give.
#include "BiometricEnrollmentQuery.h"
#include "Crypto/VaultCrypto.h"
#include "DecoyCatalogue.h"
#include "Generator/DecoyVaultFactory.h"
#include "Storage/VaultStore.h"
#include "VaultManager.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace {
const QString realPassword = QStringLiteral("the real master password");
const QString decoyPassword = QStringLiteral("the decoy password");

struct Options
{
    int histories = 200;
    bool reference = false;
    int unlockSamples = 40;
    unsigned seed = 1;
};

// Wall-clock times of whole unlocks, in milliseconds, with the real and the decoy password.
struct UnlockSamples
{
    std::vector<double> real, decoy;
};

// What the outsider sees of one vault at the end of a history.
struct Seen
{
    double fileSize = 0;
    double modifiedAt = 0;
    double serverRevision = 0;
    double serverUpdatedAt = 0;
    double unlockMs = 0;
};

// The two opened vaults of one installation.
struct Installation
{
    VaultCrypto::UnlockedVault real, decoy;
};

// A fresh installation in the folder, so that its identifiers (whose order decides the order of writes and
// pushes) are its own. The keys are read back with one derivation per vault, both at once.
Installation setUp(const std::shared_ptr<VaultStore> &store, const Options &options)
{
    const QList<VaultEntry> samples = DecoyVaultFactory::generateEntries(Timestamp::now(), DecoyCatalogue::standard())
                                          .value_or(QList<VaultEntry>());
    if (options.reference) {
        // Before links: two vaults written side by side, neither carrying anything of the other.
        auto real = VaultCrypto::create(realPassword, {}, QStringLiteral("Observer"));
        auto decoy = VaultCrypto::create(decoyPassword, samples, QStringLiteral("Observer"));
        if (!real || !decoy || !store->save(real->blob) || !store->save(decoy->blob))
            qFatal("setup failed");
        // Both due for the first push, as setup marks them.
        for (const QUuid &id : {real->vaultID, decoy->vaultID})
            (void)store->saveSyncState(SyncState(0, true, 0), id);
        return Installation {std::move(*real), std::move(*decoy)};
    }
    VaultManager manager(store, QStringLiteral("Observer"), BiometricEnrollmentQuery::none());
    if (!QCoro::waitFor(manager.setup(realPassword, decoyPassword, samples)))
        qFatal("setup failed");
    QList<QFuture<std::optional<VaultCrypto::UnlockedVault>>> opening;
    for (const QUuid &id : store->listVaultIDs()) {
        opening.append(QtConcurrent::run([store, id] {
            std::optional<VaultCrypto::UnlockedVault> opened;
            for (const QString &password : {realPassword, decoyPassword}) {
                if (auto vault = VaultCrypto::unlock(*store->load(id), password); vault && !opened)
                    opened = std::move(*vault);
                if (opened)
                    break;
            }
            return opened;
        }));
    }
    Installation installation;
    for (auto &future : opening) {
        auto vault = future.result();
        if (!vault)
            qFatal("a vault of the setup does not open");
        // The real vault is the one that carries the other's key.
        const bool isReal = std::any_of(vault->payload.linkedVaults.cbegin(), vault->payload.linkedVaults.cend(),
                                        [&](const LinkedVault &link) { return store->blobExists(link.vaultID); });
        (isReal ? installation.real : installation.decoy) = std::move(*vault);
    }
    return installation;
}

double modifiedSeconds(const QString &path)
{
    struct stat status
    {
    };
    ::stat(QFile::encodeName(path).constData(), &status);
    return double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
}

void setModified(const QString &path, double seconds)
{
    const timespec times[2] = {{std::time_t(seconds), long((seconds - std::floor(seconds)) * 1e9)},
                               {std::time_t(seconds), long((seconds - std::floor(seconds)) * 1e9)}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// The size the file would have with its payload unpadded: what the build before size classes wrote.
double unpaddedFileSize(const VaultStore &store, const VaultCrypto::UnlockedVault &vault)
{
    const auto blob = store.load(vault.vaultID);
    if (!blob)
        return 0;
    const auto payload = VaultCrypto::decryptPayload(*blob, vault.vaultKey);
    if (!payload)
        return 0;
    VaultBlob unpadded = *blob;
    unpadded.payload = QByteArray(payload->toJson().size() + VaultCrypto::sealedBoxOverhead, 'x');
    return double(VaultCrypto::encode(unpadded).size());
}

// Times the manager's unlock with each password in turn on one installation, so that whatever the machine does
// meanwhile falls on both alike.
UnlockSamples measureUnlocks(const Options &options)
{
    QTemporaryDir folder;
    const auto store = *VaultStore::open(folder.path());
    (void)setUp(store, Options {});
    VaultManager manager(store, QStringLiteral("Observer"), BiometricEnrollmentQuery::none());
    UnlockSamples samples;
    for (int round = 0; round < options.unlockSamples; ++round) {
        for (const bool real : {round % 2 == 0, round % 2 != 0}) {
            QElapsedTimer timer;
            timer.start();
            if (!QCoro::waitFor(manager.unlock(real ? realPassword : decoyPassword)))
                qFatal("an unlock of the measured installation failed");
            (real ? samples.real : samples.decoy).push_back(double(timer.nsecsElapsed()) / 1e6);
            manager.lock();
            QCoreApplication::processEvents();
        }
    }
    return samples;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class History
{
public:
    History(const Options &options, const UnlockSamples &unlocks, std::mt19937_64 &random)
        : m_options(options)
        , m_unlocks(unlocks)
        , m_random(random)
    {
        m_store = *VaultStore::open(m_folder.path());
        m_installation = setUp(m_store, options);
        const Installation &installation = m_installation;
        m_manager = std::make_unique<VaultManager>(m_store, QStringLiteral("Observer"),
                                                   BiometricEnrollmentQuery::none(), m_clock);
        m_now = 1'750'000'000 + uniform(0, 86400 * 365);
        m_clock.now_ = m_now;
        for (const VaultCrypto::UnlockedVault *vault : {&installation.real, &installation.decoy})
            setModified(m_store->vaultFilePath(vault->vaultID), m_now);
        m_server[installation.real.vaultID];
        m_server[installation.decoy.vaultID];
        sync();
    }

    // Weeks of ordinary use of the real vault; under duress the decoy is opened and used at the end.
    void live(bool duress)
    {
        open(m_installation.real);
        const int steps = int(uniform(5, 60));
        for (int step = 0; step < steps; ++step) {
            m_now += uniform(600, 86400 * 3);
            const double what = uniform(0, 1);
            if (what < 0.5)
                edit();
            else if (what < 0.75)
                sync();
            else
                open(m_installation.real);
        }
        if (duress) {
            m_now += uniform(3600, 86400 * 14);
            open(m_installation.decoy);
            const int edits = int(uniform(0, 4));
            for (int i = 0; i < edits; ++i) {
                m_now += uniform(30, 1800);
                edit();
            }
            if (uniform(0, 1) < 0.5) {
                m_now += uniform(30, 600);
                sync();
            }
        }
    }

    const Installation &installation() const { return m_installation; }

    Seen seen(const VaultCrypto::UnlockedVault &vault) const
    {
        const QString path = m_store->vaultFilePath(vault.vaultID);
        const auto &slot = m_server.at(vault.vaultID);
        const std::vector<double> &unlocks = &vault == &m_installation.real ? m_unlocks.real : m_unlocks.decoy;
        const double unlockMs = unlocks[std::size_t(uniform(0, double(unlocks.size())))];
        return Seen {m_options.reference ? unpaddedFileSize(*m_store, vault) : double(QFileInfo(path).size()),
                     modifiedSeconds(path), double(slot.revision), slot.updatedAt, unlockMs};
    }

private:
    struct Slot
    {
        qint64 revision = 0;
        double updatedAt = 0;
    };
    struct SimulatedClock : Clock
    {
        double now_ = 0;
        Timestamp now() const override { return Timestamp::fromSeconds(now_); }
    };

    double uniform(double low, double high) const
    {
        return std::uniform_real_distribution<double>(low, high)(m_random);
    }

    void open(const VaultCrypto::UnlockedVault &vault)
    {
        m_manager->lock();
        QCoreApplication::processEvents();
        m_clock.now_ = m_now;
        auto current = m_store->load(vault.vaultID);
        if (!current)
            qFatal("a vault of the history is gone");
        auto payload = VaultCrypto::decryptPayload(*current, vault.vaultKey);
        if (!payload)
            qFatal("a vault of the history no longer opens");
        // Opened from its key, as quick unlock does: the unlock's cost is modelled, not paid, in every history.
        m_manager->session().open(
            VaultCrypto::UnlockedVault {vault.vaultID, vault.vaultKey, std::move(*payload), std::move(*current)});
    }

    // One write through the manager; each file it replaced gets the simulated time, with the real gaps between
    // the writes of one operation kept.
    // For the reference, the other vault is put back as it was: the build before links wrote only the open vault.
    template<typename Write> void writing(Write write)
    {
        m_clock.now_ = m_now;
        struct Before
        {
            QString path;
            double modified;
            QByteArray file;
            SyncState state;
        };
        std::map<QUuid, Before> before;
        for (const QUuid &id : m_store->listVaultIDs()) {
            const QString path = m_store->vaultFilePath(id);
            before[id] = {path, modifiedSeconds(path), m_store->loadRaw(id).value_or(QByteArray()),
                          m_store->loadSyncState(id)};
        }
        const double started = double(QDateTime::currentMSecsSinceEpoch()) / 1000 - 1;
        write();
        for (const auto &[id, old] : before) {
            if (m_options.reference && id != m_manager->vaultID()) {
                (void)m_store->saveEncoded(id, old.file);
                (void)m_store->saveSyncState(old.state, id);
                setModified(old.path, old.modified);
                continue;
            }
            const double now = modifiedSeconds(old.path);
            if (now != old.modified)
                setModified(old.path, m_now + (now - started));
        }
    }

    void edit()
    {
        writing([&] {
            const QList<VaultEntry> &entries = m_manager->entries();
            const double what = uniform(0, 1);
            if (entries.isEmpty() || what < 0.4) {
                VaultEntry entry;
                entry.id = QUuid::createUuid();
                entry.title = QStringLiteral("Account %1").arg(int(uniform(0, 1e6)));
                entry.username = QStringLiteral("someone@example.com");
                entry.password = QString::number(std::uint64_t(uniform(0, 1e15)), 36);
                (void)m_manager->addEntry(entry);
            } else if (what < 0.85) {
                VaultEntry entry = entries[qsizetype(uniform(0, double(entries.size())))];
                entry.password = QString::number(std::uint64_t(uniform(0, 1e15)), 36);
                (void)m_manager->updateEntry(entry);
            } else {
                (void)m_manager->deleteEntry(entries[qsizetype(uniform(0, double(entries.size())))].id);
            }
        });
    }

    // Every vault marked dirty is pushed: its slot's revision goes up and takes the sync's time.
    void sync()
    {
        double offset = 0;
        for (const QUuid &id : m_store->listVaultIDs()) {
            SyncState state = m_store->loadSyncState(id);
            if (!state.dirty)
                continue;
            Slot &slot = m_server[id];
            slot.revision += 1;
            slot.updatedAt = m_now + (offset += uniform(0.01, 0.2));
            state.dirty = false;
            state.lastSyncedServerRevision = slot.revision;
            (void)m_store->saveSyncState(state, id);
        }
    }

    const Options &m_options;
    const UnlockSamples &m_unlocks;
    std::mt19937_64 &m_random;
    QTemporaryDir m_folder;
    std::shared_ptr<VaultStore> m_store;
    Installation m_installation;
    SimulatedClock m_clock;
    std::unique_ptr<VaultManager> m_manager;
    std::map<QUuid, Slot> m_server;
    double m_now = 0;
};

struct Rule
{
    const char *name;
    double Seen::*feature;
};

Options parse(const QStringList &arguments)
{
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const QString next = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (argument == u"--histories") {
            options.histories = next.toInt();
            ++i;
        } else if (argument == u"--reference") {
            options.reference = true;
        } else if (argument == u"--seed") {
            options.seed = next.toUInt();
            ++i;
        } else if (argument == u"--unlock-samples") {
            options.unlockSamples = next.toInt();
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: vellumor-deniability [--histories N] [--reference] [--seed N] "
                         "[--unlock-samples N]\n");
            std::exit(2);
        }
    }
    options.histories = std::max(options.histories, 1);
    options.unlockSamples = std::max(options.unlockSamples, 1);
    return options;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const Options options = parse(application.arguments());
    std::mt19937_64 random(options.seed);
    const UnlockSamples unlocks = measureUnlocks(options);

    const Rule rules[] = {
        {"larger file", &Seen::fileSize},
        {"newer file", &Seen::modifiedAt},
        {"higher server revision", &Seen::serverRevision},
        {"more recent server update", &Seen::serverUpdatedAt},
        {"slower unlock", &Seen::unlockMs},
    };
    constexpr std::size_t ruleCount = std::size(rules);
    double correct[ruleCount] = {};
    int duressCount = 0;
    for (int index = 0; index < options.histories; ++index) {
        const bool duress = index % 3 == 2;
        duressCount += duress;
        History history(options, unlocks, random);
        history.live(duress);
        const Seen real = history.seen(history.installation().real);
        const Seen decoy = history.seen(history.installation().decoy);
        // A rule picks the vault with the larger value; a tie is a coin toss, worth half.
        for (std::size_t r = 0; r < ruleCount; ++r) {
            const double a = real.*rules[r].feature, b = decoy.*rules[r].feature;
            correct[r] += a > b ? 1 : (a == b ? 0.5 : 0);
        }
    }

    std::printf("%s: %d histories (%d ending under duress); unlock medians real %.1f ms, decoy %.1f ms (%zu each)\n",
                options.reference ? "reference (no size classes, no links)" : "this build", options.histories,
                duressCount, median(unlocks.real), median(unlocks.decoy), unlocks.real.size());
    double best = 0;
    const char *bestName = "";
    bool bestNegated = false;
    for (std::size_t r = 0; r < ruleCount; ++r) {
        const double accuracy = correct[r] / options.histories;
        std::printf("  %-28s %.3f   (negated %.3f)\n", rules[r].name, accuracy, 1 - accuracy);
        for (const bool negated : {false, true}) {
            const double value = negated ? 1 - accuracy : accuracy;
            if (value > best) {
                best = value;
                bestName = rules[r].name;
                bestNegated = negated;
            }
        }
    }
    std::printf("best rule: %s%s, accuracy %.3f\n", bestNegated ? "not " : "", bestName, best);
    return 0;
}
