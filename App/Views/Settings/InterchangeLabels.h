/*
 * Supplies the captions, icon names and file dialog filters of the import and export rows to QML
 * as a copyable gadget. The properties read the fields directly, and the field initialisers hold
 * the values, so a default-constructed object is already complete. The properties are CONSTANT and
 * have no change signal, so a text altered at run time would not reach existing bindings.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the import and export rows, as one value: its view reads them as
// model.labels.<name>.
struct InterchangeLabels
{
    // Q_GADGET ends in a private section, so the fields need the public label below even though
    // this is a struct.
    Q_GADGET
    QML_VALUE_TYPE(interchangeLabels)

    Q_PROPERTY(QString importTitle MEMBER importTitle CONSTANT)
    Q_PROPERTY(QString importIcon MEMBER importIcon CONSTANT)
    Q_PROPERTY(QString exportTitle MEMBER exportTitle CONSTANT)
    Q_PROPERTY(QString exportIcon MEMBER exportIcon CONSTANT)
    Q_PROPERTY(QString importDialogTitle MEMBER importDialogTitle CONSTANT)
    Q_PROPERTY(QString exportDialogTitle MEMBER exportDialogTitle CONSTANT)
    Q_PROPERTY(QString keyFileTitle MEMBER keyFileTitle CONSTANT)
    Q_PROPERTY(QString keyFileDialogTitle MEMBER keyFileDialogTitle CONSTANT)
    Q_PROPERTY(QString clearKeyFileTitle MEMBER clearKeyFileTitle CONSTANT)
    Q_PROPERTY(QString clearKeyFileIcon MEMBER clearKeyFileIcon CONSTANT)
    Q_PROPERTY(QString cancelTitle MEMBER cancelTitle CONSTANT)
    Q_PROPERTY(QStringList importNameFilters MEMBER importNameFilters CONSTANT)
    Q_PROPERTY(QStringList exportNameFilters MEMBER exportNameFilters CONSTANT)

public:
    QString importTitle = QStringLiteral("导入…");
    QString importIcon = QStringLiteral("square.and.arrow.down");
    QString exportTitle = QStringLiteral("导出…");
    QString exportIcon = QStringLiteral("square.and.arrow.up");
    QString importDialogTitle = QStringLiteral("选择要导入的文件");
    QString exportDialogTitle = QStringLiteral("导出为 KeePass 数据库");
    QString keyFileTitle = QStringLiteral("密钥文件…");
    QString keyFileDialogTitle = QStringLiteral("选择密钥文件");
    QString clearKeyFileTitle = QStringLiteral("移除密钥文件");
    QString clearKeyFileIcon = QStringLiteral("xmark");
    QString cancelTitle = QStringLiteral("取消");
    // The patterns in parentheses do the filtering. The second filter admits files with other
    // extensions, which InterchangeModel can still take because it resolves the format from the
    // content.
    QStringList importNameFilters = {QStringLiteral("KeePass、Bitwarden、浏览器导出 (*.kdbx *.xml *.csv *.json)"),
                                     QStringLiteral("所有文件 (*)")};
    QStringList exportNameFilters = {QStringLiteral("KeePass 数据库 (*.kdbx)")};
};
