/*
 * Carries the wizard's wording and icon names as default member initialisers, so a
 * default-constructed value is already complete and SetupWizardModel::labels() can return a new
 * one on each read. Each text is a member with a property of the same name over it, and QML finds
 * it through the property. The properties are CONSTANT and have no notify signal, so a view does
 * not follow a later change.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the setup wizard, as one value: its view reads them as model.labels.<name>.
struct SetupWizardLabels
{
    // Gives a plain struct the meta-object that Q_PROPERTY needs while it stays a copyable value.
    // The macro ends in a private section, so the "public:" before the texts is what keeps them
    // reachable from C++.
    Q_GADGET
    QML_VALUE_TYPE(setupWizardLabels)

    Q_PROPERTY(QString welcomeIcon MEMBER welcomeIcon CONSTANT)
    Q_PROPERTY(QString welcomeTitle MEMBER welcomeTitle CONSTANT)
    Q_PROPERTY(QString welcomeSubtitle MEMBER welcomeSubtitle CONSTANT)
    Q_PROPERTY(QString startTitle MEMBER startTitle CONSTANT)
    Q_PROPERTY(QString realTitle MEMBER realTitle CONSTANT)
    Q_PROPERTY(QString realSubtitle MEMBER realSubtitle CONSTANT)
    Q_PROPERTY(QString realPlaceholder MEMBER realPlaceholder CONSTANT)
    Q_PROPERTY(QString confirmPlaceholder MEMBER confirmPlaceholder CONSTANT)
    Q_PROPERTY(QString continueTitle MEMBER continueTitle CONSTANT)
    Q_PROPERTY(QString decoyIcon MEMBER decoyIcon CONSTANT)
    Q_PROPERTY(QString decoyTitle MEMBER decoyTitle CONSTANT)
    Q_PROPERTY(QString decoySubtitle MEMBER decoySubtitle CONSTANT)
    Q_PROPERTY(QString decoyPlaceholder MEMBER decoyPlaceholder CONSTANT)
    Q_PROPERTY(QString samplesTitle MEMBER samplesTitle CONSTANT)
    Q_PROPERTY(QString samplesCaption MEMBER samplesCaption CONSTANT)
    Q_PROPERTY(QString createTitle MEMBER createTitle CONSTANT)
    Q_PROPERTY(QString creatingText MEMBER creatingText CONSTANT)

public:
    QString welcomeIcon = QStringLiteral("key.fill");
    QString welcomeTitle = QStringLiteral("欢迎使用 Vellumor");
    QString welcomeSubtitle = QStringLiteral("端到端加密的密码保险库\n数据只掌握在你自己手中");
    QString startTitle = QStringLiteral("开始设置");
    QString realTitle = QStringLiteral("设置主密码");
    QString realSubtitle = QStringLiteral("这是保护你真实保险库的唯一钥匙。\n它不会被存储，也无法找回 —— 请务必牢记。");
    QString realPlaceholder = QStringLiteral("主密码");
    QString confirmPlaceholder = QStringLiteral("再次输入");
    QString continueTitle = QStringLiteral("继续");
    QString decoyIcon = QStringLiteral("theatermasks.fill");
    QString decoyTitle = QStringLiteral("设置迷惑密码");
    // Shown as three lines, broken by the two \n; the language joins the adjacent literals without
    // adding a break.
    QString decoySubtitle = QStringLiteral(
        "在被迫解锁的场景下，输入迷惑密码会打开一个\n内容逼真但毫无价值的保险库。它与真实库完全同构，\n"
        "任何人（包括服务器）都无法分辨哪个是哪个。");
    QString decoyPlaceholder = QStringLiteral("迷惑密码");
    QString samplesTitle = QStringLiteral("预填充逼真的示例账号");
    QString samplesCaption = QStringLiteral("生成 8-13 条常见服务的虚假密码，让迷惑库看起来被长期使用");
    QString createTitle = QStringLiteral("创建保险库");
    // Plain text: the round count is not read from the key derivation, so a change there must be
    // carried over here.
    QString creatingText = QStringLiteral("正在用 600,000 轮 PBKDF2 派生密钥…");
};
