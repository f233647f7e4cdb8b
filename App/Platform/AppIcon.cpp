/*
 * Adds one PNG per listed size, its folder and file name filled in from the size and name().
 */
#include "Platform/AppIcon.h"

namespace AppIcon {

QString name()
{
    return QStringLiteral("org.vellumor.Vellumor");
}

QIcon icon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(name()), QSize(size, size));
    return icon;
}

} // namespace AppIcon
