// Builds Palm database files (PalmDoc and Peanut books) in memory.
#pragma once
#include <string>
#include <vector>

namespace docsift::test {

struct TPdbBuilder {
  std::string Type = "TEXt", Creator = "REAd";
  uint16_t Compression = 1;      // 2 = PalmDoc LZ77
  uint16_t Encryption = 0;
  bool Peanut = false;           // PNRD/PPRS with a 116-byte record 0, records XORed with 0xA5
  std::vector<std::string> Records;  // text records, already compressed if Compression == 2
  std::string Build() const;
};

// A stored PalmDoc book holding Text (its title is "Test book").
std::string PdbBook(const std::string& Text);

}  // namespace docsift::test
