/*
 * Carries the window's texts as default member initializers, so a default-constructed value is
 * already complete. The properties read the members directly and are CONSTANT, so QML is not told
 * if a member changes later.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the main window (its title and menu commands), as one value: its view reads them
// as model.labels.<name>.
struct RootLabels
{
    // A gadget gives QML readable properties without a QObject, so the struct can be copied and
    // returned by value.
    Q_GADGET
    QML_VALUE_TYPE(rootLabels)

    Q_PROPERTY(QString windowTitle MEMBER windowTitle CONSTANT)
    Q_PROPERTY(QString fileMenuTitle MEMBER fileMenuTitle CONSTANT)
    Q_PROPERTY(QString newEntryTitle MEMBER newEntryTitle CONSTANT)
    Q_PROPERTY(QString newEntryShortcut MEMBER newEntryShortcut CONSTANT)
    Q_PROPERTY(QString vaultMenuTitle MEMBER vaultMenuTitle CONSTANT)
    Q_PROPERTY(QString lockTitle MEMBER lockTitle CONSTANT)
    Q_PROPERTY(QString lockShortcut MEMBER lockShortcut CONSTANT)
    Q_PROPERTY(QString syncTitle MEMBER syncTitle CONSTANT)
    Q_PROPERTY(QString syncShortcut MEMBER syncShortcut CONSTANT)

public:
    QString windowTitle = QStringLiteral("Vellumor");
    QString fileMenuTitle = QStringLiteral("文件");
    QString newEntryTitle = QStringLiteral("新建条目");
    // Shortcuts use the portable key names that QKeySequence parses, so unlike the titles they are
    // not in Chinese.
    QString newEntryShortcut = QStringLiteral("Ctrl+N");
    QString vaultMenuTitle = QStringLiteral("保险库");
    QString lockTitle = QStringLiteral("立即锁定");
    QString lockShortcut = QStringLiteral("Ctrl+Shift+L");
    QString syncTitle = QStringLiteral("立即同步");
    QString syncShortcut = QStringLiteral("Ctrl+Shift+S");
};
