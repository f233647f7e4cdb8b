/*
 * Drives the first-run pages as a small state machine: welcome, main password, decoy password,
 * creating. Each invokable acts only on its own step, checks what was typed, and either sets the
 * one shared error line or clears it and moves on. createVaults() hands copies of the passwords to
 * the coroutine runSetup(), which may gather sample entries and then awaits the manager. A failure
 * there brings the decoy page back with a message; on success the step stays at creating.
 */
#include "Views/Setup/SetupWizardModel.h"

#include "DecoyCatalogue.h"
#include "ErrorText.h"
#include "Generator/DecoyVaultFactory.h"
#include "PasswordRules.h"
#include "State/AppState.h"
#include "VaultManager.h"
#include "Views/Components/StrengthMeterModel.h"

#include <QVariantMap>

namespace {

QVariantMap feature(const QString &icon, const QString &title, const QString &caption)
{
    return {{QStringLiteral("icon"), icon}, {QStringLiteral("title"), title}, {QStringLiteral("caption"), caption}};
}

} // namespace

SetupWizardModel::SetupWizardModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_decoyEntrySource(
          [](Timestamp now) { return DecoyVaultFactory::generateEntries(now, DecoyCatalogue::standard()); })
    , m_realPasswordStrength(new StrengthMeterModel(this))
{
}

SetupWizardModel::~SetupWizardModel() = default;

QVariantList SetupWizardModel::features() const
{
    return {
        feature(QStringLiteral("lock.shield.fill"), QStringLiteral("零知识加密"),
                QStringLiteral("AES-256-GCM，服务器永远看不到明文")),
        feature(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("自建同步"),
                QStringLiteral("同步服务器就跑在你自己的电脑上")),
        feature(QStringLiteral("theatermasks.fill"), QStringLiteral("双保险库"),
                QStringLiteral("两个密码，两个世界 —— 包括一个迷惑库")),
    };
}

// The strength meter is updated before the signal goes out, so a listener finds the password and
// its rating in step.
void SetupWizardModel::setRealPassword(const QString &value)
{
    if (m_realPassword == value)
        return;
    m_realPassword = value;
    m_realPasswordStrength->setPassword(value);
    emit realPasswordChanged();
}

// Nothing is compared while the user types; a mismatch is reported only when
// advanceFromRealPassword() runs.
void SetupWizardModel::setRealConfirm(const QString &value)
{
    if (m_realConfirm == value)
        return;
    m_realConfirm = value;
    emit realConfirmChanged();
}

void SetupWizardModel::setDecoyPassword(const QString &value)
{
    if (m_decoyPassword == value)
        return;
    m_decoyPassword = value;
    emit decoyPasswordChanged();
}

void SetupWizardModel::setDecoyConfirm(const QString &value)
{
    if (m_decoyConfirm == value)
        return;
    m_decoyConfirm = value;
    emit decoyConfirmChanged();
}

void SetupWizardModel::setIncludeDecoySamples(bool value)
{
    if (m_includeDecoySamples == value)
        return;
    m_includeDecoySamples = value;
    emit includeDecoySamplesChanged();
}

void SetupWizardModel::setStep(Step step)
{
    if (m_step == step)
        return;
    m_step = step;
    emit stepChanged();
}

// An empty message clears the line. Failing twice for the same reason emits one signal, as the
// text has not changed.
void SetupWizardModel::setErrorMessage(const QString &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

// A second call, as from a double click, finds a later step and does nothing.
void SetupWizardModel::start()
{
    if (m_step == Step::welcome)
        setStep(Step::realPassword);
}

void SetupWizardModel::advanceFromRealPassword()
{
    if (m_step != Step::realPassword || m_realPassword.isEmpty())
        return;
    if (!PasswordRules::isLongEnough(m_realPassword)) {
        setErrorMessage(QStringLiteral("密码至少 4 位（建议 8 位以上）"));
        return;
    }
    // Reached only by a password that is long enough, so a short and mismatched one gets the
    // length message alone.
    if (!PasswordRules::equivalent(m_realPassword, m_realConfirm)) {
        setErrorMessage(QStringLiteral("两次输入不一致"));
        return;
    }
    setErrorMessage(QString());
    setStep(Step::decoyPassword);
}

void SetupWizardModel::createVaults()
{
    if (m_step != Step::decoyPassword || m_decoyPassword.isEmpty())
        return;
    if (!PasswordRules::isLongEnough(m_decoyPassword)) {
        setErrorMessage(QStringLiteral("迷惑密码至少 4 位"));
        return;
    }
    if (!PasswordRules::equivalent(m_decoyPassword, m_decoyConfirm)) {
        setErrorMessage(QStringLiteral("两次输入不一致"));
        return;
    }
    // Uses the same comparison as the confirmation check, so whatever counts as a correct
    // repetition of the main password is also refused as the decoy.
    if (PasswordRules::equivalent(m_decoyPassword, m_realPassword)) {
        setErrorMessage(QStringLiteral("迷惑密码必须与主密码不同"));
        return;
    }
    setErrorMessage(QString());
    // Must come before runSetup(): a QCoro task starts at once, and if the samples fail it sets
    // the step back before returning here. Set afterwards, the step would stay at creating. It
    // also makes a repeated call stop at the first check.
    setStep(Step::creating);
    // The task runs on by itself and checks that this screen still exists when it resumes.
    [[maybe_unused]] auto task = runSetup(m_realPassword, m_decoyPassword, m_includeDecoySamples);
}

// The parameters are taken by value because the coroutine outlives the call; its frame owns them,
// and they can be moved on while the fields keep what was typed.
QCoro::Task<> SetupWizardModel::runSetup(QString realPassword, QString decoyPassword, bool includeSamples)
{
    const QPointer<SetupWizardModel> self(this);
    VaultManager *manager = m_appState.vaultManager();
    QList<VaultEntry> decoyEntries;
    if (includeSamples) {
        auto samples = m_decoyEntrySource(m_appState.clock().now());
        if (!samples) {
            // No sample list at all rather than a partial one; nothing has been created yet.
            setErrorMessage(QStringLiteral("创建失败：无法生成示例条目"));
            setStep(Step::decoyPassword);
            co_return;
        }
        decoyEntries = std::move(*samples);
    }

    auto setup = manager->setup(std::move(realPassword), std::move(decoyPassword), std::move(decoyEntries));
    const auto result = co_await setup;
    // self is tested first, since the lines below use members and the wizard may have been
    // destroyed during the wait.
    if (!self || result)
        co_return; // on success the manager's phase change moves the root view on
    setErrorMessage(QStringLiteral("创建失败：") + ErrorText::describe(result.error()));
    setStep(Step::decoyPassword);
}
