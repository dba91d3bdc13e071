// The command's entry points: main() dispatches on the first argument.
#pragma once

namespace docsift::cli {

// docsift [options] FILE|FOLDER|- ...
int ExtractCommand(int argc, char** argv);
// docsift search CATALOG QUERY ...
int SearchCommand(int argc, char** argv);

}  // namespace docsift::cli
