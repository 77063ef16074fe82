// Demo windows started together on one data folder: each one starts, and the certificates they
// keep belong together, so that the next start serves over TLS that its client trusts.
#include "DemoEnvironment.h"
#include "Net.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstring>
#include <memory>
#include <vector>

using namespace mirvelta;

namespace {

// The test program runs itself again with this flag and a folder; main() then starts one demo
// instead of the tests.
const char startFlag[] = "--start-demo-on";

// Runs in the child process. The parent learns the outcome from the exit code, 0 or 1, and the
// reason from standard error. No event loop runs here, so the environment is destroyed as soon as
// its start has succeeded.
int startDemo(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    demo::DemoEnvironment environment(QString::fromLocal8Bit(argv[2]));
    QString error;
    if (!environment.start(&error)) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    return 0;
}

} // namespace

class DemoStartTest : public QObject {
    Q_OBJECT

private slots:
    void demosStartedTogetherShareOneFolder();
};

void DemoStartTest::demosStartedTogetherShareOneFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    std::vector<std::unique_ptr<QProcess>> demos;
    for (int i = 0; i < 6; ++i) {
        demos.push_back(std::make_unique<QProcess>());
        // All six processes are started before any is waited for, so that their starts can overlap
        // on the folder. Waiting inside this loop would run them one after another.
        demos.back()->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(startFlag), folder.path()});
    }
    for (auto &d : demos) {
        QVERIFY(d->waitForFinished(60000));
        const QByteArray errors = d->readAllStandardError();
        // Compared before the exit code, which means something only after a normal exit.
        QCOMPARE(d->exitStatus(), QProcess::NormalExit);
        QVERIFY2(d->exitCode() == 0, errors.constData());
    }

    // The next start loads the kept set; its client reaches its service over TLS.
    demo::DemoEnvironment environment(folder.path());
    QString error;
    QVERIFY2(environment.start(&error), qPrintable(error));
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.get(makeRequest(QUrl(environment.origin() + QStringLiteral("/api/discover")), 20000)));
    QEventLoop loop;
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Any HTTP status will do, even an error: it shows that the TLS handshake succeeded. A refused
    // certificate leaves the attribute invalid.
    QVERIFY2(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(), qPrintable(reply->errorString()));
}

int main(int argc, char **argv)
{
    // Decided before the application object is made, because startDemo() makes its own and a
    // process may hold only one.
    if (argc == 3 && std::strcmp(argv[1], startFlag) == 0)
        return startDemo(argc, argv);
    QGuiApplication application(argc, argv);
    DemoStartTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_demo_start.moc"
