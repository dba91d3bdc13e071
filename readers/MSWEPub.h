// EPUB e-books (versions 2 and 3): a ZIP package whose
// "META-INF/container.xml" names the package document (OPF). The package's
// Dublin Core metadata gives the summary properties; its spine gives the
// reading order of the XHTML chapters (manifest order when there is no
// spine); the manifest names the cover image.
//
// Chapters are read as XHTML events (element names without prefixes, case
// ignored) and reported as structure: headings, paragraphs, lists, tables,
// links and inline styles; script and style give nothing. Notes marked as
// such (epub:type footnote, endnote, the classes converters write) are
// held back and reported as the footnotes part after the last chapter;
// their marks stay in the text as note references.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/ByteSource.h"
#include "framework/Classes.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "output/SinkRecorder.h"

namespace docsift {

class TZipArchive;

class TQDWEPub : public TMSWBaseDocument {
public:
  explicit TQDWEPub(TComponent* AOwner = nullptr);
  ~TQDWEPub() override;

  void ClearInternalLists() override;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  bool ReportsStructure() const override { return true; }

  TQDWordSummaryInformation* SummaryInfo() override { return FSummaryInformation.get(); }
  std::vector<TNamedTextList> SecondaryTexts() const override { return {{"footnotes", &FFootnotes}}; }

  TQDWordSummaryInformation& SummaryInformation() { return *FSummaryInformation; }
  void SetSummaryInformation(const TQDWordSummaryInformation& Value) { FSummaryInformation->Assign(&Value); }
  // The raw bytes of the cover image (empty when the book names none).
  TMemoryStream& CoverImage() { return *FCoverImage; }
  TWideStrings& Footnotes() { return FFootnotes; }


  // 3 for an EPUB package (mimetype "application/epub+zip", or a container
  // without a mimetype member), else 0.
  static int DetectSignature(TDetectProbe& Probe);
  static int DetectSignature(std::string_view Data) {
    TDetectProbe Probe(Data);
    return DetectSignature(Probe);
  }

private:
  class TChapterParser;
  void ReadPackage(TZipArchive& Zip, const std::string& Path);
  // Reads one XHTML chapter piece by piece (a package member as it is
  // inflated) into Sink; its notes wait in FNoteEvents. False when the
  // chapter was not empty but held no markup.
  bool LoadChapter(TByteSource& Xhtml, TDocumentSink& Sink, const std::string& Path);
  // The label a note (or its mark) has in the book: Key is where it is
  // ("text/ch2.xhtml#fn1"), Label what the chapter calls it.
  WideString BookNoteLabel(const std::string& Key, WideString Label);

  std::unique_ptr<TQDWordSummaryInformation> FSummaryInformation;
  std::unique_ptr<TMemoryStream> FCoverImage;
  TWideStrings FFootnotes;
  TDocumentSink* FOutput = nullptr;  // during a load
  TSinkRecorder FNoteEvents;         // notes, reported after the last chapter
  std::unordered_map<std::string, WideString> FNoteLabels;  // by place
  std::unordered_set<WideString> FUsedLabels;
  int FNoteCount = 0;                // the last number given
  bool FNotesCut = false;
};

}  // namespace docsift
