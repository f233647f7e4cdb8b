#include "AppFont.h"

#include <QFont>
#include <QGuiApplication>
#include <QStringList>

void AppFont::apply()
{
    QFont font = QGuiApplication::font();
    // The first installed one wins; the last is the fontconfig default for anything missing.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Droid Sans Fallback"), QStringLiteral("sans-serif")});
    QGuiApplication::setFont(font);
}
