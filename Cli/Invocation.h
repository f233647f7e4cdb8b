#pragma once

#include "CommandDefinition.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// A parsed command line.
struct Invocation
{
    enum class Kind { run, help, version };

    Kind kind = Kind::run;
    // The command to run or to explain; nullptr with Kind::help asks for the general help.
    const CommandDefinition *command = nullptr;
    std::optional<QString> vaultDirectory;
    std::map<QString, QString> options; // by name; a switch maps to the empty text
    QStringList arguments;

    bool has(const QString &name) const { return options.contains(name); }
    std::optional<QString> value(const QString &name) const;
    // The one positional argument (ENTRY) of commands that take one.
    const QString &argument() const { return arguments.constFirst(); }
};
