#pragma once

#include "Storage/BiometricCheck.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <optional>

// The fingerprint check through fprintd (net.reactivated.Fprint on the system bus): claim the default reader
// for the current user, verify against any enrolled finger, release. Every call is asynchronous, so the thread
// that awaits (the GUI thread) keeps running its event loop while the user scans. One verify at a time; a
// second one started meanwhile reports unavailable.
class FprintdBiometricCheck final : public QObject, public BiometricCheck
{
    Q_OBJECT

public:
    explicit FprintdBiometricCheck(QDBusConnection bus = QDBusConnection::systemBus(),
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                   QObject *parent = nullptr);

    [[nodiscard]] QCoro::Task<bool> isAvailable() override;
    // reason is not passed on: readers have no display, the caller shows it.
    [[nodiscard]] QCoro::Task<Result> verify(QString reason) override;

    // Ends a running verify with Result::cancelled.
    void cancel();

signals:
    void scanFinished(BiometricCheck::Result result);

private slots:
    void onVerifyStatus(const QString &result, bool done);

private:
    [[nodiscard]] QCoro::Task<std::optional<QString>> defaultDevice();
    void finish(Result result);

    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
    bool m_verifying = false;
    std::optional<Result> m_outcome;
};
