/*
 * Takes the new master password and its repetition, has the vault manager change it, and reports
 * the outcome through signals. change() tests canChange() and then an exact match, and starts
 * runChange() with a copy of the characters. That coroutine may finish after the model is gone, so
 * it does not rely on the model surviving the wait. The working flag spans the whole run and keeps
 * a second change out.
 */
#include "Views/Settings/ChangePasswordModel.h"

#include "ErrorText.h"
#include "PasswordRules.h"
#include "State/AppState.h"
#include "VaultManager.h"

ChangePasswordModel::ChangePasswordModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
{
}

ChangePasswordModel::~ChangePasswordModel() = default;

void ChangePasswordModel::setNewPassword(const QString &value)
{
    if (m_newPassword.text() == value)
        return;
    // canChange() is derived from the text and the working flag, so it is compared before and
    // after: typing on past the minimum length emits nothing.
    const bool could = canChange();
    m_newPassword.assign(value);
    m_passwordStrength->setPassword(m_newPassword.text());
    emit newPasswordChanged();
    if (could != canChange())
        emit canChangeChanged();
}

void ChangePasswordModel::setConfirm(const QString &value)
{
    if (m_confirm.text() == value)
        return;
    m_confirm.assign(value);
    emit confirmChanged();
}

bool ChangePasswordModel::canChange() const
{
    return PasswordRules::isLongEnough(m_newPassword.text()) && !m_working;
}

void ChangePasswordModel::setWorking(bool value)
{
    if (m_working == value)
        return;
    const bool could = canChange();
    m_working = value;
    emit workingChanged();
    if (could != canChange())
        emit canChangeChanged();
}

void ChangePasswordModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void ChangePasswordModel::change()
{
    if (!canChange())
        return;
    // Exactly the same text: a password that only looks the same would not open the vault later.
    if (m_newPassword.text() != m_confirm.text()) {
        setErrorMessage(mismatchText());
        return;
    }
    // Set before the coroutine starts, since it runs at once up to its first suspension and clears
    // the flag itself at its end.
    setWorking(true);
    setErrorMessage(std::nullopt);
    // Characters of its own for the change, which may outlive this screen.
    [[maybe_unused]] auto task = runChange(detachedCopy(m_newPassword.text()));
}

QCoro::Task<> ChangePasswordModel::runChange(QString password)
{
    const QPointer<ChangePasswordModel> self(this);
    // Guarded separately from self: after the wait this may be gone, and with it the m_appState
    // member.
    const QPointer<AppState> appState(&m_appState);
    auto changing = appState->vaultManager()->changeMasterPassword(std::move(password));
    const auto result = co_await changing;
    // The new wrapping must reach the server even when the screen is gone by now.
    if (result && appState)
        appState->scheduleSyncAfterEdit();
    if (!self)
        co_return;
    if (result) {
        emit closed();
    } else {
        setErrorMessage(ErrorText::describe(result.error()));
    }
    setWorking(false);
}
