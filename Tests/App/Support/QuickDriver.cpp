#include "QuickDriver.h"

#include "Platform/AppFont.h"
#include "Platform/PaintingThreads.h"

#include <QAccessible>
#include <QDir>
#include <QQuickStyle>
#include <QSGRendererInterface>
#include <QTest>

namespace {

QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(item);
    return interface ? interface->text(QAccessible::Name) : QString();
}

// Looks at the item's own opacity, which does not include that of its parents. The callers make up
// for it by not descending into an item that fails here.
bool effectivelyVisible(QQuickItem *item)
{
    return item->isVisible() && item->opacity() > 0 && item->width() > 0 && item->height() > 0;
}

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    // Leaves out the whole branch, so children of an item without width or height are not found
    // either.
    if (!effectivelyVisible(item))
        return;
    if (accessibleName(item) == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

bool takesInput(QQuickItem *item)
{
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(item);
    if (!interface)
        return false;
    switch (interface->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::MenuItem:
        return true;
    default:
        return false;
    }
}

void collectUnnamed(QQuickItem *item, QList<QQuickItem *> &found)
{
    if (!effectivelyVisible(item))
        return;
    // A name of spaces only counts as missing, since a screen reader would have nothing to say.
    if (takesInput(item) && accessibleName(item).trimmed().isEmpty())
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collectUnnamed(child, found);
}

QQuickItem *findTextBelow(QQuickItem *item, const QString &text)
{
    if (!effectivelyVisible(item))
        return nullptr;
    if (item->inherits("QQuickText") && item->property("text").toString() == text)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findTextBelow(child, text))
            return found;
    }
    return nullptr;
}

// Waits until find() gives an item, then until it stays put and fully opaque.
QQuickItem *waitUntilSettled(const std::function<QQuickItem *()> &find, int timeoutMs)
{
    QQuickItem *found = nullptr;
    if (!QTest::qWaitFor([&] { return (found = find()) != nullptr; }, timeoutMs))
        return nullptr;
    return QuickDriver::waitUntilStill(found, timeoutMs) ? found : nullptr;
}

} // namespace

namespace QuickDriver {

bool waitUntilStill(QQuickItem *item, int timeoutMs)
{
    auto state = [item] {
        qreal opacity = 1;
        for (QQuickItem *ancestor = item; ancestor; ancestor = ancestor->parentItem())
            opacity *= ancestor->opacity();
        return QPair<QPointF, qreal>(item->mapToScene(QPointF(0, 0)), opacity);
    };
    auto last = state();
    return QTest::qWaitFor(
        [&] {
            QTest::qWait(50);
            const auto now = state();
            const bool same = now == last && now.second > 0.999;
            last = now;
            return same;
        },
        timeoutMs);
}

QQuickItem *waitFor(QQuickItem *root, const QString &name, int timeoutMs)
{
    return waitUntilSettled([&] { return find(root, name); }, timeoutMs);
}

QQuickItem *findText(QQuickItem *root, const QString &text)
{
    return root ? findTextBelow(root, text) : nullptr;
}

QQuickItem *waitForText(QQuickItem *root, const QString &text, int timeoutMs)
{
    return waitUntilSettled([&] { return findText(root, text); }, timeoutMs);
}

void prepareApplication()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    PaintingThreads::reserve();
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
}

QQuickWindow *load(QQmlApplicationEngine &engine, const QString &file, const QVariantMap &properties)
{
    // Controls fill in their accessible names only while accessibility is on.
    QAccessible::setActive(true);
    AppFont::apply();
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties(properties);
    engine.load(QUrl(QStringLiteral("qrc:/Vellumor/") + file));
    if (engine.rootObjects().isEmpty()) {
        qWarning("could not load %s", qUtf8Printable(file));
        return nullptr;
    }
    // Gives nullptr if the root object is not a window, just as after a failed load.
    return qobject_cast<QQuickWindow *>(engine.rootObjects().constLast());
}

bool waitForWindow(QQuickWindow *window)
{
    if (!window)
        return false;
    window->show();
    return QTest::qWaitForWindowExposed(window, 10000);
}

QList<QQuickItem *> findAll(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (root)
        collect(root, name, found);
    return found;
}

QQuickItem *find(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> found = findAll(root, name);
    // Several matches are only reported; the first in the order of the walk, parents before
    // children, is returned.
    if (found.size() > 1)
        qWarning("%lld items are named \"%s\"", qint64(found.size()), qUtf8Printable(name));
    return found.isEmpty() ? nullptr : found.constFirst();
}

QList<QQuickItem *> controlsWithoutAccessibleName(QQuickItem *root)
{
    QList<QQuickItem *> found;
    if (root)
        collectUnnamed(root, found);
    return found;
}

// Unlike find() this also reaches hidden items, because it does not check visibility.
QQuickItem *findByObjectName(QQuickItem *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findByObjectName(child, objectName))
            return found;
    }
    return nullptr;
}

void click(QQuickItem *item)
{
    if (!item || !item->window())
        return;
    // As a user would, wait for a sliding or fading item to come to rest: a click while it moves can land
    // beside it.
    waitUntilStill(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void type(QQuickItem *item, const QString &text)
{
    if (!item || !item->window())
        return;
    item->forceActiveFocus(Qt::MouseFocusReason);
    // One key event per code point, so that characters outside the basic plane arrive whole.
    for (const char32_t point : text.toUcs4()) {
        // An emoji outside the basic plane is two UTF-16 units but one entry here, so both halves
        // travel in one event.
        const QString character = QString::fromUcs4(&point, 1);
        // Only ASCII has a matching key code; other characters, such as Chinese ones, are carried
        // by the event's text alone.
        const Qt::Key key = point < 0x80 ? QTest::asciiToKey(char(point)) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, item->window(), key, character, Qt::NoModifier);
    }
}

void replaceText(QQuickItem *item, const QString &text)
{
    if (!item || !item->window())
        return;
    item->forceActiveFocus(Qt::MouseFocusReason);
    QMetaObject::invokeMethod(item, "selectAll");
    QTest::keyClick(item->window(), Qt::Key_Backspace);
    type(item, text);
}

void pressReturn(QQuickWindow *window)
{
    QTest::keyClick(window, Qt::Key_Return);
}

QString screenshotFolder()
{
    return QStringLiteral(VELLUMOR_BINARY_DIR "/screenshots");
}

QString screenshot(QQuickWindow *window, const QString &name)
{
    // mkpath also succeeds if the folder exists already.
    if (!window || !QDir().mkpath(screenshotFolder()))
        return {};
    const QString path = screenshotFolder() + u'/' + name + QStringLiteral(".png");
    // An empty path tells the caller that no picture was saved.
    return window->grabWindow().save(path) ? path : QString();
}

} // namespace QuickDriver
