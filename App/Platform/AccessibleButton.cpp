/*
 * Answers queries about a Qt Quick Controls button from the live item each time, keeping no copy
 * of its state. Name, role and check state come from the attached object found by
 * accessibleProperties(), combined with the control's own properties and type, while its parent
 * and screen position are worked out by AccessibleScopeInterface. Press and toggle travel the
 * other way, invoked on that same attached object. The item is held by a QPointer, so a query that
 * arrives after its destruction finds null and gets an empty or invalid answer.
 */
#include "Platform/AccessibleButton.h"

#include "Platform/AccessibleScopeInterface.h"

#include <QQuickWindow>

AccessibleButton::AccessibleButton(QQuickItem *button)
    : QAccessibleObject(button)
    , m_button(button)
{
}

bool AccessibleButton::serves(const QObject *object)
{
    // Menu items and menu bar items inherit the abstract button class too, so they have to be
    // ruled out by name.
    return object && object->isQuickItemType() && object->inherits("QQuickAbstractButton")
        && !object->inherits("QQuickMenuItem") && !object->inherits("QQuickMenuBarItem");
}

QObject *AccessibleButton::accessibleProperties() const
{
    if (!m_button)
        return nullptr;
    // The attached object's class is private to Qt Quick, so it is recognised by its exact class
    // name among the item's children and then read through properties.
    for (QObject *child : m_button->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

bool AccessibleButton::checkable() const
{
    const QObject *properties = accessibleProperties();
    return (properties && properties->property("checkable").toBool())
        || (m_button && m_button->property("checkable").toBool());
}

QAccessibleInterface *AccessibleButton::parent() const
{
    return AccessibleScopeInterface::enclosing(m_button);
}

QWindow *AccessibleButton::window() const
{
    return m_button ? m_button->window() : nullptr;
}

QString AccessibleButton::text(QAccessible::Text type) const
{
    const QObject *properties = accessibleProperties();
    if (!m_button)
        return {};
    switch (type) {
    case QAccessible::Name: {
        const QString name = properties ? properties->property("name").toString() : QString();
        // A button with the caption "Save" and no Accessible name is announced as "Save".
        return name.isEmpty() ? m_button->property("text").toString() : name;
    }
    case QAccessible::Description:
        return properties ? properties->property("description").toString() : QString();
    default:
        return {};
    }
}

QAccessible::Role AccessibleButton::role() const
{
    const QObject *properties = accessibleProperties();
    const auto chosen = properties ? QAccessible::Role(properties->property("role").toInt()) : QAccessible::NoRole;
    // Button counts as no choice here, so that a switch whose properties merely say Button is
    // still reported as a CheckBox below. A more specific role set in QML wins over the control's
    // type.
    if (chosen != QAccessible::NoRole && chosen != QAccessible::Button)
        return chosen;
    // The toolkit's own role of the control, which it does not keep in the Accessible properties.
    if (m_button && (m_button->inherits("QQuickSwitch") || m_button->inherits("QQuickCheckBox")))
        return QAccessible::CheckBox;
    if (m_button && m_button->inherits("QQuickRadioButton"))
        return QAccessible::RadioButton;
    return QAccessible::Button;
}

QAccessible::State AccessibleButton::state() const
{
    QAccessible::State state;
    QQuickItem *button = m_button;
    if (!button) {
        state.invalid = true;
        return state;
    }
    const QObject *properties = accessibleProperties();
    // The window is tested for null first, as an item outside a scene has none.
    if (!button->window() || !button->window()->isVisible() || !button->isVisible() || qFuzzyIsNull(button->opacity()))
        state.invisible = true;
    state.disabled = !button->isEnabled();
    state.focusable = button->activeFocusOnTab() && !state.disabled;
    state.focused = button->hasActiveFocus();
    state.pressed = button->property("down").toBool();
    state.checkable = checkable();
    state.checked = (properties && properties->property("checked").toBool()) || button->property("checked").toBool();
    return state;
}

QRect AccessibleButton::rect() const
{
    return AccessibleScopeInterface::screenRect(m_button);
}

void *AccessibleButton::interface_cast(QAccessible::InterfaceType type)
{
    // The cast adjusts the pointer to the action base class; a plain `this` turned into void*
    // would address the wrong base.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return QAccessibleObject::interface_cast(type);
}

QStringList AccessibleButton::actionNames() const
{
    if (!m_button || !m_button->isEnabled())
        return {};
    QStringList names {pressAction()};
    if (checkable())
        names.append(toggleAction());
    names.append(setFocusAction());
    return names;
}

void AccessibleButton::doAction(const QString &actionName)
{
    if (!m_button || !m_button->isEnabled())
        return;
    // Focus is handled before the attached object is looked up, because it works without one.
    if (actionName == setFocusAction()) {
        m_button->forceActiveFocus(Qt::OtherFocusReason);
        return;
    }
    // The same signals the toolkit's interface emits, so the button's own handlers decide.
    QObject *properties = accessibleProperties();
    if (!properties)
        return;
    if (actionName == pressAction())
        QMetaObject::invokeMethod(properties, "pressAction");
    else if (actionName == toggleAction())
        QMetaObject::invokeMethod(properties, "toggleAction");
}
