// Outlook messages (.msg): a compound file of property streams. The text is
// the plain body (else the HTML body, else the compressed RTF body,
// through the HTML and RTF readers); subject, sender, recipients, date and message id are properties;
// attachments and attached messages are embedded documents.
#pragma once
#include <string>
#include <string_view>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

class TOleStorage;

class TOutlookMessage : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;
  void LoadFromStream(TStream& Stream) override;
  bool ReportsStructure() const override { return true; }
  TQDWordSummaryInformation* SummaryInfo() override { return &FSummaryInformation; }
  void ClearInternalLists() override;
  // 3 for a compound file with a message's property stream and subject or
  // body streams, else 0.
  static int DetectSignature(TDetectProbe& Probe);
  // The RTF of a compressed RTF body (LZFu or stored "MELA"); at most
  // MaxSize bytes. Throws Exception for a header that is no such body.
  static std::string DecompressRtf(std::string_view Data, size_t MaxSize);

private:
  void ReadAttachments(const TOleStorage& Root);
  TQDWordSummaryInformation FSummaryInformation;
};

}  // namespace docsift
