#pragma once

#include "Sync/SyncEngine.h"

#include <QString>

// Short Chinese texts naming the kind of a sync failure, for the sync message and the status line.
namespace SyncErrorText {
QString describe(const SyncClient::ClientError &error);
QString describe(const SyncEngine::Error &error);
} // namespace SyncErrorText
