#pragma once

#include <QString>

#include <QCoroTask>

// The fingerprint gate in front of the quick-unlock key. The secret store on its own releases an item to any
// program of the same user once the keyring is unlocked, so Vellumor asks for a matching scan itself before it
// reads the key.
class BiometricCheck
{
public:
    enum class Result {
        matched, // an enrolled finger of the current user matched
        noMatch, // a finger was scanned and did not match
        unavailable, // no fingerprint service, no reader, no enrolled finger, or the reader failed
        cancelled, // the scan was cancelled or timed out
    };

    virtual ~BiometricCheck() = default;

    // Whether a verify could succeed at all: a reader is there and the current user has an enrolled finger.
    // Never asks for a scan.
    [[nodiscard]] virtual QCoro::Task<bool> isAvailable() = 0;

    // Asks for one scan and reports what it gave. reason is the text the caller shows while the scan runs;
    // fingerprint readers have no display of their own. Never blocks the calling thread.
    [[nodiscard]] virtual QCoro::Task<Result> verify(QString reason) = 0;
};
