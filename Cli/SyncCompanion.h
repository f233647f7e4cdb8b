#pragma once

#include "ExitCode.h"

// The sync commands live in a companion program, vellumor-cli-sync, next to vellumor-cli: only it
// links the network stack and the secret store, so that every other command starts without
// loading them. vellumor-cli hands a sync command over by running the companion in its place,
// with the same arguments, input and output.
namespace SyncCompanion {
constexpr const char *programName = "vellumor-cli-sync";

// Keeps the process's arguments for the hand-over; called first thing in main.
void rememberArguments(char **argv);
// Replaces this process with the companion; returns only when that fails, with the exit status.
ExitCode handOver();
} // namespace SyncCompanion
