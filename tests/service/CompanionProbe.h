#pragma once
// Test access to the service client's private routines, and small helpers for awaiting tasks.
#include "Companion.h"
#include "TestWait.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTest>

#include <exception>
#include <optional>

namespace mirvelta {

class CompanionProbe {
public:
    static QCoro::Task<HttpReply> response(Companion &c, QString path, QByteArray method = "GET",
                                           std::optional<QByteArray> body = std::nullopt, bool retry = true,
                                           CancelToken token = CancelToken::none())
    {
        return c.response(std::move(path), std::move(method), std::move(body), retry, std::move(token));
    }
    static QCoro::Task<std::shared_ptr<CompanionProcess>> connection(Companion &c) { return c.connection(); }
    static QNetworkRequest buildRequest(const QUrl &url, const QString &path, bool toCompanion, bool hasBody)
    {
        return Companion::buildRequest(url, path, toCompanion, hasBody);
    }
    static bool isLocalJob(const Companion &c, const QString &path) { return c.isLocalJob(path); }
    static QSet<QString> &localJobs(Companion &c) { return c.m_localJobs; }
    static std::shared_ptr<CompanionProcess> process(const Companion &c) { return c.m_process; }
    static void forgetProcess(Companion &c) { c.m_process.reset(); }
    static QCoro::Task<void> renewSession(Companion &c, std::shared_ptr<CompanionProcess> process)
    {
        return c.renewSession(std::move(process));
    }
};

namespace test {

// Runs `task` to its end in a nested event loop and returns its value or rethrows its failure; a
// task still running after a minute fails the test's call with TaskTimedOut instead of hanging.
template<typename T>
T await(QCoro::Task<T> task)
{
    return awaitTask(std::move(task), 60000);
}

// The failure of a task, or nothing when it succeeded.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template<typename E>
std::optional<E> errorAs(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

inline QString describe(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("success");
    try {
        std::rethrow_exception(error);
    } catch (const MirveltaError &e) {
        return QStringLiteral("MirveltaError(%1, %2, %3)").arg(int(e.kind())).arg(e.status()).arg(e.reason());
    } catch (const URLError &e) {
        return QStringLiteral("URLError(%1: %2)").arg(URLError::codeName(e.code()), e.detail());
    } catch (const Cancelled &) {
        return QStringLiteral("Cancelled");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace test
} // namespace mirvelta

// Fails the test unless `error` (evaluated once) is a MirveltaError of `expectedKind`.
#define MIRVELTA_EXPECT_ERROR(error, expectedKind)                                                                  \
    do {                                                                                                            \
        const std::exception_ptr mirveltaFailure_ = (error);                                                        \
        const auto mirveltaError_ = ::mirvelta::test::errorAs<::mirvelta::MirveltaError>(mirveltaFailure_);         \
        QVERIFY2(mirveltaError_ && mirveltaError_->kind() == (expectedKind),                                        \
                 qPrintable(::mirvelta::test::describe(mirveltaFailure_)));                                         \
    } while (false)
