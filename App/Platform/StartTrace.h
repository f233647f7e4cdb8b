#pragma once

// With VELLUMOR_START_TRACE=1 in the environment, prints to standard error how long after the process
// started each step of start-up ended, to find what the first window waits for. Silent otherwise.
namespace StartTrace {

// Call first thing in main: decides whether to trace and notes when main was reached.
void begin();
// Prints "<milliseconds since the process started> <step>" when tracing.
void mark(const char *step);

} // namespace StartTrace
