#pragma once

// The toolkit copies text (fields, scripts, text layouts) and frees the copies without overwriting
// them. With glibc's allocator set to fill freed memory (its malloc perturb setting), such a copy of
// a password is gone once it is released.
namespace FreedMemoryFilling {

// Call first thing in main, before any secret is read: turns the filling on for this process. A
// GLIBC_TUNABLES that sets glibc.malloc.perturb itself (0 turns it off, for a comparison run) is left
// to decide. Programs started later are not affected.
void turnOn();

} // namespace FreedMemoryFilling
