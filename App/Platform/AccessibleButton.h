#pragma once

#include <QAccessibleObject>
#include <QPointer>
#include <QQuickItem>

// The accessible side of every Qt Quick Controls button, in place of the toolkit's own, which in
// this Qt version reports a disabled button as enabled. Everything else comes from the button's
// Accessible properties (role, name, description, checkable, checked); pressing and toggling go
// to its Accessible.onPressAction and onToggleAction handlers, as with the toolkit's interface.
class AccessibleButton : public QAccessibleObject, public QAccessibleActionInterface
{
public:
    explicit AccessibleButton(QQuickItem *button);

    // Whether `object` is a button this interface serves.
    [[nodiscard]] static bool serves(const QObject *object);

    [[nodiscard]] QAccessibleInterface *parent() const override;
    [[nodiscard]] QAccessibleInterface *child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    [[nodiscard]] QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QWindow *window() const override;
    [[nodiscard]] QString text(QAccessible::Text type) const override;
    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;
    [[nodiscard]] QRect rect() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    [[nodiscard]] QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    [[nodiscard]] QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Qt Quick's Accessible attached object of the button.
    [[nodiscard]] QObject *accessibleProperties() const;
    [[nodiscard]] bool checkable() const;

    QPointer<QQuickItem> m_button;
};
