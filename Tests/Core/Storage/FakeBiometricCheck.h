#pragma once

#include "Storage/BiometricCheck.h"

#include <QStringList>

// A biometric check that answers what the test set, and remembers the reasons it was asked with.
class FakeBiometricCheck final : public BiometricCheck
{
public:
    bool available = true;
    Result result = Result::matched;
    QStringList reasons;

    QCoro::Task<bool> isAvailable() override { co_return available; }
    QCoro::Task<Result> verify(QString reason) override
    {
        reasons.append(reason);
        co_return result;
    }
};
