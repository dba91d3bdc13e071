#include "archive/ZipWriter.h"

#include "archive/QDWZipFile.h"

namespace docsift {

namespace {
void Put16(std::string& D, uint32_t V) {
  D.push_back(static_cast<char>(V & 0xFF));
  D.push_back(static_cast<char>((V >> 8) & 0xFF));
}
void Put32(std::string& D, uint32_t V) {
  Put16(D, V & 0xFFFF);
  Put16(D, V >> 16);
}
}  // namespace

std::string BuildStoredZip(const std::vector<std::pair<std::string, std::string>>& Members) {
  std::string Out, Central;
  for (const auto& [Name, Data] : Members) {
    uint32_t Crc = TZipArchive::CRC32(Data);
    auto Offset = static_cast<uint32_t>(Out.size());
    Put32(Out, 0x04034B50);
    Put16(Out, 20);
    Put16(Out, 0x0800);  // UTF-8 names
    Put16(Out, 0);       // stored
    Put32(Out, 0);       // time, date
    Put32(Out, Crc);
    Put32(Out, static_cast<uint32_t>(Data.size()));
    Put32(Out, static_cast<uint32_t>(Data.size()));
    Put16(Out, static_cast<uint32_t>(Name.size()));
    Put16(Out, 0);
    Out += Name;
    Out += Data;
    Put32(Central, 0x02014B50);
    Put16(Central, 20);
    Put16(Central, 20);
    Put16(Central, 0x0800);
    Put16(Central, 0);
    Put32(Central, 0);
    Put32(Central, Crc);
    Put32(Central, static_cast<uint32_t>(Data.size()));
    Put32(Central, static_cast<uint32_t>(Data.size()));
    Put16(Central, static_cast<uint32_t>(Name.size()));
    Put16(Central, 0);
    Put16(Central, 0);
    Put16(Central, 0);
    Put16(Central, 0);
    Put32(Central, 0);
    Put32(Central, Offset);
    Central += Name;
  }
  auto CentralOffset = static_cast<uint32_t>(Out.size());
  Out += Central;
  Put32(Out, 0x06054B50);
  Put16(Out, 0);
  Put16(Out, 0);
  Put16(Out, static_cast<uint32_t>(Members.size()));
  Put16(Out, static_cast<uint32_t>(Members.size()));
  Put32(Out, static_cast<uint32_t>(Central.size()));
  Put32(Out, CentralOffset);
  Put16(Out, 0);
  return Out;
}

}  // namespace docsift
