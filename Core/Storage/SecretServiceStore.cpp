#include "Storage/SecretServiceStore.h"

// GLib's headers use "signals" as a member name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

// Our items carry this schema name plus "service" and "account"; libsecret matches the schema name on lookup,
// so items of other programs with the same two attributes are never returned or deleted.
const SecretSchema *schema()
{
    static const SecretSchema instance = [] {
        SecretSchema result {};
        result.name = "org.vellumor.Secret";
        result.flags = SECRET_SCHEMA_NONE;
        result.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        result.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return result;
    }();
    return &instance;
}

struct ErrorDeleter
{
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter
{
    void operator()(SecretValue *value) const { secret_value_unref(value); } // libsecret wipes the secret
};

SecretStoreError classify(const GError *error)
{
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return SecretStoreError::locked;
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        return SecretStoreError::locked; // the unlock prompt was dismissed
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN: // nobody owns org.freedesktop.secrets and nothing can be activated
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return SecretStoreError::unavailable;
        default:
            return SecretStoreError::failed;
        }
    }
    if (error->domain == G_IO_ERROR)
        return SecretStoreError::unavailable; // no session bus to connect to
    return SecretStoreError::failed;
}

std::expected<void, SecretStoreError> storeBlocking(const QByteArray &service, const QByteArray &account,
                                                    const QByteArray &secret)
{
    const std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(secret.constData(), secret.size(), "application/octet-stream"));
    const QByteArray label = "Vellumor " + service + " " + account;
    GError *rawError = nullptr;
    const bool stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                          value.get(), nullptr, &rawError, "service",
                                                          service.constData(), "account", account.constData(), nullptr);
    const ErrorPointer error(rawError);
    if (error)
        return std::unexpected(classify(error.get()));
    if (!stored)
        return std::unexpected(SecretStoreError::failed);
    return {};
}

std::expected<std::optional<SecretStore::Secret>, SecretStoreError> lookupBlocking(const QByteArray &service,
                                                                                   const QByteArray &account)
{
    GError *rawError = nullptr;
    const std::unique_ptr<SecretValue, ValueDeleter> value(secret_password_lookup_binary_sync(
        schema(), nullptr, &rawError, "service", service.constData(), "account", account.constData(), nullptr));
    const ErrorPointer error(rawError);
    if (error)
        return std::unexpected(classify(error.get()));
    if (!value)
        return std::optional<SecretStore::Secret>();
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    return std::optional<SecretStore::Secret>(SecretStore::Secret {QByteArray(bytes, qsizetype(length))});
}

std::expected<void, SecretStoreError> removeBlocking(const QByteArray &service, const QByteArray &account)
{
    GError *rawError = nullptr;
    // False without an error means there was nothing to delete, which is what the caller wanted.
    secret_password_clear_sync(schema(), nullptr, &rawError, "service", service.constData(), "account",
                               account.constData(), nullptr);
    const ErrorPointer error(rawError);
    if (error)
        return std::unexpected(classify(error.get()));
    return {};
}

} // namespace

SecretServiceStore::SecretServiceStore()
{
    // One worker: libsecret calls run in the order they were asked for, and a lookup never races a store.
    m_worker.setMaxThreadCount(1);
}

SecretServiceStore::~SecretServiceStore()
{
    resume();
    m_worker.waitForDone();
}

void SecretServiceStore::pause()
{
    if (m_pause)
        return;
    // The one worker thread waits here; every operation queued behind this task waits with it.
    m_pause = std::make_shared<QSemaphore>();
    m_worker.start([pause = m_pause] { pause->acquire(); });
}

void SecretServiceStore::resume()
{
    if (!m_pause)
        return;
    m_pause->release();
    m_pause.reset();
}

QCoro::Task<std::expected<void, SecretStoreError>> SecretServiceStore::store(QString service, QString account,
                                                                             QByteArray secret)
{
    co_return co_await QtConcurrent::run(&m_worker, storeBlocking, service.toUtf8(), account.toUtf8(), secret);
}

QCoro::Task<std::expected<std::optional<SecretStore::Secret>, SecretStoreError>>
SecretServiceStore::lookup(QString service, QString account)
{
    co_return co_await QtConcurrent::run(&m_worker, lookupBlocking, service.toUtf8(), account.toUtf8());
}

QCoro::Task<std::expected<void, SecretStoreError>> SecretServiceStore::remove(QString service, QString account)
{
    co_return co_await QtConcurrent::run(&m_worker, removeBlocking, service.toUtf8(), account.toUtf8());
}
