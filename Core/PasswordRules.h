#pragma once

#include <QString>

// How master passwords are measured and compared. They are never trimmed or normalised for key
// derivation; the rules here only decide whether one is acceptable.
namespace PasswordRules {
inline constexpr int minimumLength = 4;

// User-perceived characters (extended grapheme clusters), not bytes or UTF-16 units.
int characterCount(const QString &password);
bool isLongEnough(const QString &password);
// Equal as Unicode text: canonically equivalent forms (composed or decomposed accents) count as equal.
bool equivalent(const QString &a, const QString &b);
} // namespace PasswordRules
