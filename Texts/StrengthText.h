#pragma once

#include <QString>

namespace StrengthText {
// The word the user sees for a password strength score (PasswordGenerator::strength): "非常弱",
// "弱", "一般", "强" or "非常强"; any higher score reads as the strongest.
QString label(int score);
} // namespace StrengthText
