#pragma once

#include <QCoroTask>

// Answers whether a biometric quick-unlock key is stored, without any user interaction.
// Quick unlock (BiometricUnlock) asks once, when it is created.
class BiometricEnrollmentQuery
{
public:
    virtual ~BiometricEnrollmentQuery() = default;
    [[nodiscard]] virtual bool hasEnrollment() const = 0;
    // The same answer without blocking the caller's thread: a query backed by a service resumes when the service
    // has answered. The default answers at once with hasEnrollment().
    [[nodiscard]] virtual QCoro::Task<bool> hasEnrollmentAsync() const;

    // For builds and tests without a keychain backend: never enrolled.
    static const BiometricEnrollmentQuery &none();
};
