#pragma once

#include <QAccessibleObject>
#include <QList>
#include <QPointer>
#include <QQuickItem>

// The accessible side of an item with AccessibleScope attached: a plain pane holding the
// accessible items inside it, or, while hidden, an invisible pane with nothing inside.
class AccessibleScopeInterface : public QAccessibleObject
{
public:
    explicit AccessibleScopeInterface(QQuickItem *item);

    // Whether `object` is an item this interface serves.
    [[nodiscard]] static bool serves(const QObject *object);
    // The nearest enclosing item of `item` that is in the tree, or its window.
    [[nodiscard]] static QAccessibleInterface *enclosing(const QQuickItem *item);
    // Where `item` is on the screen; empty when it is not shown.
    [[nodiscard]] static QRect screenRect(const QQuickItem *item);

    [[nodiscard]] QAccessibleInterface *parent() const override { return enclosing(m_item); }
    [[nodiscard]] QAccessibleInterface *child(int index) const override;
    [[nodiscard]] int childCount() const override { return int(accessibleChildren().size()); }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override;
    [[nodiscard]] QWindow *window() const override;
    [[nodiscard]] QString text(QAccessible::Text type) const override;
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::Pane; }
    [[nodiscard]] QAccessible::State state() const override;
    [[nodiscard]] QRect rect() const override;

private:
    [[nodiscard]] bool hidden() const;
    // The items under this one that are in the tree, not looking inside them, in child order.
    [[nodiscard]] QList<QQuickItem *> accessibleChildren() const;

    QPointer<QQuickItem> m_item;
};
