/*
 * Checks that a list model given a whole new list of entries works out the row changes itself and
 * tells its views about them. Most tests fill the model once, attach signal spies or persistent
 * indexes, then set a second list and compare both the contents and the signals. Short text
 * descriptions stand for lists, turned into entries on the way in and read back through the
 * model's roles on the way out. Small differences must arrive as row changes that keep surviving
 * rows alive, widely scattered ones as a single reset.
 */
#include "Models/UuidText.h"
#include "TestEntries.h"
#include "VaultEntryListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {
// "1:apple 2:Banana" is the entry with identifier number 1 titled apple, then number 2.
QList<VaultEntry> entriesFrom(const QString &description)
{
    // Blanks separate the entries and a colon separates number from title, so a title here can
    // hold neither. An empty description gives an empty list. The time is the same for each entry,
    // so a changed title is the only difference between two entries with one number.
    QList<VaultEntry> entries;
    for (const QString &item : description.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(u':');
        entries.append(TestEntries::make(parts[1], 1'700'000'000, TestEntries::idNumber(parts[0].toInt())));
    }
    return entries;
}

// Reads through index and data as a view does, not through entries(), so the text shows what the
// roles deliver. The number is the last 12 digits of the identifier: one ending in 000000000007
// gives 7. For the descriptions used here the result is the exact inverse of entriesFrom, which
// lets a test compare it with its own input.
QString describe(const QAbstractItemModel &model)
{
    QStringList items;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const QString id = index.data(VaultEntryListModel::IdRole).toString();
        items.append(QString::number(id.right(12).toInt()) + u':'
                     + index.data(VaultEntryListModel::TitleRole).toString());
    }
    return items.join(u' ');
}
} // namespace

class tst_VaultEntryListModel : public QObject
{
    Q_OBJECT

private slots:
    void followsNewLists_data();
    void followsNewLists();
    void rolesCarryEveryField();
    void identicalListEmitsNothing();
    void scatteredChangesReset_data();
    void scatteredChangesReset();
};

void tst_VaultEntryListModel::followsNewLists_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("first fill") << ""
                                << "1:a 2:b 3:c";
    QTest::newRow("cleared") << "1:a 2:b 3:c"
                             << "";
    QTest::newRow("removed in the middle") << "1:a 2:b 3:c"
                                           << "1:a 3:c";
    QTest::newRow("inserted in the middle") << "1:a 3:c"
                                            << "1:a 2:b 3:c";
    QTest::newRow("retitled, moves to the end") << "1:a 2:b 3:c"
                                                << "2:b 3:c 1:z";
    // Entry 3 gets the title 0 and goes from last to first, while 1 and 2 keep their order behind
    // it.
    QTest::newRow("retitled, moves to the front") << "1:a 2:b 3:c"
                                                  << "3:0 1:a 2:b";
    QTest::newRow("reversed") << "1:a 2:b 3:c 4:d"
                              << "4:d 3:c 2:b 1:a";
    QTest::newRow("text changed in place") << "1:a 2:b 3:c"
                                           << "1:a 2:B 3:c";
    // Removal, insertion and survival in one step: 2 and 7 go, 4, 5 and 6 come, and 1 and 3 must
    // keep their rows.
    QTest::newRow("mixed") << "1:a 2:b 3:c 7:g"
                           << "4:d 1:a 5:e 3:c 6:f";
    QTest::newRow("all replaced") << "1:a 2:b"
                                  << "3:c 4:d 5:e";
    // A payload may hold one identifier twice; rows are still counted right.
    QTest::newRow("duplicate dropped") << "1:a 1:a 2:b"
                                       << "1:a 2:b";
    QTest::newRow("duplicate added") << "1:a 2:b"
                                     << "1:a 2:b 1:a";
    // The identifier cannot tell these two rows apart, so only the resulting order and titles are
    // checked, not which row went where.
    QTest::newRow("duplicates swap titles") << "1:a 1:b"
                                            << "1:b 1:a";
}

void tst_VaultEntryListModel::followsNewLists()
{
    QFETCH(QString, before);
    QFETCH(QString, after);

    VaultEntryListModel model;
    // Attached while the model is still empty, so it checks the model's consistency through the
    // first fill as well as the second. It reports a broken rule as a failure of the running test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setEntries(entriesFrom(before));
    QCOMPARE(describe(model), before);

    // Rows that stay are moved, not removed and re-inserted: a view keeps a selected entry.
    QHash<QUuid, QPersistentModelIndex> tracked;
    const QList<VaultEntry> target = entriesFrom(after);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QUuid id = model.entries()[row].id;
        // Only an identifier found exactly once in both lists has a row that surely survives. In
        // "mixed" that is 1 and 3; in "duplicate added" it is only 2, because 1 occurs twice
        // afterwards.
        const auto occurrences = [&](const QList<VaultEntry> &list) {
            return std::count_if(list.begin(), list.end(), [&](const VaultEntry &e) { return e.id == id; });
        };
        if (occurrences(model.entries()) == 1 && occurrences(target) == 1)
            tracked.insert(id, QPersistentModelIndex(model.index(row)));
    }
    // Created after the first fill, so only the second call is judged.
    QSignalSpy resetSpy(&model, &QAbstractItemModel::modelReset);

    model.setEntries(target);
    QCOMPARE(describe(model), after);
    QCOMPARE(model.entries().size(), target.size());
    for (int row = 0; row < model.rowCount(); ++row)
        QVERIFY(model.entries()[row] == target[row]);
    // A persistent index turns invalid when its row is removed, and follows the row when it is
    // moved. Still being valid and still giving the same identifier therefore proves a move.
    for (auto it = tracked.cbegin(); it != tracked.cend(); ++it) {
        QVERIFY(it.value().isValid());
        QCOMPARE(it.value().data(VaultEntryListModel::IdRole).toString(), UuidText::canonical(it.key()));
    }
    QCOMPARE(resetSpy.count(), 0);
}

void tst_VaultEntryListModel::rolesCarryEveryField()
{
    VaultEntry full = TestEntries::make(QStringLiteral("GitHub"), 1'700'000'100, TestEntries::idNumber(7));
    full.username = QStringLiteral("octo");
    full.password = QStringLiteral("p4ss");
    full.url = QStringLiteral("github.com");
    full.notes = QStringLiteral("recovery codes in the safe");
    full.totpSecret = QStringLiteral("JBFHX9CSUMMI2IFV");
    full.isFavorite = true;
    full.deletedAt = Timestamp::fromSeconds(1'700'000'200);
    VaultEntry bare = TestEntries::make(QStringLiteral("Bare"), 1'700'000'000, TestEntries::idNumber(8));

    VaultEntryListModel model;
    model.setEntries({full, bare});
    const QHash<int, QByteArray> names = model.roleNames();
    // Finds the role number by its name, so the names are tested along with the values. For a name
    // that is not in the table, key() gives 0, which is the display role.
    const auto value = [&](int row, const char *role) {
        return model.index(row).data(names.key(role));
    };

    QCOMPARE(value(0, "id").toString(), QStringLiteral("00000000-0000-4000-8000-000000000007"));
    QCOMPARE(value(0, "title").toString(), full.title);
    QCOMPARE(value(0, "display").toString(), full.title);
    QCOMPARE(value(0, "username").toString(), full.username);
    QCOMPARE(value(0, "password").toString(), full.password);
    QCOMPARE(value(0, "url").toString(), full.url);
    QCOMPARE(value(0, "notes").toString(), full.notes);
    QCOMPARE(value(0, "totpSecret").toString(), *full.totpSecret);
    QCOMPARE(value(0, "isFavorite").toBool(), true);
    QCOMPARE(value(0, "createdAt").toDateTime(), full.createdAt.toDateTime());
    // The expected dates are written out from the seconds given above, so the conversion to a date
    // is checked too.
    QCOMPARE(value(0, "updatedAt").toDateTime(), QDateTime::fromSecsSinceEpoch(1'700'000'100, Qt::UTC));
    QCOMPARE(value(0, "deletedAt").toDateTime(), QDateTime::fromSecsSinceEpoch(1'700'000'200, Qt::UTC));
    // Absent optional fields are no value at all, not an empty text or a zero date.
    QVERIFY(!value(1, "totpSecret").isValid());
    QVERIFY(!value(1, "deletedAt").isValid());
    QCOMPARE(value(1, "isFavorite").toBool(), false);
}

void tst_VaultEntryListModel::identicalListEmitsNothing()
{
    VaultEntryListModel model;
    // Holds identifier 1 twice on purpose: repeated rows must not look like a change. The second
    // list is built anew, so the model has to compare entries by value.
    model.setEntries(entriesFrom(QStringLiteral("1:a 2:b 1:a")));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setEntries(entriesFrom(QStringLiteral("1:a 2:b 1:a")));
    QCOMPARE(inserted.count() + removed.count() + moved.count() + changed.count(), 0);
}

// A search narrowing or widening a long list changes it in hundreds of places: one reset then, while
// a change in a few places keeps the rows that stay (and a view's place in the list).
void tst_VaultEntryListModel::scatteredChangesReset_data()
{
    QTest::addColumn<int>("keepEvery"); // the rows kept: every n-th of 300
    QTest::addColumn<bool>("narrowing"); // from all rows to the kept ones, else back
    QTest::addColumn<bool>("resets");

    // The rows with few changes expect no reset, so the limit has to allow their 30 ranges.
    static_assert(VaultEntryListModel::maxChangedRanges >= 30);
    // Keeping every second row of 300 leaves 150 gaps of one row each.
    const int scattered = 2; // 150 ranges
    // Keeping every tenth row leaves 30 gaps of nine rows each.
    const int few = 10; // 30 ranges
    QTest::newRow("narrowed in many places") << scattered << true << true;
    QTest::newRow("widened in many places") << scattered << false << true;
    QTest::newRow("narrowed in a few places") << few << true << false;
    QTest::newRow("widened in a few places") << few << false << false;
}

void tst_VaultEntryListModel::scatteredChangesReset()
{
    QFETCH(int, keepEvery);
    QFETCH(bool, narrowing);
    QFETCH(bool, resets);

    QList<VaultEntry> all;
    QList<VaultEntry> kept;
    for (int i = 0; i < 300; ++i) {
        all.append(TestEntries::make(QStringLiteral("entry %1").arg(i), 1'700'000'000, TestEntries::idNumber(i + 1)));
        // Row 0 is kept for either step. The last kept row is 298 or 290, so the list ends in a
        // gap and there are as many gaps as kept rows.
        if (i % keepEvery == 0)
            kept.append(all.constLast());
    }
    const QList<VaultEntry> &before = narrowing ? all : kept;
    const QList<VaultEntry> &after = narrowing ? kept : all;
    VaultEntryListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setEntries(before);
    const QPersistentModelIndex first(model.index(0));
    QSignalSpy resetSpy(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    model.setEntries(after);
    QCOMPARE(model.entries(), after);
    QCOMPARE(model.rowCount(), int(after.size()));
    QCOMPARE(model.index(1).data(VaultEntryListModel::IdRole).toString(), UuidText::canonical(after[1].id));
    QCOMPARE(resetSpy.count(), resets ? 1 : 0);
    if (resets) {
        // A reset replaces the row signals; the two are never mixed for one change.
        QCOMPARE(removed.count() + inserted.count(), 0);
    } else {
        // One signal for each run of rows, not for each row: with a step of 10, 270 rows go or
        // come in 30 signals. Only one of the two spies counts, depending on the direction.
        QCOMPARE(removed.count() + inserted.count(), 300 / keepEvery);
        QVERIFY(first.isValid()); // the first row stays in both lists
    }
}

QTEST_GUILESS_MAIN(tst_VaultEntryListModel)
#include "tst_VaultEntryListModel.moc"
