#pragma once

#include "Sync/SyncEngine.h"

#include <QList>
#include <QString>

#include <functional>
#include <variant>

// A vault whose merge has to wait until it is unlocked on this device.
struct SyncNeedsUnlock
{
};

// What kept one vault of a sync run from ending in step with the server.
using SyncProblem = std::variant<SyncEngine::Error, SyncNeedsUnlock>;

// Words a run's problems (at least one) as the one message the user sees. The sync coordinator collects the
// problems; the words belong to the application or the command line, which install them.
using SyncMessageWording = std::function<QString(const QList<SyncProblem> &problems)>;
