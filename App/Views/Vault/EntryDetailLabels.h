/*
 * Carries the wording of the entry detail as default member initialisers, so a default-constructed
 * value is complete without further setup. Each text is a member with a property of the same name,
 * and the property is what QML sees; renaming one means changing the member, its Q_PROPERTY line
 * and the view together.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of an entry's detail, as one value: its view reads them as model.labels.<name>.
struct EntryDetailLabels
{
    // Makes the properties work on a struct that is not a QObject. The macro leaves the access
    // private, hence the "public:" before the texts.
    Q_GADGET
    QML_VALUE_TYPE(entryDetailLabels)

    Q_PROPERTY(QString usernameLabel MEMBER usernameLabel CONSTANT)
    Q_PROPERTY(QString passwordLabel MEMBER passwordLabel CONSTANT)
    Q_PROPERTY(QString urlLabel MEMBER urlLabel CONSTANT)
    Q_PROPERTY(QString totpLabel MEMBER totpLabel CONSTANT)
    Q_PROPERTY(QString notesLabel MEMBER notesLabel CONSTANT)
    Q_PROPERTY(QString deleteButtonLabel MEMBER deleteButtonLabel CONSTANT)
    Q_PROPERTY(QString deleteConfirmTitle MEMBER deleteConfirmTitle CONSTANT)
    Q_PROPERTY(QString deleteConfirmButton MEMBER deleteConfirmButton CONSTANT)
    Q_PROPERTY(QString cancelLabel MEMBER cancelLabel CONSTANT)
    Q_PROPERTY(QString editLabel MEMBER editLabel CONSTANT)
    Q_PROPERTY(QString favoriteName MEMBER favoriteName CONSTANT)
    Q_PROPERTY(QString copyUsernameName MEMBER copyUsernameName CONSTANT)
    Q_PROPERTY(QString copyPasswordName MEMBER copyPasswordName CONSTANT)
    Q_PROPERTY(QString openUrlName MEMBER openUrlName CONSTANT)
    Q_PROPERTY(QString copyUrlName MEMBER copyUrlName CONSTANT)
    Q_PROPERTY(QString copyTotpName MEMBER copyTotpName CONSTANT)

public:
    QString usernameLabel = QStringLiteral("用户名");
    QString passwordLabel = QStringLiteral("密码");
    QString urlLabel = QStringLiteral("网址");
    QString totpLabel = QStringLiteral("两步验证码");
    QString notesLabel = QStringLiteral("备注");
    QString deleteButtonLabel = QStringLiteral("删除此条目");
    // The same for every entry; EntryDetailModel::deleteConfirmMessage() supplies the text that
    // names the one concerned.
    QString deleteConfirmTitle = QStringLiteral("删除这条密码？");
    QString deleteConfirmButton = QStringLiteral("删除");
    QString cancelLabel = QStringLiteral("取消");
    QString editLabel = QStringLiteral("编辑");
    // What assistive tools call the symbol buttons.
    QString favoriteName = QStringLiteral("收藏");
    // The copy names stay fixed after a copy; the confirmation shows only in the symbol, which
    // EntryDetailModel::copyIcons() switches to a checkmark.
    QString copyUsernameName = QStringLiteral("复制用户名");
    QString copyPasswordName = QStringLiteral("复制密码");
    QString openUrlName = QStringLiteral("打开网址");
    QString copyUrlName = QStringLiteral("复制网址");
    QString copyTotpName = QStringLiteral("复制验证码");
};
