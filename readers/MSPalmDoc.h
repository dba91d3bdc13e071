// PalmDoc e-books: Palm databases of type "TEXt"/creator "REAd", and the
// "PNRD"/"PPRS" variant (Peanut) whose records are XOR-scrambled. Record 0
// describes the book; records 1..N hold the text, stored or compressed with
// the PalmDoc LZ77 scheme.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

struct TPDBHeader {
  char Name[32] = {};
  uint16_t Attributes = 0, Version = 0;
  uint32_t CreateTime = 0, ModifyTime = 0, BackupTime = 0, ModificationNumber = 0, AppInfoIDc = 0, SortInfoID = 0;
  char PDBType[4] = {}, Creator[4] = {};
  uint32_t IDSeed = 0, NextRecordList = 0;
  uint16_t NumRecords = 0;
};

struct TPDB_DocRecord0 {
  uint16_t Version = 0;  // compression: 2 = PalmDoc LZ77, anything else = stored
  uint16_t spare = 0;    // encryption in Mobipocket files: non-zero means DRM
  uint32_t DocSize = 0;
  uint16_t NumRecords = 0;
  uint16_t RecSize = 0;
  uint32_t Position = 0;
};

class TPalmDocFile : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  bool IsPeanutFile() const;
  // PalmDoc LZ77 decompression of one record; Capacity is the expected size.
  static std::string DecompressText(std::string_view Source, uint16_t Capacity);
  // 3 for a PalmDoc or Peanut database header, else 0.
  static int DetectSignature(TDetectProbe& Probe);
  static int DetectSignature(std::string_view Data) {
    TDetectProbe Probe(Data);
    return DetectSignature(Probe);
  }

  // The book's only property is its database name, given as the title.
  TQDWordSummaryInformation& SummaryInformation() { return FSummaryInformation; }
  TQDWordSummaryInformation* SummaryInfo() override { return &FSummaryInformation; }
  void ClearInternalLists() override;

  TPDBHeader Header;
  TPDB_DocRecord0 Record0;

private:
  TQDWordSummaryInformation FSummaryInformation;
};

}  // namespace docsift
