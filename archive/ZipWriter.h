// Writes small ZIP archives (stored members): used to hand a sub-document
// of a package (an OpenDocument object folder) to a reader as a file.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace docsift {

// Members in order (name, bytes), stored; names as given (UTF-8 flag set).
std::string BuildStoredZip(const std::vector<std::pair<std::string, std::string>>& Members);

}  // namespace docsift
