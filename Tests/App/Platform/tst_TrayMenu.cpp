#include "AppFixture.h"
#include "CommandCenter.h"
#include "TrayMenu.h"

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

// The tray menu's items and where its lock and sync commands go with the window open or closed.
class tst_TrayMenu : public QObject
{
    Q_OBJECT

private slots:
    void itemsInOrder();
    void openShowsTheWindow();
    void commandsGoToTheScreensWhileTheWindowIsOpen();
    void commandsActDirectlyWithTheWindowClosed();
    void theIconIsTheKey();

private:
    struct Setup
    {
        AppFixture fixture;
        bool windowOpen = true;
        int opened = 0;
        std::unique_ptr<TrayMenu> tray;

        Setup()
        {
            fixture.addQuickVault(QStringLiteral("open sesame"));
            fixture.start();
            fixture.unlock(QStringLiteral("open sesame"));
            tray = std::make_unique<TrayMenu>(*fixture.appState,
                                              TrayMenu::Window {[this] { return windowOpen; },
                                                                [this] {
                                                                    ++opened;
                                                                }});
        }
    };
};

void tst_TrayMenu::itemsInOrder()
{
    Setup setup;
    QStringList texts;
    for (const QAction *action : setup.tray->menu()->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    QCOMPARE(texts,
             (QStringList {QStringLiteral("打开 Vellumor"), QStringLiteral("—"), QStringLiteral("立即锁定"),
                           QStringLiteral("立即同步"), QStringLiteral("—"), QStringLiteral("退出 Vellumor")}));
    QCOMPARE(setup.tray->lockAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+L")));
    QVERIFY(setup.tray->syncAction()->shortcut().isEmpty());
}

void tst_TrayMenu::openShowsTheWindow()
{
    Setup setup;
    setup.windowOpen = false;
    setup.tray->openAction()->trigger();
    QCOMPARE(setup.opened, 1);
}

void tst_TrayMenu::commandsGoToTheScreensWhileTheWindowIsOpen()
{
    Setup setup;
    QSignalSpy lock(setup.fixture.appState->commands(), &CommandCenter::vellumorLock);
    QSignalSpy sync(setup.fixture.appState->commands(), &CommandCenter::vellumorSync);

    setup.tray->lockAction()->trigger();
    setup.tray->syncAction()->trigger();

    QCOMPARE(lock.size(), 1);
    QCOMPARE(sync.size(), 1);
    // Only the vault home screen acts on them; the tray itself changes nothing.
    QCOMPARE(setup.fixture.manager().phase(), VaultManager::Phase::unlocked);
    QCOMPARE(setup.fixture.sync->runs, 0);
}

void tst_TrayMenu::commandsActDirectlyWithTheWindowClosed()
{
    Setup setup;
    setup.windowOpen = false;
    QSignalSpy lock(setup.fixture.appState->commands(), &CommandCenter::vellumorLock);
    QSignalSpy sync(setup.fixture.appState->commands(), &CommandCenter::vellumorSync);

    setup.tray->syncAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(setup.fixture.sync->runs, 1, 10000);
    setup.tray->lockAction()->trigger();

    QCOMPARE(setup.fixture.manager().phase(), VaultManager::Phase::locked);
    QCOMPARE(lock.size(), 0);
    QCOMPARE(sync.size(), 0);
}

void tst_TrayMenu::theIconIsTheKey()
{
    const QIcon icon = TrayMenu::keyIcon();
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(32, 32).toImage();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            drawn += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
    QVERIFY(drawn > 40);
}

QTEST_MAIN(tst_TrayMenu)
#include "tst_TrayMenu.moc"
