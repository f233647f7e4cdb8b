#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The strength meter under a password field: the password's strength score (0 to 4) as five
// segments, a colour, the caption "强度：<label>" and the hint "建议至少 8 位" for passwords of
// fewer than 8 characters (user-perceived characters). The owner of the field keeps password in
// step; the StrengthMeter component draws the model.
class StrengthMeterModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that shows a password field")
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(int score READ score NOTIFY passwordChanged)
    // How many segments from the left are lit: score + 1, none for an empty password.
    Q_PROPERTY(int litSegments READ litSegments NOTIFY passwordChanged)
    Q_PROPERTY(int segmentCount READ segmentCount CONSTANT)
    // The colour of the lit segments by name: "red", "orange", "yellow" or "green".
    Q_PROPERTY(QString color READ color NOTIFY passwordChanged)
    Q_PROPERTY(QString label READ label NOTIFY passwordChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY passwordChanged)
    Q_PROPERTY(bool showsHint READ showsHint NOTIFY passwordChanged)
    Q_PROPERTY(QString hint READ hint CONSTANT)

public:
    static constexpr int recommendedLength = 8;

    using QObject::QObject;

    const QString &password() const { return m_password; }
    void setPassword(const QString &password);

    int score() const { return m_score; }
    int litSegments() const { return m_password.isEmpty() ? 0 : m_score + 1; }
    int segmentCount() const { return 5; }
    QString color() const;
    QString label() const;
    QString caption() const { return QStringLiteral("强度：") + label(); }
    bool showsHint() const { return m_characters < recommendedLength; }
    QString hint() const { return QStringLiteral("建议至少 8 位"); }

signals:
    void passwordChanged();

private:
    QString m_password;
    int m_score = scoreOf(QString());
    int m_characters = 0;

    static int scoreOf(const QString &password);
};
