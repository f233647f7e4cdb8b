/*
 * Opens a vault, attaches a ScenePhaseWatcher to a window, then shows, hides or minimises that
 * window and looks at the vault's phase and at backgroundedAt(), the time of leaving. Window
 * changes arrive through the event loop, so their effects are waited for with the QTRY macros.
 * Time away is simulated by moving the fixture's clock.
 */
#include "AppFixture.h"
#include "Platform/ScenePhaseWatcher.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

using Phase = VaultManager::Phase;

// What the main window does reaches auto-lock: minimising or hiding it (closing to the tray) leaves
// the foreground, showing it again comes back; the application merely losing the focus does not.
class tst_ScenePhaseWatcher : public QObject
{
    Q_OBJECT

private slots:
    void leavingTheWindowLocksAtOnceWithZero_data();
    void leavingTheWindowLocksAtOnceWithZero();
    void losingTheFocusIsNotLeaving();
    void comingBackChecksTheDelay();
    void theStateFoundAtStartIsNoChange();
};

namespace {
// An unlocked vault beside a visible window. Tests make the watcher after this object, so it is
// destroyed first, while the appState and window it was given still exist.
struct OpenVault
{
    AppFixture fixture;
    QWindow window;

    explicit OpenVault(int autoLockMinutes = 0)
    {
        fixture.settings->setValue(QStringLiteral("vellumor.autolock"), autoLockMinutes);
        fixture.addQuickVault(QStringLiteral("hunter22"));
        fixture.start();
        fixture.unlock(QStringLiteral("hunter22"));
        window.resize(200, 100);
        window.show();
    }
};
} // namespace

void tst_ScenePhaseWatcher::leavingTheWindowLocksAtOnceWithZero_data()
{
    QTest::addColumn<bool>("minimise"); // else: hidden, as closing to the tray does
    QTest::newRow("minimised") << true;
    QTest::newRow("closed to the tray") << false;
}

void tst_ScenePhaseWatcher::leavingTheWindowLocksAtOnceWithZero()
{
    QFETCH(bool, minimise);
    OpenVault open;
    ScenePhaseWatcher watcher(*open.fixture.appState, &open.window);
    QVERIFY(watcher.inForeground());

    if (minimise)
        open.window.showMinimized();
    else
        open.window.hide();
    QTRY_COMPARE(open.fixture.manager().phase(), Phase::locked);
    QVERIFY(!watcher.inForeground());
    QVERIFY(open.fixture.appState->backgroundedAt());

    // Coming back clears the time of leaving.
    open.window.showNormal();
    QTRY_VERIFY(watcher.inForeground());
    QCOMPARE(open.fixture.appState->backgroundedAt(), std::nullopt);
}

void tst_ScenePhaseWatcher::losingTheFocusIsNotLeaving()
{
    OpenVault open;
    ScenePhaseWatcher watcher(*open.fixture.appState, &open.window);
    // A second window takes the focus for real, but the application stays active as a whole; the
    // inactive state is therefore signalled by hand below.
    QWindow other;
    other.resize(200, 100);
    other.show();
    other.requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), &other);
    // What another application taking the focus looks like from here.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);

    // Auto-lock is 0 here, so if losing the focus counted as leaving, the vault would be locked by
    // now.
    QCOMPARE(open.fixture.manager().phase(), Phase::unlocked);
    QVERIFY(watcher.inForeground());
    QCOMPARE(open.fixture.appState->backgroundedAt(), std::nullopt);
}

void tst_ScenePhaseWatcher::comingBackChecksTheDelay()
{
    OpenVault open(1);
    ScenePhaseWatcher watcher(*open.fixture.appState, &open.window);

    open.window.hide();
    QTRY_VERIFY(!watcher.inForeground());
    QCOMPARE(open.fixture.manager().phase(), Phase::unlocked); // one minute: only checked on return
    // One second more than the 60 allowed. The clock has to move between leaving and returning,
    // since the time away is judged on return.
    open.fixture.clock.set(open.fixture.clock.now().secondsSinceEpoch + 61);
    open.window.show();
    QTRY_VERIFY(watcher.inForeground());
    QCOMPARE(open.fixture.manager().phase(), Phase::locked);
}

void tst_ScenePhaseWatcher::theStateFoundAtStartIsNoChange()
{
    OpenVault open;
    // Hidden before the watcher exists, so the watcher starts out of the foreground without having
    // seen a change. Were that taken for leaving, auto-lock 0 would lock the vault and
    // backgroundedAt() would be set.
    open.window.hide();
    ScenePhaseWatcher watcher(*open.fixture.appState, &open.window);
    QVERIFY(!watcher.inForeground());
    QCOMPARE(open.fixture.manager().phase(), Phase::unlocked);
    QCOMPARE(open.fixture.appState->backgroundedAt(), std::nullopt);
}

QTEST_MAIN(tst_ScenePhaseWatcher)
#include "tst_ScenePhaseWatcher.moc"
