// --unpack: the embedded documents' files written under a folder, with
// names that cannot leave it.
#pragma once
#include <string>
#include <vector>

#include "extract/Extract.h"

namespace docsift::cli {

// Writes each embedded document of E that has bytes to
// Dir/<input name>/<its name>, a document's own documents under
// "<its file>.embedded/". Folders are walked with O_NOFOLLOW and files
// created with O_EXCL, so nothing outside Dir is written or replaced; a
// name already taken gets " (2)", " (3)", ... Written is what was written
// (relative to Dir). False with Error at the first failure to write.
bool UnpackEmbedded(const std::string& Dir, const TExtraction& E, std::vector<std::string>& Written,
                    std::string& Error);

}  // namespace docsift::cli
