#pragma once

#include <QIcon>
#include <QString>

// The application icon: a light key on a blue rounded square, the same picture the desktop entry
// shows. Its sizes come from the application's resources, so it needs no icon theme.
namespace AppIcon {
// The name under which the icon and the desktop entry are installed ("org.vellumor.Vellumor").
QString name();
QIcon icon();
} // namespace AppIcon
