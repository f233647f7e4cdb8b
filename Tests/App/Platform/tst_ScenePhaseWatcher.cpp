#include "AppFixture.h"
#include "ScenePhaseWatcher.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

using Phase = VaultManager::Phase;

// Application state changes reach auto-lock only while the main window is shown.
class tst_ScenePhaseWatcher : public QObject
{
    Q_OBJECT

private slots:
    void leavingLocksWhileTheWindowIsShown();
    void aClosedWindowNeitherLocksNorCountsAsLeaving();
};

void tst_ScenePhaseWatcher::leavingLocksWhileTheWindowIsShown()
{
    AppFixture fixture;
    fixture.addQuickVault(QStringLiteral("hunter22"));
    fixture.start();
    fixture.unlock(QStringLiteral("hunter22"));
    QWindow window;
    window.show();
    ScenePhaseWatcher watcher(*fixture.appState, &window);

    watcher.applicationStateChanged(Qt::ApplicationInactive);
    QCOMPARE(fixture.manager().phase(), Phase::locked); // auto-lock 0: at once
    QVERIFY(fixture.appState->backgroundedAt());

    watcher.applicationStateChanged(Qt::ApplicationActive);
    QCOMPARE(fixture.appState->backgroundedAt(), std::nullopt);
}

void tst_ScenePhaseWatcher::aClosedWindowNeitherLocksNorCountsAsLeaving()
{
    AppFixture fixture;
    fixture.addQuickVault(QStringLiteral("hunter22"));
    fixture.start();
    fixture.unlock(QStringLiteral("hunter22"));
    QWindow window;
    window.show();
    ScenePhaseWatcher watcher(*fixture.appState, &window);

    window.close();
    watcher.applicationStateChanged(Qt::ApplicationInactive);
    watcher.applicationStateChanged(Qt::ApplicationHidden);

    QCOMPARE(fixture.manager().phase(), Phase::unlocked);
    QCOMPARE(fixture.appState->backgroundedAt(), std::nullopt);
}

QTEST_MAIN(tst_ScenePhaseWatcher)
#include "tst_ScenePhaseWatcher.moc"
