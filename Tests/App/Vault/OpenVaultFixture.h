#pragma once

#include "ManagerFixture.h"

#include <QList>

#include <memory>

// A vault folder with one quick vault holding the given entries, opened by a real manager whose
// clock reads a fixed time. The quick vault's single-iteration key makes opening cheap.
struct OpenVaultFixture
{
    static constexpr double now = 1'750'000'000;
    static inline const QString password = QStringLiteral("quick pass");

    ManagerFixture::Folder folder;
    ManagerFixture::FixedClock clock {now};
    ManagerFixture::FixedBiometrics biometrics {false};
    std::unique_ptr<VaultManager> manager;

    explicit OpenVaultFixture(const QList<VaultEntry> &entries = {});
};
