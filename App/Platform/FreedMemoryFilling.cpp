#include "FreedMemoryFilling.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace FreedMemoryFilling {

namespace {
constexpr const char *tunablesVariable = "GLIBC_TUNABLES";
constexpr const char *perturbTunable = "glibc.malloc.perturb=";
// Any byte but 0 turns the filling on.
constexpr const char *perturbSetting = "glibc.malloc.perturb=165";
// Set across the restart only: how many characters of GLIBC_TUNABLES were the caller's.
constexpr const char *callerLengthVariable = "VELLUMOR_CALLER_TUNABLES_LENGTH";
} // namespace

void restartWithFilling(char *argv[])
{
    const char *tunables = std::getenv(tunablesVariable);
    if (tunables && std::strstr(tunables, perturbTunable)) {
        if (const char *callerLength = std::getenv(callerLengthVariable)) {
            const std::string caller = std::string(tunables).substr(0, std::strtoul(callerLength, nullptr, 10));
            if (caller.empty())
                ::unsetenv(tunablesVariable);
            else
                ::setenv(tunablesVariable, caller.c_str(), 1);
            ::unsetenv(callerLengthVariable);
        }
        return;
    }
    const std::optional<std::string> caller = tunables ? std::optional<std::string>(tunables) : std::nullopt;
    std::string value = caller.value_or(std::string());
    const std::string callerLength = std::to_string(value.size());
    if (!value.empty())
        value += ':';
    value += perturbSetting;
    ::setenv(tunablesVariable, value.c_str(), 1);
    ::setenv(callerLengthVariable, callerLength.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    if (caller)
        ::setenv(tunablesVariable, caller->c_str(), 1);
    else
        ::unsetenv(tunablesVariable);
    ::unsetenv(callerLengthVariable);
}

} // namespace FreedMemoryFilling
