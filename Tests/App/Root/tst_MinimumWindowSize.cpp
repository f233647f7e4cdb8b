#include "AppFixture.h"
#include "Platform/AppFont.h"
#include "QuickDriver.h"
#include "TestEntries.h"
#include "Views/Root/RootModel.h"
#include "Views/Setup/SetupWizardModel.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QTest>

Q_IMPORT_QML_PLUGIN(VellumorPlugin)

using Phase = VaultManager::Phase;
using namespace QuickDriver;

// Every screen and sheet at the smallest size the window allows: the main action of each is on
// screen without scrolling, or, where the content has to scroll, a scroll bar shows that it does.
// A picture of each goes to build/screenshots/ (named "minimum-…").
class tst_MinimumWindowSize : public QObject
{
    Q_OBJECT

private slots:
    void setupPagesShowTheirButtons();
    void lockVaultAndSheetsShowTheirMainActions();

private:
    static constexpr QSize minimumSize {760, 500};

    // The item lies wholly inside the window and inside every clipping item above it (a scroll
    // area, a sheet), so it can be seen and clicked as the screen first shows.
    static bool shownWithoutScrolling(QQuickItem *item)
    {
        if (!item || !item->window())
            return false;
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (!QRectF(QPointF(0, 0), item->window()->size()).contains(rect))
            return false;
        for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
            if (above->clip() && !above->mapRectToScene(QRectF(0, 0, above->width(), above->height())).contains(rect))
                return false;
        }
        return true;
    }

    static bool isVisibleScrollBar(QQuickItem *item)
    {
        return item->inherits("QQuickScrollBar") && item->isVisible() && item->opacity() > 0.5
            && item->property("size").toReal() < 1.0 && item->property("orientation").toInt() == Qt::Vertical;
    }

    static bool hasVisibleScrollBar(QQuickItem *root)
    {
        if (!root || !root->isVisible())
            return false;
        if (isVisibleScrollBar(root))
            return true;
        const QList<QQuickItem *> children = root->childItems();
        return std::any_of(children.begin(), children.end(), hasVisibleScrollBar);
    }

    // Visible as the screen shows, or below the fold of a scroll area whose scroll bar shows.
    static bool reachable(QQuickItem *item)
    {
        if (shownWithoutScrolling(item))
            return true;
        for (QQuickItem *above = item ? item->parentItem() : nullptr; above; above = above->parentItem()) {
            if (above->inherits("QQuickFlickable"))
                return hasVisibleScrollBar(above->parentItem() ? above->parentItem() : above);
        }
        return false;
    }

    static void settle() { QTest::qWait(700); }
};

void tst_MinimumWindowSize::setupPagesShowTheirButtons()
{
    // The wizard alone, as the root view shows it: it stays on the progress page once the vaults
    // are made, so every page can be seen.
    AppFixture fixture;
    SetupWizardModel wizard(fixture.start());
    // Controls name themselves for accessibility only while it is on; the fonts as the application sets them.
    QAccessible::setActive(true);
    AppFont::apply();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("wizard"), QVariant::fromValue(&wizard)}});
    engine.loadData("import QtQuick\nimport Vellumor\n"
                    "Window { width: 760; height: 500; visible: true; color: Theme.windowBackground\n"
                    "  required property SetupWizardModel wizard\n"
                    "  SetupWizardView { anchors.fill: parent; model: wizard } }");
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QVERIFY(waitForWindow(window));
    QCOMPARE(window->size(), minimumSize);
    QQuickItem *content = window->contentItem();

    QQuickItem *start = waitFor(content, QStringLiteral("开始设置"));
    QVERIFY(shownWithoutScrolling(start));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-setup-1-welcome")).isEmpty());
    click(start);

    // The master password page at its tallest: strength meter and error line.
    QQuickItem *master = waitFor(content, QStringLiteral("主密码"));
    QVERIFY(master);
    QTRY_COMPARE(window->activeFocusItem(), master); // typing goes straight into the field
    type(master, QStringLiteral("abc"));
    QQuickItem *next = find(content, QStringLiteral("继续"));
    click(next);
    // The refusal is in sight too, not below the fold.
    QVERIFY(shownWithoutScrolling(waitForText(content, QStringLiteral("密码至少 4 位（建议 8 位以上）"))));
    QVERIFY(shownWithoutScrolling(next));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-setup-2-master-password")).isEmpty());

    wizard.setRealPassword(QStringLiteral("real password"));
    wizard.setRealConfirm(QStringLiteral("real password"));
    click(next);
    QQuickItem *decoy = waitFor(content, QStringLiteral("迷惑密码"));
    QVERIFY(decoy);
    type(decoy, QStringLiteral("ab"));
    QQuickItem *create = find(content, QStringLiteral("创建保险库"));
    click(create);
    QVERIFY(shownWithoutScrolling(waitForText(content, QStringLiteral("迷惑密码至少 4 位"))));
    QVERIFY(shownWithoutScrolling(create));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-setup-3-decoy-password")).isEmpty());

    wizard.setDecoyPassword(QStringLiteral("decoy password"));
    wizard.setDecoyConfirm(QStringLiteral("decoy password"));
    wizard.setIncludeDecoySamples(false);
    click(create);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.manager().phase(), Phase::locked, 60000);
    QVERIFY(waitForText(content, QStringLiteral("正在用 600,000 轮 PBKDF2 派生密钥…")));
    QVERIFY(shownWithoutScrolling(findText(content, QStringLiteral("正在用 600,000 轮 PBKDF2 派生密钥…"))));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-setup-4-progress")).isEmpty());
}

void tst_MinimumWindowSize::lockVaultAndSheetsShowTheirMainActions()
{
    AppFixture fixture;
    VaultEntry gitHub = TestEntries::make(QStringLiteral("GitHub"));
    gitHub.username = QStringLiteral("octocat@example.com");
    gitHub.password = QStringLiteral("correct horse battery staple");
    gitHub.url = QStringLiteral("github.com");
    gitHub.totpSecret = QStringLiteral("JBSWY3DPEHPK3PXP");
    gitHub.notes = QStringLiteral("工作账号\n恢复码在保险箱里\n第三行备注\n第四行备注");
    VaultEntry bank = TestEntries::make(QStringLiteral("中国银行"));
    bank.username = QStringLiteral("zhang.san");
    fixture.addQuickVault(QStringLiteral("quick password"), {gitHub, bank});
    RootModel model(fixture.start());
    QQmlApplicationEngine engine;
    QQuickWindow *window
        = load(engine, QStringLiteral("Views/Root/Main.qml"), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    QVERIFY(window);
    window->resize(minimumSize);
    QVERIFY(waitForWindow(window));
    QTRY_COMPARE(window->size(), minimumSize);
    QQuickItem *content = window->contentItem();

    // The lock screen, with its error line.
    QQuickItem *password = waitFor(content, QStringLiteral("密码"));
    QVERIFY(password);
    type(password, QStringLiteral("wrong"));
    pressReturn(window);
    QVERIFY(waitForText(content, QStringLiteral("密码不正确"), 30000));
    QVERIFY(shownWithoutScrolling(find(content, QStringLiteral("解锁"))));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-lock")).isEmpty());

    type(password, QStringLiteral("quick password"));
    pressReturn(window);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.manager().phase(), Phase::unlocked, 30000);

    // The vault with an entry open.
    QQuickItem *row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((row = findByObjectName(content, QStringLiteral("entryRow_GitHub"))), 10000);
    settle();
    click(row);
    QQuickItem *edit = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((edit = findByObjectName(content, QStringLiteral("editButton"))), 10000);
    settle();
    QVERIFY(shownWithoutScrolling(edit));
    QVERIFY(shownWithoutScrolling(findByObjectName(content, QStringLiteral("newButton"))));
    QVERIFY(shownWithoutScrolling(findByObjectName(content, QStringLiteral("settingsButton"))));
    QVERIFY(reachable(findByObjectName(content, QStringLiteral("deleteEntryButton"))));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-vault-detail")).isEmpty());

    // The edit sheet: its navigation bar fits, its form scrolls.
    click(edit);
    settle();
    QQuickItem *save = findByObjectName(content, QStringLiteral("saveButton"));
    QVERIFY(save && save->isVisible());
    QVERIFY(shownWithoutScrolling(save));
    QVERIFY(shownWithoutScrolling(findByObjectName(content, QStringLiteral("cancelButton"))));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-vault-edit-sheet")).isEmpty());
    click(findByObjectName(content, QStringLiteral("cancelButton")));
    settle();

    // The settings sheet and the two pages it opens.
    QVERIFY(shownWithoutScrolling(findByObjectName(content, QStringLiteral("settingsButton"))));
    click(findByObjectName(content, QStringLiteral("settingsButton")));
    settle();
    QQuickItem *done = findByObjectName(content, QStringLiteral("doneButton"));
    QVERIFY(done && done->isVisible());
    QVERIFY(shownWithoutScrolling(done));
    QVERIFY(reachable(findByObjectName(content, QStringLiteral("lockNowButton"))));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-vault-settings-sheet")).isEmpty());

    click(findByObjectName(content, QStringLiteral("syncServerRow")));
    settle();
    QQuickItem *syncPage = findByObjectName(content, QStringLiteral("syncSettingsView"));
    QVERIFY(syncPage);
    QVERIFY(reachable(findByObjectName(syncPage, QStringLiteral("saveButton"))));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-vault-settings-sync")).isEmpty());
    click(findByObjectName(content, QStringLiteral("backButton")));
    settle();

    click(findByObjectName(content, QStringLiteral("changePasswordRow")));
    settle();
    QVERIFY(reachable(findByObjectName(content, QStringLiteral("changeButton"))));
    QVERIFY(!screenshot(window, QStringLiteral("minimum-vault-settings-password")).isEmpty());
}

int main(int argc, char *argv[])
{
    prepareApplication();
    QGuiApplication app(argc, argv);
    tst_MinimumWindowSize test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MinimumWindowSize.moc"
