/*
 * Holds the state of the entry form and turns it into a finished VaultEntry. Setters store a value
 * and signal only when it differs; the generator panel feeds its password through the same setter
 * as the text field. save() builds the result with formEntry() and emits it, while save() and
 * cancel() share one flag, so a sheet finishes once.
 */
#include "Views/Vault/EntryEditModel.h"

#include "TOTP/TOTPGenerator.h"

namespace {
bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Returns whether the field changed, so setters stay silent on equal values and a two-way binding
// does not echo back.
template<typename T> bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

// Leaving m_original empty is what selects create mode. The identifier is drawn here, not in
// formEntry(), so repeated calls describe the same entry.
EntryEditModel::EntryEditModel(const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_newID(QUuid::createUuid())
{
}

EntryEditModel::EntryEditModel(const VaultEntry &entry, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_original(entry)
    , m_title(entry.title)
    , m_username(entry.username)
    , m_url(entry.url)
    , m_isFavorite(entry.isFavorite)
{
    m_password.assign(entry.password);
    m_notes.assign(entry.notes);
    // An absent secret is shown as empty text; normalizedTotpSecret() turns empty text back into
    // an absent one.
    m_totpSecret.assign(entry.totpSecret.value_or(QString()));
    // The fields were filled without their setters, so the strength meter must be given the
    // password here.
    m_passwordStrength->setPassword(m_password.text());
}

void EntryEditModel::setTitle(const QString &value)
{
    if (assign(m_title, value))
        emit titleChanged();
}

void EntryEditModel::setUsername(const QString &value)
{
    if (assign(m_username, value))
        emit usernameChanged();
}

void EntryEditModel::setPassword(const QString &value)
{
    if (m_password.text() != value) {
        m_password.assign(value);
        // The meter is updated before the signal, so whoever reacts to passwordChanged() already
        // finds the new strength.
        m_passwordStrength->setPassword(m_password.text());
        emit passwordChanged();
    }
}

void EntryEditModel::setUrl(const QString &value)
{
    if (assign(m_url, value))
        emit urlChanged();
}

void EntryEditModel::setNotes(const QString &value)
{
    if (m_notes.text() == value)
        return;
    m_notes.assign(value);
    emit notesChanged();
}

void EntryEditModel::setTotpSecret(const QString &value)
{
    if (m_totpSecret.text() == value)
        return;
    m_totpSecret.assign(value);
    emit totpSecretChanged();
}

void EntryEditModel::setIsFavorite(bool value)
{
    if (assign(m_isFavorite, value))
        emit isFavoriteChanged();
}

void EntryEditModel::setClipboard(SecretClipboard *clipboard)
{
    if (m_clipboard.get() == clipboard)
        return;
    m_clipboard = clipboard;
    // A panel that is already open got the previous clipboard when it was created, so it is
    // switched too.
    if (m_generator)
        m_generator->setClipboard(clipboard);
    emit clipboardChanged();
}

// Narrows a begin/end window from both sides. For "\t ab \n" begin stops at 2 and end stays at 6,
// since the line break is no match, giving "ab \n". Blank text makes both meet and yields an empty
// string.
QString EntryEditModel::trimSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

std::optional<QString> EntryEditModel::normalizedTotpSecret(const QString &typed)
{
    const QString trimmed = trimSpacesAndTabs(typed);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.startsWith(QLatin1String("otpauth://"), Qt::CaseSensitive)) {
        if (const auto parsed = TOTPGenerator::parseOTPAuthURL(trimmed))
            return parsed->secret;
    }
    // Anything else, a link that does not parse included, is kept as a secret; one that is not
    // Base32 simply yields no code later.
    QString secret = trimmed;
    // Secrets are often shown in groups: "jbsw y3dp" becomes "JBSWY3DP". Tabs inside the text
    // stay.
    secret.remove(u' ');
    return secret.toUpper();
}

VaultEntry EntryEditModel::formEntry() const
{
    VaultEntry entry;
    if (m_original) {
        // Starting from the whole original keeps what the form does not edit, such as the
        // identifier and creation time.
        entry = *m_original;
    } else {
        entry.id = m_newID;
        entry.createdAt = m_clock.now();
        // Copied, not read from the clock again, so both stamps of a new entry are equal.
        entry.updatedAt = entry.createdAt;
    }
    entry.title = trimSpacesAndTabs(m_title);
    entry.username = m_username;
    // The entry outlives this sheet, whose own characters are wiped when it goes.
    entry.password = detachedCopy(m_password.text());
    entry.url = m_url;
    entry.notes = detachedCopy(m_notes.text());
    entry.totpSecret = normalizedTotpSecret(m_totpSecret.text());
    if (entry.totpSecret)
        entry.totpSecret = detachedCopy(*entry.totpSecret);
    entry.isFavorite = m_isFavorite;
    return entry;
}

void EntryEditModel::toggleReveal()
{
    m_passwordRevealed = !m_passwordRevealed;
    emit passwordRevealedChanged();
}

void EntryEditModel::toggleGenerator()
{
    if (m_generator) {
        // Deletion waits for the event loop, as the call may come from the panel's own view. Until
        // then the pointer would still be set, so it is cleared by hand before the signal.
        m_generator->deleteLater();
        m_generator = nullptr;
    } else {
        m_generator = new PasswordGeneratorModel(this);
        m_generator->setClipboard(m_clipboard.get());
        // Taking a password fills the field; the panel stays open.
        connect(m_generator, &PasswordGeneratorModel::used, this, &EntryEditModel::setPassword);
    }
    emit showGeneratorChanged();
}

void EntryEditModel::save()
{
    if (m_finished || !canSave())
        return;
    // Set before emitting, so a slot that calls save() or cancel() again has no effect.
    m_finished = true;
    emit saved(formEntry());
    emit closed();
}

void EntryEditModel::cancel()
{
    if (m_finished)
        return;
    m_finished = true;
    emit closed();
}
