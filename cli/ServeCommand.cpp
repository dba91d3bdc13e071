// docsift serve: runs the server's program, docsift-serve, found beside the
// command (or on PATH), with the same arguments and process id.
#include "cli/Commands.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace docsift::cli {

int ServeCommand(int argc, char** argv) {
  std::vector<char*> Args;
  std::string Name = "docsift-serve";
  Args.push_back(Name.data());
  for (int I = 1; I < argc; ++I) Args.push_back(argv[I]);
  Args.push_back(nullptr);
  char Self[PATH_MAX];
  ssize_t N = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
  if (N > 0) {
    std::string Beside(Self, static_cast<size_t>(N));
    Beside.erase(Beside.find_last_of('/') + 1);
    Beside += Name;
    ::execv(Beside.c_str(), Args.data());
  }
  ::execvp(Name.c_str(), Args.data());
  std::fprintf(stderr, "docsift serve: cannot start %s (%s); it is built when cpp-httplib is found\n", Name.c_str(),
               std::strerror(errno));
  return 2;
}

}  // namespace docsift::cli
