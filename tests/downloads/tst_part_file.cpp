// The part file on real files in a temporary folder.
#include "PartFileHandle.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mirvelta;

namespace {

// Runs `body` in a child process and returns the exit code it chose (-1 when it died otherwise).
template<typename Fn>
int inChild(Fn body)
{
    const pid_t pid = ::fork();
    // The child leaves through _exit, so the copied test run neither carries on nor runs its exit
    // handlers a second time.
    if (pid == 0) {
        int code = 100;
        // No exception may unwind from here into the child's copy of the test runner, so one that
        // escapes the body ends as code 101.
        try {
            code = body();
        } catch (...) {
            code = 101;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status keeps eight bits, enough for the errno values compared below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Turns the PosixError of a failed call into its errno and gives 0 when nothing was thrown; other
// exceptions pass through.
int thrownCode(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const PosixError &error) {
        return error.code();
    }
    return 0;
}

} // namespace

class TestPartFile : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test, while the folder lives as long as the test object, so the tests must
    // use different file names.
    void init() { QVERIFY(m_dir.isValid()); }

    void presizesNewFileInMissingFolders()
    {
        const QString path = m_dir.filePath("a/b/x.part");
        PartFileHandle file(path, 10'000, false);
        QCOMPARE(QFileInfo(path).size(), 10'000);
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
        // Offset 9,995 plus 5 bytes ends exactly at 10,000, so the write fills the tail without
        // growing the file.
        file.writeAll("hello", 5, 9'995);
        file.sync();
        file.syncData();
        file.close();
        // A second close has to be harmless.
        file.close();
        QFile check(path);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll().right(5), QByteArray("hello"));
    }

    void sizeRules_data()
    {
        QTest::addColumn<qint64>("existing");
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::addColumn<bool>("truncate");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("keepsBytes");
        QTest::newRow("same size is left alone") << 4096LL << 4096LL << false << 4096LL << true;
        QTest::newRow("no size keeps the file") << 4096LL << -1LL << false << 4096LL << true;
        QTest::newRow("longer is extended") << 4096LL << 8192LL << false << 8192LL << true;
        // The size is 4,096 before and after, so only the lost 'z' bytes show that the truncation
        // happened.
        QTest::newRow("truncate then presize") << 4096LL << 4096LL << true << 4096LL << false;
        QTest::newRow("truncate without size") << 4096LL << -1LL << true << 0LL << false;
    }
    void sizeRules()
    {
        QFETCH(qint64, existing);
        QFETCH(qint64, expected);
        QFETCH(bool, truncate);
        QFETCH(qint64, size);
        QFETCH(bool, keepsBytes);
        const QString path = m_dir.filePath(QTest::currentDataTag());
        QByteArray content(existing, 'z');
        {
            // The inner scope closes this file, which flushes its bytes before the handle opens
            // the same path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        PartFileHandle file(path, expected < 0 ? std::nullopt : std::optional<qint64>(expected), truncate);
        QCOMPARE(QFileInfo(path).size(), size);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Reads at most the old length, so the tail of the extended file is left out; an emptied
        // file gives no bytes and differs from 4,096 'z'.
        QCOMPARE(f.read(existing) == content, keepsBytes);
    }

    void truncateToZeroEmptiesOpenFile()
    {
        const QString path = m_dir.filePath("t.part");
        PartFileHandle file(path, 1000, false);
        file.truncateToZero();
        QCOMPARE(QFileInfo(path).size(), 0);
        file.close();
        file.truncateToZero(); // closed: nothing
        file.sync();
    }

    void refusesSymbolicLink()
    {
        const QString target = m_dir.filePath("target");
        QFile(target).open(QIODevice::WriteOnly);
        const QString path = m_dir.filePath("link.part");
        QVERIFY(QFile::link(target, path));
        QCOMPARE(thrownCode([&] { PartFileHandle(path, 10, false); }), ELOOP);
        // The target is still empty, so the refusal came before anything was sized to 10 bytes
        // through the link.
        QCOMPARE(QFileInfo(target).size(), 0);
    }

    void refusesSecondHardLink()
    {
        const QString path = m_dir.filePath("h.part");
        QFile(path).open(QIODevice::WriteOnly);
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(m_dir.filePath("other")).constData()), 0);
        QCOMPARE(thrownCode([&] { PartFileHandle(path, 10, false); }), EACCES);
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void refusesForeignOwner()
    {
        if (::geteuid() != 0)
            QSKIP("changing a file's owner needs root");
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        const QString path = m_dir.filePath("n.part");
        QFile(path).open(QIODevice::WriteOnly);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        // Root may open this file whatever its mode, so EACCES has to come from a check of the
        // owner.
        QCOMPARE(thrownCode([&] { PartFileHandle(path, 10, false); }), EACCES);
    }

    // A full disk, the way later tests make one: a file size limit in a child process.
    void fileSizeLimit()
    {
        const QString path = m_dir.filePath("limit.part");
        // The limit holds for a whole process and its hard value can't be raised again without
        // privilege, so it is set in a child. With SIGXFSZ ignored, a write past it fails with
        // EFBIG instead of killing the child.
        const int atOpen = inChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return thrownCode([&] { PartFileHandle(path, 1 << 20, false); });
        });
        QCOMPARE(atOpen, EFBIG);

        const QString path2 = m_dir.filePath("limit2.part");
        const int atWrite = inChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Opened before the limit is set, so sizing the file to 1 MiB succeeds and only the
            // later write can fail.
            PartFileHandle file(path2, 1 << 20, true);
            rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const QByteArray block(8192, 'q');
            file.writeAll(block.constData(), 1024, 0); // below the limit
            // The first 4,096 of the 8,192 bytes still fit, so writeAll must go on after a short
            // write to meet EFBIG.
            return thrownCode([&] { file.writeAll(block.constData(), block.size(), 0); });
        });
        QCOMPARE(atWrite, EFBIG);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestPartFile)
#include "tst_part_file.moc"
