#pragma once

#include "Models/Timestamp.h"
#include "Views/Components/ChineseDates.h"
#include "Views/Settings/ChangePasswordModel.h"
#include "Views/Settings/InterchangeModel.h"
#include "Views/Settings/LinkVaultModel.h"
#include "Views/Settings/SettingsLabels.h"
#include "Views/Settings/SyncSettingsModel.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;

// The settings sheet of the vault home screen: the sync server (link to its settings, "立即同步",
// the last sync time and the last failure), security (biometric quick unlock on or off, the
// auto-lock delay, the link to the master password change, "立即锁定") and an about block. It
// keeps no state of its own: everything follows the application state and its vault manager.
//
// It makes the model of each page pushed onto the sheet (sync server, master password change, link
// step) when the page opens, and the model of the import and export rows with itself.
class SettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The vault screen makes the settings sheet's model")

    Q_PROPERTY(bool syncConfigured READ syncConfigured NOTIFY syncChanged)
    Q_PROPERTY(QString syncStatusText READ syncStatusText NOTIFY syncChanged)
    Q_PROPERTY(bool canSyncNow READ canSyncNow NOTIFY syncChanged)
    Q_PROPERTY(bool showsLastSync READ showsLastSync NOTIFY syncChanged)
    Q_PROPERTY(QString lastSyncText READ lastSyncText NOTIFY syncChanged)
    // The last sync failure, shown in orange while sync is configured; empty while absent.
    Q_PROPERTY(bool showsStatusLine READ showsStatusLine NOTIFY syncChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY syncChanged)

    Q_PROPERTY(bool biometricEnrolled READ biometricEnrolled NOTIFY biometricChanged)
    Q_PROPERTY(QString biometricTitle READ biometricTitle NOTIFY biometricChanged)
    // Why the last binding could not happen (no reader, no enrolled finger, no keyring), in one
    // line under the button; empty otherwise.
    Q_PROPERTY(QString biometricMessage READ biometricMessage NOTIFY biometricMessageChanged)
    // One map per choice, in order: label and minutes.
    Q_PROPERTY(QVariantList autoLockOptions READ autoLockOptions CONSTANT)
    // The choice of the current delay, or -1 for a stored value that is none of them.
    Q_PROPERTY(int autoLockIndex READ autoLockIndex WRITE setAutoLockIndex NOTIFY autoLockChanged)
    // The link step (LinkVaultModel) for an installation whose vaults were set up before they were linked: shown
    // while the open vault carries no link and another vault exists. Both vaults of a linked pair carry a link, so
    // once linked the row shows in neither, and its absence says nothing of which vault is open.
    Q_PROPERTY(bool showsLinkRow READ showsLinkRow NOTIFY linkRowChanged)
    // The "导入…" and "导出…" rows; lives as long as this model.
    Q_PROPERTY(InterchangeModel *interchange READ interchange CONSTANT)

    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(SettingsLabels labels READ labels CONSTANT)

public:
    struct AutoLockChoice
    {
        QString label;
        int minutes;
    };
    static const QList<AutoLockChoice> &autoLockChoices();

    // appState must outlive the sheet.
    explicit SettingsModel(AppState &appState, QObject *parent = nullptr);
    ~SettingsModel() override;

    InterchangeModel *interchange() const { return m_interchange; }

    bool syncConfigured() const;
    QString syncStatusText() const;
    bool canSyncNow() const;
    bool showsLastSync() const;
    QString lastSyncText() const;
    bool showsStatusLine() const;
    QString statusLine() const;

    bool biometricEnrolled() const;
    QString biometricTitle() const;
    const QString &biometricMessage() const { return m_biometricMessage; }
    QVariantList autoLockOptions() const;
    int autoLockIndex() const;
    void setAutoLockIndex(int index);
    bool showsLinkRow() const;

    SettingsLabels labels() const { return {}; }

    static QString notConfiguredText() { return QStringLiteral("未配置 —— 点此连接到你的电脑"); }
    static QString enrollTitle() { return QStringLiteral("将当前保险库绑定到生物识别"); }
    static QString unenrollTitle() { return QStringLiteral("解除生物识别快捷解锁"); }
    static QString noFingerprintText()
    {
        return QStringLiteral("无法绑定：这台电脑没有可用的指纹识别器，或尚未录入指纹");
    }
    static QString noKeyringText() { return QStringLiteral("无法绑定：系统密钥环不可用"); }
    static QString enrollFailedText() { return QStringLiteral("无法绑定生物识别"); }
    // An abbreviated date and a short time in the locale, for instance "Dec 16, 2026 9:41 AM"; the
    // screen passes Chinese, the language of the whole interface: "2026年12月16日 09:41".
    static QString formatSyncTime(const Timestamp &time, const QLocale &locale = ChineseDates::locale());

    // A fresh model for each opening of a page, so it starts from the current settings with nothing
    // typed; a child of this model until the view hands it back with releasePage.
    Q_INVOKABLE SyncSettingsModel *openSyncSettings();
    Q_INVOKABLE ChangePasswordModel *openChangePassword();
    Q_INVOKABLE LinkVaultModel *openLinkVault();
    // The view calls this once a page's view has been popped; its model is deleted on the next turn of
    // the event loop. Models of pages still open stay.
    Q_INVOKABLE void releasePage(QObject *pageModel);
    // The models of the pages now open, oldest first.
    const QList<QObject *> &openPages() const { return m_pages; }

    // One sync now, without the usual delay.
    Q_INVOKABLE void syncNow();
    // Enrols the open vault for biometric quick unlock, or removes the enrolment. A failed
    // enrolment leaves the button as it was and says why in biometricMessage.
    Q_INVOKABLE void toggleBiometrics();
    // Locks the vault and closes the sheet.
    Q_INVOKABLE void lockNow();
    // "完成".
    Q_INVOKABLE void done();

signals:
    void syncChanged();
    void biometricChanged();
    void biometricMessageChanged();
    void autoLockChanged();
    void linkRowChanged();
    // The sheet should close.
    void closed();

private:
    void setBiometricMessage(QString message);
    template<typename Page> Page *openPage();

    AppState &m_appState;
    InterchangeModel *m_interchange = nullptr;
    QList<QObject *> m_pages;
    QString m_biometricMessage;
};
