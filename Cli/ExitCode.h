#pragma once

// The process exit status of every command. Scripts rely on these numbers: never renumber them.
enum class ExitCode {
    done = 0,
    usage = 1, // bad command line, or input that the command refuses
    wrongPasswordOrNoVault = 2, // the password opens no vault, or there is no vault at all
    entryNotFound = 3, // no entry, or more than one, answers to the given id or title
    syncProblems = 4, // a sync run finished, but not every vault came through
    failure = 5, // anything else: files, cryptography, the random source, features not built
};

inline int exitStatus(ExitCode code)
{
    return static_cast<int>(code);
}
