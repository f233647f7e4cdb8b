#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the password generator, as one value: its view reads them as model.labels.<name>.
struct PasswordGeneratorLabels
{
    Q_GADGET
    QML_VALUE_TYPE(passwordGeneratorLabels)

    Q_PROPERTY(QString lengthLabel MEMBER lengthLabel CONSTANT)
    Q_PROPERTY(QString excludeAmbiguousLabel MEMBER excludeAmbiguousLabel CONSTANT)
    Q_PROPERTY(QString useLabel MEMBER useLabel CONSTANT)
    Q_PROPERTY(QString regenerateIcon MEMBER regenerateIcon CONSTANT)
    Q_PROPERTY(QString copyIcon MEMBER copyIcon CONSTANT)
    Q_PROPERTY(QString generatedName MEMBER generatedName CONSTANT)
    Q_PROPERTY(QString regenerateName MEMBER regenerateName CONSTANT)
    Q_PROPERTY(QString copyName MEMBER copyName CONSTANT)

public:
    QString lengthLabel = QStringLiteral("长度");
    QString excludeAmbiguousLabel = QStringLiteral("排除易混淆字符（0/O/1/l/I）");
    QString useLabel = QStringLiteral("使用此密码");
    QString regenerateIcon = QStringLiteral("arrow.clockwise");
    QString copyIcon = QStringLiteral("doc.on.doc");
    // What assistive tools call the generated password and its two symbol buttons.
    QString generatedName = QStringLiteral("生成的密码");
    QString regenerateName = QStringLiteral("重新生成");
    QString copyName = QStringLiteral("复制生成的密码");
};
