/*
 * Provides the one shared Clock that reads the real current time.
 */
#include "Clock.h"

namespace {
class SystemClock final : public Clock
{
public:
    Timestamp now() const override { return Timestamp::now(); }
};
} // namespace

const Clock &Clock::system()
{
    static const SystemClock clock;
    return clock;
}
