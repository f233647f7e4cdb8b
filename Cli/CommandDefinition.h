#pragma once

#include "ExitCode.h"

#include <QList>
#include <QString>

struct Invocation;

// One option of a command: "--name" alone (a switch) or "--name VALUE" / "--name=VALUE".
struct OptionDefinition
{
    QString name; // without the leading "--"
    QString valueName; // empty for a switch
    QString help; // English, for --help
    bool required = false;
};

// One command of the tool, as the parser and --help know it.
struct CommandDefinition
{
    // What a command needs before it runs. Waiting for the manager's background work (and for the
    // secret store) takes an event loop; the generators need nothing, so they start fast.
    enum class Needs { nothing, eventLoop, vault };

    QString name;
    QString argumentName; // the one positional argument ("ENTRY"), or empty for none
    QString summary; // English, for --help
    QList<OptionDefinition> options;
    ExitCode (*run)(const Invocation &) = nullptr;
    Needs needs = Needs::nothing;

    const OptionDefinition *option(QStringView optionName) const;
};
