// Mobipocket and KF8 e-books (.mobi, .azw, .azw3): Palm databases of type
// "BOOK"/"MOBI". Record 0 holds the PalmDoc header (compression, text
// length, record count, encryption), the MOBI header (text encoding,
// version, Huffman records, trailing-entry flags, KF8 tables) and the EXTH
// properties. Text records are stored, PalmDoc LZ77- or HUFF/CDIC-
// compressed, each followed by trailing entries that are not text. The
// text is HTML: its blocks come from the HTML reader. A combined file's
// KF8 part (after its boundary record) is read when present; a KF8 book's
// skeletons get their fragments put back where the fragment table says.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "framework/WorkBudget.h"

namespace docsift {

// HUFF/CDIC decompression of Mobipocket text records: built from the HUFF
// record and the CDIC records that follow it.
class THuffCdicReader {
public:
  // Throws on tables that are not HUFF/CDIC.
  THuffCdicReader(std::string_view Huff, const std::vector<std::string_view>& Cdics);
  // One record's text; Budget is charged for what is produced (nested
  // phrases expanded at most once each, their depth bounded).
  std::string Unpack(std::string_view Data, TWorkBudget* Budget = nullptr);

private:
  void UnpackInto(std::string_view Data, std::string& Out, int Depth, TWorkBudget* Budget);
  struct TCode {
    uint8_t Length;
    bool Terminal;
    uint32_t MaxCode;
  };
  TCode FDict1[256];
  uint64_t FMinCode[33], FMaxCode[33];
  struct TPhrase {
    std::string_view Raw;
    std::string Expanded;
    uint8_t State;  // 0 not expanded yet, 1 being expanded, 2 done
    bool Stored;    // the raw bytes are the text
  };
  std::vector<TPhrase> FPhrases;
};

// Bytes of trailing entries at the end of a text record (Flags: the MOBI
// header's extra-data flags).
size_t MobiTrailingSize(std::string_view Record, uint16_t Flags);

class TMobiBook : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  bool ReportsStructure() const override { return true; }
  void ClearInternalLists() override;
  // 3 for "BOOKMOBI" databases, else 0.
  static int DetectSignature(TDetectProbe& Probe);
  TQDWordSummaryInformation* SummaryInfo() override { return &FSummary; }
  // The book's HTML as decoded (for hosts and tests).
  const std::string& Html() const { return FHtml; }
  // Language and ISBN from EXTH (no summary field holds them).
  const WideString& Language() const { return FLanguage; }
  const WideString& Isbn() const { return FIsbn; }
  std::vector<TNamedTextList> SecondaryTexts() const override;

private:
  TQDWordSummaryInformation FSummary;
  // Footnotes and endnotes.
  std::unique_ptr<TWideStrings> FParts[2] = {std::make_unique<TWideStrings>(), std::make_unique<TWideStrings>()};
  std::string FHtml;
  WideString FLanguage, FIsbn;
};

}  // namespace docsift
