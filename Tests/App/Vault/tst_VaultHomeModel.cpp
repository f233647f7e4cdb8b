/*
 * Drives the model of the home screen against an opened vault, with stubs for the app state, the
 * clipboard and the menu commands. A test acts on the model and then looks at both ends: the
 * entries the vault manager holds, and the rows, selection and detail that the model derives from
 * them. Filter, search text and selection are separate state, so a selected entry can stay open
 * while its row is hidden. Changes to entries ask the app state for a later sync, counted in
 * scheduledSyncs, while an explicit sync is counted in immediateSyncs.
 */
#include "ManualScheduler.h"
#include "Models/UuidText.h"
#include "OpenVaultFixture.h"
#include "StubAppState.h"
#include "StubClipboard.h"
#include "StubCommands.h"
#include "TestEntries.h"
#include "Views/Vault/EntryAvatar.h"
#include "Views/Vault/VaultHomeModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {
VaultEntry sample(int number, const QString &title, bool favorite = false, std::optional<QString> totp = {})
{
    VaultEntry entry = TestEntries::make(title, 1'700'000'000, TestEntries::idNumber(number));
    entry.username = title.toLower() + QStringLiteral("@example.com");
    entry.password = QStringLiteral("pw-") + title;
    entry.isFavorite = favorite;
    entry.totpSecret = std::move(totp);
    return entry;
}

// The text form of the id that select(), copyUsername() and the other row actions take.
QString idText(int number)
{
    return UuidText::canonical(TestEntries::idNumber(number));
}

// Keeps the order of the filtered list, so comparing the result checks the order as well as the
// content.
QStringList rowTitles(const VaultHomeModel &home)
{
    QStringList titles;
    for (const VaultEntry &entry : home.filteredEntries())
        titles.append(entry.title);
    return titles;
}

// The home screen over an opened vault, with stand-ins for the shell.
struct Home
{
    // Members are built from top to bottom and destroyed in reverse. The model is made from all
    // the others, so it has to stay last.
    OpenVaultFixture vault;
    ManualScheduler scheduler;
    StubAppState appState;
    StubClipboard clipboard;
    StubCommands commands;
    VaultHomeModel model {
        {.manager = *vault.manager,
         .sync = appState,
         .commands = commands,
         .clipboard = &clipboard,
         .makeSettings = {}},
        vault.clock,
        scheduler,
    };

    explicit Home(const QList<VaultEntry> &entries)
        : vault(entries)
    {
    }
    // Reads what the vault manager holds, regardless of filter and search. Null means that no
    // entry has this number, which is how the tests recognise a deletion; elsewhere they
    // dereference the result directly, so the entry must exist.
    const VaultEntry *stored(int number) const
    {
        for (const VaultEntry &entry : vault.manager->entries()) {
            if (entry.id == TestEntries::idNumber(number))
                return &entry;
        }
        return nullptr;
    }
};

// Gives each filter its own result: index 0 keeps all three entries, index 1 only Alpha and index
// 2 only Bravo. Charlie matches neither of the narrow filters.
QList<VaultEntry> threeEntries()
{
    // Alpha is a favourite with notes naming Bravo; Bravo has a one-time code.
    VaultEntry alpha = sample(1, QStringLiteral("Alpha"), true);
    alpha.notes = QStringLiteral("see bravo");
    return {alpha, sample(2, QStringLiteral("Bravo"), false, QStringLiteral("JBSWY3DPEHPK3PXP")),
            sample(3, QStringLiteral("Charlie"))};
}
} // namespace

class tst_VaultHomeModel : public QObject
{
    Q_OBJECT

private slots:
    void emptyVaultShowsTheEmptyState();
    void headerCountsTheFilteredList();
    void searchWithoutResultsAndClearing();
    void hiddenSelectedEntryStaysOpen();
    void arrowsAndReturnWalkTheList_data();
    void arrowsAndReturnWalkTheList();
    void newEntryIsSelectedEvenWhenTheFilterHidesIt();
    void rowContextMenu();
    void detailUpdatesAndDeletes();
    void anotherSelectionStartsAFreshDetail();
    void menuCommands();
    void syncStatusButton();
    void rowsAreAConsistentListModel();
};

void tst_VaultHomeModel::emptyVaultShowsTheEmptyState()
{
    Home home({});
    QCOMPARE(home.model.vaultManager(), home.vault.manager.get());
    QVERIFY(home.model.showEmptyState());
    QVERIFY(!home.model.headerVisible());
    QVERIFY(!home.model.showNoResults());
    QCOMPARE(home.model.labels().emptyTitle, QStringLiteral("空空如也"));
    QCOMPARE(home.model.labels().emptyButton, QStringLiteral("新建条目"));
    QCOMPARE(home.model.detail(), nullptr);
    // A search on an empty vault still shows the empty state, not the no-results placeholder.
    home.model.setSearchText(QStringLiteral("x"));
    QVERIFY(home.model.showEmptyState());
    QVERIFY(!home.model.showNoResults());
}

void tst_VaultHomeModel::headerCountsTheFilteredList()
{
    Home home(threeEntries());
    QVERIFY(home.model.headerVisible());
    QCOMPARE(home.model.filterLabel(), QStringLiteral("全部"));
    QCOMPARE(home.model.filteredCount(), 3);
    home.model.setFilterIndex(2);
    QCOMPARE(home.model.filterLabel(), QStringLiteral("两步验证"));
    QCOMPARE(rowTitles(home.model), QStringList {QStringLiteral("Bravo")});

    // Without favourites the favourites filter shows the header with 0 and no placeholder.
    home.model.setFilterIndex(1);
    (void)home.vault.manager->updateEntry([&] {
        VaultEntry alpha = *home.stored(1);
        alpha.isFavorite = false;
        return alpha;
    }());
    QCOMPARE(home.model.filterLabel(), QStringLiteral("收藏"));
    QCOMPARE(home.model.filteredCount(), 0);
    QVERIFY(home.model.headerVisible());
    QVERIFY(!home.model.showEmptyState());
    // The placeholder belongs to a search, and no search text is set here.
    QVERIFY(!home.model.showNoResults());
}

void tst_VaultHomeModel::searchWithoutResultsAndClearing()
{
    Home home(threeEntries());
    home.model.setFilterIndex(1);
    home.model.setSearchText(QStringLiteral("zzz"));
    QVERIFY(home.model.showNoResults());
    QCOMPARE(home.model.noResultsTitle(), QStringLiteral("没有“zzz”的结果"));
    home.model.setSearchText(QString());
    QVERIFY(!home.model.showNoResults());
    // Clearing the search leaves the favourites filter in force, so Alpha returns alone and not
    // all three entries.
    QCOMPARE(rowTitles(home.model), QStringList {QStringLiteral("Alpha")});

    // Notes are not searched: "bravo" finds Bravo by title, not Alpha by its notes.
    home.model.setFilterIndex(0);
    // Upper case on purpose: the match ignores case.
    home.model.setSearchText(QStringLiteral("BRAVO"));
    QCOMPARE(rowTitles(home.model), QStringList {QStringLiteral("Bravo")});
    // Every sample password begins with "pw-", so an empty result shows that passwords are not
    // searched.
    home.model.setSearchText(QStringLiteral("pw-"));
    QVERIFY(home.model.showNoResults());
}

// selectedRow() is a position in the filtered list and becomes -1 once the row is hidden, while
// selectedEntryID() keeps naming the entry. The detail is compared by pointer: it must be the same
// object, since a rebuilt one would lose state such as a revealed password.
void tst_VaultHomeModel::hiddenSelectedEntryStaysOpen()
{
    Home home(threeEntries());
    home.model.select(idText(2));
    QCOMPARE(home.model.selectedRow(), 1);
    EntryDetailModel *detail = home.model.detail();
    QVERIFY(detail);
    QCOMPARE(detail->title(), QStringLiteral("Bravo"));

    home.model.setSearchText(QStringLiteral("charlie"));
    QCOMPARE(rowTitles(home.model), QStringList {QStringLiteral("Charlie")});
    QCOMPARE(home.model.selectedRow(), -1);
    QCOMPARE(home.model.selectedEntryID(), idText(2));
    QCOMPARE(home.model.detail(), detail);

    home.model.setSearchText(QString());
    // Bravo is not a favourite, so this filter hides it just as the search did.
    home.model.setFilterIndex(1);
    QCOMPARE(home.model.detail(), detail);
    QCOMPARE(detail->title(), QStringLiteral("Bravo"));
}

void tst_VaultHomeModel::arrowsAndReturnWalkTheList_data()
{
    // Rows Alpha, Bravo, Charlie (a search for "a" keeps all three, "r" keeps Bravo and Charlie).
    // keys: "d" Down, "u" Up, "r" Return; selected: the title open afterwards, empty for none.
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("initiallySelected"); // entry number, 0 for none
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("selected");

    QTest::newRow("down from nothing starts at the top") << QString() << 0 << "d"
                                                         << "Alpha";
    QTest::newRow("up from nothing starts at the bottom") << QString() << 0 << "u"
                                                          << "Charlie";
    QTest::newRow("down moves one row") << QString() << 1 << "d"
                                        << "Bravo";
    // From Bravo the first step reaches Charlie and the other two have no effect; the walk does
    // not wrap round to the top.
    QTest::newRow("down stops at the last row") << QString() << 2 << "ddd"
                                                << "Charlie";
    QTest::newRow("up stops at the first row") << QString() << 2 << "uuu"
                                               << "Alpha";
    QTest::newRow("return opens the top result") << QStringLiteral("r") << 0 << "r"
                                                 << "Bravo";
    QTest::newRow("return keeps the selected row") << QString() << 3 << "r"
                                                   << "Charlie";
    // Alpha is selected and then hidden, which leaves Bravo and Charlie. Down lands on Bravo, the
    // first visible row, as if nothing had been selected.
    QTest::newRow("a selection hidden by the search restarts at the top") << QStringLiteral("r") << 1 << "d"
                                                                          << "Bravo";
    // Each of the three actions has to cope with a list that has no rows.
    QTest::newRow("nothing to walk in an empty result") << QStringLiteral("zzz") << 0 << "dur"
                                                        << "";
}

void tst_VaultHomeModel::arrowsAndReturnWalkTheList()
{
    QFETCH(QString, search);
    QFETCH(int, initiallySelected);
    QFETCH(QString, keys);
    QFETCH(QString, selected);

    Home home(threeEntries());
    // The selection comes before the search, because afterwards the row may be hidden and that
    // case is one of the rows under test.
    if (initiallySelected)
        home.model.select(idText(initiallySelected));
    home.model.setSearchText(search);
    for (const QChar key : keys) {
        if (key == u'd')
            home.model.moveSelection(1);
        else if (key == u'u')
            home.model.moveSelection(-1);
        else
            home.model.openSelection();
    }
    EntryDetailModel *detail = home.model.detail();
    // No open detail is turned into an empty string, so that one column can express both outcomes.
    QCOMPARE(detail ? detail->title() : QString(), selected);
}

void tst_VaultHomeModel::newEntryIsSelectedEvenWhenTheFilterHidesIt()
{
    Home home(threeEntries());
    // The new entry will not be a favourite, so this filter is sure to hide it.
    home.model.setFilterIndex(1);
    home.model.newEntry();
    QVERIFY(home.model.showingAdd());
    EntryEditModel *sheet = home.model.addSheet();
    QCOMPARE(sheet->sheetTitle(), QStringLiteral("新建条目"));
    sheet->setTitle(QStringLiteral("  Delta "));
    sheet->setUsername(QStringLiteral("delta@example.com"));
    // Saving closes the sheet, so the sheet pointer is not used after this line.
    sheet->save();

    QVERIFY(!home.model.showingAdd());
    QCOMPARE(home.vault.manager->entries().size(), 4);
    QCOMPARE(home.appState.scheduledSyncs, 1);
    QVERIFY(home.model.detail());
    QCOMPARE(home.model.detail()->title(), QStringLiteral("Delta"));
    // The id is generated during the save and unknown to the test, so selection and detail are
    // compared with each other.
    QCOMPARE(home.model.selectedEntryID(), home.model.detail()->entryID());
    QVERIFY(!rowTitles(home.model).contains(QStringLiteral("Delta")));
    QCOMPARE(home.model.selectedRow(), -1);
}

void tst_VaultHomeModel::rowContextMenu()
{
    Home home(threeEntries());
    home.model.copyUsername(idText(3));
    home.model.copyPassword(idText(3));
    QCOMPARE(home.clipboard.copies.size(), 2);
    QCOMPARE(home.clipboard.copies.at(0).text, QStringLiteral("charlie@example.com"));
    QCOMPARE(home.clipboard.copies.at(1).text, QStringLiteral("pw-Charlie"));
    QCOMPARE(home.clipboard.copies.at(0).seconds, 60.0);
    QCOMPARE(home.clipboard.copies.at(1).seconds, 60.0);

    const QModelIndex charlieRow = home.model.rows()->index(2);
    // The text names what a click would do, not the present state: it offers to add the favourite
    // now and to remove it after the toggle.
    QCOMPARE(charlieRow.data(EntryRowModel::FavoriteActionRole).toString(), QStringLiteral("收藏"));
    home.model.toggleFavorite(idText(3));
    QVERIFY(home.stored(3)->isFavorite);
    // The index is fetched again, because a plain QModelIndex is not guaranteed to stay valid once
    // the model has changed.
    QCOMPARE(home.model.rows()->index(2).data(EntryRowModel::FavoriteActionRole).toString(),
             QStringLiteral("取消收藏"));
    QCOMPARE(home.model.rows()->index(2).data(EntryRowModel::FavoriteIconRole).toString(), QStringLiteral("star.fill"));
    // Two copies and one toggle give a count of 1, so copying does not ask for a sync.
    QCOMPARE(home.appState.scheduledSyncs, 1);

    // Deleting from the menu happens at once, without a confirmation.
    home.model.deleteEntry(idText(3));
    QVERIFY(!home.stored(3));
    QCOMPARE(rowTitles(home.model), (QStringList {QStringLiteral("Alpha"), QStringLiteral("Bravo")}));
    QCOMPARE(home.appState.scheduledSyncs, 2);
}

// Follows one open detail through a toggle, an edit and a deletion. Each step must reach the
// vault, show in the detail and ask for exactly one more sync.
void tst_VaultHomeModel::detailUpdatesAndDeletes()
{
    Home home(threeEntries());
    home.model.select(idText(3));
    EntryDetailModel *detail = home.model.detail();

    detail->toggleFavorite();
    QVERIFY(home.stored(3)->isFavorite);
    QCOMPARE(detail->favoriteIcon(), QStringLiteral("star.fill"));
    QCOMPARE(home.appState.scheduledSyncs, 1);

    detail->edit();
    detail->editSheet()->setUsername(QStringLiteral("chuck"));
    detail->editSheet()->save();
    QCOMPARE(home.stored(3)->username, QStringLiteral("chuck"));
    QCOMPARE(detail->username(), QStringLiteral("chuck"));
    // The edit updates the open detail in place and does not replace it with a new object.
    QCOMPARE(home.model.detail(), detail);
    QCOMPARE(home.appState.scheduledSyncs, 2);

    // From the detail a deletion takes two calls, a request and its confirmation, unlike the row
    // menu, which deletes at once. Afterwards both the selection and the detail are gone.
    detail->requestDelete();
    detail->confirmDelete();
    QVERIFY(!home.stored(3));
    QCOMPARE(home.model.selectedEntryID(), QString());
    QCOMPARE(home.model.detail(), nullptr);
    QCOMPARE(home.appState.scheduledSyncs, 3);
}

void tst_VaultHomeModel::anotherSelectionStartsAFreshDetail()
{
    Home home(threeEntries());
    home.model.select(idText(1));
    // A QPointer turns null when its object is destroyed, which lets the test watch the old detail
    // go without touching freed memory.
    QPointer<EntryDetailModel> first = home.model.detail();
    first->toggleReveal();
    QVERIFY(first->passwordRevealed());
    home.model.select(idText(2));
    home.model.select(idText(1));
    // Coming back to Alpha must not bring back the revealed password, so leaving an entry hides it
    // again.
    QVERIFY(!home.model.detail()->passwordRevealed());
    // Retries while the event loop runs, which leaves room for a deletion that is deferred instead
    // of immediate.
    QTRY_VERIFY(first.isNull());
    home.model.select(QString());
    QCOMPARE(home.model.detail(), nullptr);
}

void tst_VaultHomeModel::menuCommands()
{
    Home home(threeEntries());
    emit home.commands.vellumorNewEntry();
    QVERIFY(home.model.showingAdd());
    emit home.commands.vellumorSync();
    QCOMPARE(home.appState.immediateSyncs, 1);
    // Locking comes last because it empties the list and the other commands need an open vault.
    emit home.commands.vellumorLock();
    QCOMPARE(home.vault.manager->phase(), VaultManager::Phase::locked);
    QVERIFY(home.model.filteredEntries().isEmpty());
}

void tst_VaultHomeModel::syncStatusButton()
{
    // The expected time text depends on the default locale, so it is fixed before anything is
    // formatted. The setting is process-wide and also holds for the tests that run after this one.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    Home home(threeEntries());
    QVERIFY(!home.model.syncButtonVisible());
    QSignalSpy changed(&home.model, &VaultHomeModel::syncChanged);
    home.appState.setSyncConfigured(true);
    QVERIFY(home.model.syncButtonVisible());
    QVERIFY(!changed.isEmpty());
    QCOMPARE(home.model.syncIcon(), QStringLiteral("arrow.triangle.2.circlepath"));
    QVERIFY(!home.model.syncWarning());
    QCOMPARE(home.model.syncHelpText(), QStringLiteral("立即同步"));

    // Built without a time zone and therefore local time, so the help text has to show 9:41
    // wherever the test runs.
    const QDateTime last(QDate(2025, 6, 15), QTime(9, 41));
    home.vault.manager->syncStatus().setLastSyncAt(Timestamp::fromDateTime(last));
    QCOMPARE(home.model.syncHelpText(),
             QStringLiteral("上次同步：") + QLocale().toString(QTime(9, 41), QLocale::ShortFormat));

    // The last sync time is still set, but an error takes precedence over it in both the icon and
    // the help text.
    home.appState.setSyncStatusLine(QStringLiteral("服务器不可达"));
    QVERIFY(home.model.syncWarning());
    QCOMPARE(home.model.syncIcon(), QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"));
    QCOMPARE(home.model.syncHelpText(), QStringLiteral("同步异常：服务器不可达"));
    // A later success clears the line.
    home.appState.setSyncStatusLine(QString());
    QVERIFY(!home.model.syncWarning());
    QVERIFY(home.model.syncHelpText().startsWith(QStringLiteral("上次同步：")));

    QVERIFY(!home.model.syncSpinning());
    home.vault.manager->syncStatus().setSyncInProgress(true);
    QVERIFY(home.model.syncSpinning());
    // The request goes through although a sync is marked as running; the model does not hold it
    // back itself.
    home.model.sync();
    QCOMPARE(home.appState.immediateSyncs, 1);
}

void tst_VaultHomeModel::rowsAreAConsistentListModel()
{
    Home home(threeEntries());
    // The tester listens to the row signals and reports any mismatch with the model's content as a
    // test failure, which is why the loop below needs no checks of its own.
    QAbstractItemModelTester tester(home.model.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The row count goes 3, 1, 3, 2, 0, 3, so rows are removed and inserted at different places
    // and the list is emptied and refilled.
    for (const QString &text :
         {QStringLiteral("a"), QStringLiteral("al"), QString(), QStringLiteral("r"), QStringLiteral("zzz"), QString()})
        home.model.setSearchText(text);
    home.model.setFilterIndex(1);
    home.model.newEntry();
    home.model.addSheet()->setTitle(QStringLiteral("Echo"));
    // Being a favourite makes Echo appear under the active filter, so this save inserts a visible
    // row.
    home.model.addSheet()->setIsFavorite(true);
    home.model.addSheet()->save();
    QCOMPARE(rowTitles(home.model), (QStringList {QStringLiteral("Alpha"), QStringLiteral("Echo")}));
    const QModelIndex echo = home.model.rows()->index(1);
    QCOMPARE(echo.data(EntryRowModel::AvatarInitialRole).toString(), QStringLiteral("E"));
    // The row must use the same colour function with the entry's title, so an avatar looks alike
    // wherever that function is used.
    QCOMPARE(echo.data(EntryRowModel::AvatarColorRole).value<QColor>(), EntryAvatar::color(u"Echo"));
    QCOMPARE(home.model.rows()->index(0).data(EntryRowModel::HasTotpRole).toBool(), false);
}

// Creates a QCoreApplication, whose event loop the retrying check needs, without requiring a
// display.
QTEST_GUILESS_MAIN(tst_VaultHomeModel)
#include "tst_VaultHomeModel.moc"
