// E-mail: Internet messages (.eml, RFC 5322 with MIME) and mailboxes
// (.mbox, one message after another). A message's text is its body (the
// text/plain alternative when there is one, else the HTML one through the HTML reader);
// its subject, sender, recipients, date and message id are properties; its
// attachments, attached messages and the alternatives not shown are
// embedded documents. A mailbox has no text of its own: each message is an
// embedded document.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

class TMailMessage : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;
  void LoadFromStream(TStream& Stream) override;
  bool ReportsStructure() const override { return true; }
  TQDWordSummaryInformation* SummaryInfo() override { return &FSummaryInformation; }
  void ClearInternalLists() override;
  // 2 when the input starts with a header block of known message fields.
  static int DetectSignature(TDetectProbe& Probe);

private:
  struct TWalk;
  void Entity(TWalk& W, std::string_view Data, int Depth, bool AsBody);
  bool Embed(TWalk& W, std::string Name, std::string_view Data, const std::string& MimeType);
  TQDWordSummaryInformation FSummaryInformation;
};

class TMailbox : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;
  void LoadFromStream(TStream& Stream) override;
  // 2 when the input starts with an mbox "From " line followed by headers.
  static int DetectSignature(TDetectProbe& Probe);
};

}  // namespace docsift
