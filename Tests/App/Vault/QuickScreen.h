#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariantMap>

// Loads one QML view of the module (an item, not a window) into an offscreen window and drives it
// as a user would, through the shared QuickDriver: finds visible items by object name (popups
// included), scrolls them into view, clicks them, types into them, and saves what the window shows.
class QuickScreen
{
public:
    QuickScreen(const QUrl &view, const QVariantMap &initialProperties, QSize size = {980, 640});
    ~QuickScreen();

    QQuickWindow &window() { return m_window; }
    // The first visible item with that object name (popups included), or nullptr.
    QQuickItem *find(const QString &objectName) const;
    // Scrolls the visible item with that object name into view, waits for it to come to rest and clicks
    // its centre; false when there is none.
    [[nodiscard]] bool click(const QString &objectName, Qt::MouseButton button = Qt::LeftButton);
    [[nodiscard]] bool click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    // Types text into the field with that object name, after what it holds (a labelled form row
    // types into its field).
    [[nodiscard]] bool type(const QString &objectName, const QString &text);
    void pressKey(Qt::Key key);
    // Lets bindings, layouts and animations settle, then saves the window under build/screenshots.
    [[nodiscard]] bool screenshot(const QString &name);

private:
    void scrollIntoView(QQuickItem *item);

    QQmlEngine m_engine;
    QQuickWindow m_window;
    QQuickItem *m_root = nullptr;
};
