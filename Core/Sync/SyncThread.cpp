#include "Sync/SyncThread.h"

#include <QCoroFuture>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>

#include <openssl/crypto.h>

namespace {
// Runs on the sync thread, to its end; its task is not awaited, so it owns what it needs.
QCoro::Task<> runEngine(std::shared_ptr<SyncEngine> engine, std::map<QUuid, SecureBytes> keys,
                        std::shared_ptr<QPromise<SyncThread::Results>> promise)
{
    SyncThread::Results results = co_await engine->syncAll(std::move(keys));
    promise->addResult(std::move(results));
    promise->finish();
}
} // namespace

SyncThread::SyncThread()
    : m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("Vellumor sync"));
    m_context->moveToThread(&m_thread);
    // Deleted on its own thread as the thread ends, which then gives back OpenSSL's state for it.
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    QObject::connect(
        &m_thread, &QThread::finished, &m_thread, [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);
    m_thread.start();
}

SyncThread::~SyncThread()
{
    m_thread.quit();
    m_thread.wait();
}

QCoro::Task<SyncThread::Results> SyncThread::syncAll(std::shared_ptr<SyncEngine> engine,
                                                     std::map<QUuid, SecureBytes> keys)
{
    auto promise = std::make_shared<QPromise<Results>>();
    QFuture<Results> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        m_context,
        [engine = std::move(engine), keys = std::move(keys), promise]() mutable {
            [[maybe_unused]] auto running = runEngine(std::move(engine), std::move(keys), std::move(promise));
        },
        Qt::QueuedConnection);
    co_await future;
    co_return future.takeResult();
}
