/*
 * Empties the clipboard after a delay by comparing change counts, not contents. The constructor's
 * connection raises the count, copy() notes it and schedules clearIfCount() with it, and
 * clearIfOwned() goes the same way with the last noted count.
 */
#include "Platform/Clipboard.h"

#include <QClipboard>
#include <QMimeData>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

std::chrono::milliseconds delayFromSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::chrono::milliseconds(0);
    constexpr double maximum = std::numeric_limits<int>::max();
    // The cut comes before the conversion to an integer: 60 gives 60000 ms, while 3000000 would
    // give 3000000000 and becomes 2147483647.
    return std::chrono::milliseconds(qint64(std::min(seconds * 1000.0, maximum)));
}

} // namespace

Clipboard::Clipboard(QClipboard *system, ScreenScheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_system(system)
    , m_scheduler(scheduler)
{
    if (m_system) {
        connect(m_system, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_changeCount;
        });
    }
}

void Clipboard::copy(const QString &text, double autoClearAfter)
{
    if (!m_system)
        return;
    // The clipboard gets characters of its own, which are wiped once it no longer holds them.
    m_copied.assign(QString(text.constData(), text.size()));
    auto *data = new QMimeData;
    data->setText(m_copied.text());
    data->setData(secretHintFormat.toString(), QByteArrayLiteral("secret"));
    m_system->setMimeData(data, QClipboard::Clipboard);

    // Read after setMimeData(), so a change signal emitted during the write is already counted.
    const quint64 written = m_changeCount;
    m_ownedCount = written;
    m_scheduler.once(delayFromSeconds(autoClearAfter), this,
                     [this, written] { emit autoClearFinished(clearIfCount(written)); });
}

void Clipboard::clearIfOwned()
{
    if (m_ownedCount)
        clearIfCount(*m_ownedCount);
}

bool Clipboard::clearIfCount(quint64 expected)
{
    // If copy A noted 1 and copy B noted 2, A's timer finds 2: it clears nothing and keeps
    // m_copied, which is now B's text.
    if (!m_system || m_changeCount != expected) {
        // Something else was copied since: the clipboard no longer holds the last copy made here.
        if (!m_ownedCount || m_changeCount != *m_ownedCount)
            m_copied.clear();
        return false;
    }
    m_system->clear(QClipboard::Clipboard);
    m_ownedCount.reset();
    m_copied.clear();
    return true;
}
