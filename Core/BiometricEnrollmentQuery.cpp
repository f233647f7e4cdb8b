#include "BiometricEnrollmentQuery.h"

namespace {
class NoBiometricEnrollment final : public BiometricEnrollmentQuery
{
public:
    bool hasEnrollment() const override { return false; }
};
} // namespace

const BiometricEnrollmentQuery &BiometricEnrollmentQuery::none()
{
    static const NoBiometricEnrollment query;
    return query;
}
