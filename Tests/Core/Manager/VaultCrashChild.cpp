// Adds entries to a vault in a loop until it is killed. Prints "ready" once the vault is open and
// then each entry's identifier as soon as its addEntry has returned. After every fourth add it
// plays the part of a sync run that pushed the vault: under the vault's write lock it copies the
// vault file to the "server" folder and marks the sync state clean.
//
// Usage: vellumor_crash_child <vault folder> <server folder> <password>

#include "BiometricEnrollmentQuery.h"
#include "Models/UuidText.h"
#include "Storage/VaultStore.h"
#include "VaultManager.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>

#include <unistd.h>

namespace {
void writeLine(const QByteArray &text)
{
    // One unbuffered write per line: a kill never leaves a line half-buffered in this process.
    const QByteArray line = text + '\n';
    if (::write(STDOUT_FILENO, line.constData(), std::size_t(line.size())) != line.size())
        ::_exit(4);
}

bool playPush(VaultStore &store, const QUuid &vaultID, const QString &serverFolder)
{
    const auto writeLock = store.lockForWriting(vaultID);
    const auto bytes = store.loadRaw(vaultID);
    if (!bytes || !AtomicFile::replace(QDir(serverFolder).filePath(UuidText::canonical(vaultID)), *bytes))
        return false;
    SyncState state = store.loadSyncState(vaultID);
    state.lastSyncedServerRevision += 1;
    state.dirty = false;
    return store.saveSyncState(state, vaultID).has_value();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4)
        return 2;
    auto store = VaultStore::open(arguments[1]);
    if (!store)
        return 2;
    VaultManager manager(*store, QStringLiteral("Crash Mac"), BiometricEnrollmentQuery::none());
    if (!QCoro::waitFor(manager.unlock(arguments[3])))
        return 2;
    const QUuid vaultID = *manager.vaultID();
    writeLine("ready");

    for (int added = 1;; ++added) {
        VaultEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = QStringLiteral("Entry %1").arg(added);
        entry.username = QStringLiteral("user%1@example.com").arg(added);
        entry.password = QStringLiteral("password %1").arg(added);
        if (!manager.addEntry(entry))
            return 3;
        writeLine(UuidText::canonical(entry.id).toLatin1());
        if (added % 4 == 0 && !playPush(**store, vaultID, arguments[2]))
            return 3;
    }
}
