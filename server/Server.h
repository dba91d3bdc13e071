// docsift serve: an HTTP server that answers the Tika server's text and
// metadata requests (/tika, /meta, /rmeta, /detect/stream, ...) and its own
// /extract with documents read in worker processes under time and memory
// limits. Request bodies are the document's bytes; no request names a file.
#pragma once
#include <cstdint>
#include <string>

namespace docsift::server {

struct TServeOptions {
  std::string Host = "127.0.0.1";
  int Port = 9998;                  // 0: any free port
  int Workers = 0;                  // documents read at once; 0: the number of cores
  double TimeoutSeconds = 60;       // per document; 0: none
  uint64_t MaxMemory = 2ull << 30;  // bytes of address space per worker; 0: none
  uint64_t MaxBody = 100ull << 20;  // bytes of a request body
  int Queue = 16;                   // requests waiting for a worker before 503
};

// Serves until SIGTERM or SIGINT, then finishes the requests in flight.
// Prints "docsift serve: listening on http://HOST:PORT" on standard error
// once it accepts connections. Returns the process exit status.
int RunServer(const TServeOptions& Options);

}  // namespace docsift::server
