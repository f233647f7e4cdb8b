#pragma once

#include "Models/Timestamp.h"

// Where the manager reads the current time when it stamps entries and payloads. Injected so that
// tests can pin the stamps; production code uses system().
class Clock
{
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;

    // The wall clock (Timestamp::now()).
    static const Clock &system();
};
