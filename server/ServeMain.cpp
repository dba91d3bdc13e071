// docsift-serve: the HTTP server's program, started by "docsift serve". It
// is a program of its own so that the command does not load the HTTP
// library (and its TLS and compression libraries) at every start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/Args.h"
#include "server/Server.h"

using namespace docsift;
using docsift::cli::ParseInt;
using docsift::cli::ParseSeconds;
using docsift::cli::ParseSize;

namespace {

const char* kServeUsage =
    "usage: docsift serve [options]\n"
    "Answers the Tika server's text and metadata requests over HTTP (PUT /tika, /meta, /rmeta,\n"
    "/detect/stream, ...) and docsift's own JSON record (PUT /extract); GET /health, /version, /parsers.\n"
    "Each document is read in a worker process with the limits below.\n"
    "\n"
    "options:\n"
    "  --host ADDRESS      address to listen on (default 127.0.0.1)\n"
    "  --port N            port (default 9998; 0 picks a free one)\n"
    "  -j, --jobs N        documents read at once (default: the number of cores)\n"
    "  --timeout S         seconds per document, 0 for none (default 60): 504 when over\n"
    "  --max-memory SIZE   memory per worker, e.g. 512M or 2G (default 2G; 0 for none)\n"
    "  --max-body SIZE     largest document accepted, e.g. 100M (default 100M): 413 when over\n"
    "  --queue N           requests that may wait for a worker (default 16): 503 when full\n"
    "  -h, --help          show this help\n";

int Usage(const std::string& Message) {
  std::fprintf(stderr, "docsift serve: %s\n%s", Message.c_str(), kServeUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  server::TServeOptions O;
  for (int I = 1; I < argc; ++I) {
    std::string A = argv[I], Value;
    bool Inline = false;
    if (A.rfind("--", 0) == 0 && A.find('=') != std::string::npos) {
      Value = A.substr(A.find('=') + 1);
      A.erase(A.find('='));
      Inline = true;
    }
    if (A == "-h" || A == "--help") {
      std::fputs(kServeUsage, stdout);
      return 0;
    }
    if (!Inline) {
      if (I + 1 >= argc) return Usage(A.rfind("-", 0) == 0 ? "option " + A + " needs a value" : "unknown argument '" + A + "'");
      Value = argv[++I];
    }
    long N;
    uint64_t Size;
    if (A == "--host") {
      if (Value.empty()) return Usage("--host needs an address");
      O.Host = Value;
    } else if (A == "--port") {
      if (!ParseInt(Value, 0, 65535, N)) return Usage("invalid --port '" + Value + "'");
      O.Port = static_cast<int>(N);
    } else if (A == "-j" || A == "--jobs") {
      if (!ParseInt(Value, 1, 1024, N)) return Usage("invalid " + A + " '" + Value + "'");
      O.Workers = static_cast<int>(N);
    } else if (A == "--timeout") {
      if (!ParseSeconds(Value, O.TimeoutSeconds)) return Usage("invalid --timeout '" + Value + "' (seconds)");
    } else if (A == "--max-memory") {
      if (!ParseSize(Value, Size)) return Usage("invalid --max-memory '" + Value + "' (e.g. 512M, 2G)");
      if (Size && Size < (16u << 20)) return Usage("--max-memory below 16M");
      O.MaxMemory = Size;
    } else if (A == "--max-body") {
      if (!ParseSize(Value, Size) || Size == 0) return Usage("invalid --max-body '" + Value + "'");
      O.MaxBody = Size;
    } else if (A == "--queue") {
      if (!ParseInt(Value, 0, 100000, N)) return Usage("invalid --queue '" + Value + "'");
      O.Queue = static_cast<int>(N);
    } else {
      return Usage("unknown option '" + A + "'");
    }
  }
  return server::RunServer(O);
}
