#include "Views/Settings/SettingsModel.h"

#include "State/AppState.h"
#include "VaultManager.h"

#include <QCoroTask>
#include <QRegularExpression>

SettingsModel::SettingsModel(QObject *parent)
    : QObject(parent)
{
}

SettingsModel::SettingsModel(AppState *appState, QObject *parent)
    : QObject(parent)
{
    setAppState(appState);
}

SettingsModel::~SettingsModel() = default;

const QList<SettingsModel::AutoLockChoice> &SettingsModel::autoLockChoices()
{
    static const QList<AutoLockChoice> choices {
        {QStringLiteral("立即"), 0},
        {QStringLiteral("1 分钟后"), 1},
        {QStringLiteral("5 分钟后"), 5},
        {QStringLiteral("15 分钟后"), 15},
    };
    return choices;
}

AppState *SettingsModel::appState() const
{
    return m_appState;
}

void SettingsModel::setAppState(AppState *appState)
{
    if (m_appState == appState)
        return;
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_appState = appState;
    if (m_appState) {
        VaultManager *manager = m_appState->vaultManager();
        m_connections = {
            connect(m_appState, &AppState::syncSettingsChanged, this, &SettingsModel::syncChanged),
            connect(m_appState, &AppState::syncStatusLineChanged, this, &SettingsModel::syncChanged),
            connect(manager, &VaultManager::syncInProgressChanged, this, &SettingsModel::syncChanged),
            connect(manager, &VaultManager::lastSyncAtChanged, this, &SettingsModel::syncChanged),
            connect(manager, &VaultManager::biometricEnrolledChanged, this, &SettingsModel::biometricChanged),
            connect(m_appState, &AppState::autoLockMinutesChanged, this, &SettingsModel::autoLockChanged),
            connect(manager, &VaultManager::openVaultLinkedChanged, this, &SettingsModel::linkRowChanged),
            connect(manager, &VaultManager::phaseChanged, this, &SettingsModel::linkRowChanged),
        };
    }
    emit appStateChanged();
    emit syncChanged();
    emit biometricChanged();
    emit autoLockChanged();
    emit linkRowChanged();
}

bool SettingsModel::showsLinkRow() const
{
    if (!m_appState)
        return false;
    const VaultManager *manager = m_appState->vaultManager();
    return manager->phase() == VaultManager::Phase::unlocked && !manager->openVaultLinked()
        && manager->vaultCount() > 1;
}

bool SettingsModel::syncConfigured() const
{
    return m_appState && m_appState->syncSettings().isConfigured();
}

QString SettingsModel::syncStatusText() const
{
    return syncConfigured() ? m_appState->syncSettings().serverURLString : notConfiguredText();
}

bool SettingsModel::canSyncNow() const
{
    return m_appState && !m_appState->vaultManager()->syncInProgress();
}

bool SettingsModel::showsLastSync() const
{
    return syncConfigured() && m_appState->vaultManager()->lastSyncAt().has_value();
}

QString SettingsModel::lastSyncText() const
{
    const auto last = m_appState ? m_appState->vaultManager()->lastSyncAt() : std::nullopt;
    return last ? formatSyncTime(*last) : QString();
}

bool SettingsModel::showsStatusLine() const
{
    return syncConfigured() && m_appState->syncStatusLine().has_value();
}

QString SettingsModel::statusLine() const
{
    return m_appState ? m_appState->syncStatusLineText() : QString();
}

QString SettingsModel::formatSyncTime(const Timestamp &time, const QLocale &locale)
{
    const QDateTime local = time.toDateTime().toLocalTime();
    // Qt has no abbreviated date style; the long one without its weekday and with the short month
    // name comes closest ("Dec 16, 2026", "2026年12月16日", "16. Dez. 2026").
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,，]?\\s*"));
    format.remove(weekday);
    format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    const QString date = locale.toString(local.date(), format.trimmed());
    return date + u' ' + locale.toString(local.time(), QLocale::ShortFormat);
}

bool SettingsModel::biometricEnrolled() const
{
    return m_appState && m_appState->vaultManager()->biometricEnrolled();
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
    if (!m_appState)
        return -1;
    const auto &choices = autoLockChoices();
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (choices[i].minutes == m_appState->autoLockMinutes())
            return int(i);
    }
    return -1;
}

void SettingsModel::setAutoLockIndex(int index)
{
    const auto &choices = autoLockChoices();
    if (!m_appState || index < 0 || index >= choices.size())
        return;
    // Stored at once, also when it is the current value.
    m_appState->setAutoLockMinutes(choices[index].minutes);
}

void SettingsModel::syncNow()
{
    if (m_appState && canSyncNow())
        m_appState->syncNow();
}

void SettingsModel::toggleBiometrics()
{
    if (!m_appState)
        return;
    VaultManager *manager = m_appState->vaultManager();
    setBiometricMessage({});
    // The tasks run on by themselves; the manager's flag swaps the button when they finish.
    if (manager->biometricEnrolled()) {
        [[maybe_unused]] auto task = manager->unenrollBiometrics();
        return;
    }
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
    if (m_appState)
        m_appState->vaultManager()->lock();
    emit closed();
}

void SettingsModel::done()
{
    emit closed();
}
