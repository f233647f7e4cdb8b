/*
 * Drives a tray menu by triggering its actions and looks at where each command ends up: as a
 * signal on the command center while the window counts as open, or as a direct change to the vault
 * and the sync when it is closed. Each menu test builds its own Setup, whose windowOpen flag and
 * opened counter stand in for a real window. The icon tests need no Setup; they render keyIcon and
 * count pixels.
 */
#include "AppFixture.h"
#include "Platform/CommandCenter.h"
#include "Platform/TrayMenu.h"

#include <QAction>
#include <QApplication>
#include <QPainter>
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
    void theIconReadsOnLightAndDarkPanels_data();
    void theIconReadsOnLightAndDarkPanels();

private:
    // The order matters: the vault must exist before the fixture starts, and it is unlocked before
    // the tray is built. The tray gets a reference to the fixture's appState, so it is declared
    // last and destroyed first. Its callbacks hold this, so a Setup must stay where it was
    // created.
    struct Setup
    {
        AppFixture fixture;
        // The tray reads this through a callback, so a test can change it after the tray is built.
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
    // Separators become dashes, so one comparison checks the texts, their order and the grouping.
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
    // The spies must exist before the actions are triggered, as a QSignalSpy records only what is
    // emitted after its creation.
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

    // Sync comes first, while the vault is still unlocked, and the wait runs the event loop until
    // the run is counted. Only then is the vault locked.
    setup.tray->syncAction()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(setup.fixture.sync->runs, 1, 10000);
    setup.tray->lockAction()->trigger();

    QCOMPARE(setup.fixture.manager().phase(), VaultManager::Phase::locked);
    // No signal on either spy shows that the commands did not go through the command center.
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
    // An icon can be non-null and still draw nothing. Of the 1024 pixels of a 32 by 32 image, more
    // than 40 must be over half opaque.
    QVERIFY(drawn > 40);
}

void tst_TrayMenu::theIconReadsOnLightAndDarkPanels_data()
{
    QTest::addColumn<QColor>("panel");
    QTest::addColumn<int>("size");
    for (const int size : {16, 22, 24, 32}) {
        QTest::addRow("dark panel, %d px", size) << QColor(0x20, 0x21, 0x24) << size;
        QTest::addRow("black panel, %d px", size) << QColor(Qt::black) << size;
        QTest::addRow("light panel, %d px", size) << QColor(0xf5, 0xf5, 0xf5) << size;
        QTest::addRow("white panel, %d px", size) << QColor(Qt::white) << size;
    }
}

// A tray shows the icon as it is on whatever panel colour the desktop uses: the icon's tile must
// stand out from the panel, and the key must stand out from the tile, on light and dark panels alike.
void tst_TrayMenu::theIconReadsOnLightAndDarkPanels()
{
    QFETCH(QColor, panel);
    QFETCH(int, size);
    const QImage icon = TrayMenu::keyIcon().pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    // The loops below index both images up to size, so a pixmap of another size must stop the test
    // here.
    QCOMPARE(icon.size(), QSize(size, size));
    QImage shown(icon.size(), QImage::Format_ARGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(0, 0, icon);
    painter.end();

    const int panelGrey = qGray(panel.rgb());
    int covered = 0;
    int light = 0;
    int tile = 0;
    double differenceToPanel = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Mostly transparent pixels, such as those around the tile, show the panel itself and
            // would pull the average difference towards zero.
            if (qAlpha(icon.pixel(x, y)) < 128)
                continue;
            ++covered;
            const int grey = qGray(shown.pixel(x, y));
            differenceToPanel += std::abs(grey - panelGrey);
            // Greys from 140 to 200 count as neither tone, which leaves out blended edges. On a
            // white panel, grey 255, a light pixel differs by less than 55 and a dark one by more
            // than 115, so there the tile has to supply most of the contrast.
            light += grey > 200 ? 1 : 0;
            tile += grey < 140 ? 1 : 0;
        }
    }
    // At 16 px this asks for more than 128 of 256 pixels. It also keeps covered above zero for the
    // division that follows.
    QVERIFY(covered > size * size / 2);
    // The icon as a whole differs clearly from the panel.
    QVERIFY2(differenceToPanel / covered > 50, qPrintable(QString::number(differenceToPanel / covered)));
    // Two tones inside: a light key on a darker tile, which no panel colour can swallow.
    QVERIFY2(light > covered / 8, qPrintable(QString::number(light)));
    // With 200 covered pixels, the integer divisions ask for at least 26 light and 67 dark ones.
    QVERIFY2(tile > covered / 3, qPrintable(QString::number(tile)));
}

// QPixmap needs a GUI application object, which this main creates before the tests run.
QTEST_MAIN(tst_TrayMenu)
#include "tst_TrayMenu.moc"
