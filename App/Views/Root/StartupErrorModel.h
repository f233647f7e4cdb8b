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
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY folderChanged)
    Q_PROPERTY(QString quitTitle READ quitTitle CONSTANT)
    Q_PROPERTY(QString iconName READ iconName CONSTANT)

public:
    using QObject::QObject;

    const QString &folder() const { return m_folder; }
    void setFolder(const QString &folder);

    QString title() const { return QStringLiteral("无法打开保险库文件夹"); }
    QString message() const;
    QString quitTitle() const { return QStringLiteral("退出 Vellumor"); }
    QString iconName() const { return QStringLiteral("exclamationmark.triangle.fill"); }

    Q_INVOKABLE void quit();

signals:
    void folderChanged();

private:
    QString m_folder;
};
