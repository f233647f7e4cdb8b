#include "Platform/AppFont.h"

#include <QFont>
#include <QGuiApplication>
#include <QStringList>

void AppFont::apply()
{
    QFont font = QGuiApplication::font();
    // The first installed one wins; emoji (in notes, in titles) come from the colour emoji font
    // rather than as boxes; the last is the fontconfig default for anything missing.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Droid Sans Fallback"), QStringLiteral("Noto Color Emoji"),
                      QStringLiteral("sans-serif")});
    QGuiApplication::setFont(font);
}
