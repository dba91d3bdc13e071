// File names for embedded documents written out (--unpack, the server's
// /unpack): each segment of a member path made safe on its own.
#pragma once
#include <string>
#include <vector>

namespace docsift {

// One path segment made safe as a file name: no separators, NUL or control
// characters, no "." or ".." (""), no drive letters or device names
// (CON, NUL, COM1, ...), at most 200 bytes with the extension kept.
std::string SafeFileName(const std::string& Segment);

// A member path ("../a\\b/c.pdf") as safe segments ({"a", "b", "c.pdf"}):
// empty, "." and ".." segments dropped, at most 32 (deeper ones joined into
// the last); never empty ({"unnamed"}).
std::vector<std::string> SafePathSegments(const std::string& Name);

// "a.pdf" -> "a (2).pdf" for N = 2.
std::string NumberedName(const std::string& Name, int N);

}  // namespace docsift
