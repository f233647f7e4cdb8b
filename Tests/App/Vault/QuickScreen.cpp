#include "QuickScreen.h"

#include <QDir>
#include <QQmlComponent>
#include <QTest>

namespace {
bool shown(const QQuickItem *item)
{
    return item->isVisible() && item->width() > 0 && item->height() > 0;
}

QQuickItem *findIn(QQuickItem *item, const QString &objectName)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == objectName && shown(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findIn(child, objectName))
            return found;
    }
    return nullptr;
}
} // namespace

QuickScreen::QuickScreen(const QUrl &view, const QVariantMap &initialProperties, QSize size)
{
    // The module lives in the resources at qrc:/Vellumor; Qt 6.4 does not look there by itself.
    m_engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&m_engine, view);
    // Qt 6.4 crashes creating from a component that failed to load.
    if (component.isError())
        qFatal("cannot load %s: %s", qPrintable(view.toString()), qPrintable(component.errorString()));
    QObject *object = component.createWithInitialProperties(initialProperties, m_engine.rootContext());
    if (!object)
        qFatal("cannot load %s: %s", qPrintable(view.toString()), qPrintable(component.errorString()));
    m_root = qobject_cast<QQuickItem *>(object);
    if (!m_root)
        qFatal("%s is not an item", qPrintable(view.toString()));
    m_window.resize(size);
    m_root->setParentItem(m_window.contentItem());
    m_root->setSize(QSizeF(size));
    m_window.show();
    if (!QTest::qWaitForWindowExposed(&m_window))
        qFatal("the window was not exposed");
}

QuickScreen::~QuickScreen()
{
    delete m_root;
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
        const qreal most = std::max(0.0, ancestor->property("contentHeight").toReal() - ancestor->height());
        ancestor->setProperty("contentY", std::clamp(contentY + centre - ancestor->height() / 2, 0.0, most));
        QCoreApplication::processEvents();
    }
}

QQuickItem *QuickScreen::find(const QString &objectName) const
{
    // Popups live in the window's overlay, which is a child of the content item too.
    return findIn(m_window.contentItem(), objectName);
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
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(&m_window, button, Qt::NoModifier, centre);
    QCoreApplication::processEvents();
    return true;
}

bool QuickScreen::type(const QString &objectName, const QString &text)
{
    QQuickItem *item = find(objectName);
    if (!item)
        return false;
    // A labelled field is a row; type into its input.
    if (QQuickItem *input = item->property("field").value<QQuickItem *>())
        item = input;
    if (!click(item))
        return false;
    // Typing goes after what the field already holds.
    QTest::keyClick(&m_window, Qt::Key_End);
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, &m_window, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, &m_window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QCoreApplication::processEvents();
    return true;
}

void QuickScreen::pressKey(Qt::Key key)
{
    QTest::keyClick(&m_window, key);
    QCoreApplication::processEvents();
}

bool QuickScreen::screenshot(const QString &fileName)
{
    QTest::qWait(700);
    const QString folder = QStringLiteral(VELLUMOR_BINARY_DIR "/screenshots");
    return QDir().mkpath(folder) && m_window.grabWindow().save(folder + u'/' + fileName);
}
