/*
 * Maps a score to a fixed word with one stateless switch; for example, 4 and 7 both reach default.
 */
#include "StrengthText.h"

namespace StrengthText {

QString label(int score)
{
    switch (score) {
    case 0:
        return QStringLiteral("非常弱");
    case 1:
        return QStringLiteral("弱");
    case 2:
        return QStringLiteral("一般");
    case 3:
        return QStringLiteral("强");
    default:
        return QStringLiteral("非常强");
    }
}

} // namespace StrengthText
