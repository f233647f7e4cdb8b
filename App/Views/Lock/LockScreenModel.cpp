#include "Views/Lock/LockScreenModel.h"

#include "State/AppState.h"
#include "VaultManager.h"

#include <QPointer>

namespace {
QCoro::Task<bool> unlockThroughManager(QPointer<VaultManager> manager, QString reason)
{
    if (!manager)
        co_return false;
    const auto opened = co_await manager->unlockWithBiometrics(std::move(reason));
    co_return opened.has_value();
}
} // namespace

LockScreenModel::LockScreenModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    // The manager's own quick unlock, unless a test puts another in its place.
    , m_biometricUnlock([manager = QPointer(appState.vaultManager())](QString reason) {
        return unlockThroughManager(manager, std::move(reason));
    })
{
    connect(appState.vaultManager(), &VaultManager::biometricEnrolledChanged, this,
            &LockScreenModel::showsBiometricButtonChanged);
}

LockScreenModel::~LockScreenModel() = default;

void LockScreenModel::setPassword(const QString &password)
{
    if (m_password.text() == password)
        return;
    const bool could = canUnlock();
    m_password.assign(password);
    emit passwordChanged();
    if (could != canUnlock())
        emit canUnlockChanged();
}

bool LockScreenModel::showsBiometricButton() const
{
    return m_appState.vaultManager()->biometricEnrolled() && m_biometricUnlock;
}

void LockScreenModel::setUnlocking(bool value)
{
    if (m_unlocking == value)
        return;
    const bool could = canUnlock();
    m_unlocking = value;
    emit unlockingChanged();
    if (could != canUnlock())
        emit canUnlockChanged();
}

void LockScreenModel::setShowError(bool value)
{
    if (m_showError == value)
        return;
    m_showError = value;
    emit showErrorChanged();
}

void LockScreenModel::setBiometricScanning(bool value)
{
    if (m_biometricScanning == value)
        return;
    m_biometricScanning = value;
    emit biometricScanningChanged();
}

void LockScreenModel::unlock()
{
    if (m_password.isEmpty() || m_unlocking)
        return;
    setUnlocking(true);
    setShowError(false);
    // The task runs on by itself and checks that this screen still exists when it resumes. It gets
    // characters of its own: this screen's copy is wiped when the screen goes, which may be while the
    // derivations still read theirs.
    [[maybe_unused]] auto task = runUnlock(detachedCopy(m_password.text()));
}

void LockScreenModel::unlockFrom(QObject *field)
{
    if (!field || m_unlocking)
        return;
    QString typed = field->property("text").toString();
    // Emptying the field leaves this the only copy of its text.
    field->setProperty("text", QString());
    setPassword(typed);
    wipeText(typed);
    unlock();
}

QCoro::Task<> LockScreenModel::runUnlock(QString password)
{
    const QPointer<LockScreenModel> self(this);
    // The application state may go while the derivations run (at exit).
    const QPointer<AppState> appState(&m_appState);
    auto unlocking = appState->vaultManager()->unlock(std::move(password));
    const auto result = co_await unlocking;
    if (result && appState)
        appState->triggerSync();
    if (!self)
        co_return;
    if (!result) {
        // Whatever the manager's reason, the screen says only that the password did not fit.
        setShowError(true);
        ++m_shakeTrigger;
        emit shakeTriggerChanged();
    }
    setUnlocking(false);
    setPassword(QString());
}

void LockScreenModel::unlockWithBiometrics()
{
    if (!showsBiometricButton() || m_unlocking || m_biometricScanning)
        return;
    [[maybe_unused]] auto task = runBiometricUnlock();
}

QCoro::Task<> LockScreenModel::runBiometricUnlock()
{
    const QPointer<LockScreenModel> self(this);
    const QPointer<AppState> appState(&m_appState);
    setBiometricScanning(true);
    auto check = m_biometricUnlock(labels().biometricReason);
    const bool opened = co_await check;
    if (opened && appState)
        appState->triggerSync();
    if (self)
        setBiometricScanning(false);
}
