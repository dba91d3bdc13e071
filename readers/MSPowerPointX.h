// PowerPoint XML presentations (.pptx, .pptm, .ppsx, .ppsm, .potx, .potm):
// a ZIP package of PresentationML parts. Slides are read in the order of
// the presentation's slide list; each slide's shapes give its text (the
// title as a heading, the others in reading order; tables, groups and
// SmartArt text), its notes slide the speaker notes and its comment part the
// comments. The placeholders of layouts and masters are never printed:
// they only lend their positions to the slides' placeholders that have
// none; their text boxes are given once, with the first slide that shows
// them (unless the slide or layout hides the master's shapes). An encrypted package (a compound file with
// an "EncryptedPackage" stream) is decrypted with the document password.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "archive/DetectProbe.h"
#include "readers/SlideShow.h"

namespace docsift {

class TZipArchive;

class TMSPowerPointXDocument : public TSlideShowDocument {
public:
  explicit TMSPowerPointXDocument(TComponent* AOwner = nullptr);
  ~TMSPowerPointXDocument() override;

  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;

  // 3 for a ZIP package with a ppt/ folder, 2 for a compound file holding
  // an encrypted package whose name says presentation, else 0.
  static int DetectSignature(TDetectProbe& Probe);

private:
  struct TPlaceholderPositions;
  void LoadPackage(std::string_view Bytes);
  void ReadSlide(const TZipArchive& Zip, const std::string& Part);
  TPlaceholderPositions& LayoutPositions(const TZipArchive& Zip, const std::string& Part, int Depth);

  std::map<std::string, std::unique_ptr<TPlaceholderPositions>> FLayouts;
};

}  // namespace docsift
