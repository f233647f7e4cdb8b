#pragma once

#include "Crypto/SecretText.h"
#include "ExitCode.h"
#include "Invocation.h"
#include "OpenVaultSession.h"
#include "VaultAccess.h"

#include <expected>
#include <memory>

// The vault folder with its open-vault session and the ways into it, for the length of one command. Nothing here
// syncs: the sync commands, built into a companion program, add a sync coordinator of their own. Its failures are
// reported on standard error here and come back as the exit status to use.
class VaultSession
{
public:
    // For commands that need an existing vault: fails with wrongPasswordOrNoVault when the folder
    // holds none, before anyone is asked for a password. A missing folder is not created.
    [[nodiscard]] static std::expected<std::unique_ptr<VaultSession>, ExitCode> open(const Invocation &invocation);
    // For first-run setup: creates the folder when it is missing.
    [[nodiscard]] static std::expected<std::unique_ptr<VaultSession>, ExitCode>
    openForSetup(const Invocation &invocation);

    // Reads the master password (the next input line) and opens the vault it fits.
    [[nodiscard]] std::expected<void, ExitCode> readPasswordAndUnlock();
    [[nodiscard]] std::expected<void, ExitCode> unlock(const SecretText &password);

    OpenVaultSession &vault() { return m_vault; }
    VaultAccess &access() { return m_access; }
    const QString &directory() const { return m_directory; }

    ~VaultSession();

private:
    VaultSession(QString directory, std::shared_ptr<VaultStore> store);

    QString m_directory;
    OpenVaultSession m_vault;
    VaultAccess m_access;
};
