// docsift: extracts the text and summary properties of documents. The first
// argument may name a subcommand; everything else is the main command.
#include <cstring>

#include "cli/Commands.h"

int main(int argc, char** argv) {
  using namespace docsift::cli;
  if (argc > 1 && std::strcmp(argv[1], "search") == 0) return SearchCommand(argc - 1, argv + 1);
  return ExtractCommand(argc, argv);
}
