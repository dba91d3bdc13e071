// EPUB e-books (versions 2 and 3): a ZIP package whose
// "META-INF/container.xml" names the package document (OPF). The package's
// Dublin Core metadata gives the summary properties; its spine gives the
// reading order of the XHTML chapters (manifest order when there is no
// spine); the manifest names the cover image.
//
// Chapters are read as XHTML with case-insensitive element names without
// prefixes: block elements (p, h1-h6, li, dt, dd, td, th, blockquote, pre,
// figcaption, div...) end lines, br breaks a line, script and style give
// nothing. Notes marked as such (epub:type footnote, endnote...) go to the
// footnotes list; note references are left out of the text.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/ByteSource.h"
#include "framework/Classes.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

class TZipArchive;

class TQDWEPub : public TMSWBaseDocument {
public:
  explicit TQDWEPub(TComponent* AOwner = nullptr);
  ~TQDWEPub() override;

  void ClearInternalLists() override;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;

  TQDWordSummaryInformation* SummaryInfo() override { return FSummaryInformation.get(); }
  std::vector<TNamedTextList> SecondaryTexts() const override { return {{"footnotes", &FFootnotes}}; }

  TQDWordSummaryInformation& SummaryInformation() { return *FSummaryInformation; }
  void SetSummaryInformation(const TQDWordSummaryInformation& Value) { FSummaryInformation->Assign(&Value); }
  // The raw bytes of the cover image (empty when the book names none).
  TMemoryStream& CoverImage() { return *FCoverImage; }
  TWideStrings& Footnotes() { return FFootnotes; }

  // Reads one XHTML chapter into Strings (and the notes list).
  void LoadChapter(std::string_view Xhtml, TWideStrings* Strings);
  // The same, reading the chapter piece by piece (a package member as it
  // is inflated). False when the chapter was not empty but held no markup.
  bool LoadChapter(TByteSource& Xhtml, TWideStrings* Strings);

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

  std::unique_ptr<TQDWordSummaryInformation> FSummaryInformation;
  std::unique_ptr<TMemoryStream> FCoverImage;
  TWideStrings FFootnotes;
};

}  // namespace docsift
