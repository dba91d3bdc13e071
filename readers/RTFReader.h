// Rich Text Format documents: groups, control words and symbols read in one
// pass over the bytes. 8-bit text is decoded in the code page of its font
// (\fcharset, \cpg) or the document's (\ansicpg); \uN characters skip their
// \ucN fallbacks. The body, headers and footers, footnotes and endnotes and
// annotations go to the sink as blocks (headings by outline level or
// heading style, list items with their \listtext/\pntext marker, tables
// from \cell/\row); \info gives the properties. Pictures, objects' data,
// field instructions and ignorable destinations are skipped.
#pragma once
#include <memory>
#include <string_view>

#include "archive/DetectProbe.h"
#include "framework/DocumentSink.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

struct TRTFReadResult {
  std::vector<std::string> Warnings;
};

// Reads RTF bytes: the body to Sink, then each secondary part after
// BeginPart (notes as BeginNote blocks), properties into Summary (may be
// null). Hidden text (\v) is kept when Hidden. Damage (unbalanced groups,
// nesting beyond the limit) is worked around and told in the warnings.
TRTFReadResult ReadRTF(std::string_view Data, TDocumentSink& Sink, TQDWordSummaryInformation* Summary,
                       bool Hidden = false);

class TRTFDocument : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  bool ReportsStructure() const override { return true; }
  // The bytes of an RTF document (a mail body, a test): same as a stream.
  void LoadFromBytes(std::string_view Data);
  void ClearInternalLists() override;
  // 3 for "{\rtf", else 0.
  static int DetectSignature(TDetectProbe& Probe);

  TQDWordSummaryInformation* SummaryInfo() override { return &FSummary; }
  std::vector<TNamedTextList> SecondaryTexts() const override;
  TWideStrings& HeaderText() { return *FHeaders; }
  TWideStrings& FooterText() { return *FFooters; }
  TWideStrings& FootnoteText() { return *FFootnotes; }
  TWideStrings& EndnoteText() { return *FEndnotes; }
  TWideStrings& AnnotationText() { return *FAnnotations; }

private:
  TQDWordSummaryInformation FSummary;
  std::unique_ptr<TWideStrings> FHeaders = std::make_unique<TWideStrings>();
  std::unique_ptr<TWideStrings> FFooters = std::make_unique<TWideStrings>();
  std::unique_ptr<TWideStrings> FFootnotes = std::make_unique<TWideStrings>();
  std::unique_ptr<TWideStrings> FEndnotes = std::make_unique<TWideStrings>();
  std::unique_ptr<TWideStrings> FAnnotations = std::make_unique<TWideStrings>();
};

}  // namespace docsift
