#pragma once

#include "Crypto/SecretText.h"
#include "Views/Lock/LockScreenLabels.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class AppState;

// The lock screen: a password opens whichever vault it fits (the real or the decoy vault, with no
// difference on screen), and the root view then moves on. Every failure shows the same line
// "密码不正确", empties the field and raises the shake trigger. While a biometric key is enrolled a
// second button unlocks through the biometric check instead; its failures are silent.
class LockScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root model makes the lock screen's model")

    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY unlockingChanged)
    Q_PROPERTY(bool showError READ showError NOTIFY showErrorChanged)
    // Raised by one on every failed unlock; the view shakes the field as it animates to the new value.
    Q_PROPERTY(int shakeTrigger READ shakeTrigger NOTIFY shakeTriggerChanged)
    Q_PROPERTY(bool canUnlock READ canUnlock NOTIFY canUnlockChanged)
    Q_PROPERTY(bool fieldEnabled READ fieldEnabled NOTIFY unlockingChanged)
    Q_PROPERTY(bool showsBiometricButton READ showsBiometricButton NOTIFY showsBiometricButtonChanged)
    Q_PROPERTY(bool biometricEnabled READ biometricEnabled NOTIFY unlockingChanged)
    // A biometric check is running; the button shows the prompt text meanwhile.
    Q_PROPERTY(bool biometricScanning READ biometricScanning NOTIFY biometricScanningChanged)

    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(LockScreenLabels labels READ labels CONSTANT)

public:
    // Unlocks with the biometric check, showing reason in the prompt; true when a vault opened.
    using BiometricUnlock = std::function<QCoro::Task<bool>(QString reason)>;

    // appState must outlive the screen.
    explicit LockScreenModel(AppState &appState, QObject *parent = nullptr);
    ~LockScreenModel() override;

    // Replaces the manager's quick unlock (tests).
    void setBiometricUnlock(BiometricUnlock unlock) { m_biometricUnlock = std::move(unlock); }

    // A copy of its own: the screen's is wiped when replaced or when the screen goes.
    QString password() const { return detachedCopy(m_password.text()); }
    void setPassword(const QString &password);
    bool unlocking() const { return m_unlocking; }
    bool showError() const { return m_showError; }
    int shakeTrigger() const { return m_shakeTrigger; }
    bool canUnlock() const { return !m_password.isEmpty() && !m_unlocking; }
    bool fieldEnabled() const { return !m_unlocking; }
    bool showsBiometricButton() const;
    bool biometricEnabled() const { return !m_unlocking; }
    bool biometricScanning() const { return m_biometricScanning; }

    LockScreenLabels labels() const { return {}; }

    // The unlock button and Return in the field. Does nothing with an empty field or while an
    // unlock runs.
    Q_INVOKABLE void unlock();
    // The same with the text of a field (an item with a text property), read once and taken out of
    // the field at once, so that neither the field nor a script keeps a copy of the password.
    Q_INVOKABLE void unlockFrom(QObject *field);
    // The biometric button.
    Q_INVOKABLE void unlockWithBiometrics();

signals:
    void passwordChanged();
    void unlockingChanged();
    void showErrorChanged();
    void shakeTriggerChanged();
    void canUnlockChanged();
    void showsBiometricButtonChanged();
    void biometricScanningChanged();

private:
    void setUnlocking(bool value);
    void setShowError(bool value);
    void setBiometricScanning(bool value);
    QCoro::Task<> runUnlock(QString password);
    QCoro::Task<> runBiometricUnlock();

    AppState &m_appState;
    BiometricUnlock m_biometricUnlock;
    SecretText m_password;
    bool m_unlocking = false;
    bool m_showError = false;
    int m_shakeTrigger = 0;
    bool m_biometricScanning = false;
};
