/*
 * Turns process signals into bytes on a socket pair, because Qt calls are not allowed inside a
 * signal handler. The handler writes the signal number at one end; at the other a notifier wakes
 * the event loop, where drain emits received and then quits the application.
 */
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirvelta {

namespace {

// The write end is all a signal handler touches: one byte per signal, never blocking.
int pipeEnds[2] = {-1, -1};
const int handled[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (pipeEnds[0] >= 0)
        (void)!::write(pipeEnds[0], &byte, 1);
    // write may change errno, which the interrupted code could be about to read.
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (pipeEnds[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeEnds) != 0) {
            // Without the pair no handler is installed, so signals keep their current action and
            // raise takes its direct path.
            pipeEnds[0] = pipeEnds[1] = -1;
            return;
        }
        ::fcntl(pipeEnds[0], F_SETFL, ::fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
        ::fcntl(pipeEnds[1], F_SETFL, ::fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : handled)
        ::sigaction(s, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    // Back to the default action: a signal after this point ends the process at once.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : handled)
        ::sigaction(s, &action, nullptr);
}

void QuitSignals::raise(int signal)
{
    if (pipeEnds[0] >= 0) {
        onSignal(signal);
        return;
    }
    emit received(signal);
    QCoreApplication::quit();
}

void QuitSignals::drain()
{
    unsigned char bytes[32];
    ssize_t n = 0;
    // Reads until the non-blocking end is empty, so signals that queued up together are each
    // emitted before the one quit.
    while ((n = ::read(pipeEnds[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit received(bytes[i]);
    }
    QCoreApplication::quit();
}

} // namespace mirvelta
