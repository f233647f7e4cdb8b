#pragma once

#include <QList>
#include <QPointF>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <memory>

// Drives real QML views offscreen the way a user would: finds controls by their accessible name,
// clicks and types into them, and saves what the window shows under build/screenshots/.
namespace QuickDriver {

// Call before the QGuiApplication exists: software rendering (grabbable offscreen), the Basic
// style, the CJK and icon fonts.
void prepareApplication();

// Loads a QML file from the Vellumor module (for instance "Views/Root/Main.qml") with the given
// required properties; the root must be a window. Returns nullptr (and warns) on errors.
QQuickWindow *load(QQmlApplicationEngine &engine, const QString &file, const QVariantMap &properties);

// Waits until the window is exposed and has rendered a frame.
bool waitForWindow(QQuickWindow *window);

// Every visible item below root whose accessible name equals name (in tree order).
QList<QQuickItem *> findAll(QQuickItem *root, const QString &name);
// The one visible, enabled-or-not item with that accessible name, or nullptr.
QQuickItem *find(QQuickItem *root, const QString &name);
// The visible items that take user input (buttons, fields, switches…) but have no accessible name.
QList<QQuickItem *> controlsWithoutAccessibleName(QQuickItem *root);

// The first item below root (in the visual tree) with that object name, or nullptr.
QQuickItem *findByObjectName(QQuickItem *root, const QString &objectName);

// Waits until the item stays put and is fully opaque (no slide or fade under way); false if it is still
// moving when the time is up.
bool waitUntilStill(QQuickItem *item, int timeoutMs = 5000);

// Waits until the item is shown and has stopped moving (page transitions, fades), then returns it;
// nullptr when no visible item has that name within the time limit.
QQuickItem *waitFor(QQuickItem *root, const QString &name, int timeoutMs = 15000);

// The visible Text item showing exactly text, or nullptr.
QQuickItem *findText(QQuickItem *root, const QString &text);
// The same as waitFor for a piece of text on screen.
QQuickItem *waitForText(QQuickItem *root, const QString &text, int timeoutMs = 15000);

// A left click in the middle of the item, once it has come to rest.
void click(QQuickItem *item);
// Gives the item keyboard focus and types text (one key event per character).
void type(QQuickItem *item, const QString &text);
// Gives the item keyboard focus, selects everything in it and types text over it.
void replaceText(QQuickItem *item, const QString &text);
// Presses Return in whatever has focus.
void pressReturn(QQuickWindow *window);

// Saves the window's current frame as <build>/screenshots/<name>.png; returns the path or an empty string.
QString screenshot(QQuickWindow *window, const QString &name);
QString screenshotFolder();

} // namespace QuickDriver
