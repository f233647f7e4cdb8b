#pragma once

#include "Sync/SyncEngine.h"
#include "Sync/SyncProblem.h"

#include <QList>
#include <QString>

// Short Chinese texts naming the kind of a sync failure, for the sync message and the status line.
namespace SyncErrorText {
QString describe(const SyncClient::ClientError &error);
QString describe(const SyncEngine::Error &error);
QString describe(const SyncProblem &problem);
// The sync message of a run with these problems: each distinct text once, in the order met.
QString message(const QList<SyncProblem> &problems);
} // namespace SyncErrorText
