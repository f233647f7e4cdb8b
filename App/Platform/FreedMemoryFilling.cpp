#include "Platform/FreedMemoryFilling.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace FreedMemoryFilling {

namespace {
constexpr const char *perturbTunable = "glibc.malloc.perturb=";
// Any byte but 0 turns the filling on.
constexpr int fillByte = 165;
} // namespace

void turnOn()
{
    // The same setting as the tunable, made from inside: glibc reads tunables only as a process starts,
    // and starting the program again for them would cost a second load of every library.
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, perturbTunable))
        return;
    ::mallopt(M_PERTURB, fillByte);
}

} // namespace FreedMemoryFilling
