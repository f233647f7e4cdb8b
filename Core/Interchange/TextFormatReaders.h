#pragma once

#include "Interchange/ImportBatch.h"
#include "Interchange/InterchangeError.h"

#include <QString>

#include <expected>

// The clear-text exports: the KeePass CSV layout, Bitwarden-style JSON and CSV, and browser password CSV.
namespace TextFormatReaders {
[[nodiscard]] std::expected<ImportBatch, InterchangeError> keepassCsv(const QString &text);
[[nodiscard]] std::expected<ImportBatch, InterchangeError> bitwardenCsv(const QString &text);
[[nodiscard]] std::expected<ImportBatch, InterchangeError> bitwardenJson(const QString &text);
[[nodiscard]] std::expected<ImportBatch, InterchangeError> browserCsv(const QString &text);
} // namespace TextFormatReaders
