// The command's entry points: main() dispatches on the first argument.
#pragma once

namespace docsift::cli {

// docsift [options] FILE|FOLDER|- ...
int ExtractCommand(int argc, char** argv);
// docsift search CATALOG QUERY ...
int SearchCommand(int argc, char** argv);
// docsift serve [options]: runs docsift-serve (server/) with the same arguments.
int ServeCommand(int argc, char** argv);

}  // namespace docsift::cli
