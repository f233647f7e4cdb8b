#pragma once

// The toolkit copies text (fields, scripts, text layouts) and frees the copies without overwriting
// them. With glibc's allocator set to fill freed memory (its malloc perturb tunable), such a copy of
// a password is gone once it is released. glibc reads the setting only when a process starts.
namespace FreedMemoryFilling {

// Call first thing in main, before any thread exists: starts the program again (same arguments) with
// the filling turned on, unless GLIBC_TUNABLES already sets it (0 turns it off, for a comparison
// run). In the restarted process, programs started later get the caller's GLIBC_TUNABLES back. If the
// restart fails the program carries on without the filling rather than not start at all.
void restartWithFilling(char *argv[]);

} // namespace FreedMemoryFilling
