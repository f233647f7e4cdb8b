/*
 * Cuts a text into consecutive spans and finds the span at, before or after an offset. The three
 * lookups share one path: refuse an offset outside the text, build the full span list for the
 * boundary type, find the index of the holding span, then take that span or its neighbour. Nothing
 * is kept between calls, so every lookup on a valid offset splits the whole text again.
 */
#include "Platform/TextBoundaries.h"

#include <QTextBoundaryFinder>

namespace TextBoundaries {
namespace {

QList<Span> finderSpans(const QString &text, QTextBoundaryFinder::BoundaryType type)
{
    QList<Span> result;
    QTextBoundaryFinder finder(type, text);
    int previous = 0;
    // Boundaries only grow; stop at the first that does not, so a finder that misbehaves on some
    // text cannot keep us here.
    for (int next = finder.toNextBoundary(); next != -1 && next <= text.size(); next = finder.toNextBoundary()) {
        if (next <= previous)
            break;
        result.append({previous, next});
        previous = next;
    }
    // If the loop stopped early, the rest becomes one last span, so the list still covers the text
    // without gaps; indexAt() relies on that.
    if (previous < text.size())
        result.append({previous, int(text.size())});
    return result;
}

QList<Span> lineSpans(const QString &text)
{
    QList<Span> result;
    int start = 0;
    while (start < text.size()) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), start);
        // The line feed belongs to the line it ends: "a\nb" gives {0, 2} and {2, 3}, and "a\n"
        // gives only {0, 2}, with no empty last line.
        const int end = feed < 0 ? int(text.size()) : int(feed) + 1;
        result.append({start, end});
        start = end;
    }
    return result;
}

// The index of the span holding `offset`, spans.size() at the end of the text.
qsizetype indexAt(const QList<Span> &spans, int offset)
{
    for (qsizetype index = 0; index < spans.size(); ++index) {
        if (offset >= spans[index].start && offset < spans[index].end)
            return index;
    }
    return spans.size();
}

bool outside(const QString &text, int offset)
{
    // An offset equal to the size is valid: it is the position after the last character.
    return offset < 0 || offset > text.size();
}

} // namespace

QList<Span> spans(const QString &text, QAccessible::TextBoundaryType type)
{
    switch (type) {
    case QAccessible::CharBoundary:
        return finderSpans(text, QTextBoundaryFinder::Grapheme);
    case QAccessible::WordBoundary:
        return finderSpans(text, QTextBoundaryFinder::Word);
    case QAccessible::SentenceBoundary:
        return finderSpans(text, QTextBoundaryFinder::Sentence);
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
        return lineSpans(text);
    case QAccessible::NoBoundary:
        break;
    }
    return text.isEmpty() ? QList<Span>() : QList<Span> {{0, int(text.size())}};
}

Span at(const QString &text, int offset, QAccessible::TextBoundaryType type)
{
    if (outside(text, offset))
        return {-1, -1};
    const QList<Span> all = spans(text, type);
    const qsizetype index = indexAt(all, offset);
    return index < all.size() ? all[index] : Span {int(text.size()), int(text.size())};
}

Span before(const QString &text, int offset, QAccessible::TextBoundaryType type)
{
    if (outside(text, offset))
        return {-1, -1};
    const QList<Span> all = spans(text, type);
    const qsizetype index = indexAt(all, offset);
    // At the end of the text the index is all.size(), so this picks the last span.
    return index > 0 ? all[index - 1] : Span {0, 0};
}

Span after(const QString &text, int offset, QAccessible::TextBoundaryType type)
{
    if (outside(text, offset))
        return {-1, -1};
    const QList<Span> all = spans(text, type);
    const qsizetype index = indexAt(all, offset);
    // By lines in "ab\ncd", offset 1 is in span 0 and gives {3, 5}; offset 4 is in span 1 and
    // gives {5, 5}.
    return index + 1 < all.size() ? all[index + 1] : Span {int(text.size()), int(text.size())};
}

} // namespace TextBoundaries
