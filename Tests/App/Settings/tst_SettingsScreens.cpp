// The settings sheet in the main window, offscreen: opened from the vault home as the user would,
// with a few of its rows driven through their controls.
#include "QuickDriver.h"
#include "SettingsFixture.h"
#include "Storage/BiometricCheck.h"
#include "Storage/KeychainHelper.h"
#include "TestCertificates.h"
#include "Views/Root/RootModel.h"
#include "Views/Settings/SettingsModel.h"
#include "Views/Vault/VaultHomeModel.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlExtensionPlugin>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

// Pulls the statically linked QML plugin into this executable. Without the reference the linker
// may drop it, and the engine would not find the module's types.
Q_IMPORT_QML_PLUGIN(VellumorPlugin)

namespace {

// A reader that is present and matches at once, so a click on the biometric button leads to an
// enrolment without a prompt.
class StubBiometricCheck final : public BiometricCheck
{
public:
    QCoro::Task<bool> isAvailable() override { co_return true; }
    QCoro::Task<Result> verify(QString) override { co_return Result::matched; }
};

// The main window over an opened vault whose manager can enrol for quick unlock.
struct MainWindow
{
    SettingsFixture fixture;
    InMemorySecretStore keychainStore;
    StubBiometricCheck check;
    KeychainHelper keychain {keychainStore, check};
    RootModel model {fixture.state()};
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    // otherVaults: further vaults in the folder, unlinked.
    explicit MainWindow(const QStringList &otherVaults = {})
        : fixture(true, otherVaults)
    {
        fixture.manager().setKeychain(&keychain);
        window = QuickDriver::load(engine, QStringLiteral("Views/Root/Main.qml"),
                                   {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    }
    QQuickItem *root() const { return window->contentItem(); }
    // The open sheet's model, or null.
    SettingsModel *settingsModel() const
    {
        const auto *home = qobject_cast<VaultHomeModel *>(model.currentScreen().model);
        return home ? home->settings() : nullptr;
    }
    QQuickItem *settingsView() const
    {
        QQuickItem *view = QuickDriver::findByObjectName(root(), QStringLiteral("settingsView"));
        return view && view->isVisible() ? view : nullptr;
    }
    // The "设置" button of the vault home; gives the sheet once it has opened.
    QQuickItem *openSettings() const
    {
        if (!QuickDriver::waitForWindow(window))
            return nullptr;
        QuickDriver::click(QuickDriver::waitFor(root(), QStringLiteral("设置")));
        return QuickDriver::waitFor(root(), QStringLiteral("完成")) ? settingsView() : nullptr;
    }
    // Page transitions move the pages with animators, which set the final position only at the end.
    bool waitForPage(QQuickItem *sheet) const
    {
        QQuickItem *stack = QuickDriver::findByObjectName(sheet, QStringLiteral("settingsStack"));
        return stack && QTest::qWaitFor([stack] { return !stack->property("busy").toBool(); }, 10000);
    }
    // Types into the text field of the labelled row with that object name.
    static void type(QQuickItem *sheet, const QString &row, const QString &text)
    {
        QQuickItem *field = QuickDriver::findByObjectName(sheet, row)->property("field").value<QQuickItem *>();
        QuickDriver::click(field);
        QuickDriver::type(field, text);
    }
};

} // namespace

class tst_SettingsScreens : public QObject
{
    Q_OBJECT

private slots:
    void settingsOpenFromTheVaultHome();
    void pushedPagesFollowTheirFields();
    void pageModelsLastAsLongAsTheirPages_data();
    void pageModelsLastAsLongAsTheirPages();
    void linkStepLinksAndGoes();
    void pairingShowsItsOutcome();
};

// One long walk through the sheet, in the order a user might take. Locking comes last because it
// closes the sheet that the other steps need.
void tst_SettingsScreens::settingsOpenFromTheVaultHome()
{
    MainWindow main;
    QCOMPARE(main.model.screen(), QStringLiteral("vault"));
    QQuickItem *sheet = main.openSettings();
    QVERIFY(sheet);
    // The sheet has a fixed size, which the content of its pages must not change.
    QCOMPARE(QSizeF(sheet->width(), sheet->height()), QSizeF(520, 620));
    QVERIFY(QuickDriver::findText(sheet, QStringLiteral("未配置 —— 点此连接到你的电脑")));
    // The button for syncing is absent, not just disabled, as long as no server is configured.
    QVERIFY(!QuickDriver::find(sheet, QStringLiteral("立即同步")));
    // The helper lists the controls that a screen reader could not name, so an empty list is the
    // good result.
    QVERIFY(QuickDriver::controlsWithoutAccessibleName(sheet).isEmpty());
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("settings-sheet")).isEmpty());

    // The biometric button swaps as the enrolment changes.
    QQuickItem *enrol = QuickDriver::find(sheet, QStringLiteral("将当前保险库绑定到生物识别"));
    QVERIFY(enrol);
    QuickDriver::click(enrol);
    // Enrolment is asynchronous, so the new title is awaited. Once it is there, the old one must
    // be gone.
    QQuickItem *unenrol = QuickDriver::waitFor(sheet, QStringLiteral("解除生物识别快捷解锁"));
    QVERIFY(unenrol);
    QVERIFY(main.fixture.manager().biometricEnrolled());
    QVERIFY(!QuickDriver::find(sheet, QStringLiteral("将当前保险库绑定到生物识别")));
    QuickDriver::click(unenrol);
    QVERIFY(QuickDriver::waitFor(sheet, QStringLiteral("将当前保险库绑定到生物识别")));
    QVERIFY(!main.fixture.manager().biometricEnrolled());

    // The auto-lock picker stores the choice at once.
    QQuickItem *picker = QuickDriver::findByObjectName(sheet, QStringLiteral("autoLockPicker"));
    QVERIFY(picker);
    QCOMPARE(picker->property("displayText").toString(), QStringLiteral("立即"));
    QuickDriver::click(picker);
    // Searched from the window's root and not from the sheet, because the opened list is a popup
    // and need not be a child of the sheet.
    QQuickItem *fiveMinutes = QuickDriver::waitFor(main.root(), QStringLiteral("5 分钟后"));
    QVERIFY(fiveMinutes);
    QuickDriver::click(fiveMinutes);
    QTRY_COMPARE(main.fixture.state().autoLockMinutes(), 5);
    QCOMPARE(main.fixture.app.settings->value(QStringLiteral("vellumor.autolock")).toInt(), 5);
    // The picker has to follow the stored value back from "立即" to the new choice, not only pass
    // the choice on.
    QTRY_COMPARE(picker->property("displayText").toString(), QStringLiteral("5 分钟后"));

    // The sync server row leads to its form and back.
    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("同步服务器")));
    QVERIFY(QuickDriver::waitFor(sheet, QStringLiteral("一键配对本机服务器")));
    QVERIFY(main.waitForPage(sheet));
    QVERIFY(QuickDriver::controlsWithoutAccessibleName(sheet).isEmpty());
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("settings-sync-server")).isEmpty());
    // Inside the sheet this is the way back from the form. The vault home has a button with the
    // same text, so the search must stay within the sheet.
    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("设置")));
    QVERIFY(QuickDriver::waitFor(sheet, QStringLiteral("立即锁定")));
    QVERIFY(main.waitForPage(sheet));

    // "立即锁定" locks, the sheet closes and the lock screen takes over.
    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("立即锁定")));
    // Locking takes effect during the click and is compared directly. The sheet needs time to
    // close, so the next check polls.
    QCOMPARE(main.fixture.manager().phase(), VaultManager::Phase::locked);
    QTRY_VERIFY_WITH_TIMEOUT(!main.settingsView(), 10000);
    QCOMPARE(main.model.screen(), QStringLiteral("lock"));
    QVERIFY(QuickDriver::waitFor(main.root(), QStringLiteral("解锁")));
}

// Shows how buttons and sections depend on what has been typed, first on the server form and then
// on the password form.
void tst_SettingsScreens::pushedPagesFollowTheirFields()
{
    MainWindow main;
    QQuickItem *sheet = main.openSettings();
    QVERIFY(sheet);

    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("同步服务器")));
    QVERIFY(QuickDriver::waitFor(sheet, QStringLiteral("一键配对本机服务器")));
    QVERIFY(main.waitForPage(sheet));
    QVERIFY(!QuickDriver::find(sheet, QStringLiteral("探测"))); // no address, no certificate section
    // Testing the connection needs both an address and a token. The same button is checked after
    // each of the two is typed.
    QQuickItem *test = QuickDriver::find(sheet, QStringLiteral("测试连接"));
    QVERIFY(test && !test->isEnabled());
    // The scheme is typed in capitals on purpose: the address must be recognised all the same,
    // which brings up the certificate section.
    MainWindow::type(sheet, QStringLiteral("serverField"), QStringLiteral("HTTPS://127.0.0.1:8484"));
    QQuickItem *probe = QuickDriver::waitFor(sheet, QStringLiteral("探测"));
    QVERIFY(probe && probe->isEnabled());
    QVERIFY(!test->isEnabled()); // still no token
    MainWindow::type(sheet, QStringLiteral("tokenField"), QStringLiteral("tok"));
    QVERIFY(test->isEnabled());
    // Six hex digits make three pairs, so "AB12CD" is shown as "AB:12:CD". The real value has 64
    // digits, but the grouping already shows for a partial one.
    MainWindow::type(sheet, QStringLiteral("fingerprintField"), QStringLiteral("AB12CD"));
    QTRY_VERIFY(QuickDriver::findByObjectName(sheet, QStringLiteral("formattedFingerprint"))->isVisible());
    QCOMPARE(QuickDriver::findByObjectName(sheet, QStringLiteral("formattedFingerprint"))->property("text"),
             QVariant(QStringLiteral("AB:12:CD")));
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("settings-sync-server-typed")).isEmpty());
    // Nothing is kept until it is saved.
    QVERIFY(main.fixture.state().syncSettings().serverURLString.isEmpty());

    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("设置")));
    QVERIFY(QuickDriver::waitFor(sheet, QStringLiteral("修改主密码")));
    QVERIFY(main.waitForPage(sheet));
    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("修改主密码")));
    QQuickItem *change = QuickDriver::waitFor(sheet, QStringLiteral("确认修改"));
    QVERIFY(main.waitForPage(sheet));
    QVERIFY(change && !change->isEnabled());
    // Three characters are too few, so the button stays disabled.
    MainWindow::type(sheet, QStringLiteral("newPasswordField"), QStringLiteral("abc"));
    QVERIFY(!change->isEnabled());
    // Added to the "abc" already in the field, this makes "abcd", and four characters are enough.
    // The confirmation is still empty, so the button does not depend on it.
    MainWindow::type(sheet, QStringLiteral("newPasswordField"), QStringLiteral("d"));
    QVERIFY(change->isEnabled());
    // As long as the new password but different in its last letter. The mismatch is reported on
    // the click, not by disabling the button.
    MainWindow::type(sheet, QStringLiteral("confirmField"), QStringLiteral("abce"));
    QuickDriver::click(change);
    QVERIFY(QuickDriver::waitForText(sheet, QStringLiteral("两次输入不一致")));
    QVERIFY(QuickDriver::controlsWithoutAccessibleName(sheet).isEmpty());
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("settings-change-password")).isEmpty());

    // "完成" closes the sheet from any page; the vault stays open.
    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("完成")));
    // Closing is animated or at least not immediate, so it is polled for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!main.settingsView(), 10000);
    QCOMPARE(main.fixture.manager().phase(), VaultManager::Phase::unlocked);
}

void tst_SettingsScreens::pageModelsLastAsLongAsTheirPages_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("view");
    QTest::newRow("sync server") << QStringLiteral("同步服务器") << QStringLiteral("syncSettingsView");
    QTest::newRow("master password") << QStringLiteral("修改主密码") << QStringLiteral("changePasswordView");
    QTest::newRow("link step") << QStringLiteral("关联迷惑库") << QStringLiteral("linkVaultView");
}

// Each opening of a page brings a model of its own from the sheet's model, which goes once the page has been
// popped, or with the sheet when it closes over the page.
void tst_SettingsScreens::pageModelsLastAsLongAsTheirPages()
{
    QFETCH(QString, row);
    QFETCH(QString, view);
    MainWindow main({QStringLiteral("decoy-pass")}); // an unlinked pair, so the link row shows
    QQuickItem *sheet = main.openSettings();
    QVERIFY(sheet);
    const QPointer<SettingsModel> settings = main.settingsModel();
    QVERIFY(settings);
    QVERIFY(settings->openPages().isEmpty());

    const auto openPage = [&]() -> QObject * {
        QuickDriver::click(QuickDriver::waitFor(sheet, row));
        if (!main.waitForPage(sheet))
            return nullptr;
        QQuickItem *page = QuickDriver::findByObjectName(sheet, view);
        return page && page->isVisible() ? page->property("model").value<QObject *>() : nullptr;
    };
    const QPointer<QObject> first = openPage();
    QVERIFY(first);
    QCOMPARE(first->parent(), settings.data());
    QCOMPARE(settings->openPages(), QList<QObject *>({first.data()}));
    first->setProperty("tst_opening", 1); // tells the models apart even if the second reuses the address

    // Back to the first page: the model stays until its view has gone.
    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("设置")));
    QVERIFY(main.waitForPage(sheet));
    QTRY_VERIFY_WITH_TIMEOUT(!first, 10000);
    QVERIFY(settings->openPages().isEmpty());

    const QPointer<QObject> second = openPage();
    QVERIFY(second);
    QVERIFY(!second->property("tst_opening").isValid());
    QCOMPARE(settings->openPages(), QList<QObject *>({second.data()}));

    // "完成" over the page takes the sheet's model and the page's with it.
    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("完成")));
    QTRY_VERIFY_WITH_TIMEOUT(!main.settingsView(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!settings, 10000);
    QVERIFY(!second);
}

// The link row of an installation set up before links: its page says what went wrong, links with the decoy
// password, and goes back to a sheet without the row.
void tst_SettingsScreens::linkStepLinksAndGoes()
{
    // The second vault is what makes the row appear. With a single vault there is nothing to link
    // and the row stays hidden.
    MainWindow main({QStringLiteral("decoy-pass")});
    QQuickItem *sheet = main.openSettings();
    QVERIFY(sheet);
    QuickDriver::click(QuickDriver::waitFor(sheet, QStringLiteral("关联迷惑库")));
    QQuickItem *link = QuickDriver::waitFor(sheet, QStringLiteral("关联"));
    QVERIFY(main.waitForPage(sheet));
    QVERIFY(link && !link->isEnabled());
    // Any text enables the button. Whether it opens a vault is found out only by trying it.
    MainWindow::type(sheet, QStringLiteral("decoyPasswordField"), QStringLiteral("not a vault's"));
    QVERIFY(link->isEnabled());
    QuickDriver::click(link);
    // The error shows on the page itself, which stays open for another attempt.
    QVERIFY(QuickDriver::waitForText(sheet, QStringLiteral("迷惑密码不正确")));
    QVERIFY(QuickDriver::controlsWithoutAccessibleName(sheet).isEmpty());
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("settings-link-vault")).isEmpty());

    // Typing adds to the field, so this relies on the first attempt having emptied it: the model
    // drops the typed password as soon as linking starts.
    MainWindow::type(sheet, QStringLiteral("decoyPasswordField"), QStringLiteral("decoy-pass"));
    QuickDriver::click(link);
    // Nobody clicked the way back. The page returns by itself once the link is made, and this row
    // of the settings page shows that it did.
    QVERIFY(QuickDriver::waitFor(sheet, QStringLiteral("修改主密码")));
    QVERIFY(main.waitForPage(sheet));
    QVERIFY(main.fixture.manager().openVaultLinked());
    // The row remains in the item tree and is only hidden, so its visibility is checked and not
    // its absence.
    QTRY_VERIFY(!QuickDriver::findByObjectName(sheet, QStringLiteral("linkVaultRow"))->isVisible());
}

// Presses the same button twice on one page: first with an empty home folder, then with the
// installer's files in place. No server is started here, so the outcome rests on those files
// alone.
void tst_SettingsScreens::pairingShowsItsOutcome()
{
    // Pairing reads the local server's files from the home folder.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray previousHome = qgetenv("HOME");
    // Set before the window is built, so that its models find the temporary folder and not the
    // home of whoever runs the test.
    qputenv("HOME", home.path().toLocal8Bit());
    // A failed QVERIFY returns from the function at once, so a guard puts HOME back on every way
    // out. Being declared before the window, it acts only after the window is gone.
    const auto restoreHome = qScopeGuard([&previousHome] { qputenv("HOME", previousHome); });

    MainWindow main;
    QQuickItem *sheet = main.openSettings();
    QVERIFY(sheet);
    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("同步服务器")));
    QQuickItem *pair = QuickDriver::waitFor(sheet, QStringLiteral("一键配对本机服务器"));
    QVERIFY(pair);
    QVERIFY(main.waitForPage(sheet));

    // Before the server was installed.
    QuickDriver::click(pair);
    QVERIFY(QuickDriver::waitForText(
        sheet, QStringLiteral("读取失败：无法读取文件 config.json（先在终端运行 Server/install.sh）")));
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("settings-pairing-failed")).isEmpty());

    // The files the installer leaves behind.
    const QDir serverFolder(home.filePath(QStringLiteral(".vellumor-server")));
    // The folder is created only now, since its absence was the cause of the failure above.
    QVERIFY(QDir().mkpath(serverFolder.path()));
    const auto certificate = TestCertificates::selfSigned(home.path());
    QVERIFY(certificate);
    // Pairing expects the certificate under this name, whatever the generator called it.
    QVERIFY(QFile::copy(certificate->certificatePath, serverFolder.filePath(QStringLiteral("cert.pem"))));
    QFile config(serverFolder.filePath(QStringLiteral("config.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(R"({"token":"paired-token","port":8484})");
    // Closed before the click, so that the buffered text is on disk when pairing reads it.
    config.close();

    QuickDriver::click(pair);
    QVERIFY(QuickDriver::waitForText(sheet, QStringLiteral("已自动配对本机服务器 ✅")));
    // The pinned value must be the fingerprint of the copied certificate, which shows that pairing
    // worked it out from the file.
    QCOMPARE(main.fixture.state().syncSettings().pinnedCertSHA256, certificate->fingerprint());
    QQuickItem *formatted = QuickDriver::findByObjectName(sheet, QStringLiteral("formattedFingerprint"));
    QVERIFY(formatted && formatted->isVisible());
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("settings-sync-server-paired")).isEmpty());

    // Back on the settings page, sync shows as configured.
    QuickDriver::click(QuickDriver::find(sheet, QStringLiteral("设置")));
    QVERIFY(QuickDriver::waitFor(sheet, QStringLiteral("立即同步")));
    QVERIFY(main.waitForPage(sheet));
    // The address is put together from this computer's loopback address and the port in
    // config.json, 8484.
    QVERIFY(QuickDriver::findText(sheet, QStringLiteral("https://127.0.0.1:8484")));
    QVERIFY(!QuickDriver::screenshot(main.window, QStringLiteral("settings-sheet-configured")).isEmpty());
}

// The preparation comes before the application object because QGuiApplication chooses its platform
// when it is constructed, and later changes to that choice have no effect.
int main(int argc, char *argv[])
{
    QuickDriver::prepareApplication();
    QGuiApplication app(argc, argv);
    tst_SettingsScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SettingsScreens.moc"
