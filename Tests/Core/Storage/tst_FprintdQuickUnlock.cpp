#include "ManagerFixture.h"
#include "Storage/FprintdBiometricCheck.h"
#include "Storage/KeychainHelper.h"
#include "Storage/SecretServiceStore.h"
#include "TestEntries.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>

using namespace ManagerFixture;
using namespace std::chrono_literals;
using UnlockError = VaultManager::UnlockError;
using Phase = VaultManager::Phase;

namespace {
const QString password = QStringLiteral("real password");
const QString reason = QStringLiteral("解锁保险库");
const QString enrolledFinger = QStringLiteral("finger-enrolled");
const QString otherFinger = QStringLiteral("finger-other");

const QString fprint = QStringLiteral("net.reactivated.Fprint");
const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");

// Waits for a D-Bus reply while the event loop keeps running.
QDBusMessage callAndWait(const QDBusConnection &bus, const QDBusMessage &message)
{
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, 30'000));
    if (!watcher.isFinished()) {
        QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
        finished.wait(30'000);
    }
    return watcher.reply();
}
} // namespace

// fprintd's virtual reader as the system's own enrolment tool and a finger on the sensor see it: a client of
// fprintd on a connection of its own, and the reader's command socket.
class VirtualReader : public QObject
{
    Q_OBJECT

public:
    VirtualReader()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("virtual-reader")))
        , m_socket(qEnvironmentVariable("VELLUMOR_FP_VIRTUAL_DEVICE"))
    {
        const QDBusMessage reply
            = callAndWait(m_bus,
                          QDBusMessage::createMethodCall(fprint, QStringLiteral("/net/reactivated/Fprint/Manager"),
                                                         QStringLiteral("net.reactivated.Fprint.Manager"),
                                                         QStringLiteral("GetDefaultDevice")));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            m_device = reply.arguments().first().value<QDBusObjectPath>().path();
        m_bus.connect(fprint, m_device, deviceInterface, QStringLiteral("EnrollStatus"), this,
                      SLOT(onEnrollStatus(QString, bool)));
        m_bus.connect(fprint, m_device, deviceInterface, QStringLiteral("VerifyFingerSelected"), this,
                      SIGNAL(verifyStarted()));
    }
    ~VirtualReader() override { QDBusConnection::disconnectFromBus(m_bus.name()); }

    bool isReady() const { return !m_device.isEmpty() && !m_socket.isEmpty(); }

    // Enrols one finger of the current user under fprintd's own D-Bus API, as fprintd-enroll would: every
    // stage takes one scan of the same finger. Earlier prints of the user are deleted first.
    bool enroll(const QString &finger)
    {
        if (!call(QStringLiteral("Claim"), {QString()}))
            return false;
        (void)call(QStringLiteral("DeleteEnrolledFingers2"));
        QSignalSpy statuses(this, &VirtualReader::enrollStatus);
        bool completed = false;
        if (call(QStringLiteral("EnrollStart"), {QStringLiteral("right-index-finger")})) {
            // One scan per stage, each only after the previous one was taken, so that no stray scan is left
            // queued in the reader for a later verify.
            bool scanned = scan(finger);
            while (scanned && (!statuses.isEmpty() || statuses.wait(10'000))) {
                const QList<QVariant> status = statuses.takeFirst();
                if (status.at(1).toBool()) {
                    completed = status.at(0).toString() == QLatin1String("enroll-completed");
                    break;
                }
                scanned = scan(finger);
            }
            (void)call(QStringLiteral("EnrollStop"));
        }
        (void)call(QStringLiteral("Release"));
        return completed;
    }

    void removeAllFingers()
    {
        if (!call(QStringLiteral("Claim"), {QString()}))
            return;
        (void)call(QStringLiteral("DeleteEnrolledFingers2")); // fails harmlessly when there is none
        (void)call(QStringLiteral("Release"));
    }

    QStringList enrolledFingers()
    {
        const QDBusMessage reply = callAndWait(m_bus, message(QStringLiteral("ListEnrolledFingers"), {QString()}));
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toStringList() : QStringList();
    }

    // Puts a finger on the sensor: one "SCAN <id>" command on a connection of its own. The reader queues it
    // until the running enrol or verify takes it.
    bool scan(const QString &finger)
    {
        QLocalSocket socket;
        socket.connectToServer(m_socket, QIODevice::WriteOnly);
        if (socket.state() != QLocalSocket::ConnectedState) {
            QSignalSpy connected(&socket, &QLocalSocket::connected);
            if (socket.state() != QLocalSocket::ConnectingState || !connected.wait(5'000))
                return false;
        }
        const QByteArray command = QByteArrayLiteral("SCAN ") + finger.toUtf8();
        if (socket.write(command) != command.size())
            return false;
        // The reader acts on the command once the connection is closed; closing writes what is pending first.
        QSignalSpy disconnected(&socket, &QLocalSocket::disconnected);
        socket.disconnectFromServer();
        return socket.state() == QLocalSocket::UnconnectedState || disconnected.wait(5'000);
    }

signals:
    void enrollStatus(const QString &result, bool done);
    // fprintd has started a verify: the reader now waits for a finger.
    void verifyStarted();

private slots:
    void onEnrollStatus(const QString &result, bool done) { emit enrollStatus(result, done); }

private:
    QDBusMessage message(const QString &method, const QVariantList &arguments = {}) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(fprint, m_device, deviceInterface, method);
        call.setArguments(arguments);
        return call;
    }
    bool call(const QString &method, const QVariantList &arguments = {})
    {
        return callAndWait(m_bus, message(method, arguments)).type() == QDBusMessage::ReplyMessage;
    }

    QDBusConnection m_bus;
    QString m_socket;
    QString m_device;
};

namespace {
// A vault folder with one quick vault, the real keyring behind the keychain, the fingerprint check through
// fprintd on the (private) system bus, and a manager using them.
struct Setting
{
    Folder folder;
    SecretServiceStore secrets;
    FprintdBiometricCheck check {QDBusConnection::systemBus(), 20s};
    KeychainHelper keychain {secrets, check};
    VaultCrypto::UnlockedVault vault
        = writeQuickVault(*folder.store, password, {TestEntries::make(QStringLiteral("Bank"))});

    std::unique_ptr<VaultManager> makeManager()
    {
        auto made = std::make_unique<VaultManager>(folder.store, QStringLiteral("Test Mac"), keychain);
        made->setKeychain(&keychain);
        return made;
    }
    // What a manager created now (the next start) finds in the keyring. The keyring answers in the order it
    // was asked, so once a later question is answered the manager has its answer.
    bool enrolledForANewManager()
    {
        const auto made = makeManager();
        (void)QCoro::waitFor(keychain.hasEnrollmentAsync());
        return made->biometricEnrolled();
    }
    std::optional<QByteArray> item()
    {
        auto found = QCoro::waitFor(secrets.lookup(KeychainHelper::service(), KeychainHelper::account()));
        if (!found)
            qFatal("the keyring did not answer");
        if (!*found)
            return std::nullopt;
        return (*found)->bytes;
    }
};
} // namespace

// Quick unlock end to end against a real fprintd (libfprint's virtual reader) and a real gnome-keyring.
class tst_FprintdQuickUnlock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void enrolmentWithoutAFingerStoresNothing();
    void quickUnlockAfterScans_data();
    void quickUnlockAfterScans();

private:
    std::unique_ptr<VirtualReader> m_reader;
};

void tst_FprintdQuickUnlock::initTestCase()
{
    m_reader = std::make_unique<VirtualReader>();
    QVERIFY2(m_reader->isReady(), "needs fprintd with the virtual reader on the system bus (with-fprintd.sh)");
}

void tst_FprintdQuickUnlock::init()
{
    m_reader->removeAllFingers();
    QCOMPARE(m_reader->enrolledFingers(), QStringList());
    SecretServiceStore secrets;
    QVERIFY(QCoro::waitFor(secrets.remove(KeychainHelper::service(), KeychainHelper::account())));
}

void tst_FprintdQuickUnlock::enrolmentWithoutAFingerStoresNothing()
{
    Setting setting;
    auto manager = setting.makeManager();
    QVERIFY(QCoro::waitFor(manager->unlock(password)));
    QCOMPARE(QCoro::waitFor(manager->enrollBiometrics()), std::unexpected(KeychainError::accessControlFailed));
    QCOMPARE(manager->biometricEnrolled(), false);
    QCOMPARE(setting.item(), std::nullopt);
    QCOMPARE(setting.enrolledForANewManager(), false);
}

void tst_FprintdQuickUnlock::quickUnlockAfterScans_data()
{
    // The fingers put on the reader for consecutive quick unlocks, and whether each one opens the vault.
    QTest::addColumn<QStringList>("scans");
    QTest::addColumn<QList<bool>>("opens");
    QTest::newRow("enrolled finger") << QStringList {enrolledFinger} << QList<bool> {true};
    // The failed verify must leave the reader released for the next attempt.
    QTest::newRow("another finger, then the enrolled one")
        << QStringList {otherFinger, enrolledFinger} << QList<bool> {false, true};
}

void tst_FprintdQuickUnlock::quickUnlockAfterScans()
{
    QFETCH(QStringList, scans);
    QFETCH(QList<bool>, opens);
    QVERIFY(m_reader->enroll(enrolledFinger));
    QCOMPARE(m_reader->enrolledFingers(), QStringList {QStringLiteral("right-index-finger")});

    Setting setting;
    auto manager = setting.makeManager();
    QVERIFY(QCoro::waitFor(manager->unlock(password)));
    QVERIFY(QCoro::waitFor(manager->enrollBiometrics()));
    QCOMPARE(manager->biometricEnrolled(), true);
    manager->lock();
    const auto item = setting.item();
    QVERIFY(item);
    const auto record = KeychainHelper::decodeRecord(*item);
    QVERIFY(record);
    QCOMPARE(record->vaultID, setting.vault.vaultID);
    // A manager created later (the next start) finds the enrolment in the keyring without a scan.
    QCOMPARE(setting.enrolledForANewManager(), true);

    for (qsizetype attempt = 0; attempt < scans.size(); ++attempt) {
        QSignalSpy verifying(m_reader.get(), &VirtualReader::verifyStarted);
        auto unlocking = manager->unlockWithBiometrics(reason);
        // The finger goes on the sensor only once fprintd waits for it, with the event loop running meanwhile.
        QVERIFY(verifying.wait(10'000));
        QVERIFY(m_reader->scan(scans.at(attempt)));
        const auto unlocked = QCoro::waitFor(std::move(unlocking));
        if (opens.at(attempt)) {
            QVERIFY(unlocked);
            QCOMPARE(manager->phase(), Phase::unlocked);
            QCOMPARE(manager->vaultID(), std::optional<QUuid>(setting.vault.vaultID));
            QCOMPARE(manager->entries().size(), 1);
            QCOMPARE(manager->entries().first().title, QStringLiteral("Bank"));
        } else {
            QCOMPARE(unlocked, std::unexpected(VaultManager::Error(UnlockError::keychainFailed)));
            QCOMPARE(manager->phase(), Phase::locked);
            QCOMPARE(manager->vaultID(), std::nullopt);
        }
        QCOMPARE(manager->biometricEnrolled(), true);
    }
}

QTEST_GUILESS_MAIN(tst_FprintdQuickUnlock)
#include "tst_FprintdQuickUnlock.moc"
