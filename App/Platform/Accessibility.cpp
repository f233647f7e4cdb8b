#include "Platform/Accessibility.h"

#include "Platform/AccessibleButton.h"
#include "Platform/AccessibleScopeInterface.h"
#include "Platform/AccessibleTextField.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>

namespace {

QAccessible::UpdateHandler previousHandler = nullptr;

QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (AccessibleTextField::serves(object))
        return new AccessibleTextField(static_cast<QQuickItem *>(object));
    if (AccessibleButton::serves(object))
        return new AccessibleButton(static_cast<QQuickItem *>(object));
    if (AccessibleScopeInterface::serves(object))
        return new AccessibleScopeInterface(static_cast<QQuickItem *>(object));
    return nullptr;
}

QString masked(const QString &text)
{
    return QString(text.size(), AccessibleTextField::maskCharacter);
}

// The same notification about a secret field with every piece of its text masked; nullptr where
// the notification carries no text.
std::unique_ptr<QAccessibleEvent> maskedCopy(QAccessibleEvent *event)
{
    QObject *field = event->object();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        return std::make_unique<QAccessibleTextInsertEvent>(field, inserted->changePosition(),
                                                            masked(inserted->textInserted()));
    }
    case QAccessible::TextRemoved: {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        return std::make_unique<QAccessibleTextRemoveEvent>(field, removed->changePosition(),
                                                            masked(removed->textRemoved()));
    }
    case QAccessible::TextUpdated: {
        const auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
        return std::make_unique<QAccessibleTextUpdateEvent>(
            field, updated->changePosition(), masked(updated->textRemoved()), masked(updated->textInserted()));
    }
    case QAccessible::ValueChanged: {
        const auto *changed = static_cast<QAccessibleValueChangeEvent *>(event);
        return std::make_unique<QAccessibleValueChangeEvent>(field, QVariant(masked(changed->value().toString())));
    }
    default:
        return nullptr;
    }
}

void deliver(QAccessibleEvent *event);

// Every notification passes here before it reaches the platform bridge.
void guardNotification(QAccessibleEvent *event)
{
    std::unique_ptr<QAccessibleEvent> replacement;
    if (event->object() && AccessibleTextField::isSecret(event->object()))
        replacement = maskedCopy(event);
    deliver(replacement ? replacement.get() : event);
}

// Hands the notification on: to a handler installed before ours, else to the platform bridge,
// which QAccessible calls only while no handler is installed.
void deliver(QAccessibleEvent *event)
{
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(guardNotification);
}

} // namespace

namespace Accessibility {

void install(QQmlEngine &engine)
{
    // Importing QtQuick installs the toolkit's factory; the last factory installed is asked first.
    QQmlComponent warmUp(&engine);
    warmUp.setData("import QtQuick\nItem {}\n", QUrl());
    delete warmUp.create();
    QAccessible::removeFactory(factory);
    QAccessible::installFactory(factory);

    if (QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(guardNotification);
        current != guardNotification)
        previousHandler = current;
}

} // namespace Accessibility
