// SIGTERM, SIGINT and SIGHUP end the event loop normally, so that `aboutToQuit` runs before the
// process goes.
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace mirvelta;

class QuitTest : public QObject {
    Q_OBJECT

private slots:
    void signalQuitsThroughTheEventLoop_data();
    void signalQuitsThroughTheEventLoop();
};

void QuitTest::signalQuitsThroughTheEventLoop_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void QuitTest::signalQuitsThroughTheEventLoop()
{
    QFETCH(int, signal);
    QuitSignals quit;
    QSignalSpy received(&quit, &QuitSignals::received);
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);

    // Raised from inside the running loop; a loop the signal never reaches ends with 1 instead.
    QTimer::singleShot(0, [signal] { ::raise(signal); });
    QTimer fallback;
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    fallback.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(aboutToQuit.count(), 1);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toInt(), signal);
}

QTEST_GUILESS_MAIN(QuitTest)
#include "tst_quit.moc"
