/*
 * Clicks and types through the vault home screens over an opened in-memory list of entries, with
 * stubs in place of the shell. Each test makes its own HomeScreen, acts on QML items found by
 * object name, and then checks the outcome in up to three places: the items on screen, the model,
 * and the entries held by the vault manager. The stubs record copies and sync requests, so their
 * exact number can be compared. Checks that wait (QTRY) cover changes that reach the screen
 * through the event loop, while plain ones demand that the result is there as soon as the click
 * returns.
 */
#include "OpenVaultFixture.h"
#include "QuickDriver.h"
#include "QuickScreen.h"
#include "StubAppState.h"
#include "StubClipboard.h"
#include "StubCommands.h"
#include "TestEntries.h"
#include "Views/Vault/VaultHomeModel.h"

#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QtTest>

// Refers to the statically linked QML plugin so that the linker keeps it and its types are
// registered for the view loaded below.
Q_IMPORT_QML_PLUGIN(VellumorPlugin)

namespace {
const QUrl homeView(QStringLiteral("qrc:/Vellumor/Views/Vault/VaultHomeView.qml"));

// The number sets the entry's time, ID and password together, so it has to differ within one list.
// For example, sample(4, "Netflix", ...) is stamped 1'700'000'004, has the password "Pw-4-x8#Lq2"
// and the address "netflix.example.com".
VaultEntry sample(int number, const QString &title, const QString &username, bool favorite = false,
                  std::optional<QString> totp = {})
{
    VaultEntry entry = TestEntries::make(title, 1'700'000'000 + number, TestEntries::idNumber(number));
    entry.username = username;
    entry.password = QStringLiteral("Pw-%1-x8#Lq2").arg(number);
    entry.url = title.toLower() + QStringLiteral(".example.com");
    entry.isFavorite = favorite;
    entry.totpSecret = std::move(totp);
    return entry;
}

// The tests count on this mix: five entries, of which GitHub and Netflix are favourites, and
// GitHub and 中国银行 carry a one-time code secret. Adding an entry or changing a favourite also
// changes the expected header counts "5" and "2" further down.
QList<VaultEntry> sampleEntries()
{
    VaultEntry gitHub = sample(1, QStringLiteral("GitHub"), QStringLiteral("octocat@example.com"), true,
                               QStringLiteral("JBFHX9CSUMMI2IFV"));
    gitHub.url = QStringLiteral("github.com");
    gitHub.notes = QStringLiteral("工作账号，恢复码在保险箱里");
    return {
        gitHub,
        sample(2, QStringLiteral("中国银行"), QStringLiteral("zhang.san"), false, QStringLiteral("GEZDGNBVGY3TQOJQ")),
        sample(3, QStringLiteral("微信"), QStringLiteral("wxid_zhangsan")),
        sample(4, QStringLiteral("Netflix"), QStringLiteral("family@example.com"), true),
        sample(5, QStringLiteral("Dropbox"), QStringLiteral("zhang@example.com"))};
}

// The home view over an opened vault, with stand-ins for the shell. The screens read the wall
// clock, so the one-time code is live; the manager stamps with the fixture's fixed clock.
struct HomeScreen
{
    // Each member is built from the ones above it: the application state takes the manager,
    // clipboard and commands, and the model takes all of these. The screen is made last, in the
    // constructor's body, and destroyed first, so the view does not outlive the model it was given
    // by pointer.
    OpenVaultFixture vault;
    StubClipboard clipboard;
    StubCommands commands;
    StubAppState appState {vault.manager.get(), &clipboard, &commands};
    VaultHomeModel model {{.manager = *vault.manager,
                           .sync = appState,
                           .commands = commands,
                           .clipboard = &clipboard,
                           .makeSettings = {}}};
    std::unique_ptr<QuickScreen> screen;

    explicit HomeScreen(const QList<VaultEntry> &entries)
        : vault(entries)
    {
        screen = std::make_unique<QuickScreen>(homeView,
                                               QVariantMap {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    }
    // Finds the first entry whose title matches exactly, or null when there is none, which is how
    // the tests check a deletion. After a rename the entry has to be looked up by its new title.
    const VaultEntry *stored(const QString &title) const
    {
        for (const VaultEntry &entry : vault.manager->entries()) {
            if (entry.title == title)
                return &entry;
        }
        return nullptr;
    }
    // A missing item gives an empty string instead of a crash, so a waiting comparison can keep
    // asking until the item appears. For the same reason an empty result does not tell a blank
    // item from an absent one.
    QString text(const QString &objectName) const
    {
        QQuickItem *item = screen->find(objectName);
        return item ? item->property("text").toString() : QString();
    }
    QString iconOf(const QString &objectName) const
    {
        QQuickItem *item = screen->find(objectName);
        return item ? item->property("iconName").toString() : QString();
    }
    // The value text of a field card of the detail screen.
    QString cardValue(const QString &card) const
    {
        // The card itself has no value text to read here; it exposes the item showing the value
        // through its valueItem property, and the text is taken from that. Either step may fail
        // and then yields an empty string.
        QQuickItem *item = screen->find(card);
        QObject *value = item ? item->property("valueItem").value<QObject *>() : nullptr;
        return value ? value->property("text").toString() : QString();
    }
};
} // namespace

class tst_VaultScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void emptyVault();
    void addEntryThroughTheSheet();
    void detailCopyRevealEditFavouriteDelete();
    void rowContextMenu();
    void searchWithoutResultsAndFilterMenu();
    void newEntryCommandOpensTheSheet();
};

void tst_VaultScreens::initTestCase()
{
    // Qt Test calls this once ahead of the other test functions, so each HomeScreen is built with
    // the Chinese locale already in place.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void tst_VaultScreens::emptyVault()
{
    HomeScreen home({});
    QVERIFY(home.screen->find(QStringLiteral("emptyState")));
    QVERIFY(!home.screen->find(QStringLiteral("listHeader")));
    QVERIFY(home.screen->find(QStringLiteral("detailPlaceholder")));
    QVERIFY(!home.screen->find(QStringLiteral("syncButton")));
    QVERIFY(home.screen->screenshot(QStringLiteral("vault-empty")));

    QVERIFY(home.screen->click(QStringLiteral("emptyNewButton")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("titleField")));
}

void tst_VaultScreens::addEntryThroughTheSheet()
{
    HomeScreen home(sampleEntries());
    QVERIFY(home.screen->click(QStringLiteral("newButton")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("titleField")));
    EntryEditModel *sheet = home.model.addSheet();
    QVERIFY(sheet);
    // With nothing entered the sheet cannot be saved; the button becomes enabled once the title
    // and username have been typed.
    QVERIFY(!home.screen->find(QStringLiteral("saveButton"))->isEnabled());

    // The surrounding spaces are deliberate. The sheet keeps the title as typed, and the stored
    // entry is later found as "Gitea", so the trimming has to happen on the way into the vault.
    QVERIFY(home.screen->type(QStringLiteral("titleField"), QStringLiteral("  Gitea ")));
    QVERIFY(home.screen->type(QStringLiteral("usernameField"), QStringLiteral("dev@gitea.io")));
    QCOMPARE(sheet->title(), QStringLiteral("  Gitea "));
    QVERIFY(home.screen->find(QStringLiteral("saveButton"))->isEnabled());

    QVERIFY(home.screen->click(QStringLiteral("generatorButton")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("useGeneratedButton")));
    QVERIFY(sheet->generator());
    QCOMPARE(sheet->generator()->generated().size(), 20);
    // Turning the symbols off gives a new password without them.
    const QString before = sheet->generator()->generated();
    QVERIFY(home.screen->click(QStringLiteral("chip3")));
    QVERIFY(sheet->generator()->generated() != before);
    QVERIFY(home.screen->click(QStringLiteral("useGeneratedButton")));
    // Using the generated password copies it into the sheet and leaves the generator's own value
    // unchanged, so the two are equal afterwards.
    QCOMPARE(sheet->password(), sheet->generator()->generated());
    QVERIFY(home.screen->find(QStringLiteral("useGeneratedButton"))); // the panel stays open
    QVERIFY(home.screen->screenshot(QStringLiteral("entry-edit-generator")));

    // The secret is typed in lower case and in groups of four, as many sites show it. It has to be
    // stored as "JBFHX9CSUMMI2IFV", in upper case and without the spaces.
    QVERIFY(home.screen->type(QStringLiteral("totpField"), QStringLiteral("jbsw y3dp ehpk 3pxp")));
    // Taken before saving, because the save closes the sheet and the sheet model is not read after
    // that.
    const QString password = sheet->password();
    QVERIFY(home.screen->click(QStringLiteral("saveButton")));
    QTRY_VERIFY(!home.screen->find(QStringLiteral("titleField")));

    const VaultEntry *added = home.stored(QStringLiteral("Gitea"));
    QVERIFY(added);
    QCOMPARE(added->username, QStringLiteral("dev@gitea.io"));
    QCOMPARE(added->password, password);
    QCOMPARE(added->totpSecret, std::optional<QString>(QStringLiteral("JBFHX9CSUMMI2IFV")));
    // One save asks for exactly one sync.
    QCOMPARE(home.appState.scheduledSyncs, 1);
    QTRY_VERIFY(home.screen->find(QStringLiteral("entryRow_Gitea")));
    // A new entry becomes the selected one without a click on its row, so the detail screen has to
    // switch to it.
    QTRY_COMPARE(home.text(QStringLiteral("detailTitle")), QStringLiteral("Gitea"));
    QVERIFY(home.screen->find(QStringLiteral("totpCard")));
    QVERIFY(home.screen->screenshot(QStringLiteral("vault-list-selected")));
}

void tst_VaultScreens::detailCopyRevealEditFavouriteDelete()
{
    HomeScreen home(sampleEntries());
    QVERIFY(home.screen->click(QStringLiteral("entryRow_GitHub")));
    QTRY_COMPARE(home.text(QStringLiteral("detailTitle")), QStringLiteral("GitHub"));
    QVERIFY(home.screen->find(QStringLiteral("totpCard")));
    QVERIFY(home.screen->find(QStringLiteral("countdownRing")));
    QCOMPARE(home.cardValue(QStringLiteral("totpCard")).size(), 7); // "123 456"
    QVERIFY(home.screen->screenshot(QStringLiteral("entry-detail-live-code")));

    // Copy: through the clipboard for 60 seconds, with the checkmark for a moment.
    const QString password = home.stored(QStringLiteral("GitHub"))->password;
    QVERIFY(home.screen->click(QStringLiteral("copyPasswordButton")));
    QCOMPARE(home.clipboard.copies.size(), 1);
    QCOMPARE(home.clipboard.copies.at(0).text, password);
    QCOMPARE(home.clipboard.copies.at(0).seconds, 60.0);
    // Read straight after the click, while the checkmark is still showing; the next check then
    // waits up to ten seconds for the ordinary icon to come back.
    QCOMPARE(home.iconOf(QStringLiteral("copyPasswordButton")), QStringLiteral("checkmark"));
    QTRY_COMPARE_WITH_TIMEOUT(home.iconOf(QStringLiteral("copyPasswordButton")), QStringLiteral("doc.on.doc"), 10000);

    // Reveal.
    QCOMPARE(home.cardValue(QStringLiteral("passwordCard")), QString(password.size(), QChar(0x2022)));
    QVERIFY(home.screen->click(QStringLiteral("revealButton")));
    QCOMPARE(home.cardValue(QStringLiteral("passwordCard")), password);

    // Edit through the sheet.
    QVERIFY(home.screen->click(QStringLiteral("editButton")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("titleField")));
    QQuickItem *titleField = home.screen->find(QStringLiteral("titleField"));
    QCOMPARE(titleField->property("text").toString(), QStringLiteral("GitHub"));
    // Typing adds to the text already in the field, so "GitHub" followed by " Work" gives "GitHub
    // Work". The comparison above makes sure that the field starts out with the stored title.
    QVERIFY(home.screen->type(QStringLiteral("titleField"), QStringLiteral(" Work")));
    QVERIFY(home.screen->click(QStringLiteral("saveButton")));
    QTRY_VERIFY(!home.screen->find(QStringLiteral("titleField")));
    QVERIFY(home.stored(QStringLiteral("GitHub Work")));
    QTRY_COMPARE(home.text(QStringLiteral("detailTitle")), QStringLiteral("GitHub Work"));
    // Row object names contain the title, so the renamed entry's row has to be looked up under a
    // new name.
    QTRY_VERIFY(home.screen->find(QStringLiteral("entryRow_GitHub Work")));

    // Favourite: GitHub starts as one.
    QCOMPARE(home.iconOf(QStringLiteral("favoriteButton")), QStringLiteral("star.fill"));
    QVERIFY(home.screen->click(QStringLiteral("favoriteButton")));
    QVERIFY(!home.stored(QStringLiteral("GitHub Work"))->isFavorite);
    QCOMPARE(home.iconOf(QStringLiteral("favoriteButton")), QStringLiteral("star"));

    // Delete asks first; cancelling keeps the entry.
    QVERIFY(home.screen->click(QStringLiteral("deleteEntryButton")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("deleteConfirmTitle")));
    QCOMPARE(home.text(QStringLiteral("deleteConfirmTitle")), QStringLiteral("删除这条密码？"));
    QCOMPARE(home.text(QStringLiteral("deleteConfirmMessage")),
             QStringLiteral("「GitHub Work」将被删除。此操作会同步到所有设备。"));
    QVERIFY(home.screen->click(QStringLiteral("cancelDeleteButton")));
    QTRY_VERIFY(!home.screen->find(QStringLiteral("deleteConfirmTitle")));
    QVERIFY(home.stored(QStringLiteral("GitHub Work")));

    QVERIFY(home.screen->click(QStringLiteral("deleteEntryButton")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("confirmDeleteButton")));
    QVERIFY(home.screen->click(QStringLiteral("confirmDeleteButton")));
    // Once the entry is gone from the vault, the detail screen must fall back to its placeholder
    // and the selection must be empty; otherwise the model would keep pointing at an entry that no
    // longer exists.
    QTRY_VERIFY(!home.stored(QStringLiteral("GitHub Work")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("detailPlaceholder")));
    QTRY_VERIFY(!home.screen->find(QStringLiteral("entryRow_GitHub Work")));
    QCOMPARE(home.model.selectedEntryID(), QString());
}

void tst_VaultScreens::rowContextMenu()
{
    HomeScreen home(sampleEntries());
    QVERIFY(home.screen->click(QStringLiteral("entryRow_微信"), Qt::RightButton));
    QTRY_VERIFY(home.screen->find(QStringLiteral("copyUsernameItem")));
    // This entry starts out as no favourite, so the menu item offers to make it one.
    QCOMPARE(home.text(QStringLiteral("favoriteItem")), QStringLiteral("收藏"));
    QVERIFY(home.screen->click(QStringLiteral("copyUsernameItem")));
    QCOMPARE(home.clipboard.copies.size(), 1);
    QCOMPARE(home.clipboard.copies.at(0).text, QStringLiteral("wxid_zhangsan"));
    QCOMPARE(home.clipboard.copies.at(0).seconds, 60.0);

    // Deleting from the menu happens at once.
    QTRY_VERIFY(!home.screen->find(QStringLiteral("copyUsernameItem")));
    // The first menu has closed by now, so the items found next belong to the menu this click
    // opens.
    QVERIFY(home.screen->click(QStringLiteral("entryRow_微信"), Qt::RightButton));
    QTRY_VERIFY(home.screen->find(QStringLiteral("deleteItem")));
    QVERIFY(home.screen->click(QStringLiteral("deleteItem")));
    // The entry must be gone as soon as the click returns, while its row may take a little longer
    // to leave the list.
    QVERIFY(!home.stored(QStringLiteral("微信")));
    QTRY_VERIFY(!home.screen->find(QStringLiteral("entryRow_微信")));
}

void tst_VaultScreens::searchWithoutResultsAndFilterMenu()
{
    HomeScreen home(sampleEntries());
    // An entry is selected before the search so that the detail screen has something to lose when
    // the list becomes empty.
    QVERIFY(home.screen->click(QStringLiteral("entryRow_Netflix")));
    QVERIFY(home.screen->type(QStringLiteral("searchField"), QStringLiteral("zzz")));
    QCOMPARE(home.model.searchText(), QStringLiteral("zzz"));
    QTRY_VERIFY(home.screen->find(QStringLiteral("noResults")));
    QCOMPARE(home.text(QStringLiteral("noResultsTitle")), QStringLiteral("没有“zzz”的结果"));
    // The selected entry stays open while the search hides it.
    QCOMPARE(home.text(QStringLiteral("detailTitle")), QStringLiteral("Netflix"));
    QVERIFY(home.screen->screenshot(QStringLiteral("vault-search-no-results")));

    // One backspace for each typed "z" empties the search field, which still has the keyboard
    // focus. All five entries are then listed again.
    for (int i = 0; i < 3; ++i)
        home.screen->pressKey(Qt::Key_Backspace);
    QTRY_VERIFY(!home.screen->find(QStringLiteral("noResults")));
    QCOMPARE(home.text(QStringLiteral("listHeaderCount")), QStringLiteral("5"));

    QVERIFY(home.screen->click(QStringLiteral("filterMenuButton")));
    QTRY_VERIFY(home.screen->find(QStringLiteral("filterOption1")));
    QVERIFY(home.screen->click(QStringLiteral("filterOption1")));
    QTRY_COMPARE(home.text(QStringLiteral("listHeaderLabel")), QStringLiteral("收藏"));
    // GitHub and Netflix are the two favourites among the samples; 微信 is not one, so its row must
    // be missing.
    QCOMPARE(home.text(QStringLiteral("listHeaderCount")), QStringLiteral("2"));
    QVERIFY(!home.screen->find(QStringLiteral("entryRow_微信")));
}

void tst_VaultScreens::newEntryCommandOpensTheSheet()
{
    HomeScreen home(sampleEntries());
    // Emitting the stub's signal directly stands for choosing the menu command, so this covers the
    // path from the signal to the sheet.
    emit home.commands.vellumorNewEntry();
    QTRY_VERIFY(home.screen->find(QStringLiteral("titleField")));
    // Escape cancels the sheet.
    home.screen->pressKey(Qt::Key_Escape);
    QTRY_VERIFY(!home.screen->find(QStringLiteral("titleField")));
    QVERIFY(!home.model.showingAdd());
    // The count is still that of the samples, so cancelling has stored nothing.
    QCOMPARE(home.vault.manager->entries().size(), 5);
}

int main(int argc, char *argv[])
{
    // Keep this ahead of the QGuiApplication, since Qt reads part of its set-up, such as the
    // platform choice, while that object is constructed.
    QuickDriver::prepareApplication();
    QGuiApplication app(argc, argv);
    tst_VaultScreens test;
    // The result is the number of failed tests, so the process exits with zero only when they all
    // pass.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VaultScreens.moc"
