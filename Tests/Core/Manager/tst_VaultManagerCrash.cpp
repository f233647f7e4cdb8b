#include "ManagerFixture.h"
#include "Models/UuidText.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <csignal>

using namespace ManagerFixture;

namespace {
const QString password = QStringLiteral("crash pass");
constexpr int kills = 200;
// An add costs a few fsyncs (some 10 to 30 ms here); a kill lands anywhere in the first 150 ms of adds.
constexpr int longestDelayMicroseconds = 150'000;

// Identifiers on the complete lines after "ready"; a line cut short by the kill does not count.
QList<QUuid> returnedAdds(const QByteArray &output)
{
    QList<QUuid> ids;
    const QList<QByteArray> lines = output.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == "ready")
            continue;
        if (const auto id = UuidText::parse(QString::fromLatin1(lines[i])))
            ids.append(*id);
    }
    return ids;
}
} // namespace

class tst_VaultManagerCrash : public QObject
{
    Q_OBJECT

private slots:
    void killedWhileAddingEntries();
};

void tst_VaultManagerCrash::killedWhileAddingEntries()
{
    Folder folder;
    QTemporaryDir server;
    QVERIFY(server.isValid());
    const QUuid vaultID = writeQuickVault(*folder.store, password).vaultID;
    const QString serverCopy = QDir(server.path()).filePath(UuidText::canonical(vaultID));
    // The vault starts clean, so the "server" starts with its copy: a kill before the first add
    // returns leaves a clean vault that the server already holds.
    QVERIFY(AtomicFile::replace(serverCopy, fileBytes(folder.store->vaultFilePath(vaultID))));

    const quint32 seed = qEnvironmentVariableIsSet("VELLUMOR_CRASH_SEED") ? qgetenv("VELLUMOR_CRASH_SEED").toUInt()
                                                                          : QRandomGenerator::global()->generate();
    qInfo("seed %u (set VELLUMOR_CRASH_SEED to repeat)", seed);
    QRandomGenerator random(seed);

    QSet<QUuid> returned;
    int leftDirty = 0;
    int leftClean = 0;
    for (int run = 0; run < kills; ++run) {
        QProcess child;
        child.start(QStringLiteral(VELLUMOR_CRASH_CHILD), {folder.path(), server.path(), password});
        QVERIFY2(child.waitForStarted(30'000), qPrintable(child.errorString()));
        QByteArray output;
        while (!output.contains("ready\n")) {
            QVERIFY2(child.waitForReadyRead(30'000), "the child did not open the vault");
            output += child.readAllStandardOutput();
        }
        QThread::usleep(random.bounded(longestDelayMicroseconds));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30'000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        output += child.readAllStandardOutput();
        for (const QUuid &id : returnedAdds(output))
            returned.insert(id);

        // The vault opens and holds every entry whose add had returned, in this run and before.
        QCOMPARE(folder.store->listVaultIDs(), QList<QUuid> {vaultID});
        const auto opened = openFile(*folder.store, vaultID, password);
        QVERIFY2(opened.has_value(), qPrintable(QStringLiteral("run %1: the vault does not open").arg(run)));
        QSet<QUuid> stored;
        for (const VaultEntry &entry : opened->payload.entries)
            stored.insert(entry.id);
        QVERIFY2(stored.contains(returned), qPrintable(QStringLiteral("run %1: a returned add is missing").arg(run)));

        // Every such change has reached the "server", or the vault is still marked dirty.
        if (folder.store->loadSyncState(vaultID).dirty) {
            ++leftDirty;
        } else {
            ++leftClean;
            QVERIFY2(fileBytes(folder.store->vaultFilePath(vaultID)) == fileBytes(serverCopy),
                     qPrintable(QStringLiteral("run %1: an unsent change is not marked dirty").arg(run)));
        }
    }

    const QStringList leftovers
        = QDir(folder.path()).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden);
    qInfo("%d kills: %lld adds had returned and all were stored; afterwards %d times dirty, %d times clean and "
          "equal to the pushed copy; %lld temporary files left by interrupted replaces",
          kills, qlonglong(returned.size()), leftDirty, leftClean, qlonglong(leftovers.size()));
    QVERIFY(!returned.isEmpty());
}

QTEST_GUILESS_MAIN(tst_VaultManagerCrash)
#include "tst_VaultManagerCrash.moc"
