#pragma once

#include "Crypto/SecretText.h"
#include "Views/Settings/LinkVaultLabels.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;

// Links the decoy vault to the open vault, for an installation set up before the two were linked: the decoy
// password is typed once and the vault manager does the rest (VaultManager::linkVault). On success a sync is
// scheduled, so that both server slots move together from now on, and the screen closes. errorMessage is empty
// while absent.
class LinkVaultModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings sheet's model makes the link step's model")

    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool canLink READ canLink NOTIFY canLinkChanged)

    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(LinkVaultLabels labels READ labels CONSTANT)

public:
    // appState must outlive the screen.
    explicit LinkVaultModel(AppState &appState, QObject *parent = nullptr);
    ~LinkVaultModel() override;

    // A copy of its own: the screen's is wiped when replaced or when the screen goes.
    QString password() const { return detachedCopy(m_password.text()); }
    void setPassword(const QString &value);
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }
    bool working() const { return m_working; }
    // A password typed, and no link running.
    bool canLink() const { return !m_password.isEmpty() && !m_working; }

    LinkVaultLabels labels() const { return {}; }
    static QString wrongPasswordText() { return QStringLiteral("迷惑密码不正确"); }
    static QString ownPasswordText() { return QStringLiteral("这是当前保险库的密码，请输入迷惑密码"); }

    // "关联": the manager tries the password on every vault and links the one it opens.
    Q_INVOKABLE void link();

signals:
    void passwordChanged();
    void errorMessageChanged();
    void workingChanged();
    void canLinkChanged();
    // The vaults are linked: the screen goes back.
    void closed();

private:
    void setWorking(bool value);
    void setErrorMessage(std::optional<QString> message);
    QCoro::Task<> runLink(QString password);

    AppState &m_appState;
    // Wiped when replaced, after a link and when the screen goes.
    SecretText m_password;
    std::optional<QString> m_errorMessage;
    bool m_working = false;
};
