#pragma once

#include "Clock.h"
#include "Models/VaultEntry.h"
#include "Views/Seams/SeamPointer.h"
#include "Views/Seams/SecretClipboard.h"
#include "Views/Vault/EntryDetailLabels.h"
#include "Views/Vault/EntryEditModel.h"
#include "Views/Vault/ScreenScheduler.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// One entry in the right column of the vault home screen: every field, the password masked until
// revealed, copy buttons with a brief confirmation, the live one-time code with its countdown, the
// web address opener, the favourite star, editing and deletion after a confirmation. It never
// writes to the vault: changed entries go out through updateRequested(), a confirmed deletion
// through deleteRequested(), and the home screen passes the stored entry back in with setEntry().
class EntryDetailModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("shown by the vault home screen")
    Q_PROPERTY(QString entryID READ entryID CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY entryChanged)
    Q_PROPERTY(QColor avatarColor READ avatarColor NOTIFY entryChanged)
    Q_PROPERTY(QString avatarInitial READ avatarInitial NOTIFY entryChanged)
    Q_PROPERTY(QString username READ username NOTIFY entryChanged)
    Q_PROPERTY(QString passwordText READ passwordText NOTIFY passwordTextChanged)
    Q_PROPERTY(bool passwordRevealed READ passwordRevealed NOTIFY passwordTextChanged)
    Q_PROPERTY(QString revealIcon READ revealIcon NOTIFY passwordTextChanged)
    Q_PROPERTY(bool hasUrl READ hasUrl NOTIFY entryChanged)
    Q_PROPERTY(QString url READ url NOTIFY entryChanged)
    Q_PROPERTY(bool canOpenWebAddress READ canOpenWebAddress NOTIFY entryChanged)
    Q_PROPERTY(QUrl webAddress READ webAddressUrl NOTIFY entryChanged)
    // One line under the address when the system could not open it (no browser); empty otherwise.
    Q_PROPERTY(QString openFailureText READ openFailureText NOTIFY openFailureTextChanged)
    Q_PROPERTY(bool hasTotp READ hasTotp NOTIFY entryChanged)
    Q_PROPERTY(QString totpCode READ totpCode NOTIFY totpChanged)
    Q_PROPERTY(int totpRemaining READ totpRemaining NOTIFY totpChanged)
    Q_PROPERTY(double totpProgress READ totpProgress NOTIFY totpChanged)
    Q_PROPERTY(bool totpUrgent READ totpUrgent NOTIFY totpChanged)
    Q_PROPERTY(bool hasNotes READ hasNotes NOTIFY entryChanged)
    Q_PROPERTY(QString notes READ notes NOTIFY entryChanged)
    Q_PROPERTY(QString createdLine READ createdLine NOTIFY entryChanged)
    Q_PROPERTY(bool hasUpdatedLine READ hasUpdatedLine NOTIFY entryChanged)
    Q_PROPERTY(QString updatedLine READ updatedLine NOTIFY entryChanged)
    Q_PROPERTY(bool isFavorite READ isFavorite NOTIFY entryChanged)
    Q_PROPERTY(QString favoriteIcon READ favoriteIcon NOTIFY entryChanged)
    // The field whose copy button shows its confirmation ("username", "password", "url", "totp"),
    // or empty.
    Q_PROPERTY(QString copiedField READ copiedField NOTIFY copiedFieldChanged)
    // The face of each field's copy button, keyed by field: "checkmark" or "doc.on.doc".
    Q_PROPERTY(QVariantMap copyIcons READ copyIcons NOTIFY copiedFieldChanged)
    Q_PROPERTY(bool showingEdit READ showingEdit NOTIFY showingEditChanged)
    // The edit sheet while it is open, else null.
    Q_PROPERTY(EntryEditModel *editSheet READ editSheet NOTIFY showingEditChanged)
    Q_PROPERTY(bool showingDeleteConfirm READ showingDeleteConfirm NOTIFY showingDeleteConfirmChanged)
    Q_PROPERTY(QString deleteConfirmMessage READ deleteConfirmMessage NOTIFY entryChanged)
    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(EntryDetailLabels labels READ labels CONSTANT)
    Q_PROPERTY(QString revealName READ revealName NOTIFY passwordTextChanged)

public:
    static constexpr std::chrono::milliseconds tickInterval {1000};
    static constexpr std::chrono::milliseconds copyConfirmationDelay {1500};
    static constexpr double clipboardSeconds = 60;
    static constexpr int maskLimit = 18;

    // Starts the 1-second clock at once; it stops with the model.
    EntryDetailModel(const VaultEntry &entry, const Clock &clock = Clock::system(),
                     ScreenScheduler &scheduler = ScreenScheduler::system(), QObject *parent = nullptr);

    const VaultEntry &entry() const { return m_entry; }
    // The stored copy of the same entry after a change; the screen's own state stays.
    void setEntry(const VaultEntry &entry);

    QString entryID() const;
    QString title() const { return m_entry.title; }
    QColor avatarColor() const;
    QString avatarInitial() const;
    QString username() const { return m_entry.username; }
    QString passwordText() const;
    bool passwordRevealed() const { return m_passwordRevealed; }
    QString revealIcon() const { return m_passwordRevealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"); }
    bool hasUrl() const { return !m_entry.url.isEmpty(); }
    QString url() const { return m_entry.url; }
    bool canOpenWebAddress() const { return webAddress(m_entry.url).has_value(); }
    QUrl webAddressUrl() const { return webAddress(m_entry.url).value_or(QUrl()); }
    bool hasTotp() const { return m_entry.totpSecret && !m_entry.totpSecret->isEmpty(); }
    // The current code as shown ("123 456", "------" formatted the same way when there is none).
    QString totpCode() const { return formatTOTP(m_code); }
    int totpRemaining() const { return m_remaining; }
    double totpProgress() const { return m_remaining / 30.0; }
    // Red from 5 seconds left.
    bool totpUrgent() const { return m_remaining <= 5; }
    bool hasNotes() const { return !m_entry.notes.isEmpty(); }
    QString notes() const { return m_entry.notes; }
    QString createdLine() const;
    bool hasUpdatedLine() const;
    QString updatedLine() const;
    bool isFavorite() const { return m_entry.isFavorite; }
    QString favoriteIcon() const { return m_entry.isFavorite ? QStringLiteral("star.fill") : QStringLiteral("star"); }
    QString copiedField() const { return m_copiedField; }
    QVariantMap copyIcons() const;
    bool showingEdit() const { return m_editSheet != nullptr; }
    EntryEditModel *editSheet() const { return m_editSheet; }
    bool showingDeleteConfirm() const { return m_showingDeleteConfirm; }
    QString deleteConfirmMessage() const;
    SecretClipboard *clipboard() const { return m_clipboard.get(); }
    void setClipboard(SecretClipboard *clipboard);

    EntryDetailLabels labels() const { return {}; }
    QString revealName() const { return m_passwordRevealed ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"); }

    // A 6-character code as "123 456"; any other length unchanged.
    static QString formatTOTP(const QString &code);
    // One "•" per user-perceived character of the password, at most 18.
    static QString maskedPassword(const QString &password);
    // The address the open button opens: the text as stored when it contains "://", otherwise
    // with "https://" put in front; nothing when that does not parse as an address.
    static std::optional<QUrl> webAddress(const QString &url);

    // How an address reaches the browser, false when nothing could open it; the system's opener
    // unless a test replaces it.
    void setAddressOpener(std::function<bool(const QUrl &)> opener) { m_openAddress = std::move(opener); }
    const QString &openFailureText() const { return m_openFailureText; }
    static QString cannotOpenText() { return QStringLiteral("无法打开网址：没有可用的浏览器"); }

    // The clock's tick: reads the time and recomputes the code, the countdown and the colours.
    Q_INVOKABLE void tick();
    Q_INVOKABLE void toggleReveal();
    // Copies one field for 60 seconds and shows its confirmation for 1.5 seconds; a later copy of
    // another field takes the confirmation over, and the earlier reset leaves it alone.
    Q_INVOKABLE void copy(const QString &field);
    Q_INVOKABLE void openWebAddress();
    // Asks for the entry with only isFavorite inverted.
    Q_INVOKABLE void toggleFavorite();
    Q_INVOKABLE void edit();
    Q_INVOKABLE void requestDelete();
    // Closes the confirmation and asks for the deletion, once per confirmation shown.
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

signals:
    void entryChanged();
    void passwordTextChanged();
    void totpChanged();
    void copiedFieldChanged();
    void showingEditChanged();
    void showingDeleteConfirmChanged();
    void clipboardChanged();
    void updateRequested(const VaultEntry &entry);
    void deleteRequested();
    void openFailureTextChanged();

private:
    void setCopiedField(const QString &field);
    void setShowingDeleteConfirm(bool value);
    void closeEditSheet();
    // The raw current code ("------" when none can be made), for showing and copying.
    QString rawCode() const { return m_code; }

    VaultEntry m_entry;
    const Clock &m_clock;
    ScreenScheduler &m_scheduler;
    bool m_passwordRevealed = false;
    QString m_copiedField;
    bool m_showingDeleteConfirm = false;
    QString m_code;
    int m_remaining = 30;
    QPointer<EntryEditModel> m_editSheet;
    SeamPointer<SecretClipboard> m_clipboard;
    std::function<bool(const QUrl &)> m_openAddress;
    QString m_openFailureText;
};
