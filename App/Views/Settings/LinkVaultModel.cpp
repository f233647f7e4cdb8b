/*
 * Takes the decoy password, has the vault manager link the vault it opens, and turns the result
 * into a closing signal or an error text. link() moves the password out of the field into
 * runLink(), a coroutine that may outlive the model. The working flag holds canLink() down until
 * the result is in, and a failed attempt needs the password typed again.
 */
#include "Views/Settings/LinkVaultModel.h"

#include "ErrorText.h"
#include "State/AppState.h"
#include "VaultManager.h"

#include <variant>

LinkVaultModel::LinkVaultModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
{
}

LinkVaultModel::~LinkVaultModel() = default;

void LinkVaultModel::setPassword(const QString &value)
{
    if (m_password.text() == value)
        return;
    const bool could = canLink();
    m_password.assign(value);
    emit passwordChanged();
    if (could != canLink())
        emit canLinkChanged();
}

void LinkVaultModel::setWorking(bool value)
{
    if (m_working == value)
        return;
    const bool could = canLink();
    m_working = value;
    emit workingChanged();
    if (could != canLink())
        emit canLinkChanged();
}

void LinkVaultModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void LinkVaultModel::link()
{
    if (!canLink())
        return;
    setWorking(true);
    setErrorMessage(std::nullopt);
    // Characters of its own for the link, which may outlive this screen; the field is cleared at once.
    QString password = detachedCopy(m_password.text());
    // Comes after the copy, since assigning wipes the old characters. Working is already true
    // here, so canLink() stays false and emits nothing.
    setPassword(QString());
    [[maybe_unused]] auto task = runLink(std::move(password));
}

QCoro::Task<> LinkVaultModel::runLink(QString password)
{
    const QPointer<LinkVaultModel> self(this);
    // The sync is owed even without the screen, so the application state is tracked apart from
    // self.
    const QPointer<AppState> appState(&m_appState);
    auto linking = appState->vaultManager()->linkVault(std::move(password));
    const auto result = co_await linking;
    // Both slots must move on the server even when the screen is gone by now.
    if (result && appState)
        appState->scheduleSyncAfterEdit();
    if (!self)
        co_return;
    if (result) {
        emit closed();
    } else {
        using UnlockError = VaultManager::UnlockError;
        // Null when the error is of another kind, which then falls through to the general
        // description, as do the other unlock errors.
        const auto *unlockError = std::get_if<UnlockError>(&result.error());
        if (unlockError && *unlockError == UnlockError::wrongPassword)
            setErrorMessage(wrongPasswordText());
        else if (unlockError && *unlockError == UnlockError::linkToOpenVault)
            setErrorMessage(ownPasswordText());
        else
            setErrorMessage(ErrorText::describe(result.error()));
    }
    setWorking(false);
}
