/*
 * Checks codes for given keys, counters and times against published vectors, and the two ways in,
 * Base32 secrets and otpauth addresses, against well-formed and malformed text. Each table
 * function fills rows, and the test of the same name without _data runs once for each of them.
 * Refusal shows as nullopt throughout, so each rejecting table needs a single comparison. The
 * parser passes on values that generate() refuses later, which is why limits are tested on
 * generate() and leniency on the parser. The tests share no state and can run in any order.
 */
#include "TOTP/TOTPGenerator.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using TOTPGenerator::Algorithm;
using TOTPGenerator::Parameters;

Q_DECLARE_METATYPE(Algorithm)

namespace {

// Values are taken unchecked, so that the tables can build parameters generate() has to refuse,
// such as 0 digits or a NaN period.
Parameters makeParameters(Algorithm algorithm, qint64 digits, double period = 30)
{
    Parameters params;
    params.algorithm = algorithm;
    params.digits = digits;
    params.period = period;
    return params;
}

// The RFC 6238 appendix B seeds: the ASCII digits "1234567890" repeated to 20, 32 and 64 bytes.
QByteArray rfc6238Key(Algorithm algorithm)
{
    // Seven repeats give 70 bytes, enough for the longest key of 64. The cut falls inside the
    // pattern where the length is no multiple of 10: 32 bytes end in "12", 64 in "1234".
    const qsizetype length = algorithm == Algorithm::sha1 ? 20 : algorithm == Algorithm::sha256 ? 32 : 64;
    return "1234567890"_ba.repeated(7).first(length);
}

// The same seeds in Base32.
QString rfc6238Secret(Algorithm algorithm)
{
    // Five bits make a symbol and eight symbols a group: 20 bytes are 32 symbols exactly, 32 bytes
    // need 52 and four "=", 64 bytes need 103 and one "=".
    switch (algorithm) {
    case Algorithm::sha1:
        return u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"_s;
    case Algorithm::sha256:
        return u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA===="_s;
    case Algorithm::sha512:
        return u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
               u"GEZDGNA="_s;
    }
    return {};
}

} // namespace

class tst_TOTPGenerator : public QObject
{
    Q_OBJECT

private slots:
    void algorithmNames()
    {
        for (const Algorithm algorithm : {Algorithm::sha1, Algorithm::sha256, Algorithm::sha512})
            QCOMPARE(TOTPGenerator::algorithmFromName(TOTPGenerator::algorithmName(algorithm)), algorithm);
        QCOMPARE(TOTPGenerator::algorithmName(Algorithm::sha256), u"sha256"_s);
        // The lookup takes only the exact lower-case name, while the parser of otpauth addresses
        // also accepts SHA256 in capitals.
        QCOMPARE(TOTPGenerator::algorithmFromName(u"SHA1"), std::nullopt);
        QCOMPARE(TOTPGenerator::algorithmFromName(u"sha-256"), std::nullopt);
        QCOMPARE(TOTPGenerator::algorithmFromName(u""), std::nullopt);
        QCOMPARE(Parameters::standard, makeParameters(Algorithm::sha1, 6, 30));
        QCOMPARE(Parameters(), Parameters::standard);
    }

    // RFC 4648 section 10 test vectors, in the spellings people paste: lower case, without padding,
    // broken into groups or lines.
    void base32Vectors_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<QByteArray>("decoded");
        const std::pair<const char *, QByteArray> vectors[] = {
            {"MY======", "f"_ba},    {"MZXQ====", "fo"_ba},    {"MZXW6===", "foo"_ba},
            {"MZXW6YQ=", "foob"_ba}, {"MZXW6YTB", "fooba"_ba}, {"MZXW6YTBOI======", "foobar"_ba},
        };
        for (const auto &[text, bytes] : vectors) {
            const QString encoded = QString::fromLatin1(text);
            QString unpadded = encoded;
            unpadded.remove(u'=');
            QString grouped;
            // A break goes in before every second symbol after the first: a line break at
            // multiples of four, else a blank. MZXW6YTB becomes "MZ XW", a line break, "6Y TB".
            for (qsizetype i = 0; i < encoded.size(); ++i)
                grouped += (i > 0 && i % 2 == 0 ? (i % 4 == 0 ? u"\r\n"_s : u" "_s) : QString()) + encoded.at(i);
            QTest::addRow("%s", text) << encoded << bytes;
            QTest::addRow("%s lower case", text) << encoded.toLower() << bytes;
            QTest::addRow("%s unpadded", text) << unpadded << bytes;
            QTest::addRow("%s unpadded lower case", text) << unpadded.toLower() << bytes;
            QTest::addRow("%s with blanks and line breaks", text) << grouped << bytes;
            QTest::addRow("%s with tabs and wide spaces", text)
                << u"\t"_s + encoded.first(2) + u"\u3000\u00A0"_s + encoded.sliced(2).toLower() + u"\n"_s << bytes;
        }
        QTest::newRow("padding anywhere") << u"M=Z=X=Q"_s << "fo"_ba;
        // M is 12 and Z is 25, as bits 01100 11001. The first eight, 01100110, are "f"; the 01
        // left over is not zero and is dropped without complaint.
        QTest::newRow("leftover bits are not checked") << u"MZ"_s << "f"_ba;
        QTest::newRow("every symbol") << u"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"_s
                                      << QByteArray::fromHex("00443214c74254b635cf84653a56d7c675be77df");
    }

    void base32Vectors()
    {
        QFETCH(QString, encoded);
        QFETCH(QByteArray, decoded);
        QCOMPARE(TOTPGenerator::base32Decode(encoded), decoded);
    }

    // Text with nothing to decode is refused like text with a wrong character; callers get nullopt
    // for it, not an empty key.
    void base32Rejects_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::newRow("empty") << QString();
        QTest::newRow("only padding and blanks") << u" ==== \n"_s;
        QTest::newRow("one symbol") << u"M"_s;
        QTest::newRow("one symbol with padding") << u"M======="_s;
        // The alphabet is A to Z and 2 to 7. These four digits are not read as the letters they
        // resemble, such as 0 for O.
        for (const char *digit : {"0", "1", "8", "9"})
            QTest::addRow("digit %s", digit) << u"MZXW"_s + QString::fromLatin1(digit) + u"YTB"_s;
        QTest::newRow("hyphen") << u"MZXW-6YTB"_s;
        // From here on the text holds characters outside ASCII. Case must be folded for a to z
        // alone: full Unicode upper-casing would turn two of them into letters of the alphabet and
        // give a wrong key.
        QTest::newRow("accented letter") << u"MZXWé"_s;
        QTest::newRow("full-width letters") << u"ＭＺＸＷ"_s;
        QTest::newRow("sharp s, whose upper case would be SS") << u"MZXWß"_s;
        QTest::newRow("dotless i, whose upper case would be I") << u"MZXWı"_s;
        QTest::newRow("character outside the BMP") << u"MZXW😀"_s;
        QTest::newRow("zero-width space is not white space") << u"MZ\u200BXW"_s;
    }

    void base32Rejects()
    {
        QFETCH(QString, encoded);
        QCOMPARE(TOTPGenerator::base32Decode(encoded), std::nullopt);
    }

    // RFC 4226 appendix D: HOTP of the key "12345678901234567890", counters 0 to 9.
    void hotpVectors()
    {
        const QByteArray key = "12345678901234567890"_ba;
        const QStringList expected = {u"755224"_s, u"287082"_s, u"359152"_s, u"969429"_s, u"338314"_s,
                                      u"254676"_s, u"287922"_s, u"162583"_s, u"399871"_s, u"520489"_s};
        for (std::uint64_t counter = 0; counter < 10; ++counter)
            QCOMPARE(TOTPGenerator::generate(key, counter, Parameters::standard), expected.at(qsizetype(counter)));
    }

    // The same key and counter 0 (truncated value 1284755224, RFC 4226 appendix D) at every length,
    // and a counter whose 6-digit code is 39, zero-padded.
    void hotpDigitsAndPadding()
    {
        const QByteArray key = "12345678901234567890"_ba;
        const QString truncated = u"1284755224"_s;
        // A code is the truncated value modulo 10 to the power of digits, which is its last
        // digits: 1 gives 4, 6 gives 755224, 9 gives 284755224. The value itself has ten digits,
        // one more than the longest code allowed.
        for (qint64 digits = 1; digits <= 9; ++digits)
            QCOMPARE(TOTPGenerator::generate(key, 0, makeParameters(Algorithm::sha1, digits)), truncated.last(digits));
        QCOMPARE(TOTPGenerator::generate(key, 25'193, Parameters::standard), u"000039"_s);
        // An empty key is a valid HMAC key.
        QCOMPARE(TOTPGenerator::generate(QByteArrayView(), 0, Parameters::standard), u"328482"_s);
    }

    // RFC 6238 appendix B: 8-digit codes for SHA-1, SHA-256 and SHA-512 with a 30-second step; with 6
    // digits each code is the last six of the 8-digit one. Run through the Base32 secret path.
    void totpVectors_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<Algorithm>("algorithm");
        QTest::addColumn<QString>("code");
        // 1111111109 and 1111111111 lie on either side of 1111111110, a multiple of 30, so their
        // counters are 37037036 and 37037037. The last time needs more than 32 bits.
        const struct
        {
            double time;
            const char *sha1;
            const char *sha256;
            const char *sha512;
        } rows[] = {
            {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
            {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
            {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
        };
        for (const auto &row : rows) {
            QTest::addRow("%.0f SHA-1", row.time) << row.time << Algorithm::sha1 << QString::fromLatin1(row.sha1);
            QTest::addRow("%.0f SHA-256", row.time) << row.time << Algorithm::sha256 << QString::fromLatin1(row.sha256);
            QTest::addRow("%.0f SHA-512", row.time) << row.time << Algorithm::sha512 << QString::fromLatin1(row.sha512);
        }
    }

    void totpVectors()
    {
        QFETCH(double, time);
        QFETCH(Algorithm, algorithm);
        QFETCH(QString, code);
        const Timestamp at = Timestamp::fromSeconds(time);
        const QString secret = rfc6238Secret(algorithm);
        // Ties the two seed helpers together first; a slip in the Base32 text would otherwise look
        // like a wrong code.
        QCOMPARE(TOTPGenerator::base32Decode(secret), rfc6238Key(algorithm));
        QCOMPARE(TOTPGenerator::generate(secret, makeParameters(algorithm, 8), at), code);
        QCOMPARE(TOTPGenerator::generate(secret, makeParameters(algorithm, 6), at), code.last(6));
        // The time is rounded down to its step: 59.999 is still in the step from 30 to 60 with
        // counter 1, while rounding to the nearest second would reach counter 2.
        QCOMPARE(TOTPGenerator::generate(secret.toLower(), makeParameters(algorithm, 6), at.addingSeconds(0.999)),
                 code.last(6));
    }

    // A URI pasted from an enrolment page, through parsing to its code.
    void uriToCode()
    {
        // The secret brings its own "====" into the query, so the value holds "=" signs besides
        // the one after its name. Label and issuer do not enter into the code.
        const auto parsed = TOTPGenerator::parseOTPAuthURL(u"otpauth://totp/Example:alice@example.com?secret="_s
                                                           + rfc6238Secret(Algorithm::sha256).toLower()
                                                           + u"&issuer=Example&algorithm=SHA256&digits=8&period=30"_s);
        QVERIFY(parsed.has_value());
        QCOMPARE(TOTPGenerator::generate(parsed->secret, parsed->params, Timestamp::fromSeconds(59)), u"46119246"_s);
    }

    // Each row spoils one input and leaves the others valid, so a code would point at the one
    // missing check. Six digits, 30 seconds and the time 59 are the usual good values.
    void noCode_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<qint64>("digits");
        QTest::addColumn<double>("period");
        QTest::addColumn<double>("time");
        const QString secret = rfc6238Secret(Algorithm::sha1);
        constexpr double infinity = std::numeric_limits<double>::infinity();
        constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("empty secret") << QString() << qint64(6) << 30.0 << 59.0;
        QTest::newRow("secret of blanks") << u"   "_s << qint64(6) << 30.0 << 59.0;
        QTest::newRow("undecodable secret") << u"NOT-BASE32!"_s << qint64(6) << 30.0 << 59.0;
        QTest::newRow("0 digits") << secret << qint64(0) << 30.0 << 59.0;
        QTest::newRow("10 digits") << secret << qint64(10) << 30.0 << 59.0;
        QTest::newRow("negative digits") << secret << qint64(-6) << 30.0 << 59.0;
        QTest::newRow("largest digits") << secret << std::numeric_limits<qint64>::max() << 30.0 << 59.0;
        QTest::newRow("period 0") << secret << qint64(6) << 0.0 << 59.0;
        QTest::newRow("period below one second") << secret << qint64(6) << 0.999 << 59.0;
        QTest::newRow("negative period") << secret << qint64(6) << -30.0 << 59.0;
        // Comparisons with NaN are false, so a check written only as period < 1 would let it
        // through.
        QTest::newRow("period NaN") << secret << qint64(6) << notANumber << 59.0;
        QTest::newRow("period infinite") << secret << qint64(6) << infinity << 59.0;
        QTest::newRow("time before 1970") << secret << qint64(6) << 30.0 << -1.0;
        QTest::newRow("time NaN") << secret << qint64(6) << 30.0 << notANumber;
        QTest::newRow("time infinite") << secret << qint64(6) << 30.0 << infinity;
        // With a period of one second the counter equals the time. 1e20 is above 2^64, about
        // 1.8447e19, and converting such a double to a 64-bit integer is undefined in C++, so the
        // range has to be checked before the conversion.
        QTest::newRow("counter beyond 64 bits") << secret << qint64(6) << 1.0 << 1e20;
        QTest::newRow("counter far beyond 64 bits") << secret << qint64(6) << 1.0 << 1e300;
    }

    void noCode()
    {
        QFETCH(QString, secret);
        QFETCH(qint64, digits);
        QFETCH(double, period);
        QFETCH(double, time);
        QCOMPARE(TOTPGenerator::generate(secret, makeParameters(Algorithm::sha1, digits, period),
                                         Timestamp::fromSeconds(time)),
                 std::nullopt);
    }

    // Large but representable counters still give codes; the limits are where the range ends.
    void extremeButValidInputs()
    {
        const QString secret = rfc6238Secret(Algorithm::sha1);
        QVERIFY(TOTPGenerator::generate(secret, makeParameters(Algorithm::sha1, 6, 1), Timestamp::fromSeconds(1.8e19)));
        QVERIFY(TOTPGenerator::generate(secret, makeParameters(Algorithm::sha1, 6, 1e300), Timestamp::fromSeconds(59)));
        QVERIFY(TOTPGenerator::generate(secret, makeParameters(Algorithm::sha1, 9, 1), Timestamp::fromSeconds(0)));
        const QByteArray key = "12345678901234567890"_ba;
        QCOMPARE(TOTPGenerator::generate(key, std::numeric_limits<std::uint64_t>::max(), Parameters::standard)->size(),
                 6);
        // The range of digits is checked for raw keys too, not just on the way through a Base32
        // secret.
        QCOMPARE(TOTPGenerator::generate(key, 0, makeParameters(Algorithm::sha1, 0)), std::nullopt);
    }

    void remainingSeconds_data()
    {
        QTest::addColumn<double>("period");
        QTest::addColumn<double>("time");
        QTest::addColumn<qint64>("expected");
        // The result is the period less the whole seconds passed in the step, so it runs from the
        // period down to 1 and does not reach 0. 1500000000 is a multiple of 30: 1500000029.9 has
        // 29 whole seconds passed and leaves 1, 1500000000.5 has none and leaves 30.
        QTest::newRow("start of a step") << 30.0 << 1'500'000'000.0 << qint64(30);
        QTest::newRow("one second before the next step") << 30.0 << 1'500'000'029.0 << qint64(1);
        QTest::newRow("fraction of the last second") << 30.0 << 1'500'000'029.9 << qint64(1);
        QTest::newRow("fraction into a step") << 30.0 << 1'500'000'000.5 << qint64(30);
        QTest::newRow("middle of a step") << 30.0 << 1'500'000'010.0 << qint64(20);
        QTest::newRow("the epoch") << 30.0 << 0.0 << qint64(30);
        QTest::newRow("period of one second") << 1.0 << 1'500'000'017.4 << qint64(1);
        QTest::newRow("fractional period truncated") << 30.9 << 1'500'000'010.0 << qint64(20);
        QTest::newRow("period 60") << 60.0 << 1'500'000'010.0 << qint64(50);
    }

    void remainingSeconds()
    {
        QFETCH(double, period);
        QFETCH(double, time);
        QFETCH(qint64, expected);
        Parameters params;
        params.period = period;
        QCOMPARE(TOTPGenerator::remainingSeconds(params, Timestamp::fromSeconds(time)), expected);
    }

    void remainingSecondsOutOfRange_data()
    {
        QTest::addColumn<double>("period");
        QTest::addColumn<double>("time");
        constexpr double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("period 0") << 0.0 << 100.0;
        // Cut to whole seconds 0.5 would be 0 and lead to a division by zero, so a period below
        // one second has to be refused before that.
        QTest::newRow("period below one second") << 0.5 << 100.0;
        QTest::newRow("negative period") << -30.0 << 100.0;
        QTest::newRow("period NaN") << std::numeric_limits<double>::quiet_NaN() << 100.0;
        QTest::newRow("period infinite") << infinity << 100.0;
        // 1e19 is above 2^63, about 9.22e18, where the signed 64-bit range of the result ends.
        // generate() has no such bound: it takes a period of 1e300.
        QTest::newRow("period beyond 64 bits") << 1e19 << 100.0;
        QTest::newRow("time before 1970") << 30.0 << -1.0;
        QTest::newRow("time infinite") << 30.0 << infinity;
        QTest::newRow("time beyond 64 bits") << 30.0 << 1e19;
    }

    void remainingSecondsOutOfRange()
    {
        QFETCH(double, period);
        QFETCH(double, time);
        Parameters params;
        params.period = period;
        QCOMPARE(TOTPGenerator::remainingSeconds(params, Timestamp::fromSeconds(time)), std::nullopt);
    }

    void parseAccepts_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<Algorithm>("algorithm");
        QTest::addColumn<qint64>("digits");
        QTest::addColumn<double>("period");
        // The secret is required, the rest is optional, and a missing or unreadable optional item
        // gives its default: SHA-1, six digits, 30 seconds. The secret comes back in capitals, but
        // not decoded.
        const QString base = u"otpauth://totp/ACME:alice?secret=jbakq3syrdoz7pza"_s;
        const QString upper = u"JBFHX9CSUMMI2IFV"_s;
        QTest::newRow("secret only, upper-cased") << base << upper << Algorithm::sha1 << qint64(6) << 30.0;
        QTest::newRow("issuer ignored") << base + u"&issuer=ACME"_s << upper << Algorithm::sha1 << qint64(6) << 30.0;
        QTest::newRow("no label") << u"otpauth://totp?secret=abc"_s << u"ABC"_s << Algorithm::sha1 << qint64(6) << 30.0;
        QTest::newRow("SHA256 in capitals")
            << base + u"&algorithm=SHA256"_s << upper << Algorithm::sha256 << qint64(6) << 30.0;
        QTest::newRow("sha512") << base + u"&algorithm=sha512"_s << upper << Algorithm::sha512 << qint64(6) << 30.0;
        QTest::newRow("MD5 falls back to SHA-1")
            << base + u"&algorithm=MD5"_s << upper << Algorithm::sha1 << qint64(6) << 30.0;
        QTest::newRow("8 digits") << base + u"&digits=8"_s << upper << Algorithm::sha1 << qint64(8) << 30.0;
        QTest::newRow("signed digits") << base + u"&digits=+7"_s << upper << Algorithm::sha1 << qint64(7) << 30.0;
        // Only the number format is checked here. generate() refuses a negative number of digits
        // later and gives no code.
        QTest::newRow("digits passed on unchecked")
            << base + u"&digits=-3"_s << upper << Algorithm::sha1 << qint64(-3) << 30.0;
        QTest::newRow("digits of letters") << base + u"&digits=six"_s << upper << Algorithm::sha1 << qint64(6) << 30.0;
        QTest::newRow("digits with trailing letters")
            << base + u"&digits=8x"_s << upper << Algorithm::sha1 << qint64(6) << 30.0;
        QTest::newRow("digits empty") << base + u"&digits="_s << upper << Algorithm::sha1 << qint64(6) << 30.0;
        // 9223372036854775808 is 2^63, one more than a qint64 can hold, so it counts as unreadable
        // and gives 6. Its negative in the next row is the lowest qint64 and is passed on as it
        // stands.
        QTest::newRow("digits beyond 64 bits")
            << base + u"&digits=9223372036854775808"_s << upper << Algorithm::sha1 << qint64(6) << 30.0;
        QTest::newRow("lowest digits") << base + u"&digits=-9223372036854775808"_s << upper << Algorithm::sha1
                                       << std::numeric_limits<qint64>::min() << 30.0;
        QTest::newRow("period 60") << base + u"&period=60"_s << upper << Algorithm::sha1 << qint64(6) << 60.0;
        QTest::newRow("fractional period") << base + u"&period=1.5"_s << upper << Algorithm::sha1 << qint64(6) << 1.5;
        QTest::newRow("period of letters") << base + u"&period=abc"_s << upper << Algorithm::sha1 << qint64(6) << 30.0;
        QTest::newRow("names in any case") << u"otpauth://totp/x?SECRET=abc&Digits=8&PERIOD=45&Algorithm=sha512"_s
                                           << u"ABC"_s << Algorithm::sha512 << qint64(8) << 45.0;
        // Names are compared without regard to case, so Secret is a second secret item and loses
        // to the first.
        QTest::newRow("first item wins") << u"otpauth://totp/x?secret=aaa&Secret=bbb&digits=7&digits=8"_s << u"AAA"_s
                                         << Algorithm::sha1 << qint64(7) << 30.0;
        // An item with "=" but no text counts as present; without the "=" it is refused, as
        // parseRejects shows. Such an empty secret gets no code from generate().
        QTest::newRow("empty secret accepted")
            << u"otpauth://totp/x?secret="_s << QString() << Algorithm::sha1 << qint64(6) << 30.0;
        // %20 becomes a blank that stays in the secret, where the Base32 decoder skips it; %36%30
        // becomes 60.
        QTest::newRow("percent-decoded") << u"otpauth://totp/x?secret=jbsw%20y3dp&period=%36%30"_s << u"JBSW Y3DP"_s
                                         << Algorithm::sha1 << qint64(6) << 60.0;
        // The first item wins even with no value: it hides digits=8, and the default of 6 applies.
        QTest::newRow("first digits item has no value")
            << base + u"&digits&digits=8"_s << upper << Algorithm::sha1 << qint64(6) << 30.0;
    }

    void parseAccepts()
    {
        QFETCH(QString, uri);
        QFETCH(QString, secret);
        QFETCH(Algorithm, algorithm);
        QFETCH(qint64, digits);
        QFETCH(double, period);
        const auto parsed = TOTPGenerator::parseOTPAuthURL(uri);
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->secret, secret);
        QCOMPARE(parsed->params, makeParameters(algorithm, digits, period));
    }

    void parseRejects_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("empty") << QString();
        QTest::newRow("bare secret") << u"JBFHX9CSUMMI2IFV"_s;
        QTest::newRow("hotp") << u"otpauth://hotp/x?secret=abc&counter=1"_s;
        QTest::newRow("other scheme") << u"https://totp/x?secret=abc"_s;
        // Scheme and host have to match letter for letter, unlike the parameter names, whose case
        // is ignored.
        QTest::newRow("scheme in capitals") << u"OTPAUTH://totp/x?secret=abc"_s;
        QTest::newRow("host in capitals") << u"otpauth://TOTP/x?secret=abc"_s;
        QTest::newRow("no host") << u"otpauth:totp?secret=abc"_s;
        QTest::newRow("invalid host") << u"otpauth://to tp/x?secret=abc"_s;
        QTest::newRow("no secret") << u"otpauth://totp/x?issuer=ACME&digits=6"_s;
        QTest::newRow("no query") << u"otpauth://totp/x"_s;
        QTest::newRow("secret without =") << u"otpauth://totp/x?secret&issuer=ACME"_s;
        // What follows # is the fragment, not part of the query, so no secret is found.
        QTest::newRow("secret only in the fragment") << u"otpauth://totp/x#secret=abc"_s;
    }

    void parseRejects()
    {
        QFETCH(QString, uri);
        QCOMPARE(TOTPGenerator::parseOTPAuthURL(uri), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_TOTPGenerator)
#include "tst_TOTPGenerator.moc"
