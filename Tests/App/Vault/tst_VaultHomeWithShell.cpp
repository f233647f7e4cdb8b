/*
 * Drives the vault home screen with the shell's own AppState, clipboard and command centre, so
 * that the joins between them are tested and not just each side alone. Each test builds a fresh
 * ShellHome, which seeds one entry, starts and unlocks the shell, makes the model from its state
 * and loads the view over that model. Clicks then travel from the view through the model to the
 * shell, while posted commands travel the other way. Results are read from the system clipboard,
 * the model and the fixture's sync counter.
 */
#include "AppFixture.h"
#include "Platform/Clipboard.h"
#include "Platform/CommandCenter.h"
#include "QuickDriver.h"
#include "QuickScreen.h"
#include "TestEntries.h"
#include "Views/Root/RootModel.h"
#include "Views/Vault/VaultHomeModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(VellumorPlugin)

namespace {
const QString password = QStringLiteral("hunter22");

// The home view wired to the real shell: an AppState over a temporary folder with one opened quick
// vault, the system clipboard behind the shell's Clipboard, and the shell's command centre. The
// screen is made over the application state as the root model makes it.
struct ShellHome
{
    // The order of these members matters: they are destroyed from the bottom up, so the view goes
    // before the model it shows, and the model before the clipboard and the application state it
    // was made over.
    AppFixture fixture;
    Clipboard clipboard {QGuiApplication::clipboard()};
    std::unique_ptr<VaultHomeModel> model;
    std::unique_ptr<QuickScreen> screen;

    ShellHome()
    {
        VaultEntry mail = TestEntries::make(QStringLiteral("Mail"), 1'700'000'000, TestEntries::idNumber(1));
        mail.username = QStringLiteral("me@mail.example");
        mail.password = QStringLiteral("Mail-pass-9");
        fixture.addQuickVault(password, {mail});
        auto environment = fixture.environment();
        // The environment carries a plain pointer to the member above and must be filled in before
        // start receives it.
        environment.clipboard = &clipboard;
        fixture.start(environment);
        fixture.unlock(password);
        model = RootModel::makeVaultHome(*fixture.appState);
        screen
            = std::make_unique<QuickScreen>(QUrl(QStringLiteral("qrc:/Vellumor/Views/Vault/VaultHomeView.qml")),
                                            QVariantMap {{QStringLiteral("model"), QVariant::fromValue(model.get())}});
    }
    AppState &appState() { return *fixture.appState; }
};
} // namespace

class tst_VaultHomeWithShell : public QObject
{
    Q_OBJECT

private slots:
    void copiesReachTheSystemClipboard();
    void menuCommandsReachTheScreen();
    void syncButtonFollowsTheShell();
    void editsAskForASync();
};

void tst_VaultHomeWithShell::copiesReachTheSystemClipboard()
{
    ShellHome home;
    QCOMPARE(home.model->vaultManager(), home.appState().vaultManager());
    QVERIFY(home.screen->click(QStringLiteral("entryRow_Mail")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("copyPasswordButton")));
    QVERIFY(home.screen->click(QStringLiteral("copyPasswordButton")));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Mail-pass-9"));

    // The password is on the clipboard at this point, so finding the username afterwards proves
    // that a second copy took place.
    QVERIFY(home.screen->click(QStringLiteral("entryRow_Mail"), Qt::RightButton));
    QTRY_VERIFY(home.screen->find(QStringLiteral("copyUsernameItem")));
    QVERIFY(home.screen->click(QStringLiteral("copyUsernameItem")));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("me@mail.example"));
}

void tst_VaultHomeWithShell::menuCommandsReachTheScreen()
{
    ShellHome home;
    home.appState().commands()->postNewEntry();
    QTRY_VERIFY(home.screen->find(QStringLiteral("titleField")));
    home.screen->pressKey(Qt::Key_Escape);
    QTRY_VERIFY(!home.model->showingAdd());

    home.appState().commands()->postSync();
    // Exactly one run also means that opening the vault and cancelling the new entry sheet have
    // not started a sync of their own.
    QTRY_COMPARE(home.fixture.sync->runs, 1);

    // The phase is compared without waiting, so the lock has to be complete when postLock returns.
    home.appState().commands()->postLock();
    QCOMPARE(home.appState().vaultManager()->phase(), VaultManager::Phase::locked);
}

void tst_VaultHomeWithShell::syncButtonFollowsTheShell()
{
    ShellHome home;
    QVERIFY(home.screen->find(QStringLiteral("syncButton")));
    QCOMPARE(home.model->syncHelpText(), QStringLiteral("立即同步"));

    home.fixture.sync->succeeds = false;
    QVERIFY(home.screen->click(QStringLiteral("syncButton")));
    QTRY_COMPARE(home.model->syncHelpText(), QStringLiteral("同步异常：同步失败"));
    QVERIFY(home.model->syncWarning());

    // The warning from the failed run is still showing here; a later successful run has to clear
    // it.
    home.fixture.sync->succeeds = true;
    QVERIFY(home.screen->click(QStringLiteral("syncButton")));
    QTRY_VERIFY(!home.model->syncWarning());
}

void tst_VaultHomeWithShell::editsAskForASync()
{
    ShellHome home;
    QVERIFY(home.screen->click(QStringLiteral("entryRow_Mail")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("favoriteButton")));
    QVERIFY(home.screen->click(QStringLiteral("favoriteButton")));
    QVERIFY(home.appState().vaultManager()->entries().constFirst().isFavorite);
    // The shell runs it after its edit delay.
    QTRY_COMPARE(home.fixture.sync->runs, 1);
}

int main(int argc, char *argv[])
{
    QuickDriver::prepareApplication();
    QGuiApplication app(argc, argv);
    tst_VaultHomeWithShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VaultHomeWithShell.moc"
