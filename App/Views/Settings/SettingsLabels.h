/*
 * Holds display strings as default member values and exposes them to QML through a gadget's
 * properties. SettingsModel::labels() builds a new instance on each read, so nothing is shared or
 * changed at run time. The properties are CONSTANT: a binding reads its text without waiting for a
 * change signal. A new text needs both a member and a Q_PROPERTY line naming it, or the view
 * cannot see it.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the settings sheet's first page, as one value: its view reads them as
// model.labels.<name>.
struct SettingsLabels
{
    // Q_GADGET ends in a private section, so the "public:" after the properties is needed: without
    // it C++ code could not reach the strings.
    Q_GADGET
    QML_VALUE_TYPE(settingsLabels)

    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString doneTitle MEMBER doneTitle CONSTANT)
    Q_PROPERTY(QString syncHeader MEMBER syncHeader CONSTANT)
    Q_PROPERTY(QString syncFooter MEMBER syncFooter CONSTANT)
    Q_PROPERTY(QString syncServerTitle MEMBER syncServerTitle CONSTANT)
    Q_PROPERTY(QString syncServerIcon MEMBER syncServerIcon CONSTANT)
    Q_PROPERTY(QString syncNowTitle MEMBER syncNowTitle CONSTANT)
    Q_PROPERTY(QString syncNowIcon MEMBER syncNowIcon CONSTANT)
    Q_PROPERTY(QString lastSyncLabel MEMBER lastSyncLabel CONSTANT)
    Q_PROPERTY(QString securityHeader MEMBER securityHeader CONSTANT)
    Q_PROPERTY(QString biometricIcon MEMBER biometricIcon CONSTANT)
    Q_PROPERTY(QString autoLockLabel MEMBER autoLockLabel CONSTANT)
    Q_PROPERTY(QString changePasswordTitle MEMBER changePasswordTitle CONSTANT)
    Q_PROPERTY(QString changePasswordIcon MEMBER changePasswordIcon CONSTANT)
    Q_PROPERTY(QString linkTitle MEMBER linkTitle CONSTANT)
    Q_PROPERTY(QString linkIcon MEMBER linkIcon CONSTANT)
    Q_PROPERTY(QString lockTitle MEMBER lockTitle CONSTANT)
    Q_PROPERTY(QString lockIcon MEMBER lockIcon CONSTANT)
    Q_PROPERTY(QString aboutHeader MEMBER aboutHeader CONSTANT)
    Q_PROPERTY(QString versionLabel MEMBER versionLabel CONSTANT)
    Q_PROPERTY(QString versionValue MEMBER versionValue CONSTANT)
    Q_PROPERTY(QString encryptionLabel MEMBER encryptionLabel CONSTANT)
    Q_PROPERTY(QString encryptionValue MEMBER encryptionValue CONSTANT)

public:
    QString title = QStringLiteral("设置");
    QString doneTitle = QStringLiteral("完成");
    QString syncHeader = QStringLiteral("同步");
    QString syncFooter = QStringLiteral("所有数据在离开设备前已端到端加密，服务器只存储无法破解的密文。");
    QString syncServerTitle = QStringLiteral("同步服务器");
    // The icon members hold symbol names, not pictures or glyphs; the view has to turn them into
    // something drawable.
    QString syncServerIcon = QStringLiteral("arrow.triangle.2.circlepath.circle.fill");
    QString syncNowTitle = QStringLiteral("立即同步");
    QString syncNowIcon = QStringLiteral("arrow.clockwise");
    QString lastSyncLabel = QStringLiteral("上次同步");
    QString securityHeader = QStringLiteral("安全");
    QString biometricIcon = QStringLiteral("faceid");
    QString autoLockLabel = QStringLiteral("进入后台后锁定");
    QString changePasswordTitle = QStringLiteral("修改主密码");
    QString changePasswordIcon = QStringLiteral("key.rotation");
    QString linkTitle = QStringLiteral("关联迷惑库");
    QString linkIcon = QStringLiteral("theatermasks.fill");
    QString lockTitle = QStringLiteral("立即锁定");
    QString lockIcon = QStringLiteral("lock.fill");
    QString aboutHeader = QStringLiteral("关于");
    QString versionLabel = QStringLiteral("版本");
    // A literal that nothing here ties to the build's own version number, so it changes only by
    // hand.
    QString versionValue = QStringLiteral("1.0.0");
    QString encryptionLabel = QStringLiteral("加密");
    // Display text only: editing it has no effect on how data is encrypted.
    QString encryptionValue = QStringLiteral("AES-256-GCM · PBKDF2-600k");
};
