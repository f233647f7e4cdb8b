#pragma once

#include "Crypto/SecretText.h"
#include "Views/Seams/SecretClipboard.h"
#include "Views/Vault/ScreenScheduler.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QClipboard;

// Puts secrets (passwords, user names, one-time codes) on the system clipboard and takes them off
// again after a delay, but only if nothing has been copied since.
//
// Whether the clipboard still holds what we wrote is decided by our own change counter, raised on
// every dataChanged of the system clipboard: each copy remembers the count right after its write
// and clears only if the count is unchanged when its delay ends. Every copy carries the
// "x-kde-passwordManagerHint: secret" entry, so clipboard managers do not keep it.
// Locking the vault leaves the clipboard alone: a copied password stays pasteable until its own
// delay ends (or the application quits). Lives on the main thread with the clipboard it wraps.
class Clipboard : public QObject, public SecretClipboard
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("One clipboard is made at start-up and reached through AppState")

public:
    static constexpr QStringView secretHintFormat = u"x-kde-passwordManagerHint";
    static constexpr double standardDelaySeconds = 60;

    // The scheduler runs each copy's clearing after its delay; tests pass one they fire by hand.
    explicit Clipboard(QClipboard *system, ScreenScheduler &scheduler = ScreenScheduler::system(),
                       QObject *parent = nullptr);

    // Replaces the clipboard's contents with text and clears it after autoClearAfter seconds if it
    // still holds this copy then. A negative or non-finite delay clears at once (on the next turn
    // of the event loop); a delay beyond what a timer holds is cut to that.
    Q_INVOKABLE void copy(const QString &text, double autoClearAfter) override;
    // Clears the clipboard if it still holds the last copy made here (on quit).
    Q_INVOKABLE void clearIfOwned();

    // Raised on every change of the system clipboard, ours and others'.
    quint64 changeCount() const { return m_changeCount; }

signals:
    // A copy's delay ended; cleared tells whether the clipboard still held it and was emptied.
    void autoClearFinished(bool cleared);

private:
    bool clearIfCount(quint64 expected);

    QPointer<QClipboard> m_system;
    ScreenScheduler &m_scheduler;
    quint64 m_changeCount = 0;
    std::optional<quint64> m_ownedCount;
    // The text of the last copy made here, while the clipboard may still hold it.
    SecretText m_copied;
};
