#pragma once

#include <QAccessible>
#include <QList>
#include <QString>

// The pieces of a text that assistive tools ask for (the character, word, sentence or line at,
// before or after an offset), computed in one bounded pass over the text. Text fields answer with
// these instead of the toolkit's own search, which does not return for some offsets.
namespace TextBoundaries {

struct Span
{
    int start = 0;
    int end = 0;
    friend bool operator==(const Span &, const Span &) = default;
};

// The consecutive spans that cover `text` without gaps (none for an empty text). Lines and
// paragraphs end after their line feed.
[[nodiscard]] QList<Span> spans(const QString &text, QAccessible::TextBoundaryType type);

// The span that holds `offset`; at the end of the text an empty span there. An offset outside
// the text gives {-1, -1}.
[[nodiscard]] Span at(const QString &text, int offset, QAccessible::TextBoundaryType type);
// The span before the one that holds `offset` (the last one at the end); {0, 0} before the first.
[[nodiscard]] Span before(const QString &text, int offset, QAccessible::TextBoundaryType type);
// The span after the one that holds `offset`; an empty span at the end of the text after the last.
[[nodiscard]] Span after(const QString &text, int offset, QAccessible::TextBoundaryType type);

} // namespace TextBoundaries
