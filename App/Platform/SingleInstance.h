#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <expected>

class QLocalServer;

enum class InstanceError {
    noFolder, // the runtime folder cannot be made or opened
    lockFailed, // the lock file cannot be opened or locked for a reason other than another instance
    listenFailed, // this process holds the lock but cannot listen on the socket
};

// One running application per user, so that two windows never work on one vault folder. The
// first process that takes an exclusive lock on a file in the user's runtime folder is the
// instance, and listens on a local socket beside it; the kernel drops the lock when that process
// ends, however it ends. A later start finds the lock taken and asks the instance, through the
// socket, to bring its window forward.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role { primary, secondary };

    // folder: where the lock and the socket live; the user's runtime folder by default.
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR (or Qt's private fallback of mode 0700), empty when there is none.
    [[nodiscard]] static QString defaultFolder();

    // Takes the lock and, on success, listens for later starts. Call once.
    [[nodiscard]] std::expected<Role, InstanceError> claim();
    // For a secondary: asks the running instance to bring its window forward and waits for its
    // answer. An instance that is still starting gets until the timeout to begin listening.
    [[nodiscard]] bool activateRunning(std::chrono::milliseconds timeout) const;

    QString socketPath() const;

signals:
    // A later start asked for the window.
    void activationRequested();

private:
    void serveNextConnection();

    QString m_folder;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};
