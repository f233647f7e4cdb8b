/*
 * Turns sync failures into short Chinese texts by unwrapping nested variants one level at a time.
 * message() passes each problem to describe(SyncProblem), which hands an engine error on to
 * describe(SyncEngine::Error), where std::visit picks the engineText overload for the type held.
 * Store and crypto errors are delegated to ErrorText, and no state is kept between calls.
 */
#include "SyncErrorText.h"

#include "ErrorText.h"

#include <QStringList>

#include <type_traits>

namespace SyncErrorText {

QString describe(const SyncClient::ClientError &error)
{
    using Code = SyncClient::ClientError::Code;
    switch (error.code) {
    case Code::serverError:
        // Status 0 gets a text without a number; 503 gives "服务器错误（503）".
        return error.status == 0 ? QStringLiteral("服务器应答无效")
                                 : QStringLiteral("服务器错误（%1）").arg(error.status);
    case Code::invalidURL:
        return QStringLiteral("服务器地址无效");
    case Code::unauthorized:
        return QStringLiteral("服务器拒绝了 Token");
    case Code::networkError:
        return QStringLiteral("网络连接失败");
    case Code::conflict:
        return QStringLiteral("服务器数据有冲突");
    case Code::invalidResponse:
        return QStringLiteral("服务器应答格式错误");
    }
    // With no default above, compilers can warn when a new enumerator lacks a case.
    return QStringLiteral("同步失败");
}

namespace {

QString engineText(SyncEngine::EngineError error)
{
    switch (error) {
    case SyncEngine::EngineError::maxRetriesExceeded:
        return QStringLiteral("服务器持续冲突，已放弃重试");
    case SyncEngine::EngineError::blobCorrupted:
        return QStringLiteral("服务器数据已损坏");
    case SyncEngine::EngineError::localChangeDuringSync:
        return QStringLiteral("同步期间保险库有改动，将在下次同步时合并");
    }
    return QStringLiteral("同步失败");
}

QString engineText(StoreError error)
{
    return ErrorText::describe(error);
}

QString engineText(const CryptoError &error)
{
    return ErrorText::describe(error);
}

QString engineText(const SyncClient::ClientError &error)
{
    return describe(error);
}

} // namespace

QString describe(const SyncEngine::Error &error)
{
    // The lambda is instantiated for every alternative, so a type without a matching engineText
    // overload fails to compile.
    return std::visit([](const auto &e) { return engineText(e); }, error);
}

QString describe(const SyncProblem &problem)
{
    if (const auto *error = std::get_if<SyncEngine::Error>(&problem))
        return describe(*error);
    return QStringLiteral("有保险库需要解锁后才能合并");
}

QString message(const QList<SyncProblem> &problems)
{
    QStringList texts;
    for (const SyncProblem &problem : problems)
        texts.append(describe(problem));
    // One line per distinct message: repeating it per vault would also tell how many vaults there are.
    texts.removeDuplicates();
    // No problems give an empty string; two identical texts collapse to one without a separator.
    return texts.join(QStringLiteral("；"));
}

} // namespace SyncErrorText
