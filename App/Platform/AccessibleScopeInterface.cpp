/*
 * Presents an item with AccessibleScope attached as a pane and supplies the tree and geometry
 * helpers that the button and text field interfaces share. Going down, collect() gathers the
 * nearest accessible descendants; going up, enclosing() finds the nearest accessible ancestor, and
 * both skip plain layout items. The child list is rebuilt for every query, so an index holds only
 * until the item tree or the hidden flag changes.
 */
#include "Platform/AccessibleScopeInterface.h"

#include "Platform/AccessibleScope.h"

#include <QQuickWindow>

namespace {
// The search stops at the first accessible item on each branch, since whatever lies below belongs
// to that item. With a pane holding a plain row of two buttons, the row is skipped and both
// buttons become direct children of the pane.
void collect(QQuickItem *item, QList<QQuickItem *> &found)
{
    for (QQuickItem *child : item->childItems()) {
        if (QAccessible::queryAccessibleInterface(child))
            found.append(child);
        else
            collect(child, found);
    }
}
} // namespace

AccessibleScopeInterface::AccessibleScopeInterface(QQuickItem *item)
    : QAccessibleObject(item)
    , m_item(item)
{
}

bool AccessibleScopeInterface::serves(const QObject *object)
{
    // Having the attached object is enough, even while its hidden flag is false, so the interface
    // stays the same when the flag flips.
    return object && object->isQuickItemType() && AccessibleScope::of(object);
}

QAccessibleInterface *AccessibleScopeInterface::enclosing(const QQuickItem *item)
{
    if (!item)
        return nullptr;
    QQuickWindow *window = item->window();
    for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        // The content item is left out of the tree: items with no accessible ancestor below it get
        // the window itself as parent.
        if (window && ancestor == window->contentItem())
            break;
        if (QAccessibleInterface *found = QAccessible::queryAccessibleInterface(ancestor))
            return found;
    }
    return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
}

bool AccessibleScopeInterface::hidden() const
{
    const AccessibleScope *scope = m_item ? AccessibleScope::of(m_item) : nullptr;
    return scope && scope->hidden();
}

QList<QQuickItem *> AccessibleScopeInterface::accessibleChildren() const
{
    QList<QQuickItem *> found;
    if (m_item && !hidden())
        collect(m_item, found);
    return found;
}

QAccessibleInterface *AccessibleScopeInterface::child(int index) const
{
    const QList<QQuickItem *> children = accessibleChildren();
    if (index < 0 || index >= children.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(children[index]);
}

int AccessibleScopeInterface::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    // An interface whose object is not a QQuickItem casts to null, which is never in the list, so
    // the result is -1.
    return int(accessibleChildren().indexOf(qobject_cast<QQuickItem *>(child->object())));
}

QWindow *AccessibleScopeInterface::window() const
{
    return m_item ? m_item->window() : nullptr;
}

QString AccessibleScopeInterface::text(QAccessible::Text type) const
{
    if (!m_item)
        return {};
    for (QObject *child : m_item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return type == QAccessible::Name       ? child->property("name").toString()
                : type == QAccessible::Description ? child->property("description").toString()
                                                   : QString();
    }
    return {};
}

QAccessible::State AccessibleScopeInterface::state() const
{
    QAccessible::State state;
    if (!m_item) {
        state.invalid = true;
        return state;
    }
    // A hidden scope reports itself invisible although the item is still painted.
    state.invisible = hidden() || !m_item->window() || !m_item->window()->isVisible() || !m_item->isVisible()
        || qFuzzyIsNull(m_item->opacity());
    state.disabled = !m_item->isEnabled();
    return state;
}

QRect AccessibleScopeInterface::screenRect(const QQuickItem *item)
{
    if (!item || !item->window() || !item->isVisible())
        return {};
    // Mapping through the scene applies the scale and position of every ancestor. An unscaled 100
    // by 40 item at (20, 30) in a window whose contents start at (200, 100) on the screen gives
    // (220, 130) with size 100 by 40.
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRect(item->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

QRect AccessibleScopeInterface::rect() const
{
    return screenRect(m_item);
}
