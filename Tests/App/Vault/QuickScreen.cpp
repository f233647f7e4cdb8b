/*
 * Hosts a QML item in a window of its own and turns object names into real mouse and key events.
 * Construction aborts the run on a load failure, so the other methods can count on a shown root
 * item. Clicking and typing first look up a visible item, then scroll it into view and wait for it
 * to rest, because events go to window coordinates and not to the item itself.
 */
#include "QuickScreen.h"

#include "Platform/AppFont.h"
#include "QuickDriver.h"

#include <QQmlComponent>
#include <QTest>

#include <algorithm>

namespace {
// Searches depth first and stops at the first match. A hidden item ends the search of its whole
// subtree, while an item without size is passed over but its children are still searched.
QQuickItem *findShown(QQuickItem *item, const QString &objectName)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == objectName && item->width() > 0 && item->height() > 0)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findShown(child, objectName))
            return found;
    }
    return nullptr;
}
} // namespace

QuickScreen::QuickScreen(const QUrl &view, const QVariantMap &initialProperties, QSize size)
{
    AppFont::apply();
    // The module lives in the resources at qrc:/Vellumor; Qt 6.4 does not look there by itself.
    m_engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&m_engine, view);
    // Qt 6.4 crashes creating from a component that failed to load.
    if (component.isError())
        qFatal("cannot load %s: %s", qPrintable(view.toString()), qPrintable(component.errorString()));
    QObject *object = component.createWithInitialProperties(initialProperties, m_engine.rootContext());
    m_root = qobject_cast<QQuickItem *>(object);
    if (!m_root)
        qFatal("cannot load %s: %s", qPrintable(view.toString()), qPrintable(component.errorString()));
    m_window.resize(size);
    m_root->setParentItem(m_window.contentItem());
    m_root->setSize(QSizeF(size));
    m_window.show();
    if (!QuickDriver::waitForWindow(&m_window))
        qFatal("the window was not exposed");
}

QuickScreen::~QuickScreen()
{
    // The visual parent set in the constructor does not own the item. It is deleted here, while
    // the window and the engine still exist, since members are destroyed after this body.
    delete m_root;
}

QQuickItem *QuickScreen::find(const QString &objectName) const
{
    // Popups live in the window's overlay, which is a child of the content item too.
    return findShown(m_window.contentItem(), objectName);
}

void QuickScreen::scrollIntoView(QQuickItem *item)
{
    // Every scrolling ancestor moves so that the item's centre lies inside it, as a user would scroll.
    for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        if (!ancestor->inherits("QQuickFlickable"))
            continue;
        const qreal centre = item->mapToItem(ancestor, QPointF(0, item->height() / 2)).y();
        if (centre >= 0 && centre <= ancestor->height())
            continue;
        const qreal contentY = ancestor->property("contentY").toReal();
        // Never below zero, because clamp needs a low bound no greater than its high one. In a 400
        // high view with 1000 of content, a centre at 700 from contentY 0 gives 0 + 700 − 200 =
        // 500, within the limit of 600.
        const qreal most = std::max(0.0, ancestor->property("contentHeight").toReal() - ancestor->height());
        ancestor->setProperty("contentY", std::clamp(contentY + centre - ancestor->height() / 2, 0.0, most));
        QCoreApplication::processEvents();
    }
}

bool QuickScreen::click(const QString &objectName, Qt::MouseButton button)
{
    return click(find(objectName), button);
}

bool QuickScreen::click(QQuickItem *item, Qt::MouseButton button)
{
    if (!item)
        return false;
    scrollIntoView(item);
    if (button == Qt::LeftButton) {
        QuickDriver::click(item);
    } else {
        QuickDriver::waitUntilStill(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&m_window, button, Qt::NoModifier, centre.toPoint());
    }
    QCoreApplication::processEvents();
    return true;
}

bool QuickScreen::type(const QString &objectName, const QString &text)
{
    QQuickItem *item = find(objectName);
    if (!item)
        return false;
    // A row without a "field" property yields a null pointer here, so the item itself is typed
    // into.
    if (QQuickItem *input = item->property("field").value<QQuickItem *>())
        item = input;
    if (!click(item))
        return false;
    // Typing goes after what the field already holds.
    QTest::keyClick(&m_window, Qt::Key_End);
    QuickDriver::type(item, text);
    QCoreApplication::processEvents();
    return true;
}

void QuickScreen::pressKey(Qt::Key key)
{
    QTest::keyClick(&m_window, key);
    QCoreApplication::processEvents();
}

bool QuickScreen::screenshot(const QString &name)
{
    // Keeps the event loop running meanwhile, so animations and delayed bindings can finish.
    QTest::qWait(700);
    return !QuickDriver::screenshot(&m_window, name).isEmpty();
}
