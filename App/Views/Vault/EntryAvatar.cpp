#include "Views/Vault/EntryAvatar.h"

#include <QTextBoundaryFinder>

namespace EntryAvatar {

qint64 titleHash(QStringView title)
{
    // Unsigned arithmetic wraps by definition; the result is read back as two's complement.
    quint64 h = 0;
    for (const uint scalar : title.toUcs4())
        h = h * 31u + quint64(scalar);
    return qint64(h);
}

double hue(QStringView title)
{
    const qint64 h = titleHash(title);
    // The magnitude taken in unsigned arithmetic, so that the most negative value has one too.
    const quint64 magnitude = h < 0 ? 0u - quint64(h) : quint64(h);
    return double(magnitude % 360u) / 360.0;
}

QColor color(QStringView title)
{
    return QColor::fromHsvF(float(hue(title)), 0.55f, 0.75f, 1.0f);
}

QString initial(QStringView title)
{
    if (title.isEmpty())
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title.toString());
    const qsizetype end = graphemes.toNextBoundary();
    return title.first(end > 0 ? end : title.size()).toString().toUpper();
}

} // namespace EntryAvatar
