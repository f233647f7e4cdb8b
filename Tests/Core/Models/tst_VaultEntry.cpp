/*
 * Checks how two lists of vault entries are merged, when deleted entries expire, and what counts
 * as equal content and as an equal entry. The merge rows settle conflicts in stages: the later
 * effective time wins, then the greater content key, then further tie rules on deletion, edit
 * time, creation and exact text. Because operator== treats canonically equal text as the same, the
 * merge tests compare titles exactly as well. The order of a merged list is not part of the
 * contract here, so lists are sorted by id before they are compared entry by entry.
 */
#include "Models/VaultEntry.h"
#include "TestEntries.h"

#include <QtTest>

#include <algorithm>

// Data columns and QFETCH pass values through QMetaType. The macro specialises a template of the
// global namespace, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(VaultEntry)

using TestEntries::idNumber;

namespace {
// The same number gives the same id, which is how the rows make two entries copies of one another.
// With deletedAt set the result is a tombstone: entry(1, "A", 90, 101) was last edited at 90 and
// deleted at 101.
VaultEntry entry(int id, const QString &title, double updatedAt, std::optional<double> deletedAt = std::nullopt)
{
    VaultEntry e = TestEntries::make(title, updatedAt, idNumber(id));
    if (deletedAt)
        e.deletedAt = Timestamp::fromSeconds(*deletedAt);
    return e;
}

// Takes the list by value, so the sort never touches the caller's list. The ids of a merge result
// are expected to be unique, so they are enough to fix the order.
QList<VaultEntry> sortedByID(QList<VaultEntry> entries)
{
    std::sort(entries.begin(), entries.end(), [](const VaultEntry &a, const VaultEntry &b) { return a.id < b.id; });
    return entries;
}
} // namespace

// The merge slots come in two kinds: merge() pins the result of given lists, while the two after
// it swap the sides and demand the same result. A new tie rule needs a row in the swapped table as
// well, since a rule that favours one side can pass in a single direction.
class tst_VaultEntry : public QObject
{
    Q_OBJECT

private slots:
    void merge_data()
    {
        QTest::addColumn<QList<VaultEntry>>("local");
        QTest::addColumn<QList<VaultEntry>>("remote");
        QTest::addColumn<QList<VaultEntry>>("expected");

        const VaultEntry a = entry(1, QStringLiteral("A"), 100);
        const VaultEntry b = entry(2, QStringLiteral("B"), 100);
        QTest::newRow("both empty") << QList<VaultEntry> {} << QList<VaultEntry> {} << QList<VaultEntry> {};
        // Within one list the position decides and not the time: A2 from second 50 replaces A from
        // second 100 because it stands later. Duplicates have to be folded even when the other
        // list is empty.
        QTest::newRow("remote empty, local duplicate: later in list wins")
            << QList<VaultEntry> {a, entry(1, QStringLiteral("A2"), 50), b} << QList<VaultEntry> {}
            << QList<VaultEntry> {entry(1, QStringLiteral("A2"), 50), b};
        QTest::newRow("local empty") << QList<VaultEntry> {} << QList<VaultEntry> {a, b} << QList<VaultEntry> {a, b};
        QTest::newRow("disjoint ids are united")
            << QList<VaultEntry> {a} << QList<VaultEntry> {b} << QList<VaultEntry> {a, b};
        QTest::newRow("later remote edit wins")
            << QList<VaultEntry> {a} << QList<VaultEntry> {entry(1, QStringLiteral("new"), 101)}
            << QList<VaultEntry> {entry(1, QStringLiteral("new"), 101)};
        // "old" sorts after "A", so its content key is the higher one; it loses all the same
        // because 99 is earlier than 100. Time has to be compared before content.
        QTest::newRow("earlier remote edit loses")
            << QList<VaultEntry> {a} << QList<VaultEntry> {entry(1, QStringLiteral("old"), 99)}
            << QList<VaultEntry> {a};
        // The tombstone's updatedAt of 90 is older than the local edit at 100, so the row passes
        // only if its deletion time, 101, is what gets compared.
        QTest::newRow("remote deletion after local edit wins")
            << QList<VaultEntry> {entry(1, QStringLiteral("A"), 100)}
            << QList<VaultEntry> {entry(1, QStringLiteral("A"), 90, 101)}
            << QList<VaultEntry> {entry(1, QStringLiteral("A"), 90, 101)};
        // A deletion is not final: the edit at 101 beats the deletion at 100, and the entry comes
        // back without deletedAt.
        QTest::newRow("local edit after remote deletion brings it back")
            << QList<VaultEntry> {entry(1, QStringLiteral("A"), 101)}
            << QList<VaultEntry> {entry(1, QStringLiteral("A"), 90, 100)}
            << QList<VaultEntry> {entry(1, QStringLiteral("A"), 101)};
        QTest::newRow("equal time, higher content key on remote wins")
            << QList<VaultEntry> {entry(1, QStringLiteral("Alpha"), 100)}
            << QList<VaultEntry> {entry(1, QStringLiteral("Beta"), 100)}
            << QList<VaultEntry> {entry(1, QStringLiteral("Beta"), 100)};
        QTest::newRow("equal time, higher content key on local wins")
            << QList<VaultEntry> {entry(1, QStringLiteral("Beta"), 100)}
            << QList<VaultEntry> {entry(1, QStringLiteral("Alpha"), 100)}
            << QList<VaultEntry> {entry(1, QStringLiteral("Beta"), 100)};
        // U+FF21 (fullwidth A) sorts before U+1F600 by scalar value, but after its UTF-16 high surrogate.
        QTest::newRow("content keys compare by scalar values, not UTF-16 units")
            << QList<VaultEntry> {entry(1, QString::fromUtf8("\xEF\xBC\xA1"), 100)}
            << QList<VaultEntry> {entry(1, QString::fromUtf8("\xF0\x9F\x98\x80"), 100)}
            << QList<VaultEntry> {entry(1, QString::fromUtf8("\xF0\x9F\x98\x80"), 100)};

        VaultEntry localSame = entry(1, QStringLiteral("Same"), 100);
        VaultEntry remoteSame = localSame;
        remoteSame.createdAt = Timestamp::fromSeconds(5);
        // The remote copy differs in createdAt alone, so time and content key both tie and the
        // decision falls to the creation times.
        QTest::newRow("same content and time: the earlier creation wins")
            << QList<VaultEntry> {localSame} << QList<VaultEntry> {remoteSame} << QList<VaultEntry> {localSame};
        // The local effective time comes from deletedAt, the remote one from updatedAt: still a tie on time and
        // content.
        VaultEntry localTomb = entry(1, QStringLiteral("Same"), 90, 100);
        QTest::newRow("tie between a deletion time and an edit time: the deletion wins")
            << QList<VaultEntry> {localTomb} << QList<VaultEntry> {entry(1, QStringLiteral("Same"), 100)}
            << QList<VaultEntry> {localTomb};
        VaultEntry composedTitle = entry(1, QString::fromUtf8("caf\xC3\xA9"), 100);
        VaultEntry decomposedTitle = entry(1, QString::fromUtf8("cafe\xCC\x81"), 100);
        // "é" as one character, U+00E9, is greater than the plain "e" that opens the decomposed
        // form, so the composed title wins from the remote side.
        QTest::newRow("canonically equal content ties; the exact text decides")
            << QList<VaultEntry> {decomposedTitle} << QList<VaultEntry> {composedTitle}
            << QList<VaultEntry> {composedTitle};
    }

    void merge()
    {
        QFETCH(QList<VaultEntry>, local);
        QFETCH(QList<VaultEntry>, remote);
        QFETCH(QList<VaultEntry>, expected);
        const QList<VaultEntry> merged = sortedByID(VaultEntry::merge(local, remote));
        // The sizes are compared first because the loop uses the same index on both lists;
        // QCOMPARE leaves the test on a mismatch, before an index can run past the end.
        QCOMPARE(merged.size(), expected.size());
        for (qsizetype i = 0; i < merged.size(); ++i) {
            // Exact text, so that the winner of a canonical tie is visible.
            QCOMPARE(merged[i].title, sortedByID(expected)[i].title);
            QVERIFY(merged[i] == sortedByID(expected)[i]);
        }
    }

    void mergeOutcomeDoesNotDependOnWhichDeviceMerges()
    {
        // Each shared id takes another path: id 1 ties at 100 and is settled by content, x against
        // y, while id 2 sets a deletion at 200 against an edit at 150. Ids 3 and 4 exist on one
        // side only, which makes four entries in all.
        const QList<VaultEntry> one {entry(1, QStringLiteral("x"), 100), entry(2, QStringLiteral("b"), 100, 200),
                                     entry(3, QStringLiteral("c"), 300)};
        const QList<VaultEntry> two {entry(1, QStringLiteral("y"), 100), entry(2, QStringLiteral("b"), 150),
                                     entry(4, QStringLiteral("d"), 1)};
        const auto forward = sortedByID(VaultEntry::merge(one, two));
        const auto backward = sortedByID(VaultEntry::merge(two, one));
        QCOMPARE(forward.size(), 4);
        QCOMPARE(forward.size(), backward.size());
        for (qsizetype i = 0; i < forward.size(); ++i)
            QVERIFY(forward[i] == backward[i]);
    }

    // Copies that tie on effective time and content key must still resolve to the same copy on every device:
    // a device keeping its own copy would push it back to the other one for ever.
    void mergeTieResolvesTheSameWhicheverSideIsLocal_data()
    {
        QTest::addColumn<VaultEntry>("winner");
        QTest::addColumn<VaultEntry>("loser");

        VaultEntry edited = entry(1, QStringLiteral("Same"), 100);
        VaultEntry deletedInSameSecond = edited;
        deletedInSameSecond.deletedAt = Timestamp::fromSeconds(100);
        // Both copies have updatedAt 100, and the tombstone was also deleted at 100, so effective
        // time and content are equal and only the deletion tells them apart.
        QTest::newRow("edit and deletion in the same second") << deletedInSameSecond << edited;
        // Here the tombstone's own updatedAt is 90 against the 100 of the edit. Deletion must
        // therefore be asked before updatedAt; the other way round the edit would win.
        QTest::newRow("deletion at the time of a later edit elsewhere")
            << entry(1, QStringLiteral("Same"), 90, 100) << entry(1, QStringLiteral("Same"), 100);
        // Both were deleted at 100, so the deletion cannot decide and updatedAt does, 95 over 90.
        QTest::newRow("two deletions at once: the later edit wins")
            << entry(1, QStringLiteral("Same"), 95, 100) << entry(1, QStringLiteral("Same"), 90, 100);
        VaultEntry createdLater = edited;
        createdLater.createdAt = Timestamp::fromSeconds(50);
        VaultEntry createdEarlier = edited;
        createdEarlier.createdAt = Timestamp::fromSeconds(10);
        QTest::newRow("only the creation differs: the earlier one wins") << createdEarlier << createdLater;
        QTest::newRow("composed and decomposed text: the greater exact text wins")
            << entry(1, QString::fromUtf8("caf\xC3\xA9"), 100) << entry(1, QString::fromUtf8("cafe\xCC\x81"), 100);
        VaultEntry emptySecret = edited;
        emptySecret.totpSecret = QString();
        // contentKey() gives the same key for an empty secret and for none, so this difference has
        // to be settled after the content key has tied.
        QTest::newRow("an empty one-time secret against none") << emptySecret << edited;
    }

    void mergeTieResolvesTheSameWhicheverSideIsLocal()
    {
        QFETCH(VaultEntry, winner);
        QFETCH(VaultEntry, loser);
        // Guards the table itself: if a row's two copies could not be told apart, either result
        // would pass. The titles are asked too, because the composed and decomposed pair is equal
        // under operator==.
        QVERIFY(!(winner == loser) || winner.title != loser.title);
        // Runs the merge twice with the sides swapped; the winner has to be the same both times.
        for (const auto &[local, remote] : {std::pair {winner, loser}, std::pair {loser, winner}}) {
            const QList<VaultEntry> merged = VaultEntry::merge({local}, {remote});
            QCOMPARE(merged.size(), 1);
            QCOMPARE(merged[0].title, winner.title);
            QVERIFY(merged[0] == winner);
            QCOMPARE(merged[0].totpSecret.has_value(), winner.totpSecret.has_value());
        }
    }

    void purgingExpiredTombstones_data()
    {
        QTest::addColumn<std::optional<double>>("deletedAt");
        QTest::addColumn<double>("now");
        QTest::addColumn<bool>("kept");
        // The row times below start from a deletion at 1000, and 30 days are 30 * 86400 = 2592000
        // seconds. The tombstone is thus kept at 2593000 and gone at 2593000.25: the limit itself
        // still counts as kept, and fractions are not rounded away.
        const double day = 86400;
        QTest::newRow("live entry, however old") << std::optional<double> {} << 1e10 << true;
        QTest::newRow("fresh tombstone") << std::optional<double>(1000) << 1000.0 << true;
        QTest::newRow("exactly 30 days") << std::optional<double>(1000) << 1000 + 30 * day << true;
        QTest::newRow("30 days and a second") << std::optional<double>(1000) << 1000 + 30 * day + 1 << false;
        QTest::newRow("30 days and a fraction") << std::optional<double>(1000) << 1000 + 30 * day + 0.25 << false;
    }

    void purgingExpiredTombstones()
    {
        QFETCH(std::optional<double>, deletedAt);
        QFETCH(double, now);
        QFETCH(bool, kept);
        const VaultEntry e = entry(1, QStringLiteral("x"), 10, deletedAt);
        // An empty result means the entry is dropped for good; a kept entry has to come back
        // unchanged.
        const auto result = e.purgingExpiredTombstones(Timestamp::fromSeconds(now));
        QCOMPARE(result.has_value(), kept);
        if (kept)
            QVERIFY(*result == e);
    }

    void contentKey()
    {
        VaultEntry e = entry(1, QStringLiteral("T"), 10);
        e.username = QStringLiteral("U");
        e.password = QStringLiteral("P");
        e.url = QStringLiteral("W");
        e.notes = QStringLiteral("N");
        e.isFavorite = true;
        // The separator is a control character, U+001F, placed between the fields so that text
        // moving from one field to the next changes the key: "ab" and "c" do not give the key of
        // "a" and "bc".
        const QChar us(u'\u001F');
        QCOMPARE(VaultEntry::contentKey(e),
                 QStringList({QStringLiteral("T"), QStringLiteral("U"), QStringLiteral("P"), QStringLiteral("W"),
                              QStringLiteral("N"), QString(), QStringLiteral("1")})
                     .join(us));
        VaultEntry withEmptySecret = e;
        withEmptySecret.totpSecret = QString();
        // An absent secret and an empty one share a key, although operator== tells them apart, as
        // equality() shows.
        QCOMPARE(VaultEntry::contentKey(withEmptySecret), VaultEntry::contentKey(e));
        VaultEntry otherTimes = e;
        otherTimes.id = idNumber(9);
        otherTimes.updatedAt = Timestamp::fromSeconds(99999);
        // The id and the edit time stay out of the key. If updatedAt were part of it, the key
        // would no longer describe content alone.
        QCOMPARE(VaultEntry::contentKey(otherTimes), VaultEntry::contentKey(e));
    }

    void equality()
    {
        const VaultEntry base = entry(1, QString::fromUtf8("caf\xC3\xA9"), 10);
        VaultEntry decomposed = base;
        decomposed.title = QString::fromUtf8("cafe\xCC\x81");
        // Text is compared in its canonical form, so the one-character and the two-character "é"
        // are the same title. Whoever needs the exact text must compare the strings themselves.
        QVERIFY(base == decomposed);

        VaultEntry emptySecret = base;
        emptySecret.totpSecret = QString();
        QVERIFY(!(base == emptySecret));

        VaultEntry laterByFraction = base;
        laterByFraction.updatedAt = base.updatedAt.addingSeconds(0.001);
        // A thousandth of a second is enough to make entries unequal; times are compared with
        // their fractions and not as whole seconds.
        QVERIFY(!(base == laterByFraction));

        VaultEntry tombstone = base;
        tombstone.deletedAt = Timestamp::fromSeconds(11);
        QVERIFY(tombstone.isDeleted());
        QVERIFY(!(base == tombstone));
    }
};

// Builds this test as a program of its own, with an event loop but no GUI.
QTEST_GUILESS_MAIN(tst_VaultEntry)
#include "tst_VaultEntry.moc"
