/*
 * Holds the hidden flag that QML attaches to an item and tells assistive tools when it changes;
 * AccessibleScopeInterface reads the flag through of().
 */
#include "Platform/AccessibleScope.h"

#include <QAccessible>
#include <QtQml/qqml.h>

AccessibleScope::AccessibleScope(QObject *item)
    : QObject(item)
{
}

AccessibleScope *AccessibleScope::qmlAttachedProperties(QObject *item)
{
    return new AccessibleScope(item);
}

AccessibleScope *AccessibleScope::of(const QObject *item)
{
    return qobject_cast<AccessibleScope *>(qmlAttachedPropertiesObject<AccessibleScope>(item, false));
}

void AccessibleScope::setHidden(bool hidden)
{
    if (m_hidden == hidden)
        return;
    // Stored before anyone is notified, so listeners that query back see the new value.
    m_hidden = hidden;
    emit hiddenChanged();
    if (QAccessible::isActive() && parent()) {
        QAccessible::State changed;
        // Marks which state bit changed, not its new value, so it is set in both directions.
        changed.invisible = true;
        QAccessibleStateChangeEvent stateChange(parent(), changed);
        QAccessible::updateAccessibility(&stateChange);
        QAccessibleEvent shownOrHidden(parent(), hidden ? QAccessible::ObjectHide : QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shownOrHidden);
    }
}
