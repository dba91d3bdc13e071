// JSON string literals, for the command line's records and the blocks writer.
#pragma once
#include <string>
#include <string_view>

namespace docsift {

// Appends S (UTF-8) as a JSON string literal.
inline void AppendJsonString(std::string& Out, std::string_view S) {
  static const char* Hex = "0123456789abcdef";
  Out.push_back('"');
  for (unsigned char C : S) {
    switch (C) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        if (C < 0x20) {
          Out += "\\u00";
          Out.push_back(Hex[C >> 4]);
          Out.push_back(Hex[C & 15]);
        } else {
          Out.push_back(static_cast<char>(C));
        }
    }
  }
  Out.push_back('"');
}

}  // namespace docsift
