#pragma once

#include "Invocation.h"

#include <QStringList>

#include <expected>

// The command table and the parser: `vellumor-cli [--vault-dir DIR] COMMAND [OPTIONS] [ENTRY]`.
namespace CommandLine {
const QList<CommandDefinition> &commands();
const CommandDefinition *find(QStringView name);

// arguments without the program name. A failure carries the Chinese message for standard error.
[[nodiscard]] std::expected<Invocation, QString> parse(const QStringList &arguments);

// English help: the overview, or one command's options.
QString generalHelp();
QString commandHelp(const CommandDefinition &command);
QString synopsis(const CommandDefinition &command);
} // namespace CommandLine
