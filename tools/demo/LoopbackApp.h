#pragma once
// The application's store and updater against a service on a loopback origin: what the demo and
// the start-up benchmark's program run.
#include "AccountClient.h"
#include "AppUpdates.h"
#include "Companion.h"
#include "Library.h"
#include "MirveltaApp.h"

namespace mirvelta::demo {

inline MirveltaApp::Factories loopbackFactories(const QUrl &origin, const AppUpdates::Setup &updates)
{
    MirveltaApp::Factories factories;
    factories.library = [origin] { return new Library(new Companion(AccountClient::loopback(origin))); };
    factories.updates = [updates] { return AppUpdates::loopback(updates); };
    return factories;
}

} // namespace mirvelta::demo
