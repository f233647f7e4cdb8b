#pragma once

// Answers whether a biometric quick-unlock key is stored, without any user interaction.
// The manager asks once, when it is created.
class BiometricEnrollmentQuery
{
public:
    virtual ~BiometricEnrollmentQuery() = default;
    [[nodiscard]] virtual bool hasEnrollment() const = 0;

    // For builds and tests without a keychain backend: never enrolled.
    static const BiometricEnrollmentQuery &none();
};
