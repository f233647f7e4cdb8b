#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the link step, as one value: its view reads them as model.labels.<name>.
struct LinkVaultLabels
{
    Q_GADGET
    QML_VALUE_TYPE(linkVaultLabels)

    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString passwordLabel MEMBER passwordLabel CONSTANT)
    Q_PROPERTY(QString footer MEMBER footer CONSTANT)
    Q_PROPERTY(QString linkTitle MEMBER linkTitle CONSTANT)

public:
    QString title = QStringLiteral("关联迷惑库");
    QString passwordLabel = QStringLiteral("迷惑密码");
    QString footer = QStringLiteral("输入一次迷惑密码。此后每次保存或同步，迷惑库都会随当前保险库一起更新，"
                                    "在磁盘和服务器上看不出哪个保险库在被使用。");
    QString linkTitle = QStringLiteral("关联");
};
