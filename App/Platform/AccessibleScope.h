#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Takes a part of a screen out of what assistive tools see, while it stays painted: the screen
// behind a modal sheet.
//
//     Item { Accessible.role: Accessible.Pane; AccessibleScope.hidden: model.showingSettings }
//
// The item also needs an Accessible property, which puts it in the tree in the first place.
class AccessibleScope : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AccessibleScope is an attached property")
    QML_ATTACHED(AccessibleScope)
    Q_PROPERTY(bool hidden READ hidden WRITE setHidden NOTIFY hiddenChanged)

public:
    explicit AccessibleScope(QObject *item = nullptr);

    static AccessibleScope *qmlAttachedProperties(QObject *item);
    // The values QML attached to `item`, nullptr when it attached none.
    [[nodiscard]] static AccessibleScope *of(const QObject *item);

    [[nodiscard]] bool hidden() const { return m_hidden; }
    void setHidden(bool hidden);

signals:
    void hiddenChanged();

private:
    bool m_hidden = false;
};
