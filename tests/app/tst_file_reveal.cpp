// Showing an offline file in the file manager over a private session bus: the freedesktop
// ShowItems call when a file manager answers it, else the folder.
#include "FileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace mirvelta;

namespace {

// A file manager of our own, registered under the freedesktop name.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;
    QStringList startupIds;

public slots:
    // ExportAllSlots publishes this slot as a D-Bus method, so its name and its two parameter
    // types are the call's signature. Changing either means that the call no longer reaches it.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        shown.append(uris);
        startupIds.append(startupId);
    }
};

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

class TestFileReveal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void reveal_data();
    void reveal();

private:
    // Members are destroyed in reverse order, so the folder holding the bus socket and
    // configuration outlives the bus process.
    QTemporaryDir dir;
    QProcess bus;
    QString address;
    FakeFileManager manager;
};

void TestFileReveal::initTestCase()
{
    QVERIFY(dir.isValid());
    // A bus of the test's own, listening on a socket in its temporary folder.
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                              "</policy></busconfig>\n")
                   .arg(dir.path())
                   .toUtf8());
    // Closing flushes the buffered text, so the daemon started next reads a complete
    // configuration.
    file.close();
    // Without forking, the daemon stays this process's child, and cleanup can end it. The printed
    // address is how the test learns which socket was chosen in the folder.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY2(bus.waitForStarted(), "dbus-daemon (package dbus) is needed");
    // A started process has not necessarily printed its address yet, so this waits for a whole
    // line.
    QTRY_VERIFY(bus.canReadLine());
    address = QString::fromUtf8(bus.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    // Read when the session bus is first used, which is the reveal below.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    // A separate named connection plays the file manager, apart from the shared session
    // connection.
    QDBusConnection peer = QDBusConnection::connectToBus(address, QStringLiteral("file-manager"));
    QVERIFY(peer.isConnected());
    // The object stays registered for both rows; reveal() switches just the service name on and
    // off.
    QVERIFY(peer.registerObject(kPath, &manager, QDBusConnection::ExportAllSlots));
}

void TestFileReveal::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    bus.terminate();
    // Waits for the exit, as destroying a QProcess that still runs would kill it.
    bus.waitForFinished();
}

void TestFileReveal::reveal_data()
{
    QTest::addColumn<bool>("managerRunning");
    QTest::newRow("a file manager answers") << true;
    QTest::newRow("no file manager on the bus") << false;
}

void TestFileReveal::reveal()
{
    QFETCH(bool, managerRunning);
    // Looks up the connection opened in initTestCase by its name; no new one is made.
    QDBusConnection peer(QStringLiteral("file-manager"));
    if (managerRunning)
        QVERIFY(peer.registerService(kService));
    else
        peer.unregisterService(kService);
    // The name changes on one connection and is queried on another, so this polls until the bus
    // reports the state the row needs.
    QTRY_COMPARE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(), managerRunning);
    manager.shown.clear();

    const QString folder = dir.filePath(QStringLiteral("Offline folder"));
    QVERIFY(QDir().mkpath(folder));
    // The space in the folder, the non-ASCII letters and the "#" all need escaping in a URL; a
    // bare "#" would start a fragment and cut the path.
    const QString video = QDir(folder).filePath(QStringLiteral("فیلم #1.mkv"));
    QStringList opened;
    FileReveal reveal = FileReveal::desktop();
    // Records the fallback instead of opening a window. The lambda refers to the local list, so
    // reveal must not outlive it.
    reveal.openFolder = [&opened](const QString &f) { opened.append(f); };
    reveal.reveal(video);

    if (managerRunning) {
        QTRY_COMPARE(manager.shown.size(), 1);
        QCOMPARE(manager.shown.first(), QStringList{QUrl::fromLocalFile(video).toString(QUrl::FullyEncoded)});
        QCOMPARE(QUrl(manager.shown.first().first()).toLocalFile(), video);
        QCOMPARE(manager.startupIds.last(), QString());
        // The fallback could still come late, so the test gives it 50 ms before checking that no
        // folder was opened.
        QTest::qWait(50);
        QVERIFY(opened.isEmpty());
    } else {
        QTRY_COMPARE(opened, QStringList{folder});
        QVERIFY(manager.shown.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestFileReveal)
#include "tst_file_reveal.moc"
