/*
 * Supplies the entry form's wording and icon names as plain default member values that QML can
 * read through matching properties. EntryEditModel::labels() returns a freshly default-constructed
 * object, so the initialisers here are the whole source of the texts. A new text needs both a
 * member and a Q_PROPERTY line naming it, or the view cannot see it. The properties are constant
 * and have no change signal, so a binding reads its text once.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the entry form, as one value: its view reads them as model.labels.<name>.
struct EntryEditLabels
{
    // Q_GADGET ends in a private section even inside a struct, so the public: before the members
    // has to stay.
    Q_GADGET
    QML_VALUE_TYPE(entryEditLabels)

    Q_PROPERTY(QString basicSection MEMBER basicSection CONSTANT)
    Q_PROPERTY(QString titleLabel MEMBER titleLabel CONSTANT)
    Q_PROPERTY(QString titlePlaceholder MEMBER titlePlaceholder CONSTANT)
    Q_PROPERTY(QString usernameLabel MEMBER usernameLabel CONSTANT)
    Q_PROPERTY(QString usernamePlaceholder MEMBER usernamePlaceholder CONSTANT)
    Q_PROPERTY(QString passwordLabel MEMBER passwordLabel CONSTANT)
    Q_PROPERTY(QString generatorButton MEMBER generatorButton CONSTANT)
    Q_PROPERTY(QString generatorIcon MEMBER generatorIcon CONSTANT)
    Q_PROPERTY(QString moreSection MEMBER moreSection CONSTANT)
    Q_PROPERTY(QString urlLabel MEMBER urlLabel CONSTANT)
    Q_PROPERTY(QString urlPlaceholder MEMBER urlPlaceholder CONSTANT)
    Q_PROPERTY(QString totpLabel MEMBER totpLabel CONSTANT)
    Q_PROPERTY(QString totpPlaceholder MEMBER totpPlaceholder CONSTANT)
    Q_PROPERTY(QString favoriteLabel MEMBER favoriteLabel CONSTANT)
    Q_PROPERTY(QString notesSection MEMBER notesSection CONSTANT)
    Q_PROPERTY(QString cancelLabel MEMBER cancelLabel CONSTANT)
    Q_PROPERTY(QString saveLabel MEMBER saveLabel CONSTANT)

public:
    QString basicSection = QStringLiteral("基本信息");
    QString titleLabel = QStringLiteral("标题");
    QString titlePlaceholder = QStringLiteral("如：GitHub");
    QString usernameLabel = QStringLiteral("用户名");
    QString usernamePlaceholder = QStringLiteral("邮箱 / 手机号 / 账号");
    QString passwordLabel = QStringLiteral("密码");
    QString generatorButton = QStringLiteral("密码生成器");
    QString generatorIcon = QStringLiteral("dice.fill");
    QString moreSection = QStringLiteral("更多");
    QString urlLabel = QStringLiteral("网址");
    // The address may stay empty: canSave() in EntryEditModel looks at the title alone.
    QString urlPlaceholder = QStringLiteral("可选");
    QString totpLabel = QStringLiteral("TOTP 密钥");
    // Names the two inputs that EntryEditModel::normalizedTotpSecret() tells apart by their
    // prefix.
    QString totpPlaceholder = QStringLiteral("base32 或 otpauth:// 链接");
    QString favoriteLabel = QStringLiteral("收藏");
    QString notesSection = QStringLiteral("备注");
    QString cancelLabel = QStringLiteral("取消");
    QString saveLabel = QStringLiteral("保存");
};
