/*
 * Computes the score and character count once per password change and stores them, so the getters
 * only read cached values.
 */
#include "Views/Components/StrengthMeterModel.h"

#include "Generator/PasswordGenerator.h"
#include "PasswordRules.h"
#include "StrengthText.h"

#include <algorithm>

int StrengthMeterModel::scoreOf(const QString &password)
{
    // The score is 0 to 4 by contract; a value outside is shown as the nearest end.
    return std::clamp(PasswordGenerator::strength(password), 0, 4);
}

void StrengthMeterModel::setPassword(const QString &password)
{
    // Setting an equal password emits nothing, which keeps a two-way binding from looping.
    if (m_password == password)
        return;
    m_password = password;
    m_score = scoreOf(password);
    m_characters = PasswordRules::characterCount(password);
    // Emitted last, since the score, colour, label and hint visibility all notify through this
    // signal.
    emit passwordChanged();
}

QString StrengthMeterModel::color() const
{
    switch (m_score) {
    case 0:
        return QStringLiteral("red");
    case 1:
        return QStringLiteral("orange");
    case 2:
        return QStringLiteral("yellow");
    default:
        return QStringLiteral("green");
    }
}

QString StrengthMeterModel::label() const
{
    return StrengthText::label(m_score);
}
