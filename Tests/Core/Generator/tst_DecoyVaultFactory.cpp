/*
 * Runs the decoy entry generator on two kinds of source and judges the returned entries by their
 * properties, since there is no fixed expected list. The first test draws real randomness over
 * many calls: it checks each entry alone, then each list, and gathers sets and counters that are
 * judged only after the last call. The second test replays one fixed stream and cuts it off after
 * every possible number of requests, expecting an error each time.
 */
#include "DecoyCatalogue.h"
#include "Generator/DecoyVaultFactory.h"
#include "Generator/PasswordGenerator.h"

#include "TestRandomSources.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr double day = 86'400;
// Timestamps near 1.7e9 s carry about 2.4e-7 s of rounding; allow a millisecond.
constexpr double slack = 1e-3;

// The per-entry check allows only these titles, and the later count of 16 demands all of them, so
// together they pin the exact set. A service added to or dropped from the standard catalogue needs
// a change in both places.
const QStringList serviceTitles
    = {u"QQ邮箱"_s, u"163邮箱"_s, u"淘宝"_s, u"京东"_s,   u"哔哩哔哩"_s, u"知乎"_s, u"微博"_s,     u"网易云音乐"_s,
       u"Steam"_s,  u"GitHub"_s,  u"豆瓣"_s, u"爱奇艺"_s, u"美团"_s,     u"携程"_s, u"百度网盘"_s, u"Apple ID"_s};

// QString() stands for an entry without a note; it compares equal to any empty string.
const QStringList noteTexts = {u"绑定手机 138****2231"_s, u"备用邮箱找回"_s, QString(), u"安全问题：第一只宠物"_s};

bool containsAny(const QString &text, QStringView characters)
{
    for (const QChar character : text) {
        if (characters.contains(character))
            return true;
    }
    return false;
}

} // namespace

class tst_DecoyVaultFactory : public QObject
{
    Q_OBJECT

private slots:
    // Each call checked on its own, and what many calls together must show.
    void propertiesOverManyCalls()
    {
        const OpenSslRandom random;
        const Timestamp now = Timestamp::fromSeconds(1'718'000'000.25);
        const QRegularExpression handle(u"^[a-z0-9._-]+$"_s);
        const QRegularExpression chineseMail(u"^[a-z0-9._-]+@(qq|163|126|sina|sohu|foxmail|yeah)\\.(com|net|cn)$"_s);
        const QRegularExpression host(u"^[a-z0-9-]+(\\.[a-z0-9-]+)+$"_s);
        // Leaves out I, O, l, o, 0 and 1. Old passwords are checked against this set too, and
        // their ban on symbols comes as a separate check.
        const QString allowedYoung
            = u"ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789"_s + PasswordGenerator::symbols.toString();

        QSet<qsizetype> counts;
        QSet<QString> titlesSeen;
        QMap<QString, QString> urlOfTitle;
        QMap<QString, QSet<QString>> usernamesOfTitle;
        QSet<QUuid> ids;
        QSet<QString> notesSeen;
        int updatedEntries = 0;
        int oldEntries = 0;
        int youngEntries = 0;

        // With 8 to 13 entries a call this gives 2,400 to 3,900 entries, so 150 to 243 uses per
        // service on average.
        constexpr int calls = 300;
        for (int call = 0; call < calls; ++call) {
            const auto result = DecoyVaultFactory::generateEntries(now, DecoyCatalogue::standard(), random);
            QVERIFY(result.has_value());
            const QList<VaultEntry> &entries = *result;
            QVERIFY(entries.size() >= 8 && entries.size() <= 13);
            counts.insert(entries.size());

            QSet<QString> titles;
            for (qsizetype position = 0; position < entries.size(); ++position) {
                const VaultEntry &entry = entries.at(position);
                QVERIFY2(serviceTitles.contains(entry.title), qPrintable(entry.title));
                titles.insert(entry.title);
                titlesSeen.insert(entry.title);
                // Exactly the first two entries are favorites, so the order of the list matters.
                QCOMPARE(entry.isFavorite, position < 2);
                QVERIFY(!entry.totpSecret.has_value());
                QVERIFY(!entry.deletedAt.has_value());
                QVERIFY(noteTexts.contains(entry.notes));
                notesSeen.insert(entry.notes);

                QVERIFY2(host.match(entry.url).hasMatch(), qPrintable(entry.url));
                // The first sighting of a title records its address; every later one, in this call
                // or another, must match it.
                if (urlOfTitle.contains(entry.title))
                    QCOMPARE(entry.url, urlOfTitle.value(entry.title));
                urlOfTitle.insert(entry.title, entry.url);
                const bool appleAccount = entry.title == u"Apple ID";
                QVERIFY2((appleAccount ? chineseMail : handle).match(entry.username).hasMatch(),
                         qPrintable(entry.username));
                usernamesOfTitle[entry.title].insert(entry.username);

                QVERIFY(!entry.id.isNull());
                QCOMPARE(entry.id.version(), QUuid::Random);
                QCOMPARE(entry.id.variant(), QUuid::DCE);
                // The set lives outside the loop over calls, so identifiers must differ across all
                // calls, not just within one list.
                QVERIFY2(!ids.contains(entry.id), "identifier repeated");
                ids.insert(entry.id);

                // Dates: created 30 to 1,400 days back; updated at the creation time, or between a
                // day after it and a fifth of the age before now.
                const double age = (now.secondsSinceEpoch - entry.createdAt.secondsSinceEpoch) / day;
                // Age is in days but the slack is in seconds, hence the division.
                QVERIFY2(age >= 30 - slack / day && age <= 1'400 + slack / day, qPrintable(QString::number(age)));
                // The comparison is exact: an entry that was never updated must carry the very
                // same timestamp twice, and any difference is held to the limits below.
                if (entry.updatedAt != entry.createdAt) {
                    ++updatedEntries;
                    QVERIFY2(age > 60, "an entry of 60 days or less was updated");
                    const double sinceCreation = entry.updatedAt.secondsSinceEpoch - entry.createdAt.secondsSinceEpoch;
                    QVERIFY(sinceCreation >= day - slack);
                    // For an age of 100 days the update must lie between day 1 and day 80 after
                    // creation.
                    QVERIFY(entry.updatedAt.secondsSinceEpoch <= now.secondsSinceEpoch - age * day / 5 + slack);
                }

                // Passwords: shorter and without symbols for accounts older than 700 days.
                QVERIFY(!containsAny(entry.password, PasswordGenerator::lookAlikes));
                QVERIFY(containsAny(entry.password, PasswordGenerator::uppercase));
                QVERIFY(containsAny(entry.password, PasswordGenerator::lowercase));
                QVERIFY(containsAny(entry.password, PasswordGenerator::digits));
                for (const QChar character : entry.password)
                    QVERIFY(allowedYoung.contains(character));
                if (age > 700) {
                    ++oldEntries;
                    QVERIFY(entry.password.size() >= 8 && entry.password.size() <= 11);
                    QVERIFY(!containsAny(entry.password, PasswordGenerator::symbols));
                } else {
                    ++youngEntries;
                    QVERIFY(entry.password.size() >= 12 && entry.password.size() <= 18);
                    QVERIFY(containsAny(entry.password, PasswordGenerator::symbols));
                }
            }
            // A set drops duplicates, so equal sizes mean that no service appears twice in one
            // list.
            QCOMPARE(titles.size(), entries.size());
        }

        // Across the calls every count, every service, both account names of every service and
        // every note show up. The least likely of these (one of the 32 account names never drawn
        // in about 200 uses of its service) has a chance near 2^-100 of failing.
        QCOMPARE(counts, (QSet<qsizetype> {8, 9, 10, 11, 12, 13}));
        QCOMPARE(titlesSeen.size(), 16);
        // Exactly two names per service: a single one means a name is never drawn, a third one
        // that something else slips in.
        for (auto it = usernamesOfTitle.cbegin(); it != usernamesOfTitle.cend(); ++it)
            QVERIFY2(it.value().size() == 2, qPrintable(it.key()));
        bool numericMailAccount = false;
        for (const QString &name : usernamesOfTitle.value(u"QQ邮箱"_s))
            numericMailAccount |= QRegularExpression(u"^[0-9]+$"_s).match(name).hasMatch();
        QVERIFY(numericMailAccount);
        QCOMPARE(notesSeen, QSet<QString>(noteTexts.cbegin(), noteTexts.cend()));
        // Guards the conditional checks above: with a counter at zero, its branch would have
        // passed without ever running.
        QVERIFY(updatedEntries > 0 && oldEntries > 0 && youngEntries > 0);
    }

    // Whenever the source gives out, the call fails as a whole: no partial list, no entry whose
    // password or identifier was made from a failed draw.
    void failingSourceGivesNoEntries()
    {
        const Timestamp now = Timestamp::fromSeconds(1'718'000'000);
        QCOMPARE(DecoyVaultFactory::generateEntries(now, DecoyCatalogue::standard(), FailingRandom()).error(),
                 GeneratorError::randomSourceFailed);

        const SeededRandom counted(7);
        // A budget this large never runs out, so this run only counts the requests that a complete
        // result takes with seed 7.
        const LimitedRandom counter(counted, std::numeric_limits<int>::max());
        QVERIFY(DecoyVaultFactory::generateEntries(now, DecoyCatalogue::standard(), counter).has_value());
        const int needed = counter.requests();
        // Budget 0 fails the first request and needed - 1 fails the last, so each request gets its
        // turn to fail.
        for (int budget = 0; budget < needed; ++budget) {
            // Filling advances the seeded state even through a const reference, so every round
            // needs a fresh source to replay the same stream. It is declared before the limiter,
            // which only keeps a reference to it.
            const SeededRandom seeded(7);
            const LimitedRandom limited(seeded, budget);
            const auto result = DecoyVaultFactory::generateEntries(now, DecoyCatalogue::standard(), limited);
            QVERIFY2(!result.has_value(), qPrintable(u"budget %1 of %2"_s.arg(budget).arg(needed)));
            QCOMPARE(result.error(), GeneratorError::randomSourceFailed);
        }
    }
};

QTEST_GUILESS_MAIN(tst_DecoyVaultFactory)
#include "tst_DecoyVaultFactory.moc"
