// Quitting through SIGTERM in a child process: every journal is written as paused before the
// process ends, and the next launch lists them paused and starts nothing.
#include "DownloadFixtures.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace mirvelta;
using namespace mirvelta::testing;

// Runs the QUIT_CHILD program twice over one offline folder: once to be ended by a signal, once to
// report what it finds there. The folder's files are what links the two runs, so it has to be
// empty before the first and left alone before the second.
class TestDownloadQuit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        isolateHome();
        QStandardPaths::setTestModeEnabled(true);
        // A journal left by an earlier run would break the count of two below.
        QDir(offlineFolderPath()).removeRecursively();
    }

    void sigtermLeavesEveryJournalPaused()
    {
        QProcess child;
        child.start(QStringLiteral(QUIT_CHILD), {QStringLiteral("run")});
        QVERIFY(child.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return child.canReadLine() || child.waitForReadyRead(50); }, 20000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        child.terminate(); // SIGTERM
        QVERIFY(child.waitForFinished(20000));
        // QProcess reports a process killed by SIGTERM as CrashExit, so this passes only if the
        // child handled the signal and left by itself.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);

        const QStringList journals = QDir(offlineFolderPath()).entryList({QStringLiteral("*.dl.json")}, QDir::Files);
        QCOMPARE(journals.size(), 2);
        for (const QString &name : journals) {
            QFile file(QDir(offlineFolderPath()).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(DownloadRecord::fromJournalBytes(file.readAll()).state, DownloadState::paused);
        }

        QProcess next;
        next.start(QStringLiteral(QUIT_CHILD), {QStringLiteral("list")});
        QVERIFY(next.waitForFinished(20000));
        QCOMPARE(next.readAllStandardOutput().trimmed(), QByteArray("paused paused 0"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadQuit)
#include "tst_download_quit.moc"
