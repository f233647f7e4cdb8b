#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The screen the main window shows: its kind ("setup", "lock", "vault" or "error") and its model,
// which the root model made for it and owns.
struct RootScreen
{
    Q_GADGET
    QML_VALUE_TYPE(rootScreen)
    Q_PROPERTY(QString kind MEMBER kind CONSTANT)
    Q_PROPERTY(QObject *model MEMBER model CONSTANT)

public:
    QString kind;
    QObject *model = nullptr;
};
