#pragma once

#include "Views/Seams/MenuCommands.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The in-process notification centre of the menu commands. Menus, shortcuts and the tray post one of
// the three commands; only the vault home screen listens (while a vault is open), so a command
// posted at any other time has no effect. No sender, no payload.
class CommandCenter : public QObject, public MenuCommands
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("One command centre is made at start-up and reached through AppState")

public:
    static constexpr QStringView newEntryName = u"vellumorNewEntry";
    static constexpr QStringView lockName = u"vellumorLock";
    static constexpr QStringView syncName = u"vellumorSync";

    using QObject::QObject;

    // Emits the signal of that name; an unknown name posts nothing and returns false.
    Q_INVOKABLE bool post(const QString &name);

    Q_INVOKABLE void postNewEntry() { emit vellumorNewEntry(); }
    Q_INVOKABLE void postLock() { emit vellumorLock(); }
    Q_INVOKABLE void postSync() { emit vellumorSync(); }

    QList<QMetaObject::Connection> route(QObject *receiver, Handlers handlers) override;

signals:
    // Start creating a new entry.
    void vellumorNewEntry();
    // Lock the open vault now.
    void vellumorLock();
    // Synchronise now, without the usual delay.
    void vellumorSync();
};
