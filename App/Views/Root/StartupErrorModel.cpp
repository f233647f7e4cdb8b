/*
 * Builds the error text from the folder fixed at construction.
 */
#include "Views/Root/StartupErrorModel.h"

#include <QCoreApplication>

StartupErrorModel::StartupErrorModel(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
}

QString StartupErrorModel::message() const
{
    // Without a path there is nothing to name, so this text points to the usual data location
    // instead of leaving a blank line at %1.
    if (m_folder.isEmpty()) {
        return QStringLiteral("Vellumor 无法确定或创建存放保险库的数据文件夹（通常是 ~/.local/share）。\n"
                              "请检查主文件夹的权限和剩余空间，然后重新打开 Vellumor。");
    }
    return QStringLiteral(
               "Vellumor 无法在下面的位置创建或读写保险库文件夹：\n%1\n请检查这个位置的权限和剩余空间，然后重新打开 "
               "Vellumor。")
        .arg(m_folder);
}

void StartupErrorModel::quit()
{
    QCoreApplication::quit();
}
