#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The screen shown instead of the vault screens when the vault folder cannot be made or used at
// start-up: it names the folder and offers to quit, so the user can fix the folder and start again.
class StartupErrorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root model makes the error screen's model")
    Q_PROPERTY(QString folder READ folder CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString quitTitle READ quitTitle CONSTANT)
    Q_PROPERTY(QString iconName READ iconName CONSTANT)

public:
    // folder: the vault folder that could not be used; empty when none could be determined.
    explicit StartupErrorModel(QString folder, QObject *parent = nullptr);

    const QString &folder() const { return m_folder; }

    QString title() const { return QStringLiteral("无法打开保险库文件夹"); }
    QString message() const;
    QString quitTitle() const { return QStringLiteral("退出 Vellumor"); }
    QString iconName() const { return QStringLiteral("exclamationmark.triangle.fill"); }

    Q_INVOKABLE void quit();

private:
    QString m_folder;
};
