// The database server program: the engine component as a server engine
// (EngineType etServer) on a configuration folder, listening on an address
// (127.0.0.1 unless given) and a port from the command line, writing every server event to standard error, stopping
// cleanly on SIGTERM or SIGINT. Extend (when given) is called with the
// server engine manager after the component applied its settings and
// before the server listens, so that a program built on this one can supply
// its server procedures and event handlers.
#pragma once

#include <functional>

class TZQBServerEngineManager;

int ZQBServerMain(int argc, char** argv, const std::function<void(TZQBServerEngineManager&)>& Extend);
