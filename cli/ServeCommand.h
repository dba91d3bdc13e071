// docsift serve [options]: the HTTP server (server/Server.h).
#pragma once

namespace docsift {

// argv[0] is "serve". Returns the process exit status.
int ServeCommand(int argc, char** argv);

}  // namespace docsift
