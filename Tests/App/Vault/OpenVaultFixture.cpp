/*
 * Writes the quick vault into the folder's store before a manager unlocks it, and aborts the test
 * run if unlocking fails.
 */
#include "OpenVaultFixture.h"

#include <QCoroTask>

OpenVaultFixture::OpenVaultFixture(const QList<VaultEntry> &entries)
{
    ManagerFixture::writeQuickVault(*folder.store, password, entries);
    manager = ManagerFixture::makeManager(folder.store, QStringLiteral("Test Mac"), biometrics, clock);
    if (!QCoro::waitFor(manager->unlock(password)))
        qFatal("the quick vault did not open");
}
