#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the lock screen, as one value: its view reads them as model.labels.<name>.
struct LockScreenLabels
{
    Q_GADGET
    QML_VALUE_TYPE(lockScreenLabels)

    Q_PROPERTY(QString icon MEMBER icon CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
    Q_PROPERTY(QString placeholder MEMBER placeholder CONSTANT)
    Q_PROPERTY(QString fieldName MEMBER fieldName CONSTANT)
    Q_PROPERTY(QString unlockTitle MEMBER unlockTitle CONSTANT)
    Q_PROPERTY(QString errorText MEMBER errorText CONSTANT)
    Q_PROPERTY(QString biometricIcon MEMBER biometricIcon CONSTANT)
    Q_PROPERTY(QString biometricTitle MEMBER biometricTitle CONSTANT)
    Q_PROPERTY(QString biometricReason MEMBER biometricReason CONSTANT)

public:
    QString icon = QStringLiteral("key.fill");
    QString title = QStringLiteral("Vellumor");
    QString subtitle = QStringLiteral("输入密码解锁");
    QString placeholder = QStringLiteral("密码");
    // What assistive tools call the password field.
    QString fieldName = QStringLiteral("主密码");
    QString unlockTitle = QStringLiteral("解锁");
    QString errorText = QStringLiteral("密码不正确");
    QString biometricIcon = QStringLiteral("touchid");
    QString biometricTitle = QStringLiteral("使用生物识别解锁");
    QString biometricReason = QStringLiteral("解锁保险库");
};
