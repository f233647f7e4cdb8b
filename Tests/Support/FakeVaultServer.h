#pragma once

#include "Sync/SyncClient.h"
#include "TestCertificates.h"
#include "TestHttpsServer.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <optional>

// A stateful stand-in for the sync server on a TestHttpsServer: GET and PUT of /v1/vaults/<slot> with
// optimistic concurrency, plus faults a test switches on: answer 409 to every push, hold the next answer of a
// method until the test releases it, or run a hook before each answer that may change the slots or answer
// instead (empty a slot between requests, serve another vault's blob or a blob that is not JSON).
class FakeVaultServer
{
public:
    using Request = TestHttpsServer::Request;
    using Response = TestHttpsServer::Response;
    // Runs on the server's thread before the normal answer; an answer it gives replaces the normal one.
    using Hook = std::function<std::optional<Response>(const Request &, FakeVaultServer &)>;

    struct Slot
    {
        qint64 revision = 0;
        QByteArray blob;
    };

    FakeVaultServer();
    bool start();
    SyncClient client() const;
    TestHttpsServer &http() { return m_http; }

    std::optional<Slot> slot(const QString &name) const;
    void setSlot(const QString &name, qint64 revision, QByteArray blob);
    void clearSlot(const QString &name);

    void setAlwaysConflict(bool on);
    // The next request with this method is answered as usual (state changes included) but only on releaseHeld().
    void holdNext(QByteArray method);
    void setHook(Hook hook);
    // PUT requests received so far.
    int pushCount() const;

private:
    Response answer(const Request &request);

    QTemporaryDir m_directory;
    std::optional<TestCertificate> m_certificate;
    TestHttpsServer m_http;
    mutable QMutex m_mutex;
    std::map<QString, Slot> m_slots;
    bool m_alwaysConflict = false;
    std::optional<QByteArray> m_holdMethod;
    Hook m_hook;
    int m_pushCount = 0;
};
