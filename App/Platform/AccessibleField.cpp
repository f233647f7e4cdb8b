/*
 * Stores the extra name and secrecy flag that QML attaches to a field, for AccessibleTextField to
 * look up through of(), and announces name changes to assistive tools.
 */
#include "Platform/AccessibleField.h"

#include <QAccessible>
#include <QtQml/qqml.h>

AccessibleField::AccessibleField(QObject *field)
    : QObject(field)
{
}

AccessibleField *AccessibleField::qmlAttachedProperties(QObject *field)
{
    return new AccessibleField(field);
}

AccessibleField *AccessibleField::of(const QObject *field)
{
    // Passing false keeps a mere lookup from attaching a new object.
    return qobject_cast<AccessibleField *>(qmlAttachedPropertiesObject<AccessibleField>(field, false));
}

void AccessibleField::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
    if (QAccessible::isActive() && parent()) {
        QAccessibleEvent event(parent(), QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void AccessibleField::setSecret(bool secret)
{
    if (m_secret == secret)
        return;
    m_secret = secret;
    emit secretChanged();
}
