#pragma once

class MenuCommands;
class SecretClipboard;
class VaultManager;

// What the application object hands the vault screen along with itself: the manager of the open
// vault, the clipboard and the menu commands. Each may be absent.
class VaultServices
{
public:
    virtual ~VaultServices() = default;

    virtual VaultManager *vaultManager() const = 0;
    virtual SecretClipboard *secretClipboard() const = 0;
    virtual MenuCommands *menuCommands() const = 0;
};
