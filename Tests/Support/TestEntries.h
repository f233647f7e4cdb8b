#pragma once

#include "Models/VaultEntry.h"

#include <QString>

// Builds entries with readable defaults so each test states only what it is about.
namespace TestEntries {
VaultEntry make(const QString &title, double updatedAt = 1'700'000'000, const QUuid &id = QUuid::createUuid());
// The id as a fixed UUID, so that tables can name entries by a small number.
QUuid idNumber(int number);
} // namespace TestEntries
