/*
 * Feeds raw bytes to JsonReader and checks what it accepts and what it makes of them. A reader
 * works through its text once from the front: a skip or read call consumes one value and returns
 * false on a refusal, and finished() then tells whether anything but whitespace is left. Each test
 * takes its rows from the matching _data function and builds new readers for every row.
 */
#include "Models/JsonReader.h"

#include <QtTest>

// The reader behind the vault formats must refuse everything that is not JSON, and read the rest
// exactly; the format tests cover the records, this covers the grammar's corners.
class tst_JsonReader : public QObject
{
    Q_OBJECT

private slots:
    void documents_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        // Also covers whitespace around the document: the leading space and the final newline must
        // not count as content.
        QTest::newRow("nested values") << QByteArray(
            " {\"a\" : [1, -0.5e+3, true, false, null, {}, []], \"b\":\"x\"}\n")
                                       << true;
        QTest::newRow("trailing comma in object") << QByteArray("{\"a\":1,}") << false;
        QTest::newRow("trailing comma in array") << QByteArray("{\"a\":[1,]}") << false;
        QTest::newRow("missing comma") << QByteArray("{\"a\":1 \"b\":2}") << false;
        QTest::newRow("leading zero") << QByteArray("{\"a\":01}") << false;
        QTest::newRow("bare fraction") << QByteArray("{\"a\":.5}") << false;
        QTest::newRow("exponent without digits") << QByteArray("{\"a\":1e}") << false;
        QTest::newRow("single quotes") << QByteArray("{'a':1}") << false;
        // The C++ compiler turns \t into a real tab byte, which JSON forbids inside a string. The
        // rows below double the backslash, so there the reader itself sees the escape.
        QTest::newRow("raw control character in string") << QByteArray("{\"a\":\"x\ty\"}") << false;
        QTest::newRow("unknown escape") << QByteArray("{\"a\":\"\\x41\"}") << false;
        QTest::newRow("short unicode escape") << QByteArray("{\"a\":\"\\u41\"}") << false;
        // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xC3\x28\"}") << false;
        // 0xC0 0xAF is a two-byte spelling of "/", which UTF-8 allows only as the single byte
        // 0x2F.
        QTest::newRow("overlong UTF-8") << QByteArray("{\"a\":\"\xC0\xAF\"}") << false;
        // Here and in the next row skipValue() succeeds on the first {}, so it is finished() that
        // must refuse.
        QTest::newRow("garbage after the document") << QByteArray("{} x") << false;
        QTest::newRow("second document") << QByteArray("{}{}") << false;
        QTest::newRow("misspelt literal") << QByteArray("{\"a\":tru}") << false;
        QTest::newRow("unterminated string") << QByteArray("{\"a\":\"abc") << false;
        // The brackets balance, so nothing but the depth can refuse this row. The next one nests
        // 200 arrays in an object, 201 levels, and must pass: the limit lies between the two.
        QTest::newRow("too deep") << QByteArray(300, '[') + QByteArray(300, ']') << false;
        QTest::newRow("deep but within the limit")
            << "{\"a\":" + QByteArray(200, '[') + QByteArray(200, ']') + "}" << true;
    }

    void documents()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        JsonReader reader(text);
        // Skipping has to check the grammar as strictly as reading, since no other call looks at
        // the value. finished() is asked only if the skip succeeded.
        const bool read = reader.skipValue() && reader.finished();
        QCOMPARE(read, valid);
    }

    void strings_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("escapes") << QByteArray("\"a\\\"b\\\\c\\/d\\n\\t\"") << QStringLiteral("a\"b\\c/d\n\t");
        // The two escapes form one character: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, in UTF-8
        // the bytes F0 9F 98 80.
        QTest::newRow("surrogate pair escape")
            << QByteArray("\"\\ud83d\\ude00\"") << QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("UTF-8 text") << QByteArray("\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x94\x91\"")
                                    << QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x94\x91");
        // A low surrogate without its high half is kept as it is and not refused. It is put
        // together from a QChar because valid UTF-8 cannot express it.
        QTest::newRow("lone surrogate escape")
            << QByteArray("\"a\\udc00b\"") << (QStringLiteral("a") + QChar(0xDC00) + u'b');
        QTest::newRow("Base64 with escaped solidus")
            << QByteArray("\"ab\\/cd\\/\\/==\"") << QStringLiteral("ab/cd//==");
    }

    void strings()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QString asText;
        JsonReader first(text);
        QVERIFY(first.readString(asText));
        QCOMPARE(asText, expected);
        QByteArray asBytes;
        // The first reader has used up its text, so the byte variant needs its own.
        JsonReader second(text);
        QVERIFY(second.readUtf8String(asBytes));
        // Both ways of reading must agree, even for the lone surrogate: toUtf8() substitutes it,
        // and readUtf8String() has to produce the same bytes.
        QCOMPARE(asBytes, expected.toUtf8());
        QVERIFY(first.finished() && second.finished());
    }

    void integers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("integral");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("plain") << QByteArray("600000") << true << qint64(600000);
        QTest::newRow("negative") << QByteArray("-7") << true << qint64(-7);
        QTest::newRow("largest") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
        // 2^63, one more than qint64 holds: it must be refused, neither wrapped nor rounded down
        // to the largest value.
        QTest::newRow("one past the largest") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("whole with fraction part") << QByteArray("1.0") << true << qint64(1);
        // 6 × 10^5 = 600000. The value decides, not the spelling, so 1.0 is an integer and 1.5 is
        // not.
        QTest::newRow("whole with exponent") << QByteArray("6e5") << true << qint64(600000);
        QTest::newRow("fraction") << QByteArray("1.5") << false << qint64(0);
        // Beyond the range of a double as well, which ends near 1.8e308.
        QTest::newRow("huge exponent") << QByteArray("1e400") << false << qint64(0);
    }

    void integers()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, integral);
        QFETCH(qint64, expected);
        JsonReader reader(text);
        qint64 value = 0;
        QCOMPARE(reader.readInteger(value), integral);
        // The 0 in the refused rows is filler; what the reader leaves in `value` after a refusal
        // is not checked.
        if (integral)
            QCOMPARE(value, expected);
    }
};

QTEST_GUILESS_MAIN(tst_JsonReader)
#include "tst_JsonReader.moc"
