/*
 * Checks how a text is cut into half-open spans of offsets, from start up to but not including
 * end. The pieces test compares at, before and after with exact spans for chosen offsets, one row
 * at a time. The second test has no expected spans: it checks rules that must hold for any text,
 * first on the whole list from spans and then on the three lookups at every offset from 0 to the
 * length. Offsets count UTF-16 units, as QString does.
 */
#include "Platform/TextBoundaries.h"

#include <QTest>

using TextBoundaries::Span;
using Type = QAccessible::TextBoundaryType;

// Lets a Span travel in a QVariant, which the Span columns of the test table need.
Q_DECLARE_METATYPE(Span)

namespace QTest {
// QTest calls this to print both spans when a comparison fails. It frees the result with delete[],
// so the text must come from qstrdup and not point into the temporary QByteArray.
template<> inline char *toString(const Span &span)
{
    return qstrdup(QByteArray("{" + QByteArray::number(span.start) + ", " + QByteArray::number(span.end) + "}"));
}
} // namespace QTest

// The pieces of text that assistive tools ask for: the one at an offset, before and after it, for
// characters, words, sentences and lines, at the ends of the text and outside it.
class tst_TextBoundaries : public QObject
{
    Q_OBJECT

private slots:
    void pieces_data();
    void pieces();
    void everyOffsetOfEveryTextAnswers_data();
    void everyOffsetOfEveryTextAnswers();
};

void tst_TextBoundaries::pieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("offset");
    QTest::addColumn<Span>("at");
    QTest::addColumn<Span>("before");
    QTest::addColumn<Span>("after");

    const QString words = QStringLiteral("hello world");
    // The space is a piece of its own: after "hello" at {0, 5} comes {5, 6}, not "world". Nothing
    // lies before the first word, which gives the empty span {0, 0}.
    QTest::newRow("word at the start") << words << QAccessible::WordBoundary << 0 << Span {0, 5} << Span {0, 0}
                                       << Span {5, 6};
    QTest::newRow("word inside") << words << QAccessible::WordBoundary << 8 << Span {6, 11} << Span {5, 6}
                                 << Span {11, 11};
    // The offset at which the toolkit's own search never returned.
    QTest::newRow("word at the end") << words << QAccessible::WordBoundary << 11 << Span {11, 11} << Span {6, 11}
                                     << Span {11, 11};
    // Offset 1 is the combining mark, the second of three UTF-16 units. It belongs to the "e"
    // before it, so the piece is {0, 2} and "x" follows at {2, 3}.
    QTest::newRow("character with a combining mark")
        << QStringLiteral("e\u0301x") << QAccessible::CharBoundary << 1 << Span {0, 2} << Span {0, 0} << Span {2, 3};
    QTest::newRow("line with its line feed")
        << QStringLiteral("one\ntwo") << QAccessible::LineBoundary << 2 << Span {0, 4} << Span {0, 0} << Span {4, 7};
    // Offset 7 equals the length and lies in no line, so at is empty there while before still
    // finds the last line, "two".
    QTest::newRow("last line at the end")
        << QStringLiteral("one\ntwo") << QAccessible::LineBoundary << 7 << Span {7, 7} << Span {4, 7} << Span {7, 7};
    QTest::newRow("paragraph") << QStringLiteral("one\ntwo") << QAccessible::ParagraphBoundary << 5 << Span {4, 7}
                               << Span {0, 4} << Span {7, 7};
    // The space after the full stop belongs to the first sentence, which makes it 10 units long.
    QTest::newRow("sentence") << QStringLiteral("Hi there. Bye.") << QAccessible::SentenceBoundary << 3 << Span {0, 10}
                              << Span {0, 0} << Span {10, 14};
    QTest::newRow("whole text") << words << QAccessible::NoBoundary << 4 << Span {0, 11} << Span {0, 0}
                                << Span {11, 11};
    QTest::newRow("empty text") << QString() << QAccessible::WordBoundary << 0 << Span {0, 0} << Span {0, 0}
                                << Span {0, 0};
    // Valid offsets run from 0 to the length, here 11. Outside them, at -1 or 12, all three
    // lookups answer {-1, -1}, which differs from the empty span given at the ends of the text.
    QTest::newRow("before the text") << words << QAccessible::WordBoundary << -1 << Span {-1, -1} << Span {-1, -1}
                                     << Span {-1, -1};
    QTest::newRow("past the end") << words << QAccessible::CharBoundary << 12 << Span {-1, -1} << Span {-1, -1}
                                  << Span {-1, -1};
}

void tst_TextBoundaries::pieces()
{
    QFETCH(QString, text);
    QFETCH(Type, type);
    QFETCH(int, offset);

    // QTEST compares the result with the column of that name in the current row, so the expected
    // spans need no QFETCH.
    QTEST(TextBoundaries::at(text, offset, type), "at");
    QTEST(TextBoundaries::before(text, offset, type), "before");
    QTEST(TextBoundaries::after(text, offset, type), "after");
}

void tst_TextBoundaries::everyOffsetOfEveryTextAnswers_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("words") << QStringLiteral("  two  spaces, and punctuation!? ");
    QTest::newRow("Chinese") << QStringLiteral("搜索标题、用户名、网址");
    QTest::newRow("lines ending in a line feed") << QStringLiteral("a\n\nb\n");
    // Here some offsets fall between the halves of a surrogate pair or inside a family joined from
    // several emoji, and these must be answered too.
    QTest::newRow("surrogate pairs and emoji") << QStringLiteral("🔑 key 👩‍👩‍👧 family");
    QTest::newRow("masking characters") << QString(12, QChar(0x2022));
}

void tst_TextBoundaries::everyOffsetOfEveryTextAnswers()
{
    QFETCH(QString, text);
    const int length = int(text.size());
    for (const Type type : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                            QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary}) {
        // The spans cover the text in order without gaps.
        int covered = 0;
        // For lines, "a\n\nb\n" gives {0, 2}, {2, 3} and {3, 5}: covered goes from 0 to 2, 3 and
        // 5, the length. A gap or overlap fails on start, an empty span on the next check, and a
        // missing tail after the loop.
        for (const Span &span : TextBoundaries::spans(text, type)) {
            QCOMPARE(span.start, covered);
            QVERIFY(span.end > span.start);
            covered = span.end;
        }
        QCOMPARE(covered, length);

        for (int offset = 0; offset <= length; ++offset) {
            const Span at = TextBoundaries::at(text, offset, type);
            const Span before = TextBoundaries::before(text, offset, type);
            const Span after = TextBoundaries::after(text, offset, type);
            for (const Span &span : {at, before, after})
                QVERIFY(0 <= span.start && span.start <= span.end && span.end <= length);
            // Offsets inside the text lie in their span; walking after from a span's end never
            // goes back, so a tool that reads on piece by piece reaches the end.
            if (offset < length)
                QVERIFY2(at.start <= offset && offset < at.end, qPrintable(QString::number(offset)));
            // The second half allows the empty span at the end of the text, which is all that is
            // left after the last piece.
            QVERIFY(after.start >= at.end || after.start == length);
            QVERIFY(before.end <= at.start || (offset == length && before.end == length));
        }
    }
}

QTEST_APPLESS_MAIN(tst_TextBoundaries)
#include "tst_TextBoundaries.moc"
