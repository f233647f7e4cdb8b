#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the master password change, as one value: its view reads them as
// model.labels.<name>.
struct ChangePasswordLabels
{
    Q_GADGET
    QML_VALUE_TYPE(changePasswordLabels)

    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString newPasswordLabel MEMBER newPasswordLabel CONSTANT)
    Q_PROPERTY(QString confirmLabel MEMBER confirmLabel CONSTANT)
    Q_PROPERTY(QString footer MEMBER footer CONSTANT)
    Q_PROPERTY(QString changeTitle MEMBER changeTitle CONSTANT)

public:
    QString title = QStringLiteral("修改主密码");
    QString newPasswordLabel = QStringLiteral("新主密码");
    QString confirmLabel = QStringLiteral("再次输入");
    QString footer = QStringLiteral(
        "修改只影响当前已解锁的保险库。其他设备在下次解锁时需使用新密码；已加密的历史数据无需重加密。");
    QString changeTitle = QStringLiteral("确认修改");
};
