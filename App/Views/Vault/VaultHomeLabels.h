/*
 * Holds the fixed Chinese texts and icon names of the vault screen as plain string fields with
 * default values, each exposed as a constant property. Nothing is computed or changed here:
 * VaultHomeModel::labels() returns a freshly built value, so an edit to a default below is all it
 * takes to change a text.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the vault screen, as one value: its view reads them as model.labels.<name>.
struct VaultHomeLabels
{
    // A gadget has properties but no signals and can be copied, which lets the model return it by
    // value. MEMBER binds a property straight to the field of that name, so a new text needs both
    // a property line and a field.
    Q_GADGET
    QML_VALUE_TYPE(vaultHomeLabels)

    Q_PROPERTY(QString listTitle MEMBER listTitle CONSTANT)
    Q_PROPERTY(QString listName MEMBER listName CONSTANT)
    Q_PROPERTY(QString searchPrompt MEMBER searchPrompt CONSTANT)
    Q_PROPERTY(QString filterMenuTitle MEMBER filterMenuTitle CONSTANT)
    Q_PROPERTY(QString filterMenuIcon MEMBER filterMenuIcon CONSTANT)
    Q_PROPERTY(QString noResultsDescription MEMBER noResultsDescription CONSTANT)
    Q_PROPERTY(QString noResultsIcon MEMBER noResultsIcon CONSTANT)
    Q_PROPERTY(QString emptyIcon MEMBER emptyIcon CONSTANT)
    Q_PROPERTY(QString emptyTitle MEMBER emptyTitle CONSTANT)
    Q_PROPERTY(QString emptyDescription MEMBER emptyDescription CONSTANT)
    Q_PROPERTY(QString emptyButton MEMBER emptyButton CONSTANT)
    Q_PROPERTY(QString placeholderIcon MEMBER placeholderIcon CONSTANT)
    Q_PROPERTY(QString placeholderTitle MEMBER placeholderTitle CONSTANT)
    Q_PROPERTY(QString placeholderDescription MEMBER placeholderDescription CONSTANT)
    Q_PROPERTY(QString newLabel MEMBER newLabel CONSTANT)
    Q_PROPERTY(QString newIcon MEMBER newIcon CONSTANT)
    Q_PROPERTY(QString settingsLabel MEMBER settingsLabel CONSTANT)
    Q_PROPERTY(QString settingsIcon MEMBER settingsIcon CONSTANT)
    Q_PROPERTY(QString copyUsernameLabel MEMBER copyUsernameLabel CONSTANT)
    Q_PROPERTY(QString copyUsernameIcon MEMBER copyUsernameIcon CONSTANT)
    Q_PROPERTY(QString copyPasswordLabel MEMBER copyPasswordLabel CONSTANT)
    Q_PROPERTY(QString copyPasswordIcon MEMBER copyPasswordIcon CONSTANT)
    Q_PROPERTY(QString favoriteMenuIcon MEMBER favoriteMenuIcon CONSTANT)
    Q_PROPERTY(QString deleteLabel MEMBER deleteLabel CONSTANT)
    Q_PROPERTY(QString deleteIcon MEMBER deleteIcon CONSTANT)

public:
    QString listTitle = QStringLiteral("密码");
    // What assistive tools call the list of entries.
    QString listName = QStringLiteral("密码列表");
    QString searchPrompt = QStringLiteral("搜索标题、用户名、网址");
    QString filterMenuTitle = QStringLiteral("筛选");
    // The icon fields hold symbol names, not text for the user, so they must stay as they are when
    // the wording changes.
    QString filterMenuIcon = QStringLiteral("line.3.horizontal.decrease");
    // The title that goes with this text is not here, because it contains the search text:
    // VaultHomeModel::noResultsTitle() builds it.
    QString noResultsDescription = QStringLiteral("请检查拼写或尝试新的搜索。");
    QString noResultsIcon = QStringLiteral("magnifyingglass");
    QString emptyIcon = QStringLiteral("key.fill");
    QString emptyTitle = QStringLiteral("空空如也");
    // The wording names a + at the top right, so it has to change if that button moves or gets
    // another icon.
    QString emptyDescription = QStringLiteral("点击右上角 + 添加第一条密码");
    QString emptyButton = QStringLiteral("新建条目");
    // Same symbol as emptyIcon but a separate field, so changing one leaves the other alone.
    QString placeholderIcon = QStringLiteral("key.fill");
    QString placeholderTitle = QStringLiteral("选择一个条目");
    // This text also depends on the layout: it tells the user that the list is on the left.
    QString placeholderDescription = QStringLiteral("在左侧列表中选择，或新建一个密码条目");
    QString newLabel = QStringLiteral("新建");
    QString newIcon = QStringLiteral("plus");
    QString settingsLabel = QStringLiteral("设置");
    QString settingsIcon = QStringLiteral("gearshape");
    QString copyUsernameLabel = QStringLiteral("复制用户名");
    QString copyUsernameIcon = QStringLiteral("person");
    QString copyPasswordLabel = QStringLiteral("复制密码");
    QString copyPasswordIcon = QStringLiteral("key");
    // Unlike the copy and delete actions, this one has only an icon here and no label field.
    QString favoriteMenuIcon = QStringLiteral("star");
    QString deleteLabel = QStringLiteral("删除");
    QString deleteIcon = QStringLiteral("trash");
};
