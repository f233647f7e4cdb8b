/*
 * Loads the real main window over a RootModel and checks that its size, title, screens and menu
 * commands agree with the model. Most cases start a fixture, build a RootModel from it and wrap
 * that in Window; the error case builds the model from a folder path alone. Vault phases are then
 * changed through the fixture, and the test compares what the model names as its screen with the
 * item the root view holds. Object lifetimes are followed with QPointer, which turns null when the
 * object is destroyed.
 */
#include "AppFixture.h"
#include "Platform/CommandCenter.h"
#include "QuickDriver.h"
#include "Views/Lock/LockScreenModel.h"
#include "Views/Root/RootModel.h"
#include "Views/Root/StartupErrorModel.h"
#include "Views/Settings/SettingsModel.h"
#include "Views/Vault/VaultHomeModel.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTest>

// The module's types come from a statically linked plugin; without this reference Main.qml could
// not resolve them.
Q_IMPORT_QML_PLUGIN(VellumorPlugin)

using Phase = VaultManager::Phase;

// The main window with its root view, loaded from the module as the application loads it.
class tst_RootView : public QObject
{
    Q_OBJECT

private slots:
    void theWindowHasItsSizeAndTitle();
    void theScreenFollowsThePhaseAndStartsFresh();
    void screenModelsLastAsLongAsTheirViews();
    void aScreenReplacedBeforeItFadesInGoes();
    void withoutAVaultFolderTheErrorScreenShows();
    void menuShortcutsPostTheCommands();

private:
    // The engine owns the loaded window, so the window lives as long as this struct. Declare the
    // fixture and the model before it: locals are destroyed in reverse order, so the QML bindings
    // go before the model they read.
    struct Window
    {
        QQmlApplicationEngine engine;
        QQuickWindow *window = nullptr;

        explicit Window(RootModel &model)
        {
            window = QuickDriver::load(engine, QStringLiteral("Views/Root/Main.qml"),
                                       {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        }
        QQuickItem *rootView() const
        {
            return QuickDriver::findByObjectName(window->contentItem(), QStringLiteral("rootView"));
        }
        // Read afresh on each call, since the root view puts another item in "current" when the
        // phase changes. Keep the result in a variable to follow one particular screen across a
        // change.
        QQuickItem *screen() const { return rootView()->property("current").value<QQuickItem *>(); }
    };
};

void tst_RootView::theWindowHasItsSizeAndTitle()
{
    AppFixture fixture;
    RootModel model(fixture.start());
    Window main(model);
    QVERIFY(QuickDriver::waitForWindow(main.window));

    QCOMPARE(main.window->title(), QStringLiteral("Vellumor"));
    QCOMPARE(main.window->size(), QSize(980, 640));
    QCOMPARE(main.window->minimumSize(), QSize(760, 500));
    QCOMPARE(model.screen(), QStringLiteral("setup"));
    // Screens fade in, so a picture taken before the opacity reaches 1.0 would show a
    // half-transparent page.
    QTRY_COMPARE_WITH_TIMEOUT(main.screen()->opacity(), 1.0, 10000);
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("root-setup")).isEmpty());
}

void tst_RootView::theScreenFollowsThePhaseAndStartsFresh()
{
    AppFixture fixture;
    fixture.addQuickVault(QStringLiteral("hunter22"));
    RootModel model(fixture.start());
    QSignalSpy screenChanged(&model, &RootModel::screenChanged);
    Window main(model);
    QVERIFY(QuickDriver::waitForWindow(main.window));

    QCOMPARE(model.screen(), QStringLiteral("lock"));
    // A QPointer rather than a raw pointer, because the item is destroyed during the test and the
    // check for that reads this variable afterwards.
    const QPointer<QQuickItem> firstLockScreen = main.screen();
    QVERIFY(firstLockScreen);
    QTRY_COMPARE_WITH_TIMEOUT(firstLockScreen->opacity(), 1.0, 10000); // faded in
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("root-lock")).isEmpty());

    fixture.unlock(QStringLiteral("hunter22"));
    // No retry here: the model and the root view's current item have both switched by the time the
    // unlock returns. Only the old item's removal takes time.
    QCOMPARE(model.screen(), QStringLiteral("vault"));
    const QPointer<QQuickItem> vaultScreen = main.screen();
    QVERIFY(vaultScreen != firstLockScreen);
    QTRY_VERIFY_WITH_TIMEOUT(!firstLockScreen, 10000); // faded out and gone

    fixture.manager().lock();
    QCOMPARE(model.screen(), QStringLiteral("lock"));
    const QPointer<QQuickItem> secondLockScreen = main.screen();
    QVERIFY(secondLockScreen && secondLockScreen != vaultScreen);
    QTRY_VERIFY_WITH_TIMEOUT(!vaultScreen, 10000);
    // Lock to vault, then vault to lock, makes 2. The first lock screen is not counted, as it was
    // already set when the spy was connected.
    QCOMPARE(screenChanged.size(), 2);
}

void tst_RootView::screenModelsLastAsLongAsTheirViews()
{
    AppFixture fixture;
    fixture.addQuickVault(QStringLiteral("hunter22"));
    RootModel model(fixture.start());
    Window main(model);
    QVERIFY(QuickDriver::waitForWindow(main.window));
    const QPointer<LockScreenModel> firstLock = qobject_cast<LockScreenModel *>(model.currentScreen().model);
    QVERIFY(firstLock);
    // The current item is a wrapper; the view that carries the model property is its first child.
    QCOMPARE(main.screen()->childItems().constFirst()->property("model").value<QObject *>(), firstLock.data());
    QTRY_COMPARE_WITH_TIMEOUT(main.screen()->opacity(), 1.0, 10000); // faded in, so that it can fade out

    // The lock screen fades out with its model still behind it, which goes once the view has gone.
    fixture.unlock(QStringLiteral("hunter22"));
    const QPointer<VaultHomeModel> home = qobject_cast<VaultHomeModel *>(model.currentScreen().model);
    QVERIFY(home);
    // A QObject with a parent is not collected by the QML engine, so the root model decides when
    // this one goes.
    QCOMPARE(home->parent(), &model);
    QVERIFY(firstLock);
    QTRY_VERIFY_WITH_TIMEOUT(!firstLock, 10000);

    // The settings sheet's model exists only while the sheet is open, and each opening has a new one.
    QCOMPARE(home->settings(), nullptr);
    home->openSettings();
    const QPointer<SettingsModel> firstSettings = home->settings();
    QVERIFY(firstSettings);
    QQuickItem *sheet = nullptr;
    // The assignment sits inside the macro so that the search is repeated on every try, until the
    // sheet has been created.
    QTRY_VERIFY((sheet = QuickDriver::findByObjectName(main.window->contentItem(), QStringLiteral("settingsView"))));
    QCOMPARE(sheet->property("model").value<QObject *>(), firstSettings.data());
    home->closeSettings();
    // The property is cleared at once, while the old model object may linger until its sheet has
    // gone, hence the wait that follows.
    QCOMPARE(home->settings(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!firstSettings, 10000);
    home->openSettings();
    QVERIFY(home->settings());

    // Locking drops the vault screen's model with its view, before the dropped screens are announced
    // as released, and hands a fresh model to the new lock screen.
    QSignalSpy released(&model, &RootModel::screensReleased);
    const QPointer<SettingsModel> openSettings = home->settings();
    fixture.manager().lock();
    // wait() sees only signals emitted after it starts, so this also requires the release to come
    // after lock() has returned.
    QVERIFY(released.wait(10000));
    // Checked without a retry, which is what proves the order: both models must already be gone
    // when the signal arrives.
    QVERIFY(!home);
    QVERIFY(!openSettings);
    auto *secondLock = qobject_cast<LockScreenModel *>(model.currentScreen().model);
    QVERIFY(secondLock);
    QCOMPARE(model.currentScreen().kind, QStringLiteral("lock"));
}

// Unlocked before the window has drawn a frame, the lock screen has no fade to wait for: it goes at once.
void tst_RootView::aScreenReplacedBeforeItFadesInGoes()
{
    AppFixture fixture;
    fixture.addQuickVault(QStringLiteral("hunter22"));
    RootModel model(fixture.start());
    Window main(model);
    const QPointer<QQuickItem> lockScreen = main.screen();
    const QPointer<QObject> lockModel = model.currentScreen().model;
    QVERIFY(lockScreen && lockModel);
    // The window is deliberately not waited for before this point. Doing so would let frames be
    // drawn and the fade begin, and the opacity would no longer be 0.
    QCOMPARE(lockScreen->opacity(), 0.0);

    fixture.unlock(QStringLiteral("hunter22"));
    QCOMPARE(model.screen(), QStringLiteral("vault"));
    QTRY_VERIFY_WITH_TIMEOUT(!lockModel, 10000);
    // Again no retry: the view must be gone no later than its model.
    QVERIFY(!lockScreen);
    QVERIFY(QuickDriver::waitForWindow(main.window));
    QTRY_COMPARE_WITH_TIMEOUT(main.screen()->opacity(), 1.0, 10000);
}

void tst_RootView::withoutAVaultFolderTheErrorScreenShows()
{
    RootModel model(QStringLiteral("/nowhere/Vellumor/Vaults"));
    Window main(model);
    QVERIFY(QuickDriver::waitForWindow(main.window));

    QCOMPARE(model.screen(), QStringLiteral("error"));
    auto *error = qobject_cast<StartupErrorModel *>(model.currentScreen().model);
    QVERIFY(error);
    QCOMPARE(error->folder(), QStringLiteral("/nowhere/Vellumor/Vaults"));
    QTRY_COMPARE_WITH_TIMEOUT(main.screen()->opacity(), 1.0, 10000);
    QVERIFY(QuickDriver::find(main.window->contentItem(), QStringLiteral("退出 Vellumor")));
    QVERIFY(QuickDriver::controlsWithoutAccessibleName(main.window->contentItem()).isEmpty());
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("root-error")).isEmpty());
}

void tst_RootView::menuShortcutsPostTheCommands()
{
    AppFixture fixture;
    RootModel model(fixture.start());
    Window main(model);
    QVERIFY(QuickDriver::waitForWindow(main.window));
    // Shortcuts are matched only in the active window, so the key clicks below would be lost
    // without this.
    main.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(main.window));
    CommandCenter *commands = fixture.appState->commands();
    QSignalSpy newEntry(commands, &CommandCenter::vellumorNewEntry);
    QSignalSpy lock(commands, &CommandCenter::vellumorLock);
    QSignalSpy sync(commands, &CommandCenter::vellumorSync);

    QTest::keyClick(main.window, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(main.window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(main.window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);

    // Exactly 1 each also rules out crossed bindings: if Ctrl+Shift+L posted the sync command as
    // well, sync would hold 2.
    QCOMPARE(newEntry.size(), 1);
    QCOMPARE(lock.size(), 1);
    QCOMPARE(sync.size(), 1);
    // Nothing listens in the setup wizard: the commands change nothing there.
    QCOMPARE(fixture.manager().phase(), Phase::needsSetup);

    // Each menu item shows its shortcut beside its title.
    QObject *vaultMenu = main.window->findChild<QObject *>(QStringLiteral("vaultMenu"));
    // Looked up among the QObject children, since a menu is a popup and not an item in the visual
    // tree.
    QVERIFY(vaultMenu);
    QMetaObject::invokeMethod(vaultMenu, "open");
    QQuickItem *overlay = main.window->contentItem(); // the menus open in its overlay
    // The menu's content appears some time after the call to open it, so the first text is
    // retried; once it is there, the others can be checked directly.
    QTRY_VERIFY(QuickDriver::findText(overlay, QStringLiteral("立即锁定")));
    QVERIFY(QuickDriver::findText(overlay, QStringLiteral("Ctrl+Shift+L")));
    QVERIFY(QuickDriver::findText(overlay, QStringLiteral("Ctrl+Shift+S")));
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("root-vault-menu")).isEmpty());
}

int main(int argc, char *argv[])
{
    // Stays above the application object, because Qt reads settings such as the platform plugin
    // while that object is constructed.
    QuickDriver::prepareApplication();
    QGuiApplication app(argc, argv);
    tst_RootView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_RootView.moc"
