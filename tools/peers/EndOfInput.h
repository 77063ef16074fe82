#pragma once
// The fake programs' stop signal: the end of file on their standard input, which comes when the
// program that started them closes it or exits. The event loop then ends with 0.
#include <QCoreApplication>

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace mirvelta::test {

inline void quitAtEndOfInput()
{
    QCoreApplication *app = QCoreApplication::instance();
    std::thread([app] {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }).detach();
}

} // namespace mirvelta::test
