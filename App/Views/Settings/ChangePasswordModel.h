#pragma once

#include "Crypto/SecretText.h"
#include "Views/Components/StrengthMeterModel.h"
#include "Views/Settings/ChangePasswordLabels.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;

// Gives the open vault a new master password. The new password is typed twice; the change runs in
// the vault manager (only the open vault is affected), and on success a sync is scheduled so that
// the re-wrapped vault reaches the server, and the screen closes. errorMessage is empty while absent.
class ChangePasswordModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings sheet's model makes the master password change's model")

    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)
    Q_PROPERTY(QString confirm READ confirm WRITE setConfirm NOTIFY confirmChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool canChange READ canChange NOTIFY canChangeChanged)
    Q_PROPERTY(bool showStrengthMeter READ showStrengthMeter NOTIFY newPasswordChanged)
    Q_PROPERTY(StrengthMeterModel *passwordStrength READ passwordStrength CONSTANT)

    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(ChangePasswordLabels labels READ labels CONSTANT)

public:
    // appState must outlive the screen.
    explicit ChangePasswordModel(AppState &appState, QObject *parent = nullptr);
    ~ChangePasswordModel() override;

    // Copies of their own: the screen's are wiped when replaced or when the screen goes.
    QString newPassword() const { return detachedCopy(m_newPassword.text()); }
    void setNewPassword(const QString &value);
    QString confirm() const { return detachedCopy(m_confirm.text()); }
    void setConfirm(const QString &value);
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }
    bool working() const { return m_working; }
    // At least 4 user-perceived characters, and no change running.
    bool canChange() const;
    bool showStrengthMeter() const { return !m_newPassword.isEmpty(); }
    StrengthMeterModel *passwordStrength() const { return m_passwordStrength; }

    ChangePasswordLabels labels() const { return {}; }
    static QString mismatchText() { return QStringLiteral("两次输入不一致"); }

    // "确认修改": the two fields must match exactly; then the manager re-wraps the vault key.
    Q_INVOKABLE void change();

signals:
    void newPasswordChanged();
    void confirmChanged();
    void errorMessageChanged();
    void workingChanged();
    void canChangeChanged();
    // The change succeeded: the screen goes back.
    void closed();

private:
    void setWorking(bool value);
    void setErrorMessage(std::optional<QString> message);
    QCoro::Task<> runChange(QString password);

    AppState &m_appState;
    // Wiped when replaced and when the screen goes (typed or cancelled alike).
    SecretText m_newPassword;
    SecretText m_confirm;
    std::optional<QString> m_errorMessage;
    bool m_working = false;
    StrengthMeterModel *m_passwordStrength = new StrengthMeterModel(this);
};
