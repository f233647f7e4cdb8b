#pragma once

#include "Generator/GeneratorError.h"
#include "Models/Timestamp.h"
#include "Models/VaultEntry.h"
#include "Views/Setup/SetupWizardLabels.h"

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

    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(SetupWizardLabels labels READ labels CONSTANT)
    // Rows of the welcome panel: maps with "icon", "title" and "caption".
    Q_PROPERTY(QVariantList features READ features CONSTANT)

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

    SetupWizardLabels labels() const { return {}; }
    QVariantList features() const;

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
