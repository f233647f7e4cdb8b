#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What a text field tells assistive tools beyond Qt Quick's own Accessible properties:
//
//     TextField { echoMode: TextInput.Password; AccessibleField.name: "主密码" }
//     TextField { AccessibleField.name: "密码"; AccessibleField.secret: true }
//
// `name` survives the password echo mode, in which Qt Quick blanks Accessible.name; `secret` keeps
// a field's text from assistive tools also while it is shown in clear. A field in a password echo
// mode is secret without it.
class AccessibleField : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AccessibleField is an attached property")
    QML_ATTACHED(AccessibleField)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool secret READ secret WRITE setSecret NOTIFY secretChanged)

public:
    explicit AccessibleField(QObject *field = nullptr);

    static AccessibleField *qmlAttachedProperties(QObject *field);
    // The values QML attached to `field`, nullptr when it attached none.
    [[nodiscard]] static AccessibleField *of(const QObject *field);

    [[nodiscard]] QString name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] bool secret() const { return m_secret; }
    void setSecret(bool secret);

signals:
    void nameChanged();
    void secretChanged();

private:
    QString m_name;
    bool m_secret = false;
};
