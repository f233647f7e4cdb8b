#pragma once

#include <QColor>
#include <QString>
#include <QStringView>

// The avatar of an entry: a colour and a letter derived from its title alone, so that one entry
// looks the same in the list and in the detail header.
namespace EntryAvatar {
// h = h × 31 + scalar over the title's Unicode scalars, starting at 0, wrapping in 64 bits.
qint64 titleHash(QStringView title);
// (|hash| mod 360) / 360, from 0 up to but excluding 1; an empty title gives 0.
double hue(QStringView title);
// Hue from the title, saturation 0.55, brightness 0.75, opaque.
QColor color(QStringView title);
// The title's first user-perceived character in upper case; empty for an empty title.
QString initial(QStringView title);
} // namespace EntryAvatar
