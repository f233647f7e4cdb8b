/*
 * Measures and compares passwords as Unicode text, through grapheme boundaries and canonical
 * composition.
 */
#include "PasswordRules.h"

#include <QTextBoundaryFinder>

namespace PasswordRules {

int characterCount(const QString &password)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, password);
    int count = 0;
    // Starting at 0, each step passes one cluster: "e" plus U+0301 counts once, and empty text
    // gives 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isLongEnough(const QString &password)
{
    return characterCount(password) >= minimumLength;
}

bool equivalent(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace PasswordRules
