/*
 * Runs the companion as a child Python process and provides the loopback address and token for
 * reaching it. start() launches it, then waits for a JSON line on standard output that names the
 * port. A line, too much output, an exit, a failed start or the timer ends that wait, whichever
 * comes first; HandshakeWatch gathers these events and signals once. The resulting object owns the
 * process, and destroying it closes the child's standard input instead of killing it.
 */
#include "CompanionProcess.h"

#include "ServiceConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <cmath>

namespace mirvelta {

namespace {

// 255 bytes without a newline keep the wait going; one more ends it.
constexpr qsizetype kHandshakeMaxBytes = 255;

// Discards whatever the companion writes after its handshake line, so a chatty companion never
// fills its pipe and stalls.
void drainOutput(QProcess *process)
{
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process] { process->readAllStandardOutput(); });
}

// Closes the companion's standard input and keeps the process object until the child has gone:
// destroying a running QProcess would kill it, and end of file is the only stop it is given.
void letGo(QProcess *process)
{
    process->closeWriteChannel();
    // A process that has already stopped will not emit finished again, so waiting for that signal
    // would leak the object.
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::finished, process, [process] { process->deleteLater(); });
}

// Eight 32-bit words from the system's random source, 32 bytes in all, written as 64 hex digits.
QString makeToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// What the handshake read has seen so far; shared with the time-out, which may outlive the read.
struct HandshakeWatch {
    QProcess *process = nullptr;
    QByteArray bytes;
    bool ended = false;
    bool timedOut = false;
    std::optional<QProcess::ProcessError> startError;
    QString startErrorText;
    bool complete = false;
    // Also the receiver of the process connections, so they end with the watch and one disconnect
    // can remove them together.
    SharedDone signal;

    // To be called after each change of the fields above. Several events may follow one another,
    // such as an exit after a full line, but only the first to finish the wait emits.
    void settle()
    {
        if (complete)
            return;
        if (bytes.contains('\n') || bytes.size() > kHandshakeMaxBytes || ended || timedOut || startError) {
            complete = true;
            emit signal.done();
        }
    }
};

// Started without being awaited. Its shared pointer keeps the watch alive, and it never touches
// the process, which may be gone by then.
QCoro::Task<void> expireHandshake(Clock &clock, CancelToken token, std::shared_ptr<HandshakeWatch> watch)
{
    try {
        co_await clock.sleep(CompanionProcess::handshakeTimeoutMs, token);
    } catch (const Cancelled &) {
        co_return;
    }
    watch->timedOut = true;
    watch->settle();
}

} // namespace

QString CompanionProcess::fixedPath()
{
    return QDir::homePath() + QStringLiteral("/.local/bin:/usr/local/bin:/usr/bin:/bin");
}

QString CompanionProcess::folderFrom(const std::optional<QString> &environment, const QString &configured, const QString &workingDirectory)
{
    // A variable that is set but empty still wins over the configured folder.
    if (environment)
        return *environment;
    if (!configured.isEmpty())
        return configured;
    return workingDirectory;
}

QString CompanionProcess::folder()
{
    std::optional<QString> environment;
    if (qEnvironmentVariableIsSet("MIRVELTA_PROJECT_DIRECTORY"))
        environment = qEnvironmentVariable("MIRVELTA_PROJECT_DIRECTORY");
    return folderFrom(environment, QString::fromUtf8(config::configuredProjectDirectory), QDir::currentPath());
}

// An empty first line is skipped, but a log line ahead of the JSON gives no port. So do 80.5,
// 70000 and the string "8080".
std::optional<quint16> CompanionProcess::portFromHandshake(const QByteArray &bytes)
{
    const auto pieces = bytes.split('\n');
    for (const QByteArray &piece : pieces) {
        if (piece.isEmpty())
            continue;
        // Only the first non-empty piece counts.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(piece, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        const QJsonValue port = document.object().value(QLatin1String("port"));
        if (!port.isDouble())
            return std::nullopt;
        const double value = port.toDouble();
        // The range has to be checked before the conversion: turning an out-of-range double into
        // quint16 is undefined behaviour.
        if (!std::isfinite(value) || std::floor(value) != value || value < 1 || value > 65535)
            return std::nullopt;
        return quint16(value);
    }
    return std::nullopt;
}

QCoro::Task<std::shared_ptr<CompanionProcess>> CompanionProcess::start(Clock &clock)
{
    const QString dir = folder();
    const QFileInfo program(QDir(dir).filePath(QStringLiteral(".venv/bin/python")));
    if (!program.isFile() || !program.isExecutable())
        throw MirveltaError::startup();

    const QString token = makeToken();
    auto *process = new QProcess();
    process->setProgram(program.absoluteFilePath());
    process->setArguments({QStringLiteral("-m"), QStringLiteral("mirvelta.desktop")});
    if (!dir.isEmpty())
        process->setWorkingDirectory(dir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIRVELTA_DESKTOP_TOKEN"), token);
    environment.insert(QStringLiteral("PATH"), fixedPath());
    process->setProcessEnvironment(environment);
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setReadChannel(QProcess::StandardOutput);

    auto watch = std::make_shared<HandshakeWatch>();
    watch->process = process;
    // The raw pointer stays valid because the connection belongs to watch->signal, a member of the
    // object it points to.
    QObject::connect(process, &QProcess::readyReadStandardOutput, &watch->signal, [w = watch.get()] {
        if (w->complete)
            return;
        w->bytes += w->process->readAllStandardOutput();
        w->settle();
    });
    QObject::connect(process, &QProcess::errorOccurred, &watch->signal, [w = watch.get()](QProcess::ProcessError error) {
        // Only a failed start is kept as an error; a later crash reaches the watch as an end of
        // the process.
        if (error == QProcess::FailedToStart) {
            w->startError = error;
            w->startErrorText = w->process->errorString();
        }
        w->settle();
    });
    QObject::connect(process, &QProcess::finished, &watch->signal, [w = watch.get()] {
        w->ended = true;
        w->settle();
    });
    // Once standard output is closed no handshake can follow, even if the child is still running.
    QObject::connect(process, &QProcess::readChannelFinished, &watch->signal, [w = watch.get()] {
        w->ended = true;
        w->settle();
    });

    // The connections and the timer are in place before the start, because a failure may be
    // reported from within start() itself.
    CancelToken timer;
    expireHandshake(clock, timer, watch);
    process->start(QIODevice::ReadWrite);
    // If the watch is already complete, its signal has been emitted, and awaiting it now would
    // never end.
    if (!watch->complete)
        co_await qCoro(&watch->signal, &SharedDone::done);
    timer.cancel();
    // Removes the handshake handlers before drainOutput takes over the output, and before the
    // watch goes away.
    QObject::disconnect(process, nullptr, &watch->signal, nullptr);

    if (watch->startError) {
        letGo(process);
        throw ProcessStartError(*watch->startError, watch->startErrorText);
    }
    drainOutput(process);
    // Time-out and early exit need no check of their own: what counts is whether the bytes hold a
    // port. A full JSON text without its newline is accepted too if the child then ends.
    const auto port = portFromHandshake(watch->bytes);
    if (!port) {
        process->closeWriteChannel();
        // Without a usable port the child is also asked to terminate, not just given end of file;
        // letGo then keeps the object until it has gone.
        if (process->state() != QProcess::NotRunning)
            process->terminate();
        letGo(process);
        throw MirveltaError::startup();
    }
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(QStringLiteral("127.0.0.1"));
    base.setPort(*port);
    co_return std::shared_ptr<CompanionProcess>(new CompanionProcess(base, token, process));
}

CompanionProcess::CompanionProcess(QUrl base, QString token, QProcess *process)
    : m_base(std::move(base)), m_token(std::move(token)), m_process(process)
{
}

CompanionProcess::~CompanionProcess() { letGo(m_process); }

bool CompanionProcess::isRunning() const
{
    if (m_process->state() != QProcess::Running)
        return false;
    // The exit may not have reached the event loop yet: poll for it without waiting.
    m_process->waitForFinished(0);
    return m_process->state() == QProcess::Running;
}

qint64 CompanionProcess::processId() const { return m_process->processId(); }

} // namespace mirvelta
