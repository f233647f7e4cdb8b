/*
 * Runs a fingerprint scan over D-Bus as a chain of awaited calls: find the reader, claim it, start
 * the scan, wait for an outcome, stop and release. Status signals, the timeout and cancel() all
 * end in finish(), which records the outcome in m_outcome and wakes the waiting verify() through
 * scanFinished. m_verifying marks a run from its first step until the reader is released, and
 * keeps a second run out.
 */
#include "Storage/FprintdBiometricCheck.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QTimer>

namespace {
const QString service = QStringLiteral("net.reactivated.Fprint");
const QString managerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString managerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");

QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message)
{
    QDBusPendingCallWatcher watcher(bus.asyncCall(message));
    // A call that has already finished is answered at once, without waiting for the signal.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

QDBusMessage deviceCall(const QString &device, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, device, deviceInterface, method);
    message.setArguments(arguments);
    return message;
}

// Error replies and invalid messages both count as failures, so callers check this before reading
// arguments.
bool failed(const QDBusMessage &reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}
} // namespace

FprintdBiometricCheck::FprintdBiometricCheck(QDBusConnection bus, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_timeout(timeout)
{
}

QCoro::Task<std::optional<QString>> FprintdBiometricCheck::defaultDevice()
{
    if (!m_bus.isConnected())
        co_return std::nullopt;
    const QDBusMessage reply = co_await call(
        m_bus,
        QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("GetDefaultDevice")));
    if (failed(reply) || reply.arguments().isEmpty())
        co_return std::nullopt; // no fprintd, or net.reactivated.Fprint.Error.NoSuchDevice
    const QString path = reply.arguments().first().value<QDBusObjectPath>().path();
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<bool> FprintdBiometricCheck::isAvailable()
{
    const auto device = co_await defaultDevice();
    if (!device)
        co_return false;
    // The empty user name means the caller's own user.
    const QDBusMessage request = deviceCall(*device, QStringLiteral("ListEnrolledFingers"), QVariantList {QString()});
    const QDBusMessage reply = co_await call(m_bus, request);
    // A successful reply with an empty list still means false: there is a reader, but no enrolled
    // finger.
    co_return !failed(reply) && !reply.arguments().isEmpty() && !reply.arguments().first().toStringList().isEmpty();
}

QCoro::Task<BiometricCheck::Result> FprintdBiometricCheck::verify(QString reason)
{
    Q_UNUSED(reason)
    if (m_verifying)
        co_return Result::unavailable;
    // Set before the first await, since another verify() can be called while this one is
    // suspended.
    m_verifying = true;
    m_outcome.reset();
    // The object may be destroyed during any await below. After each one, self must be checked
    // before a member is touched; locals such as device live in the coroutine's frame and stay
    // usable.
    QPointer<FprintdBiometricCheck> self(this);

    const auto device = co_await defaultDevice();
    if (!self)
        co_return Result::cancelled;
    if (!device) {
        m_verifying = false;
        co_return Result::unavailable;
    }
    const QDBusMessage claim = deviceCall(*device, QStringLiteral("Claim"), QVariantList {QString()});
    const QDBusMessage claimed = co_await call(m_bus, claim);
    if (!self)
        co_return Result::cancelled;
    // Nothing was claimed, so there is nothing to release; only the flag has to be cleared.
    if (failed(claimed)) { // in use by another program, or not permitted
        m_verifying = false;
        co_return Result::unavailable;
    }

    // Listen before starting, so that no status can slip by.
    m_bus.connect(service, *device, deviceInterface, QStringLiteral("VerifyStatus"), this,
                  SLOT(onVerifyStatus(QString, bool)));
    const QDBusMessage start = deviceCall(*device, QStringLiteral("VerifyStart"), QVariantList {QStringLiteral("any")});
    const QDBusMessage started = co_await call(m_bus, start);
    if (!self)
        co_return Result::cancelled;

    Result result = Result::unavailable; // also when no finger is enrolled (NoEnrolledPrints)
    if (!failed(started)) {
        // An outcome may already be there, from a status that came before the VerifyStart reply or
        // from a cancel() during the earlier awaits. Its scanFinished has been emitted by then, so
        // waiting for the signal now would miss it.
        if (!m_outcome) {
            QTimer timer;
            timer.setSingleShot(true);
            // The timeout goes through finish() like a status does, so whichever comes first
            // decides. The timer ends with this block.
            connect(&timer, &QTimer::timeout, this, [this] { finish(Result::cancelled); });
            timer.start(m_timeout);
            co_await qCoro(this, &FprintdBiometricCheck::scanFinished);
            if (!self)
                co_return Result::cancelled;
        }
        result = m_outcome.value_or(Result::cancelled);
        (void)co_await call(m_bus, deviceCall(*device, QStringLiteral("VerifyStop")));
        if (!self)
            co_return result;
    }
    m_bus.disconnect(service, *device, deviceInterface, QStringLiteral("VerifyStatus"), this,
                     SLOT(onVerifyStatus(QString, bool)));
    (void)co_await call(m_bus, deviceCall(*device, QStringLiteral("Release")));
    // Cleared only after the reply to Release, so that a new verify() does not try to claim a
    // reader this one still holds.
    if (self)
        m_verifying = false;
    co_return result;
}

void FprintdBiometricCheck::cancel()
{
    if (m_verifying)
        finish(Result::cancelled);
}

void FprintdBiometricCheck::onVerifyStatus(const QString &result, bool done)
{
    if (result == QLatin1String("verify-match"))
        finish(Result::matched);
    else if (result == QLatin1String("verify-no-match"))
        finish(Result::noMatch);
    else if (done || result == QLatin1String("verify-disconnected") || result == QLatin1String("verify-unknown-error"))
        finish(Result::unavailable);
    // Otherwise a retry hint (finger not centred, swipe too short, …): the scan goes on.
}

void FprintdBiometricCheck::finish(Result result)
{
    // The first outcome wins: a match that arrives after the timeout has recorded cancelled is
    // dropped, as is a status outside a run.
    if (!m_verifying || m_outcome)
        return;
    // Stored before the signal, because verify() reads m_outcome once it is woken.
    m_outcome = result;
    emit scanFinished(result);
}

#include "moc_FprintdBiometricCheck.cpp"
