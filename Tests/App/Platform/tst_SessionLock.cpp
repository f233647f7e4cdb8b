// Screen locks and suspends reported on D-Bus reach auto-lock, against python3-dbusmock's logind
// and screen saver on private buses (with-session-services.sh): each one leaves the foreground,
// and its end comes back to it.
#include "AppFixture.h"
#include "Platform/ScenePhaseWatcher.h"
#include "Platform/SessionLockMonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using Phase = VaultManager::Phase;

namespace {
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// Makes a mock emit a signal through its mock interface.
bool emitFromMock(QDBusConnection bus, const QString &service, const QString &path, const QString &interface,
                  const QString &name, const QString &signature, const QVariantList &arguments)
{
    // The arguments travel as a list of variants; the signature, "b" for one boolean, tells the
    // mock which types to give the signal.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, mockInterface, QStringLiteral("EmitSignal"));
    call << interface << name << signature << arguments;
    // False on an error reply or after 10 seconds without one. True only means that the mock took
    // the call: the signal itself reaches this process through its event loop, so callers still
    // have to wait for its effect.
    return bus.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

// What each source says when the screen locks (or the machine goes to sleep), and when that ends.
enum class Source { screenSaver, sessionLock, suspend };

// Tells the mock to announce the start (true) or the end (false) of one kind of absence. The
// screen saver lives on the session bus, the two logind sources on the system bus, so both buses
// must be up. The result says only whether the mock answered.
bool report(Source source, bool starting)
{
    switch (source) {
    case Source::screenSaver:
        return emitFromMock(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.ScreenSaver"),
                            QStringLiteral("/org/freedesktop/ScreenSaver"),
                            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                            QStringLiteral("b"), {starting});
    case Source::sessionLock: {
        // The session's own Lock and Unlock methods emit the signals of the same names in the mock.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
            QStringLiteral("org.freedesktop.login1.Session"),
            starting ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
        return QDBusConnection::systemBus().call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }
    // One signal serves both ends: its boolean is true before the machine sleeps and false after
    // it wakes, whereas the session lock above uses two separate methods.
    case Source::suspend:
        return emitFromMock(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.login1"),
                            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                            QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {starting});
    }
    return false;
}
} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, which has to
// happen at global scope.
Q_DECLARE_METATYPE(Source)

class tst_SessionLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachSourceLeavesAndComesBack_data();
    void eachSourceLeavesAndComesBack();
};

void tst_SessionLock::initTestCase()
{
    // A failure in initTestCase() skips the test functions, so a missing bus is reported once with
    // its cause and not as a timeout in every row.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run through with-session-services.sh");
    QVERIFY2(QDBusConnection::systemBus().isConnected(), "no system bus: run through with-session-services.sh");
}

void tst_SessionLock::eachSourceLeavesAndComesBack_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<int>("autoLockMinutes");
    QTest::addColumn<int>("secondsAway");
    // The state expected after coming back, not while away; the test works out the latter from
    // autoLockMinutes.
    QTest::addColumn<bool>("locked");

    // With 0 minutes the vault locks on leaving, so the single second away plays no part in these
    // three rows.
    QTest::newRow("screen saver, immediately") << Source::screenSaver << 0 << 1 << true;
    QTest::newRow("logind session lock, immediately") << Source::sessionLock << 0 << 1 << true;
    QTest::newRow("suspend, immediately") << Source::suspend << 0 << 1 << true;
    // The delayed rows lie one second either side of the limit: 59 s is under one minute and stays
    // open, 61 s is over it and locks, and 301 s is just over five minutes (300 s).
    QTest::newRow("screen saver, back within a minute") << Source::screenSaver << 1 << 59 << false;
    QTest::newRow("logind session lock, back after a minute") << Source::sessionLock << 1 << 61 << true;
    QTest::newRow("suspend, back after five minutes") << Source::suspend << 5 << 301 << true;
}

void tst_SessionLock::eachSourceLeavesAndComesBack()
{
    QFETCH(Source, source);
    QFETCH(int, autoLockMinutes);
    QFETCH(int, secondsAway);
    QFETCH(bool, locked);

    AppFixture fixture;
    fixture.settings->setValue(QStringLiteral("vellumor.autolock"), autoLockMinutes);
    fixture.addQuickVault(QStringLiteral("hunter22"));
    fixture.start();
    fixture.unlock(QStringLiteral("hunter22"));
    QWindow window;
    window.resize(200, 100);
    window.show();
    SessionLockMonitor session;
    // Attached before the event loop runs again, so that an answer arriving through the loop
    // cannot slip past the spy and leave the wait below to time out.
    QSignalSpy found(&session, &SessionLockMonitor::sessionFound);
    QVERIFY(found.wait(20000)); // logind told us which session is ours
    // The window stays shown for the whole test, so only the session monitor can take this watcher
    // out of the foreground.
    ScenePhaseWatcher watcher(*fixture.appState, &window, &session);
    QVERIFY(watcher.inForeground());

    QVERIFY(report(source, true));
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.inForeground(), 20000);
    QVERIFY(fixture.appState->backgroundedAt());
    // Away, but not back yet: 0 minutes has locked already, while 1 or 5 minutes leave the vault
    // open until the return.
    QCOMPARE(fixture.manager().phase(), autoLockMinutes == 0 ? Phase::locked : Phase::unlocked);

    // Moved before the end is reported, because the return compares the clock with the time of
    // leaving; the other way round, no time would seem to have passed.
    fixture.clock.set(fixture.clock.now().secondsSinceEpoch + secondsAway);
    QVERIFY(report(source, false));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.inForeground(), 20000);
    QCOMPARE(fixture.manager().phase(), locked ? Phase::locked : Phase::unlocked);
    // Cleared on return whether or not the vault was locked.
    QCOMPARE(fixture.appState->backgroundedAt(), std::nullopt);
}

QTEST_MAIN(tst_SessionLock)
#include "tst_SessionLock.moc"
