#pragma once
// The store's fixture with the fake catalogue service on loopback, trusted through the test CA: a
// clean home and a fresh service for every test function.
#include "LibraryFixture.h"

#include "FakeService.h"
#include "TestCertificates.h"

namespace mirvelta::test {

class ServiceFixture : public LibraryFixture {
public:
    void setUpProcess()
    {
        LibraryFixture::setUpProcess();
        TestCertificates::installTrust();
    }

    void reset()
    {
        LibraryFixture::reset();
        server = std::make_unique<FakeService>();
        QVERIFY(server->listen());
    }

    // A store whose account client speaks to the service.
    std::unique_ptr<Library> makeLibrary() { return LibraryFixture::makeLibrary(QUrl(server->origin())); }

    std::unique_ptr<FakeService> server;
};

} // namespace mirvelta::test
