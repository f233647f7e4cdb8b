#pragma once

#include "Views/Root/StartupErrorLabels.h"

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
    Q_PROPERTY(QString message READ message CONSTANT)
    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(StartupErrorLabels labels READ labels CONSTANT)

public:
    // folder: the vault folder that could not be used; empty when none could be determined.
    explicit StartupErrorModel(QString folder, QObject *parent = nullptr);

    const QString &folder() const { return m_folder; }

    QString message() const;
    StartupErrorLabels labels() const { return {}; }

    Q_INVOKABLE void quit();

private:
    QString m_folder;
};
