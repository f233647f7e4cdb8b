#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the start-up error screen, as one value: its view reads them as
// model.labels.<name>.
struct StartupErrorLabels
{
    Q_GADGET
    QML_VALUE_TYPE(startupErrorLabels)

    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString quitTitle MEMBER quitTitle CONSTANT)
    Q_PROPERTY(QString iconName MEMBER iconName CONSTANT)

public:
    QString title = QStringLiteral("无法打开保险库文件夹");
    QString quitTitle = QStringLiteral("退出 Vellumor");
    QString iconName = QStringLiteral("exclamationmark.triangle.fill");
};
