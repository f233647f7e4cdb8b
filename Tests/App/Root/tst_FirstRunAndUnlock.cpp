#include "AppFixture.h"
#include "QuickDriver.h"
#include "Views/Root/RootModel.h"
#include "Views/Setup/SetupWizardModel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTest>

Q_IMPORT_QML_PLUGIN(VellumorPlugin)

using Phase = VaultManager::Phase;
using namespace QuickDriver;

// The real window and views offscreen, driven through the first run and an unlock the way a user
// would: every control found by its accessible name, clicked and typed into. A picture of every
// page goes to build/screenshots/.
class tst_FirstRunAndUnlock : public QObject
{
    Q_OBJECT

private slots:
    void firstRunThenUnlock();
    void theProgressPageKeepsMovingWhileTheVaultsAreCreated();

private:
    // Starts an action and waits until done() holds, while the window should keep animating (a
    // spinner turns meanwhile). Frames keep coming only while the key derivation leaves the
    // window's thread and its painting free.
    static bool keepsAnimating(QQuickWindow *window, const std::function<void()> &action,
                               const std::function<bool()> &done)
    {
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        QElapsedTimer timer;
        timer.start();
        action();
        if (!QTest::qWaitFor(done, 60000))
            return false;
        const qint64 elapsed = timer.elapsed();
        qInfo("%lld frames in %lld ms", qint64(frames.size()), elapsed);
        // At least ten frames a second; a stalled window draws a frame or two in a second.
        return frames.size() >= std::max<qint64>(3, elapsed / 100);
    }

    static void checkNames(QQuickWindow *window, const char *page)
    {
        const QList<QQuickItem *> unnamed = controlsWithoutAccessibleName(window->contentItem());
        for (QQuickItem *item : unnamed)
            qWarning("%s: %s has no accessible name", page, item->metaObject()->className());
        QVERIFY2(unnamed.isEmpty(), page);
    }
};

void tst_FirstRunAndUnlock::firstRunThenUnlock()
{
    AppFixture fixture;
    RootModel model(fixture.start());
    QQmlApplicationEngine engine;
    QQuickWindow *window
        = load(engine, QStringLiteral("Views/Root/Main.qml"), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    QVERIFY(waitForWindow(window));
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QQuickItem *content = window->contentItem();
    VaultManager &manager = fixture.manager();

    // Welcome.
    QQuickItem *start = waitFor(content, QStringLiteral("开始设置"));
    QVERIFY(start);
    checkNames(window, "welcome");
    QVERIFY(!screenshot(window, QStringLiteral("setup-1-welcome")).isEmpty());
    click(start);

    // Master password, with the strength meter once something is typed.
    QQuickItem *master = waitFor(content, QStringLiteral("主密码"));
    QVERIFY(master);
    QVERIFY(!find(content, QStringLiteral("强度：非常弱")));
    type(master, QStringLiteral("Vellumor-2024!"));
    QQuickItem *confirm = find(content, QStringLiteral("再次输入"));
    QVERIFY(confirm);
    type(confirm, QStringLiteral("Vellumor-2024!"));
    pressReturn(window); // submits nothing on the setup pages
    QTest::qWait(200);
    QVERIFY(find(content, QStringLiteral("继续")));
    QVERIFY(find(content, QStringLiteral("强度：非常强")));
    checkNames(window, "master password");
    QVERIFY(!screenshot(window, QStringLiteral("setup-2-master-password")).isEmpty());
    click(find(content, QStringLiteral("继续")));

    // Decoy password: first the same as the master password, which is refused.
    QQuickItem *decoy = waitFor(content, QStringLiteral("迷惑密码"));
    QVERIFY(decoy);
    QVERIFY(!find(content, QStringLiteral("强度：非常强"))); // no meter on this page
    type(decoy, QStringLiteral("Vellumor-2024!"));
    QQuickItem *decoyConfirm = find(content, QStringLiteral("再次输入"));
    type(decoyConfirm, QStringLiteral("Vellumor-2024!"));
    QQuickItem *create = find(content, QStringLiteral("创建保险库"));
    QVERIFY(create);
    click(create);
    QVERIFY(waitForText(content, QStringLiteral("迷惑密码必须与主密码不同")));
    checkNames(window, "decoy password");
    QVERIFY(!screenshot(window, QStringLiteral("setup-3-decoy-password-error")).isEmpty());
    QCOMPARE(manager.phase(), Phase::needsSetup);

    replaceText(decoy, QStringLiteral("just-a-decoy"));
    replaceText(decoyConfirm, QStringLiteral("just-a-decoy"));
    click(find(content, QStringLiteral("预填充逼真的示例账号"))); // samples off: a quicker, empty decoy

    // Progress: the page and its spinner keep moving while both vaults are derived.
    QVERIFY(keepsAnimating(
        window, [&] { click(create); }, [&] { return manager.phase() == Phase::locked; }));
    QCOMPARE(manager.vaultCount(), 2);

    // The lock screen, its field focused.
    QQuickItem *password = waitFor(content, QStringLiteral("密码"));
    QVERIFY(password);
    QCOMPARE(window->activeFocusItem(), password);
    checkNames(window, "lock screen");
    QVERIFY(!screenshot(window, QStringLiteral("lock-1")).isEmpty());

    type(password, QStringLiteral("wrong guess"));
    pressReturn(window);
    QVERIFY(waitForText(content, QStringLiteral("密码不正确"), 30000));
    QCOMPARE(password->property("text").toString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(window->activeFocusItem(), password, 10000);
    QVERIFY(!screenshot(window, QStringLiteral("lock-2-error")).isEmpty());

    // The master password opens the real vault; the button spins meanwhile.
    type(password, QStringLiteral("Vellumor-2024!"));
    QVERIFY(keepsAnimating(
        window,
        [&] {
            pressReturn(window);
            pressReturn(window); // a second Return starts nothing
        },
        [&] { return manager.phase() == Phase::unlocked; }));
    // The vault screen of the new real vault, still empty.
    QVERIFY(waitForText(content, QStringLiteral("空空如也"), 30000));
    QVERIFY(findByObjectName(content, QStringLiteral("vaultHomeView")));
    QVERIFY(!screenshot(window, QStringLiteral("vault-after-first-unlock")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.sync->runs, 1, 10000); // 0.3 s after the unlock

    // Locked again, the lock screen starts afresh.
    manager.lock();
    QQuickItem *again = waitFor(content, QStringLiteral("密码"));
    QVERIFY(again);
    QCOMPARE(again->property("text").toString(), QString());
    QTest::qWait(500);
    QVERIFY(!findText(content, QStringLiteral("密码不正确")));
}

void tst_FirstRunAndUnlock::theProgressPageKeepsMovingWhileTheVaultsAreCreated()
{
    // The wizard alone in a window: it stays on the progress page after the vaults are made, as
    // it does until the root view replaces it.
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("wizard"), QVariant::fromValue(&wizard)}});
    engine.loadData("import QtQuick\nimport Vellumor\n"
                    "Window { width: 980; height: 600; visible: true\n"
                    "  required property SetupWizardModel wizard\n"
                    "  SetupWizardView { anchors.fill: parent; model: wizard } }");
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QVERIFY(waitForWindow(window));
    wizard.start();
    wizard.setRealPassword(QStringLiteral("real password"));
    wizard.setRealConfirm(QStringLiteral("real password"));
    wizard.advanceFromRealPassword();
    wizard.setDecoyPassword(QStringLiteral("decoy password"));
    wizard.setDecoyConfirm(QStringLiteral("decoy password"));
    wizard.setIncludeDecoySamples(false);

    VaultManager &manager = fixture.manager();
    QVERIFY(keepsAnimating(
        window, [&] { wizard.createVaults(); }, [&] { return manager.phase() == Phase::locked; }));
    QVERIFY(waitForText(window->contentItem(), QStringLiteral("正在用 600,000 轮 PBKDF2 派生密钥…")));
    QVERIFY(!screenshot(window, QStringLiteral("setup-4-progress")).isEmpty());
}

int main(int argc, char *argv[])
{
    prepareApplication();
    QGuiApplication app(argc, argv);
    tst_FirstRunAndUnlock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FirstRunAndUnlock.moc"
