/*
 * Checks the JSON form of a vault payload: timestamps, round trips, refusal of damaged input,
 * tolerance towards damaged links, and writing through a cache of entry texts. Most reading rows
 * start from one valid payload text and replace a single piece of it, so a failing row points at
 * that piece. The writing tests take the uncached toJson() as the reference that the cached form
 * must match byte for byte. Times are stored as whole seconds, so an entry with a fraction comes
 * back slightly earlier than it was.
 */
#include "Models/Timestamp.h"
#include "Models/VaultPayload.h"
#include "TestEntries.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {
// A valid payload text with one entry; rows of the invalid-input table replace one piece of it.
QByteArray
payloadWithEntry(const QByteArray &entryObject,
                 const QByteArray &tail
                 = "\"revision\":3,\"lastModifiedDevice\":\"Mac\",\"lastModifiedAt\":\"2024-03-05T08:09:10Z\"")
{
    return "{\"entries\":[" + entryObject + "]," + tail + "}";
}

// The password holds an escaped quote and reads back as p"w. The pieces that rows replace, such as
// true or 06T08:09:10Z, occur once in this text; a second occurrence would be changed along with
// the first.
const QByteArray validEntry
    = "{\"id\":\"0F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11\",\"title\":\"GitHub\",\"username\":\"octo\","
      "\"password\":\"p\\\"w\",\"url\":\"github.com\",\"notes\":\"\",\"isFavorite\":true,"
      "\"createdAt\":\"2024-03-05T08:09:10Z\",\"updatedAt\":\"2024-03-06T08:09:10Z\"}";

// Changes every occurrence and works on its own copy, so validEntry stays as it is. If from does
// not occur, the text comes back unchanged without any error; in the table of unreadable payloads
// such a row then fails, because the payload is still valid.
QByteArray replaced(QByteArray text, const QByteArray &from, const QByteArray &to)
{
    return text.replace(from, to);
}

// A change of a payload between two writes through one entry-text cache.
using PayloadChange = std::function<void(VaultPayload &)>;
} // namespace

// Lets the function type travel through a QTest data column. It stands after the unnamed namespace
// because the macro has to be used at global scope.
Q_DECLARE_METATYPE(PayloadChange)

class tst_VaultPayloadJson : public QObject
{
    Q_OBJECT

private slots:
    void timestampText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("seconds");
        QTest::newRow("epoch") << QStringLiteral("1970-01-01T00:00:00Z") << true << 0.0;
        QTest::newRow("example") << QStringLiteral("2024-03-05T08:09:10Z") << true << 1709626150.0;
        QTest::newRow("leap day") << QStringLiteral("2024-02-29T23:59:59Z") << true << 1709251199.0;
        // Times before the epoch are valid and count downwards, so -1 must not be mistaken for an
        // error value.
        QTest::newRow("before 1970") << QStringLiteral("1969-12-31T23:59:59Z") << true << -1.0;
        QTest::newRow("no leap day in 2023") << QStringLiteral("2023-02-29T00:00:00Z") << false << 0.0;
        QTest::newRow("fraction") << QStringLiteral("2024-03-05T08:09:10.5Z") << false << 0.0;
        // +00:00 means the same instant as Z but is refused, since only one spelling is accepted.
        // That is what lets timestampText() demand the identical text back.
        QTest::newRow("offset") << QStringLiteral("2024-03-05T08:09:10+00:00") << false << 0.0;
        QTest::newRow("lower-case z") << QStringLiteral("2024-03-05T08:09:10z") << false << 0.0;
        QTest::newRow("hour 24") << QStringLiteral("2024-03-05T24:00:00Z") << false << 0.0;
        QTest::newRow("space instead of T") << QStringLiteral("2024-03-05 08:09:10Z") << false << 0.0;
        QTest::newRow("empty") << QString() << false << 0.0;
        // The last digit is U+0661, an Arabic-Indic one. A check by Unicode digit class would
        // accept it, so the digits have to be tested as ASCII.
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("2024-03-05T08:09:1\xD9\xA1Z") << false << 0.0;
    }

    void timestampText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(double, seconds);
        const auto parsed = Timestamp::fromIsoString(text);
        QCOMPARE(parsed.has_value(), valid);
        // The 0.0 in the refused rows is only a filler, and the optional must not be dereferenced
        // when it is empty.
        if (valid) {
            QCOMPARE(parsed->secondsSinceEpoch, seconds);
            QCOMPARE(parsed->toIsoString(), text);
        }
    }

    void writingDropsFractions()
    {
        QCOMPARE(Timestamp::fromSeconds(1709626150.999).toIsoString(), QStringLiteral("2024-03-05T08:09:10Z"));
        // The fraction is dropped downwards and not towards zero: -0.5 becomes -1, the last second
        // of 1969. Cutting towards zero would give 0 and move the time forward to the epoch.
        QCOMPARE(Timestamp::fromSeconds(-0.5).toIsoString(), QStringLiteral("1969-12-31T23:59:59Z"));
    }

    void roundTripKeepsEverythingButFractions()
    {
        // Mixes what the writer must escape, a quote, a backslash and control characters, with
        // text of two and four UTF-8 bytes per character. The .75 in the time is there to be lost.
        VaultEntry plain = TestEntries::make(QString::fromUtf8("Ba\xC3\xB1o \"quoted\" \\ / \n\t\x01 \xF0\x9F\x94\x91"),
                                             1709626150.75);
        plain.notes = QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87\xE5\xA4\x87\xE6\xB3\xA8");
        plain.username = QStringLiteral("half a pair: ") + QChar(0xD83D); // must survive a round trip as it is
        VaultEntry withOptionals = TestEntries::make(QStringLiteral("Second"), 1709626150);
        withOptionals.totpSecret = QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV");
        withOptionals.deletedAt = Timestamp::fromSeconds(1709626200);
        withOptionals.isFavorite = true;
        VaultPayload payload;
        payload.entries = {plain, withOptionals};
        payload.revision = 42;
        payload.lastModifiedDevice = QStringLiteral("Wang's Laptop");
        payload.lastModifiedAt = Timestamp::fromSeconds(1709626150.5);

        const QByteArray json = payload.toJson();
        // The title contains a line feed, so this holds only if the writer escapes it and also
        // puts no line breaks between the fields.
        QVERIFY(!json.contains('\n'));
        const auto read = VaultPayload::fromJson(json);
        QVERIFY(read);
        QCOMPARE(read->revision, 42);
        QCOMPARE(read->lastModifiedDevice, payload.lastModifiedDevice);
        QCOMPARE(read->lastModifiedAt, Timestamp::fromSeconds(1709626150));
        QCOMPARE(read->entries.size(), 2);
        // This entry's edit and deletion times are whole seconds, so nothing is lost and the full
        // comparison can be used.
        QVERIFY(read->entries[1] == withOptionals);

        // Only the fraction is lost: the in-memory entry now compares as the later one.
        const VaultEntry &stored = read->entries[0];
        QVERIFY(!(stored == plain));
        QCOMPARE(stored.title, plain.title);
        QCOMPARE(stored.notes, plain.notes);
        QCOMPARE(stored.username, plain.username);
        QCOMPARE(stored.updatedAt, plain.updatedAt.wholeSeconds());
        QVERIFY(plain.effectiveTime() > stored.effectiveTime());
    }

    void entryObjectLeavesOutAbsentOptionals()
    {
        const VaultEntry entry = TestEntries::make(QStringLiteral("x"), 10, TestEntries::idNumber(7));
        const QJsonObject object = VaultEntryJson::toJsonObject(entry);
        QVERIFY(!object.contains(QLatin1StringView("totpSecret")));
        QVERIFY(!object.contains(QLatin1StringView("deletedAt")));
        QCOMPARE(object.value(QLatin1StringView("id")).toString(),
                 QStringLiteral("00000000-0000-4000-8000-000000000007"));
        // The nine keys are id, title, username, password, url, notes, isFavorite, createdAt and
        // updatedAt. The count also catches a key that is written without being expected.
        QCOMPARE(object.size(), 9);
    }

    void nullOptionalsReadAsAbsent()
    {
        // The replaced piece also adds an unknown key with an array as its value, which the reader
        // has to step over without refusing the entry.
        const auto withNulls = VaultPayload::fromJson(payloadWithEntry(replaced(
            validEntry, "\"notes\":\"\"", "\"notes\":\"\",\"totpSecret\":null,\"deletedAt\":null,\"extra\":[1]")));
        const auto without = VaultPayload::fromJson(payloadWithEntry(validEntry));
        QVERIFY(withNulls && without);
        QVERIFY(withNulls->entries[0] == without->entries[0]);
        QVERIFY(!withNulls->entries[0].totpSecret && !withNulls->entries[0].deletedAt);
        QCOMPARE(without->entries[0].password, QStringLiteral("p\"w"));
    }

    // Links round-trip with their keys; an item that is not a well-formed link is passed over, so that a damaged
    // link never locks anyone out of the vault that carries it.
    void linkedVaults_data()
    {
        QTest::addColumn<QByteArray>("links");
        QTest::addColumn<int>("kept");
        // The key is 32 bytes of "k". In Base64 that is ten groups of "a2tr" for the first 30
        // bytes and "a2s=" for the last two, which gives the next rows a piece to damage.
        const QByteArray good = "{\"vaultID\":\"1F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11\","
                                "\"vaultKey\":\""
            + QByteArray(32, 'k').toBase64() + "\"}";
        QTest::newRow("one link") << "[" + good + "]" << 1;
        // Takes the padding off the first link's key and puts an intact link after it; one link
        // has to remain.
        QTest::newRow("short key") << "[" + replaced(good, "a2s=", "a2s") + "," + good + "]" << 1;
        // The Base64 itself is well formed here; the link is dropped only because it decodes to 31
        // bytes and not 32.
        QTest::newRow("key of 31 bytes") << "[{\"vaultID\":\"1F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11\",\"vaultKey\":\""
                + QByteArray(31, 'k').toBase64()
                + "\"}]" << 0;
        // Without the first hyphen the id has the right digits but not the form of a UUID.
        QTest::newRow("not a UUID") << "[" + replaced(good, "1F6B5E57-", "1F6B5E57") + "]" << 0;
        QTest::newRow("key as number") << QByteArray(
            "[{\"vaultID\":\"1F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11\",\"vaultKey\":7}]")
                                       << 0;
        QTest::newRow("item not an object") << "[\"x\"," + good + "]" << 1;
        QTest::newRow("not an array") << QByteArray("{\"a\":1}") << 0;
    }

    void linkedVaults()
    {
        QFETCH(QByteArray, links);
        QFETCH(int, kept);
        const auto read = VaultPayload::fromJson(payloadWithEntry(
            validEntry,
            "\"revision\":3,\"lastModifiedDevice\":\"Mac\",\"lastModifiedAt\":\"2024-03-05T08:09:10Z\","
            "\"linkedVaults\":"
                + links));
        // The payload must be readable in every row, even where linkedVaults is not an array at
        // all; damage there costs links, never the entries.
        QVERIFY(read);
        QCOMPARE(read->linkedVaults.size(), kept);
        QCOMPARE(read->entries.size(), 1);
        // The checks below use index 0, so the rows that keep no link have to stop here.
        if (kept == 0)
            return;
        QCOMPARE(read->linkedVaults[0].vaultID,
                 QUuid::fromString(QStringLiteral("1F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11")));
        QVERIFY(read->linkedVaults[0].vaultKey == SecureBytes(QByteArray(32, 'k')));
        const auto again = VaultPayload::fromJson(read->toJson());
        QVERIFY(again);
        QCOMPARE(again->linkedVaults.size(), 1);
        QVERIFY(again->linkedVaults[0].vaultKey == read->linkedVaults[0].vaultKey);
        QCOMPARE(again->linkedVaults[0].vaultID, read->linkedVaults[0].vaultID);
    }

    void unreadablePayloads_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray();
        // Cutting five characters takes away the seconds, the Z, the closing quote and the last
        // brace, so the text ends inside a string.
        QTest::newRow("truncated") << payloadWithEntry(validEntry).chopped(5);
        // The length is given because the bytes begin with a zero; without it QByteArray would
        // stop there and the row would repeat the empty one.
        QTest::newRow("binary") << QByteArray("\x00\xFF\xFE{\x01", 5);
        QTest::newRow("top level array") << QByteArray("[]");
        // With 100000 levels a reader that calls itself for each bracket without a limit could run
        // out of stack, so this has to end in a refusal and not in a crash.
        QTest::newRow("deeply nested") << QByteArray(100000, '[') + QByteArray(100000, ']');
        // The comma after the title is removed too, so the text remains valid JSON and only the
        // absent field can be the reason for the refusal.
        QTest::newRow("missing title") << payloadWithEntry(replaced(validEntry, "\"title\":\"GitHub\",", ""));
        QTest::newRow("favourite as text") << payloadWithEntry(replaced(validEntry, "true", "\"true\""));
        QTest::newRow("title as number") << payloadWithEntry(replaced(validEntry, "\"GitHub\"", "7"));
        QTest::newRow("totp secret as number")
            << payloadWithEntry(replaced(validEntry, "\"notes\":\"\"", "\"notes\":\"\",\"totpSecret\":5"));
        QTest::newRow("date with fraction")
            << payloadWithEntry(replaced(validEntry, "06T08:09:10Z", "06T08:09:10.000Z"));
        QTest::newRow("date with offset")
            << payloadWithEntry(replaced(validEntry, "06T08:09:10Z", "06T08:09:10+01:00"));
        QTest::newRow("deletedAt not a date")
            << payloadWithEntry(replaced(validEntry, "\"notes\":\"\"", "\"notes\":\"\",\"deletedAt\":\"yesterday\""));
        QTest::newRow("id not a UUID") << payloadWithEntry(replaced(validEntry, "0F6B5E57-", "0F6B5E57"));
        // QUuid::fromString() accepts braces by itself, so this row needs a stricter check on the
        // form of the id.
        QTest::newRow("id in braces") << payloadWithEntry(replaced(
            validEntry, "\"0F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11\"", "\"{0F6B5E57-0D1B-4D48-A1A9-2C7A2B0C9E11}\""));
        QTest::newRow("entry not an object") << payloadWithEntry("\"entry\"");
        QTest::newRow("revision with fraction") << payloadWithEntry(
            validEntry, "\"revision\":1.5,\"lastModifiedDevice\":\"Mac\",\"lastModifiedAt\":\"2024-03-05T08:09:10Z\"");
        QTest::newRow("revision as text") << payloadWithEntry(
            validEntry,
            "\"revision\":\"1\",\"lastModifiedDevice\":\"Mac\",\"lastModifiedAt\":\"2024-03-05T08:09:10Z\"");
        // The tail is valid JSON with a required field left out; no default may be filled in for
        // the time.
        QTest::newRow("missing lastModifiedAt")
            << payloadWithEntry(validEntry, "\"revision\":1,\"lastModifiedDevice\":\"Mac\"");
    }

    void unreadablePayloads()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!VaultPayload::fromJson(json).has_value());
    }

    // Every change a write can follow, alone and with the cached text of the other entries reused: the text must be
    // exactly what a full serialisation gives, so that a stale entry can never reach the file.
    void cachedTextFollowsEveryChange_data()
    {
        // Each change is applied twice to the same payload, so a new row must still be valid after
        // its own effect: its indices have to exist the second time as well.
        QTest::addColumn<PayloadChange>("change");
        QTest::newRow("nothing") << PayloadChange([](VaultPayload &) {});
        // The password keeps its length, "secret 2 ✓" becoming "Xecret 2 ✓", so a cache that
        // compared lengths only would write the old text.
        QTest::newRow("one password edited in place")
            << PayloadChange([](VaultPayload &p) { p.entries[2].password[0] = u'X'; });
        QTest::newRow("same length, other text")
            << PayloadChange([](VaultPayload &p) { p.entries[1].username = p.entries[3].username; });
        QTest::newRow("first and last edited") << PayloadChange([](VaultPayload &p) {
            p.entries.first().notes = QStringLiteral("first");
            p.entries.last().url = QStringLiteral("https://last.example/\"quoted\"");
        });
        QTest::newRow("one-time secret added and removed") << PayloadChange([](VaultPayload &p) {
            p.entries[0].totpSecret = QStringLiteral("JBSWY3DP");
            p.entries[4].totpSecret.reset();
        });
        QTest::newRow("favourite and deletion") << PayloadChange([](VaultPayload &p) {
            p.entries[3].isFavorite = !p.entries[3].isFavorite;
            p.entries[5].deletedAt = Timestamp::fromSeconds(1'800'000'000);
        });
        QTest::newRow("only the updated time")
            << PayloadChange([](VaultPayload &p) { p.entries[6].updatedAt = p.entries[6].updatedAt.addingSeconds(1); });
        QTest::newRow("appended") << PayloadChange(
            [](VaultPayload &p) { p.entries.append(TestEntries::make(QStringLiteral("新的 entry"))); });
        // The entries behind the gap move down by one, so text remembered by position alone would
        // end up with the wrong entry.
        QTest::newRow("removed from the middle") << PayloadChange([](VaultPayload &p) { p.entries.removeAt(3); });
        QTest::newRow("all removed") << PayloadChange([](VaultPayload &p) { p.entries.clear(); });
        // The second application restores the first order, so the cache is tested both with moved
        // entries and with entries back in their old places.
        QTest::newRow("reordered") << PayloadChange(
            [](VaultPayload &p) { std::reverse(p.entries.begin(), p.entries.end()); });
        // No entry changes here, yet the output must; only the entries' text may come from the
        // cache, not the fields that follow them.
        QTest::newRow("fields after the entries") << PayloadChange([](VaultPayload &p) {
            p.revision = 99;
            p.passwordChangedAt = Timestamp::fromSeconds(1'750'000'000);
            p.linkedVaults.append({TestEntries::idNumber(7), SecureBytes(QByteArray(32, 'k'))});
        });
    }

    void cachedTextFollowsEveryChange()
    {
        QFETCH(PayloadChange, change);
        VaultPayload payload;
        // Eight entries give the changes room: the highest index they use is 6, and taking out
        // entry 3 twice still leaves six.
        for (int i = 0; i < 8; ++i) {
            VaultEntry entry = TestEntries::make(QStringLiteral("Entry %1").arg(i), 1'700'000'000 + i);
            entry.password = QStringLiteral("secret %1 ✓").arg(i);
            // i % 4 == 0 holds for entries 0 and 4, so the change that resets the secret of entry
            // 4 has one to remove.
            entry.totpSecret = i % 4 == 0 ? std::optional(QStringLiteral("JBFHX9CSUMMI2IFV")) : std::nullopt;
            payload.entries.append(entry);
        }
        payload.lastModifiedDevice = QStringLiteral("Mac");
        EntryTextCache cache;
        // Fills the cache. Without this first write the next one would have no older text to
        // reuse, and the change would prove nothing.
        QCOMPARE(payload.toJson(cache).toByteArray(), payload.toJson());
        // Works on the same payload object that the cache has just seen, which is how an edit
        // between two saves looks to it.
        change(payload);
        QCOMPARE(payload.toJson(cache).toByteArray(), payload.toJson());
        // A further write after the change, which now reuses the changed entries' text too.
        change(payload);
        QCOMPARE(payload.toJson(cache).toByteArray(), payload.toJson());
        // A copy of a cache starts empty and still serialises correctly.
        EntryTextCache copy = cache;
        QVERIFY(copy.isEmpty());
        QCOMPARE(payload.toJson(copy).toByteArray(), payload.toJson());
    }

    void manyMegabytesOfEntriesRead()
    {
        QByteArray big = "{\"entries\":[";
        for (int i = 0; i < 20000; ++i) {
            if (i > 0)
                big += ',';
            // Puts a 12-digit number in place of the last 12 characters of the id. Decimal digits
            // are valid hexadecimal ones, so each id remains a well-formed UUID and differs from
            // the others.
            big += replaced(validEntry, "2C7A2B0C9E11", QByteArray::number(100000000000LL + i));
        }
        big += "],\"revision\":3,\"lastModifiedDevice\":\"Mac\",\"lastModifiedAt\":\"2024-03-05T08:09:10Z\"}";
        // 20000 entries of a little over 200 bytes make more than four megabytes, and all of them
        // have to arrive, so a limit on input size or entry count must lie above this.
        const auto payload = VaultPayload::fromJson(big);
        QVERIFY(payload);
        QCOMPARE(payload->entries.size(), 20000);
    }
};

// Starts the tests with a QCoreApplication only; the payload code is exercised here without a GUI.
QTEST_GUILESS_MAIN(tst_VaultPayloadJson)
#include "tst_VaultPayloadJson.moc"
