/*
 * Presents the application state and its vault manager to the settings sheet. Most getters compute
 * their answer from those two on each call, and the constructor forwards their change signals as a
 * few grouped ones, which make QML read the getters again. User actions go the other way, into the
 * state or the manager, and their effect comes back through the same signals. Page models are made
 * on request, tracked in a list and deleted after the view hands them back.
 */
#include "Views/Settings/SettingsModel.h"

#include "State/AppState.h"
#include "VaultManager.h"

#include <QCoroTask>
#include <QQmlEngine>
#include <QRegularExpression>

SettingsModel::SettingsModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_interchange(new InterchangeModel(appState, this))
{
    VaultManager *manager = appState.vaultManager();
    // Several sources feed one signal, since the sync rows mix them: showsLastSync, for instance,
    // depends on both the settings and the last sync time. A new getter that reads another source
    // needs its own connection here, or its binding goes stale.
    connect(&appState, &AppState::syncSettingsChanged, this, &SettingsModel::syncChanged);
    connect(&appState, &AppState::syncStatusLineChanged, this, &SettingsModel::syncChanged);
    connect(manager, &VaultManager::syncInProgressChanged, this, &SettingsModel::syncChanged);
    connect(manager, &VaultManager::lastSyncAtChanged, this, &SettingsModel::syncChanged);
    connect(manager, &VaultManager::biometricEnrolledChanged, this, &SettingsModel::biometricChanged);
    connect(&appState, &AppState::autoLockMinutesChanged, this, &SettingsModel::autoLockChanged);
    connect(manager, &VaultManager::openVaultLinkedChanged, this, &SettingsModel::linkRowChanged);
    connect(manager, &VaultManager::phaseChanged, this, &SettingsModel::linkRowChanged);
}

// The page models are children and go with it.
SettingsModel::~SettingsModel() = default;

template<typename Page> Page *SettingsModel::openPage()
{
    // The parent deletes a page that is never released, so closing the whole sheet with pages open
    // leaks nothing.
    auto *page = new Page(m_appState, this);
    // Returned to QML, which must not take it: the view hands it back with releasePage.
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
    m_pages.append(page);
    return page;
}

SyncSettingsModel *SettingsModel::openSyncSettings()
{
    return openPage<SyncSettingsModel>();
}

ChangePasswordModel *SettingsModel::openChangePassword()
{
    return openPage<ChangePasswordModel>();
}

LinkVaultModel *SettingsModel::openLinkVault()
{
    return openPage<LinkVaultModel>();
}

void SettingsModel::releasePage(QObject *pageModel)
{
    // Later: the call comes from the popped view, whose bindings may still read the model now.
    if (m_pages.removeOne(pageModel))
        pageModel->deleteLater();
}

const QList<SettingsModel::AutoLockChoice> &SettingsModel::autoLockChoices()
{
    // The order is the contract: autoLockOptions, autoLockIndex and setAutoLockIndex all use
    // positions in this list, so index 2 means 5 minutes in each of them.
    static const QList<AutoLockChoice> choices {
        {QStringLiteral("立即"), 0},
        {QStringLiteral("1 分钟后"), 1},
        {QStringLiteral("5 分钟后"), 5},
        {QStringLiteral("15 分钟后"), 15},
    };
    return choices;
}

bool SettingsModel::showsLinkRow() const
{
    const VaultManager *manager = m_appState.vaultManager();
    // The phase comes first, so a locked vault hides the row whatever the link flag and the count
    // say.
    return manager->phase() == VaultManager::Phase::unlocked && !manager->openVaultLinked()
        && manager->vaultCount() > 1;
}

bool SettingsModel::syncConfigured() const
{
    return m_appState.syncSettings().isConfigured();
}

QString SettingsModel::syncStatusText() const
{
    return syncConfigured() ? m_appState.syncSettings().serverURLString : notConfiguredText();
}

bool SettingsModel::canSyncNow() const
{
    return !m_appState.vaultManager()->syncInProgress();
}

bool SettingsModel::showsLastSync() const
{
    return syncConfigured() && m_appState.vaultManager()->lastSyncAt().has_value();
}

QString SettingsModel::lastSyncText() const
{
    const auto last = m_appState.vaultManager()->lastSyncAt();
    // Empty while no sync has finished; showsLastSync tells the view to hide the row then.
    return last ? formatSyncTime(*last) : QString();
}

bool SettingsModel::showsStatusLine() const
{
    return syncConfigured() && m_appState.syncStatusLine().has_value();
}

QString SettingsModel::statusLine() const
{
    return m_appState.syncStatusLineText();
}

QString SettingsModel::formatSyncTime(const Timestamp &time, const QLocale &locale)
{
    const QDateTime local = time.toDateTime().toLocalTime();
    // Qt has no abbreviated date style; the long one without its weekday and with the short month
    // name comes closest ("Dec 16, 2026", "2026年12月16日", "16. Dez. 2026").
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Takes out the weekday with the comma and blanks behind it. "dddd, MMMM d, yyyy" becomes
    // "MMMM d, yyyy" and, after the next replacement, "MMM d, yyyy". The single "d" of the day
    // stays because four in a row are required.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,，]?\\s*"));
    format.remove(weekday);
    format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    // Trimming matters where the weekday stood last: the blank before it would otherwise remain at
    // the end of the date.
    const QString date = locale.toString(local.date(), format.trimmed());
    return date + u' ' + locale.toString(local.time(), QLocale::ShortFormat);
}

bool SettingsModel::biometricEnrolled() const
{
    return m_appState.vaultManager()->biometricEnrolled();
}

QString SettingsModel::biometricTitle() const
{
    return biometricEnrolled() ? unenrollTitle() : enrollTitle();
}

QVariantList SettingsModel::autoLockOptions() const
{
    QVariantList options;
    for (const AutoLockChoice &choice : autoLockChoices())
        options.append(
            QVariantMap {{QStringLiteral("label"), choice.label}, {QStringLiteral("minutes"), choice.minutes}});
    return options;
}

int SettingsModel::autoLockIndex() const
{
    const auto &choices = autoLockChoices();
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (choices[i].minutes == m_appState.autoLockMinutes())
            return int(i);
    }
    // A stored delay of 10 minutes matches no choice and ends here, so the view shows none as
    // selected.
    return -1;
}

void SettingsModel::setAutoLockIndex(int index)
{
    const auto &choices = autoLockChoices();
    // Refuses -1, the "no choice" value of autoLockIndex, as well as positions past the end, so
    // the list is never read out of range.
    if (index < 0 || index >= choices.size())
        return;
    // Stored at once, also when it is the current value.
    m_appState.setAutoLockMinutes(choices[index].minutes);
}

void SettingsModel::syncNow()
{
    // Checked again here, as the view may call before its button has followed a sync that just
    // began.
    if (canSyncNow())
        m_appState.syncNow();
}

void SettingsModel::toggleBiometrics()
{
    VaultManager *manager = m_appState.vaultManager();
    // Clears the reason left by an earlier attempt, so a success or a removal does not keep
    // showing it.
    setBiometricMessage({});
    // The tasks run on by themselves; the manager's flag swaps the button when they finish.
    if (manager->biometricEnrolled()) {
        [[maybe_unused]] auto task = manager->unenrollBiometrics();
        return;
    }
    // With this as context, the callback is dropped if the sheet's model is deleted before the
    // enrolment finishes.
    QCoro::connect(manager->enrollBiometrics(), this, [this](const std::expected<void, KeychainError> &result) {
        if (result)
            return;
        switch (result.error()) {
        case KeychainError::accessControlFailed:
            setBiometricMessage(noFingerprintText());
            return;
        case KeychainError::storeFailed:
            setBiometricMessage(noKeyringText());
            return;
        case KeychainError::encodingFailed:
            break;
        }
        setBiometricMessage(enrollFailedText());
    });
}

void SettingsModel::setBiometricMessage(QString message)
{
    if (m_biometricMessage == message)
        return;
    m_biometricMessage = std::move(message);
    emit biometricMessageChanged();
}

void SettingsModel::lockNow()
{
    m_appState.vaultManager()->lock();
    emit closed();
}

void SettingsModel::done()
{
    emit closed();
}
