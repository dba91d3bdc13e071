// JSON string literals, for the command line's records and the blocks writer.
#pragma once
#include <string>
#include <string_view>

namespace docsift {

// Appends S (UTF-8) as a JSON string literal. Runs of bytes that need no
// escape are copied whole.
inline void AppendJsonString(std::string& Out, std::string_view S) {
  static const char* Hex = "0123456789abcdef";
  Out.reserve(Out.size() + S.size() + 2);
  Out.push_back('"');
  size_t Run = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    auto C = static_cast<unsigned char>(S[I]);
    if (C >= 0x20 && C != '"' && C != '\\') continue;
    Out.append(S.data() + Run, I - Run);
    Run = I + 1;
    switch (C) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        Out += "\\u00";
        Out.push_back(Hex[C >> 4]);
        Out.push_back(Hex[C & 15]);
    }
  }
  Out.append(S.data() + Run, S.size() - Run);
  Out.push_back('"');
}

}  // namespace docsift
