// The database server program: the server engine manager on a configuration
// folder, listening on an address (127.0.0.1 unless given) and a port from
// the command line, writing every server event to standard error, stopping
// cleanly on SIGTERM or SIGINT. Extend (when given) is called with the
// manager before it opens, so that a program built on this one can supply
// its server procedures and event handlers.
#pragma once

#include <functional>

class TZQBServerEngineManager;

int ZQBServerMain(int argc, char** argv, const std::function<void(TZQBServerEngineManager&)>& Extend);
