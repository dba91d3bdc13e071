// Argument values of the command line programs (docsift, docsift-serve).
#pragma once
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace docsift::cli {

// A whole decimal number in [Min, Max]; false (Value unchanged) otherwise.
inline bool ParseInt(const std::string& S, long Min, long Max, long& Value) {
  char* End = nullptr;
  errno = 0;
  long V = std::strtol(S.c_str(), &End, 10);
  if (S.empty() || *End != '\0' || errno != 0 || V < Min || V > Max) return false;
  Value = V;
  return true;
}

// Seconds, 0 to 10^7 (fractions allowed).
inline bool ParseSeconds(const std::string& S, double& Value) {
  char* End = nullptr;
  double V = std::strtod(S.c_str(), &End);
  if (S.empty() || *End != '\0' || !std::isfinite(V) || V < 0 || V > 1e7) return false;
  Value = V;
  return true;
}

// 123, 512K, 64M, 2G, 1.5GiB (powers of 1024).
inline bool ParseSize(const std::string& S, uint64_t& Value) {
  char* End = nullptr;
  errno = 0;
  double V = std::strtod(S.c_str(), &End);
  if (S.empty() || End == S.c_str() || errno != 0 || !std::isfinite(V) || V < 0) return false;
  std::string Unit = End;
  for (char& C : Unit) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  const struct {
    const char* Name;
    double Scale;
  } Units[] = {{"", 1}, {"b", 1}, {"k", 0x1p10}, {"kb", 0x1p10}, {"kib", 0x1p10}, {"m", 0x1p20}, {"mb", 0x1p20},
               {"mib", 0x1p20}, {"g", 0x1p30}, {"gb", 0x1p30}, {"gib", 0x1p30}, {"t", 0x1p40}, {"tb", 0x1p40},
               {"tib", 0x1p40}};
  for (const auto& U : Units)
    if (Unit == U.Name) {
      double Bytes = V * U.Scale;
      if (Bytes >= 0x1p63) return false;
      Value = static_cast<uint64_t>(Bytes);
      return true;
    }
  return false;
}

}  // namespace docsift::cli
