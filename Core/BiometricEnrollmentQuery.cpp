/*
 * Supplies the default asynchronous answer, which simply runs the synchronous one, and one shared
 * query that always reports no enrolment.
 */
#include "BiometricEnrollmentQuery.h"

namespace {
class NoBiometricEnrollment final : public BiometricEnrollmentQuery
{
public:
    bool hasEnrollment() const override { return false; }
};
} // namespace

QCoro::Task<bool> BiometricEnrollmentQuery::hasEnrollmentAsync() const
{
    co_return hasEnrollment();
}

const BiometricEnrollmentQuery &BiometricEnrollmentQuery::none()
{
    static const NoBiometricEnrollment query;
    return query;
}
