#pragma once

#include "Sync/SyncSettings.h"
#include "Views/Settings/LocalServerPairing.h"
#include "Views/Settings/SyncSettingsLabels.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;

// The form that connects the application to a sync server: address, token, pinned certificate
// fingerprint and the switch that enables sync. The fingerprint can be read from the server
// (probe), the three can be tested together, and a server on this computer can be paired in one
// click from the files its install script leaves in the home folder. Saving hands the settings to
// the application state, which keeps and stores them, and starts a sync.
//
// The fields start from the application state's settings (load()). testResult and pairError are empty
// while absent.
class SyncSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings sheet's model makes the sync settings' model")
    // Where ".vellumor-server" is looked for; the user's home folder unless set.
    Q_PROPERTY(QString homeFolder READ homeFolder WRITE setHomeFolder NOTIFY homeFolderChanged)

    Q_PROPERTY(QString serverURL READ serverURL WRITE setServerURL NOTIFY serverURLChanged)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(QString fingerprint READ fingerprint WRITE setFingerprint NOTIFY fingerprintChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)
    Q_PROPERTY(QString testResult READ testResultText NOTIFY testResultChanged)
    Q_PROPERTY(bool hasTestResult READ hasTestResult NOTIFY testResultChanged)
    Q_PROPERTY(bool testSuccess READ testSuccess NOTIFY testResultChanged)
    Q_PROPERTY(QString testResultIcon READ testResultIcon NOTIFY testResultChanged)
    Q_PROPERTY(bool probingFingerprint READ probingFingerprint NOTIFY probingFingerprintChanged)
    Q_PROPERTY(QString pairError READ pairErrorText NOTIFY pairErrorChanged)
    Q_PROPERTY(bool hasPairError READ hasPairError NOTIFY pairErrorChanged)
    // One line under the save button: saved, or the token could not be kept beyond this run.
    Q_PROPERTY(QString saveStatus READ saveStatusText NOTIFY saveStatusChanged)
    Q_PROPERTY(bool hasSaveStatus READ hasSaveStatus NOTIFY saveStatusChanged)
    Q_PROPERTY(bool saveStatusIsWarning READ saveStatusIsWarning NOTIFY saveStatusChanged)

    Q_PROPERTY(bool showsCertificateSection READ showsCertificateSection NOTIFY serverURLChanged)
    Q_PROPERTY(bool canProbe READ canProbe NOTIFY canProbeChanged)
    Q_PROPERTY(bool canTest READ canTest NOTIFY canTestChanged)
    Q_PROPERTY(QString formattedFingerprint READ formattedFingerprint NOTIFY fingerprintChanged)

    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(SyncSettingsLabels labels READ labels CONSTANT)

public:
    // The slot no vault uses: fetching it tells whether the token is accepted.
    static constexpr QStringView probeSlot = u"00000000-0000-0000-0000-000000000000";

    // appState must outlive the screen; a save it started runs on after the screen is gone.
    explicit SyncSettingsModel(AppState &appState, QObject *parent = nullptr);
    ~SyncSettingsModel() override;

    const QString &homeFolder() const { return m_homeFolder; }
    void setHomeFolder(const QString &folder);

    const QString &serverURL() const { return m_serverURL; }
    void setServerURL(const QString &value);
    const QString &token() const { return m_token; }
    void setToken(const QString &value);
    const QString &fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString &value);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool value);
    bool testing() const { return m_testing; }
    const std::optional<QString> &testResult() const { return m_testResult; }
    QString testResultText() const { return m_testResult.value_or(QString()); }
    bool hasTestResult() const { return m_testResult.has_value(); }
    bool testSuccess() const { return m_testSuccess; }
    QString testResultIcon() const;
    bool probingFingerprint() const { return m_probingFingerprint; }
    const std::optional<QString> &pairError() const { return m_pairError; }
    QString pairErrorText() const { return m_pairError.value_or(QString()); }
    bool hasPairError() const { return m_pairError.has_value(); }
    const std::optional<QString> &saveStatus() const { return m_saveStatus; }
    QString saveStatusText() const { return m_saveStatus.value_or(QString()); }
    bool hasSaveStatus() const { return m_saveStatus.has_value(); }
    bool saveStatusIsWarning() const { return m_saveStatusIsWarning; }

    // Judged on the address in lower case, so "HTTPS://…" shows it too.
    bool showsCertificateSection() const { return m_serverURL.toLower().startsWith(QLatin1String("https")); }
    bool canProbe() const { return !m_serverURL.isEmpty() && !m_probingFingerprint; }
    bool canTest() const { return !m_serverURL.isEmpty() && !m_token.isEmpty() && !m_testing; }
    // From the pin without the ":" that saving drops, so a fingerprint typed or pasted with ":" is not
    // shown with doubled ones; the case stays as typed (the pin's comparison ignores it).
    QString formattedFingerprint() const { return formatFingerprint(withoutColons(m_fingerprint)); }

    SyncSettingsLabels labels() const { return {}; }

    static QString invalidAddressText() { return QStringLiteral("地址格式无效"); }
    static QString unreachableText() { return QStringLiteral("无法连接（检查地址、指纹与网络）"); }
    static QString connectedText() { return QStringLiteral("连接成功，认证有效"); }
    static QString tokenRejectedText() { return QStringLiteral("服务器可达但 Token 无效"); }
    static QString probedText() { return QStringLiteral("已获取指纹，请与服务器终端核对"); }
    static QString probeFailedText() { return QStringLiteral("无法获取证书指纹（服务器未启用 HTTPS？）"); }
    static QString pairedText() { return QStringLiteral("已自动配对本机服务器 ✅"); }
    static QString savedText() { return QStringLiteral("配置已保存"); }
    static QString tokenNotKeptText()
    {
        return QStringLiteral("系统密钥环未能保存 Token：本次运行内同步照常，重启后需重新填写 Token");
    }
    static QString describe(LocalServerPairing::PairingError error);

    // ":" after every second character, and a line break after every sixteenth character's ":";
    // nothing after the last character. Case is kept.
    static QString formatFingerprint(const QString &fingerprint);
    static QString withoutColons(const QString &fingerprint) { return QString(fingerprint).remove(u':'); }

    // Copies the application state's sync settings into the four fields.
    Q_INVOKABLE void load();
    // Hands the fields as a form gives them (SyncSettings::fromEntered) to the application state, which stores them,
    // and then starts a sync. Says in saveStatus whether the token was kept.
    Q_INVOKABLE void save();
    // Tries the fields as typed against the server: health, then whether the token is accepted.
    Q_INVOKABLE void testConnection();
    // Reads the fingerprint of the server's certificate into the fingerprint field.
    Q_INVOKABLE void probeCert();
    // Fills the fields from the local server's files and saves them.
    Q_INVOKABLE void pairLocalServer();

signals:
    void homeFolderChanged();
    void serverURLChanged();
    void tokenChanged();
    void fingerprintChanged();
    void enabledChanged();
    void testingChanged();
    void testResultChanged();
    void probingFingerprintChanged();
    void pairErrorChanged();
    void saveStatusChanged();
    void canProbeChanged();
    void canTestChanged();

private:
    void setTesting(bool value);
    void setProbingFingerprint(bool value);
    void setTestResult(std::optional<QString> text, bool success);
    void setPairError(std::optional<QString> text);
    void setSaveStatus(std::optional<QString> text, bool warning);
    QCoro::Task<> storeThenSync(SyncSettings settings);
    QCoro::Task<> runTest(QUrl url, QString token, std::optional<QString> pin);

    AppState &m_appState;
    QString m_homeFolder;
    QString m_serverURL;
    QString m_token;
    QString m_fingerprint;
    bool m_enabled = false;
    bool m_testing = false;
    std::optional<QString> m_testResult;
    bool m_testSuccess = false;
    bool m_probingFingerprint = false;
    std::optional<QString> m_pairError;
    std::optional<QString> m_saveStatus;
    bool m_saveStatusIsWarning = false;
};
