#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

// Loads one QML view of the module into an offscreen window and drives it as a user would: finds
// items by object name, clicks their centres, types into the focused field, and saves what the
// window shows.
class QuickScreen
{
public:
    QuickScreen(const QUrl &view, const QVariantMap &initialProperties, QSize size = {980, 640});
    ~QuickScreen();

    QQuickWindow &window() { return m_window; }
    QQuickItem *root() const { return m_root; }
    // The first visible item with that object name (popups included), or nullptr.
    QQuickItem *find(const QString &objectName) const;
    // Clicks the centre of the visible item with that object name; false when there is none.
    [[nodiscard]] bool click(const QString &objectName, Qt::MouseButton button = Qt::LeftButton);
    [[nodiscard]] bool click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    // Clicks the item and types text after what it holds, one key event per character.
    [[nodiscard]] bool type(const QString &objectName, const QString &text);
    void pressKey(Qt::Key key);
    // Lets bindings, layouts and animations settle, then saves the window under build/screenshots.
    [[nodiscard]] bool screenshot(const QString &fileName);

private:
    void scrollIntoView(QQuickItem *item);

    QQmlEngine m_engine;
    QQuickWindow m_window;
    QQuickItem *m_root = nullptr;
};
