#pragma once

#include "Clock.h"
#include "Crypto/SecretText.h"
#include "Models/VaultEntry.h"
#include "Views/Components/StrengthMeterModel.h"
#include "Views/Seams/SeamPointer.h"
#include "Views/Seams/SecretClipboard.h"
#include "Views/Vault/EntryEditLabels.h"
#include "Views/Vault/PasswordGeneratorModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The sheet in which an entry is created or edited. It holds the entry's fields as editable text,
// offers the password generator, and on save forms the finished entry (title trimmed, TOTP secret
// normalised) and hands it to saved(). It never writes to the vault itself.
class EntryEditModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the vault home and entry detail screens")
    Q_PROPERTY(bool isEditing READ isEditing CONSTANT)
    Q_PROPERTY(QString sheetTitle READ sheetTitle CONSTANT)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)
    Q_PROPERTY(QString totpSecret READ totpSecret WRITE setTotpSecret NOTIFY totpSecretChanged)
    Q_PROPERTY(bool isFavorite READ isFavorite WRITE setIsFavorite NOTIFY isFavoriteChanged)
    Q_PROPERTY(bool passwordRevealed READ passwordRevealed NOTIFY passwordRevealedChanged)
    Q_PROPERTY(QString revealIcon READ revealIcon NOTIFY passwordRevealedChanged)
    // What assistive tools call the reveal button.
    Q_PROPERTY(QString revealName READ revealName NOTIFY passwordRevealedChanged)
    Q_PROPERTY(bool showGenerator READ showGenerator NOTIFY showGeneratorChanged)
    // The generator panel while it is open, else null; each opening starts a fresh panel.
    Q_PROPERTY(PasswordGeneratorModel *generator READ generator NOTIFY showGeneratorChanged)
    Q_PROPERTY(bool showStrengthMeter READ showStrengthMeter NOTIFY passwordChanged)
    Q_PROPERTY(StrengthMeterModel *passwordStrength READ passwordStrength CONSTANT)
    Q_PROPERTY(bool canSave READ canSave NOTIFY titleChanged)
    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(EntryEditLabels labels READ labels CONSTANT)

public:
    // Create mode: every field empty.
    explicit EntryEditModel(const Clock &clock = Clock::system(), QObject *parent = nullptr);
    // Edit mode: the fields start from the entry.
    EntryEditModel(const VaultEntry &entry, const Clock &clock = Clock::system(), QObject *parent = nullptr);

    bool isEditing() const { return m_original.has_value(); }
    QString sheetTitle() const { return isEditing() ? QStringLiteral("编辑条目") : QStringLiteral("新建条目"); }
    QString title() const { return m_title; }
    QString username() const { return m_username; }
    // Copies of their own: the sheet's are wiped when replaced or when the sheet goes.
    QString password() const { return detachedCopy(m_password.text()); }
    QString url() const { return m_url; }
    QString notes() const { return detachedCopy(m_notes.text()); }
    QString totpSecret() const { return detachedCopy(m_totpSecret.text()); }
    bool isFavorite() const { return m_isFavorite; }
    bool passwordRevealed() const { return m_passwordRevealed; }
    QString revealIcon() const { return m_passwordRevealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"); }
    QString revealName() const { return m_passwordRevealed ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"); }
    bool showGenerator() const { return m_generator != nullptr; }
    PasswordGeneratorModel *generator() const { return m_generator; }
    bool showStrengthMeter() const { return !m_password.isEmpty(); }
    StrengthMeterModel *passwordStrength() const { return m_passwordStrength; }
    // The title holds something other than spaces and tabs.
    bool canSave() const { return !trimSpacesAndTabs(m_title).isEmpty(); }
    SecretClipboard *clipboard() const { return m_clipboard.get(); }

    void setTitle(const QString &value);
    void setUsername(const QString &value);
    void setPassword(const QString &value);
    void setUrl(const QString &value);
    void setNotes(const QString &value);
    void setTotpSecret(const QString &value);
    void setIsFavorite(bool value);
    void setClipboard(SecretClipboard *clipboard);

    EntryEditLabels labels() const { return {}; }

    // Removes leading and trailing spaces and tabs only; line breaks and other white space stay.
    static QString trimSpacesAndTabs(QStringView text);
    // What the TOTP field is stored as: absent when blank; the secret of a valid link that starts
    // with "otpauth://" exactly (its other parameters are dropped: codes always use the standard
    // ones); otherwise the trimmed text without spaces, in upper case.
    static std::optional<QString> normalizedTotpSecret(const QString &typed);

    // The entry save() would hand over: the edited entry (or a new one with a fresh identifier and
    // both time stamps now) with the fields as typed, the title trimmed and the TOTP secret
    // normalised. The sheet leaves the stamps of an edited entry alone; the manager stamps it.
    VaultEntry formEntry() const;

    Q_INVOKABLE void toggleReveal();
    Q_INVOKABLE void toggleGenerator();
    // Emits saved() with formEntry() and then closed(), once; nothing while canSave is false.
    Q_INVOKABLE void save();
    // Closes without saving.
    Q_INVOKABLE void cancel();

signals:
    void titleChanged();
    void usernameChanged();
    void passwordChanged();
    void urlChanged();
    void notesChanged();
    void totpSecretChanged();
    void isFavoriteChanged();
    void passwordRevealedChanged();
    void showGeneratorChanged();
    void clipboardChanged();
    void saved(const VaultEntry &entry);
    void closed();

private:
    const Clock &m_clock;
    std::optional<VaultEntry> m_original;
    QUuid m_newID; // the identifier a created entry gets, drawn once per sheet
    QString m_title;
    QString m_username;
    // The secret fields hold characters of their own, wiped when replaced and when the sheet goes.
    SecretText m_password;
    StrengthMeterModel *m_passwordStrength = new StrengthMeterModel(this);
    QString m_url;
    SecretText m_notes;
    SecretText m_totpSecret;
    bool m_isFavorite = false;
    bool m_passwordRevealed = false;
    bool m_finished = false;
    QPointer<PasswordGeneratorModel> m_generator;
    SeamPointer<SecretClipboard> m_clipboard;
};
