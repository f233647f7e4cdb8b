#pragma once

#include "Generator/GeneratorError.h"
#include "Models/Timestamp.h"
#include "Models/VaultEntry.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>

class AppState;
class StrengthMeterModel;

// The first-run wizard: welcome, master password, decoy password, then a progress page while the
// manager creates the real and the decoy vault in one setup call. It never leaves by itself: the
// manager's phase change after a successful setup makes the root view replace it. There is no
// way back and no cancel; a failed setup returns to the decoy page with everything typed kept.
// The passwords live only here until they are handed to the manager.
class SetupWizardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root model makes the setup wizard's model")

    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(bool showsStepIndicator READ showsStepIndicator NOTIFY stepChanged)
    Q_PROPERTY(int indicatorSteps READ indicatorSteps CONSTANT)
    Q_PROPERTY(QString realPassword READ realPassword WRITE setRealPassword NOTIFY realPasswordChanged)
    Q_PROPERTY(QString realConfirm READ realConfirm WRITE setRealConfirm NOTIFY realConfirmChanged)
    Q_PROPERTY(QString decoyPassword READ decoyPassword WRITE setDecoyPassword NOTIFY decoyPasswordChanged)
    Q_PROPERTY(QString decoyConfirm READ decoyConfirm WRITE setDecoyConfirm NOTIFY decoyConfirmChanged)
    Q_PROPERTY(bool includeDecoySamples READ includeDecoySamples WRITE setIncludeDecoySamples NOTIFY
                   includeDecoySamplesChanged)
    // The one error line of the password pages; empty when there is none.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)

    Q_PROPERTY(bool canContinue READ canContinue NOTIFY realPasswordChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY decoyPasswordChanged)
    Q_PROPERTY(bool showsStrength READ showsStrength NOTIFY realPasswordChanged)
    Q_PROPERTY(StrengthMeterModel *realPasswordStrength READ realPasswordStrength CONSTANT)

    Q_PROPERTY(QString welcomeIcon READ welcomeIcon CONSTANT)
    Q_PROPERTY(QString welcomeTitle READ welcomeTitle CONSTANT)
    Q_PROPERTY(QString welcomeSubtitle READ welcomeSubtitle CONSTANT)
    // Rows of the welcome panel: maps with "icon", "title" and "caption".
    Q_PROPERTY(QVariantList features READ features CONSTANT)
    Q_PROPERTY(QString startTitle READ startTitle CONSTANT)
    Q_PROPERTY(QString realTitle READ realTitle CONSTANT)
    Q_PROPERTY(QString realSubtitle READ realSubtitle CONSTANT)
    Q_PROPERTY(QString realPlaceholder READ realPlaceholder CONSTANT)
    Q_PROPERTY(QString confirmPlaceholder READ confirmPlaceholder CONSTANT)
    Q_PROPERTY(QString continueTitle READ continueTitle CONSTANT)
    Q_PROPERTY(QString decoyIcon READ decoyIcon CONSTANT)
    Q_PROPERTY(QString decoyTitle READ decoyTitle CONSTANT)
    Q_PROPERTY(QString decoySubtitle READ decoySubtitle CONSTANT)
    Q_PROPERTY(QString decoyPlaceholder READ decoyPlaceholder CONSTANT)
    Q_PROPERTY(QString samplesTitle READ samplesTitle CONSTANT)
    Q_PROPERTY(QString samplesCaption READ samplesCaption CONSTANT)
    Q_PROPERTY(QString createTitle READ createTitle CONSTANT)
    Q_PROPERTY(QString creatingText READ creatingText CONSTANT)

public:
    enum class Step {
        welcome = 0,
        realPassword = 1,
        decoyPassword = 2,
        creating = 3,
    };
    Q_ENUM(Step)

    // Where the decoy vault's sample entries come from (by default DecoyVaultFactory::generateEntries over
    // DecoyCatalogue::standard()).
    using DecoyEntrySource = std::function<std::expected<QList<VaultEntry>, GeneratorError>(Timestamp now)>;

    // appState must outlive the wizard.
    explicit SetupWizardModel(AppState &appState, QObject *parent = nullptr);
    ~SetupWizardModel() override;

    void setDecoyEntrySource(DecoyEntrySource source) { m_decoyEntrySource = std::move(source); }

    Step step() const { return m_step; }
    bool showsStepIndicator() const { return m_step != Step::creating; }
    int indicatorSteps() const { return 3; }
    const QString &realPassword() const { return m_realPassword; }
    void setRealPassword(const QString &value);
    const QString &realConfirm() const { return m_realConfirm; }
    void setRealConfirm(const QString &value);
    const QString &decoyPassword() const { return m_decoyPassword; }
    void setDecoyPassword(const QString &value);
    const QString &decoyConfirm() const { return m_decoyConfirm; }
    void setDecoyConfirm(const QString &value);
    bool includeDecoySamples() const { return m_includeDecoySamples; }
    void setIncludeDecoySamples(bool value);
    const QString &errorMessage() const { return m_errorMessage; }
    bool hasError() const { return !m_errorMessage.isEmpty(); }

    bool canContinue() const { return !m_realPassword.isEmpty(); }
    bool canCreate() const { return !m_decoyPassword.isEmpty(); }
    bool showsStrength() const { return !m_realPassword.isEmpty(); }
    StrengthMeterModel *realPasswordStrength() const { return m_realPasswordStrength; }

    QString welcomeIcon() const { return QStringLiteral("key.fill"); }
    QString welcomeTitle() const { return QStringLiteral("欢迎使用 Vellumor"); }
    QString welcomeSubtitle() const { return QStringLiteral("端到端加密的密码保险库\n数据只掌握在你自己手中"); }
    QVariantList features() const;
    QString startTitle() const { return QStringLiteral("开始设置"); }
    QString realTitle() const { return QStringLiteral("设置主密码"); }
    QString realSubtitle() const;
    QString realPlaceholder() const { return QStringLiteral("主密码"); }
    QString confirmPlaceholder() const { return QStringLiteral("再次输入"); }
    QString continueTitle() const { return QStringLiteral("继续"); }
    QString decoyIcon() const { return QStringLiteral("theatermasks.fill"); }
    QString decoyTitle() const { return QStringLiteral("设置迷惑密码"); }
    QString decoySubtitle() const;
    QString decoyPlaceholder() const { return QStringLiteral("迷惑密码"); }
    QString samplesTitle() const { return QStringLiteral("预填充逼真的示例账号"); }
    QString samplesCaption() const;
    QString createTitle() const { return QStringLiteral("创建保险库"); }
    QString creatingText() const { return QStringLiteral("正在用 600,000 轮 PBKDF2 派生密钥…"); }

    // "开始设置": on to the master password.
    Q_INVOKABLE void start();
    // "继续": checks the master password, then on to the decoy password.
    Q_INVOKABLE void advanceFromRealPassword();
    // "创建保险库": checks the decoy password, then creates both vaults in the background.
    Q_INVOKABLE void createVaults();

signals:
    void stepChanged();
    void realPasswordChanged();
    void realConfirmChanged();
    void decoyPasswordChanged();
    void decoyConfirmChanged();
    void includeDecoySamplesChanged();
    void errorMessageChanged();

private:
    void setStep(Step step);
    void setErrorMessage(const QString &message);
    QCoro::Task<> runSetup(QString realPassword, QString decoyPassword, bool includeSamples);

    AppState &m_appState;
    DecoyEntrySource m_decoyEntrySource;
    StrengthMeterModel *m_realPasswordStrength = nullptr;

    Step m_step = Step::welcome;
    QString m_realPassword;
    QString m_realConfirm;
    QString m_decoyPassword;
    QString m_decoyConfirm;
    QString m_errorMessage;
    bool m_includeDecoySamples = true;
};
