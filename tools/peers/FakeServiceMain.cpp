// The fake catalogue service as its own process. Prints its port on the first line of standard
// output and the CA file on the second; scripted through a config file and "/_fake/..." requests.
//   fake-service [--port N] [--certs DIR] [--certificate valid|otherCa|wrongHost] [--config FILE]
//                [--exit-on-eof]
#include "EndOfInput.h"
#include "FakeService.h"
#include "FakeServiceProcess.h"
#include "TestCertificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

using namespace mirvelta::test;

namespace {
// A body that is not a JSON object becomes an empty object here, so the handlers below then run on
// their fallbacks (method "*", empty path) and still answer ok.
QJsonObject bodyOf(const FakeService::Request &r) { return QJsonDocument::fromJson(r.body).object(); }
FakeService::Response ok() { return FakeService::Response::json(R"({"ok":true})"); }
} // namespace

// Sets everything up before the event loop runs: certificates, then options and config, then the
// control endpoints, then the port. Exit code 2 means that the certificates or the config did not
// load, 3 that the port could not be taken.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "Port to listen on (0: ephemeral).", "port", "0");
    const QCommandLineOption certsOption("certs", "Folder of certificates written by the tests.", "dir");
    const QCommandLineOption kindOption("certificate", "valid, otherCa or wrongHost.", "kind", "valid");
    const QCommandLineOption configOption("config", "JSON file of routes, queued answers and files.", "file");
    const QCommandLineOption eofOption("exit-on-eof", "Exit when standard input ends.");
    parser.addOptions({portOption, certsOption, kindOption, configOption, eofOption});
    parser.process(app);

    if (parser.isSet(certsOption) && !TestCertificates::loadSharedFrom(parser.value(certsOption))) {
        fprintf(stderr, "fake-service: cannot read the certificates in %s\n", qPrintable(parser.value(certsOption)));
        return 2;
    }
    FakeServiceOptions options;
    const QString kind = parser.value(kindOption);
    // Only these two words change the certificate; "valid" and any other text keep the default of
    // FakeServiceOptions.
    if (kind == QLatin1String("otherCa"))
        options.certificate = CertificateKind::otherCa;
    else if (kind == QLatin1String("wrongHost"))
        options.certificate = CertificateKind::wrongHost;

    FakeService service(options);
    if (parser.isSet(configOption)) {
        QFile file(parser.value(configOption));
        QJsonParseError error{};
        // A file that does not open yields a null document, which fails isObject() just as
        // malformed JSON does, so both end in exit code 2.
        const QJsonDocument doc = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
        if (!doc.isObject() || !FakeServiceJson::applyConfig(service, doc.object())) {
            fprintf(stderr, "fake-service: cannot read the config %s\n", qPrintable(parser.value(configOption)));
            return 2;
        }
    }

    // Control endpoints; they stay out of the log they report.
    service.route("POST", "/_fake/route", [&](const FakeService::Request &r) {
        const QJsonObject o = bodyOf(r);
        // A missing or non-string method turns into "*", as it does in applyConfig().
        service.route(o.value("method").toString("*").toLatin1(), o.value("path").toString(),
                      FakeServiceJson::toResponse(o.value("response").toObject()));
        return ok();
    });
    service.route("POST", "/_fake/enqueue", [&](const FakeService::Request &r) {
        const QJsonObject o = bodyOf(r);
        service.enqueue(o.value("method").toString("*").toLatin1(), o.value("path").toString(),
                        FakeServiceJson::toResponse(o.value("response").toObject()));
        return ok();
    });
    service.route("POST", "/_fake/file", [&](const FakeService::Request &r) {
        const QJsonObject o = bodyOf(r);
        service.serveFile(o.value("path").toString(), FakeServiceJson::toFileSpec(o.value("spec").toObject()));
        return ok();
    });
    service.route("POST", "/_fake/validators", [&](const FakeService::Request &r) {
        const QJsonObject o = bodyOf(r);
        service.changeValidators(o.value("path").toString(), o.value("etag").toString().toLatin1(),
                                 o.value("lastModified").toString().toLatin1());
        return ok();
    });
    service.route("GET", "/_fake/requests", [&](const FakeService::Request &) {
        QJsonArray list;
        // The log may hold the control requests as well, so they are filtered out here; otherwise
        // polling this endpoint could change the list that a test counts.
        for (const auto &r : service.requests())
            if (!r.path.startsWith(QLatin1String("/_fake/")))
                list.append(FakeServiceJson::fromRequest(r));
        return FakeService::Response::json(QJsonObject{{"requests", list}});
    });
    service.route("POST", "/_fake/clear", [&](const FakeService::Request &) {
        service.clearRequests();
        return ok();
    });
    // The drop is put on a timer because dropping inside the handler could cut the connection that
    // still has to carry the answer. The 200 ms run in the event loop, and the service as context
    // object cancels the call if it is destroyed first.
    service.route("POST", "/_fake/drop", [&](const FakeService::Request &) {
        // After this answer has gone out.
        QTimer::singleShot(200, &service, [&] { service.dropConnections(); });
        return ok();
    });

    if (!service.listen(quint16(parser.value(portOption).toUInt()))) {
        fprintf(stderr, "fake-service: cannot listen on port %s\n", qPrintable(parser.value(portOption)));
        return 3;
    }
    // Written only once listen() has succeeded, with the bound port, which differs from the
    // requested one when that was 0. Standard output is block-buffered on a pipe, so without the
    // flush the parent would wait for the line while this process sits in exec().
    printf("%u\n%s\n", unsigned(service.port()), qPrintable(TestCertificates::shared().caPemPath()));
    fflush(stdout);

    if (parser.isSet(eofOption))
        quitAtEndOfInput();
    return app.exec();
}
