/*
 * Presents one vault entry: its texts, masked password, running one-time code, copy confirmations,
 * edit sheet and delete question. A repeating tick() recomputes the code, and setEntry() swaps in
 * a newer version of the entry. The model does not change the entry itself: favourite, edit and
 * delete go out as updateRequested or deleteRequested, and the result comes back through
 * setEntry(). Setters and tick() signal only on a real change, so views are not refreshed for
 * nothing.
 */
#include "Views/Vault/EntryDetailModel.h"

#include "Models/UuidText.h"
#include "TOTP/TOTPGenerator.h"
#include "Views/Components/ChineseDates.h"
#include "Views/Vault/EntryAvatar.h"

#include <QDesktopServices>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {
// Takes the place of a code when the generator gives none. It has six characters like a usual
// code, so formatTOTP() turns it into "--- ---".
const QString noCode = QStringLiteral("------");

// Counts characters as a user sees them, not UTF-16 units: "a" followed by a simple emoji is three
// units with boundaries at 1 and 3, so the count is 2. At the end the finder returns -1, which
// also gives 0 for empty text.
qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}
} // namespace

EntryDetailModel::EntryDetailModel(const VaultEntry &entry, const Clock &clock, ScreenScheduler &scheduler,
                                   QObject *parent)
    : QObject(parent)
    , m_entry(entry)
    , m_clock(clock)
    , m_scheduler(scheduler)
    , m_openAddress([](const QUrl &address) { return QDesktopServices::openUrl(address); })
{
    // Fills in the code at once; otherwise it would be missing until the first interval has
    // passed.
    tick();
    m_scheduler.every(tickInterval, this, [this] { tick(); });
}

void EntryDetailModel::setEntry(const VaultEntry &entry)
{
    if (entry == m_entry)
        return;
    // Has to be worked out before the assignment, which overwrites the old password.
    const bool passwordDiffers = entry.password != m_entry.password;
    m_entry = entry;
    emit entryChanged();
    if (passwordDiffers)
        emit passwordTextChanged();
    // The new entry may have another secret, so its code is computed now and not at the next tick.
    tick();
}

QString EntryDetailModel::entryID() const
{
    return UuidText::canonical(m_entry.id);
}

QColor EntryDetailModel::avatarColor() const
{
    return EntryAvatar::color(m_entry.title);
}

QString EntryDetailModel::avatarInitial() const
{
    return EntryAvatar::initial(m_entry.title);
}

QString EntryDetailModel::passwordText() const
{
    return m_passwordRevealed ? m_entry.password : maskedPassword(m_entry.password);
}

// The date is taken in local time: 20:00 UTC is already 04:00 of the next day at UTC+8, and that
// day is shown.
QString EntryDetailModel::createdLine() const
{
    return QStringLiteral("创建于 ") + ChineseDates::longDate(m_entry.createdAt.toDateTime().toLocalTime().date());
}

// For example, created at 100.2 and updated at 100.7 both floor to 100 and give false; an edit at
// 160.3 gives true.
bool EntryDetailModel::hasUpdatedLine() const
{
    // Compared at whole seconds: the manager stamps a new entry's two times from separate clock
    // readings a fraction apart, and a never-edited entry should show one line.
    return std::floor(m_entry.updatedAt.secondsSinceEpoch) > std::floor(m_entry.createdAt.secondsSinceEpoch);
}

QString EntryDetailModel::updatedLine() const
{
    if (!hasUpdatedLine())
        return {};
    return QStringLiteral("更新于 ") + ChineseDates::longDateShortTime(m_entry.updatedAt.toDateTime().toLocalTime());
}

QVariantMap EntryDetailModel::copyIcons() const
{
    QVariantMap icons;
    for (const QString &field :
         {QStringLiteral("username"), QStringLiteral("password"), QStringLiteral("url"), QStringLiteral("totp")})
        icons.insert(field, field == m_copiedField ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    return icons;
}

QString EntryDetailModel::deleteConfirmMessage() const
{
    return QStringLiteral("「") + m_entry.title + QStringLiteral("」将被删除。此操作会同步到所有设备。");
}

void EntryDetailModel::setClipboard(SecretClipboard *clipboard)
{
    if (m_clipboard.get() == clipboard)
        return;
    m_clipboard = clipboard;
    // An open sheet got its clipboard when edit() made it, so a later change has to be passed on.
    if (m_editSheet)
        m_editSheet->setClipboard(clipboard);
    emit clipboardChanged();
}

QString EntryDetailModel::formatTOTP(const QString &code)
{
    if (code.size() != 6)
        return code;
    return code.first(3) + u' ' + code.last(3);
}

// One bullet per visible character up to maskLimit; longer passwords all look alike.
QString EntryDetailModel::maskedPassword(const QString &password)
{
    return QString(std::min<qsizetype>(graphemeCount(password), maskLimit), QChar(0x2022));
}

// Text without "://" is taken as a host and gets https; a scheme already given is kept. Strict
// mode refuses malformed text where the default would try to repair it.
std::optional<QUrl> EntryDetailModel::webAddress(const QString &url)
{
    const QString text = url.contains(QLatin1String("://")) ? url : QStringLiteral("https://") + url;
    const QUrl address(text, QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty())
        return std::nullopt;
    return address;
}

void EntryDetailModel::tick()
{
    // Read once, so the code and its remaining seconds belong to the same moment.
    const Timestamp now = m_clock.now();
    const auto &standard = TOTPGenerator::Parameters::standard;
    const QString code
        = TOTPGenerator::generate(m_entry.totpSecret.value_or(QString()), standard, now).value_or(noCode);
    const int remaining = int(TOTPGenerator::remainingSeconds(standard, now).value_or(qint64(standard.period)));
    if (code == m_code && remaining == m_remaining)
        return;
    m_code = code;
    m_remaining = remaining;
    emit totpChanged();
}

void EntryDetailModel::toggleReveal()
{
    m_passwordRevealed = !m_passwordRevealed;
    emit passwordTextChanged();
}

// An unknown field name returns before the clipboard or the confirmation is touched. The one-time
// code is copied without its display space.
void EntryDetailModel::copy(const QString &field)
{
    QString value;
    if (field == QLatin1String("username"))
        value = m_entry.username;
    else if (field == QLatin1String("password"))
        value = m_entry.password;
    else if (field == QLatin1String("url"))
        value = m_entry.url;
    else if (field == QLatin1String("totp"))
        value = QString(rawCode()).remove(u' ');
    else
        return;
    if (m_clipboard)
        m_clipboard->copy(value, clipboardSeconds);
    setCopiedField(field);
    // Each copy resets only its own confirmation; the reset dies with the screen.
    m_scheduler.once(copyConfirmationDelay, this, [this, field] {
        // If the password is copied shortly after the username, the username's timer finds
        // "password" here and leaves that checkmark alone.
        if (m_copiedField == field)
            setCopiedField(QString());
    });
}

void EntryDetailModel::openWebAddress()
{
    const auto address = webAddress(m_entry.url);
    if (!address || !m_openAddress)
        return;
    // A successful opening gives an empty text, which removes an earlier failure message.
    const QString failure = m_openAddress(*address) ? QString() : cannotOpenText();
    if (failure != m_openFailureText) {
        m_openFailureText = failure;
        emit openFailureTextChanged();
    }
}

// Works on a copy, so the shown state changes only once setEntry() delivers the updated entry.
void EntryDetailModel::toggleFavorite()
{
    VaultEntry changed = m_entry;
    changed.isFavorite = !changed.isFavorite;
    emit updateRequested(changed);
}

void EntryDetailModel::edit()
{
    if (m_editSheet)
        return;
    m_editSheet = new EntryEditModel(m_entry, m_clock, this);
    m_editSheet->setClipboard(m_clipboard.get());
    // A saved edit goes straight to the home screen's update handling.
    connect(m_editSheet, &EntryEditModel::saved, this, &EntryDetailModel::updateRequested);
    connect(m_editSheet, &EntryEditModel::closed, this, &EntryDetailModel::closeEditSheet);
    emit showingEditChanged();
}

void EntryDetailModel::closeEditSheet()
{
    if (!m_editSheet)
        return;
    // This slot runs from the sheet's own closed signal, so deleting it directly would destroy the
    // sender while it is still emitting.
    m_editSheet->deleteLater();
    m_editSheet = nullptr;
    emit showingEditChanged();
}

void EntryDetailModel::requestDelete()
{
    setShowingDeleteConfirm(true);
}

void EntryDetailModel::confirmDelete()
{
    // Without an open question nothing is deleted, so a double click on the button asks for one
    // deletion only.
    if (!m_showingDeleteConfirm)
        return;
    setShowingDeleteConfirm(false);
    emit deleteRequested();
}

void EntryDetailModel::cancelDelete()
{
    setShowingDeleteConfirm(false);
}

void EntryDetailModel::setCopiedField(const QString &field)
{
    if (field == m_copiedField)
        return;
    m_copiedField = field;
    emit copiedFieldChanged();
}

void EntryDetailModel::setShowingDeleteConfirm(bool value)
{
    if (value == m_showingDeleteConfirm)
        return;
    m_showingDeleteConfirm = value;
    emit showingDeleteConfirmChanged();
}
