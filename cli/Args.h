// Argument values of the command line programs (docsift, docsift-serve).
#pragma once
#include <cerrno>
#include <cstdlib>
#include <string>

namespace docsift {

// A whole decimal number in [Min, Max]; false (Value unchanged) otherwise.
inline bool ParseInt(const std::string& S, long Min, long Max, long& Value) {
  char* End = nullptr;
  errno = 0;
  long V = std::strtol(S.c_str(), &End, 10);
  if (S.empty() || *End != '\0' || errno != 0 || V < Min || V > Max) return false;
  Value = V;
  return true;
}

}  // namespace docsift
