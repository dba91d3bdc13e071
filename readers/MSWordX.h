// Word XML documents (.docx, .docm, .dotx, .dotm): a ZIP package of
// WordprocessingML parts. The main part is found through the package
// relationships; its paragraphs become the text, the footnote, endnote,
// comment, header and footer parts and the text boxes go to their own
// lists, and docProps/core.xml and docProps/app.xml fill the summary.
// A compound file holding an encrypted package is decrypted when the
// password is known (agile encryption) and refused otherwise; one that
// wraps a package in a "Package" stream (an embedded object) is unwrapped.
// The secondary lists and the summary record are those of the Word readers'
// common base, TMSCustomWordDocument.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/ByteSource.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "output/SinkRecorder.h"
#include "word/MSWord.h"

namespace docsift {

class TZipArchive;
class TQDXMLEngine;
class TQDXMLItem;
class TReaderOutput;

class TMSWordXDocument : public TMSCustomWordDocument {
public:
  explicit TMSWordXDocument(TComponent* AOwner = nullptr);
  ~TMSWordXDocument() override;

  void ClearInternalLists() override;
  void LoadFromFile(const std::string& AFileName) override;
  // The stream holds the package (or a compound file wrapping one).
  void LoadFromStream(TStream& Stream) override;
  void InternalLoadFromOLEStream(TStream& Stream) override;
  // Password of an encrypted package (agile encryption). Without one, the
  // default password "VelvetSweatshop" is tried.
  void SetDocumentPassword(const std::string& Password) override {
    FPassword = Password;
    FHasPassword = true;
  }

  // Reports the structure of its paragraphs (headings from outline levels
  // and heading styles, list items with their numbers, tables with spans,
  // notes with their marks, hyperlinks, bold/italic/underline/super/sub).
  bool ReportsStructure() const override { return true; }

  // Parses one XML part (its bytes) as the part its list holds (FText the
  // body, FootNoteText the footnotes, ...).
  void LoadXMLFilePart(std::string_view Bytes, TWideStrings* List);
  // The same, reading the part piece by piece (a package member as it is
  // inflated): a large part costs time, not memory.
  void LoadXMLFilePart(TByteSource& Part, TWideStrings* List);

  // Relationship ids of the header and footer references met, in order.
  const TWideStrings& HeaderFileNamesToParse() const { return FHeaderFileNamesToParse; }
  const TWideStrings& FooterFileNamesToParse() const { return FFooterFileNamesToParse; }

  // 3 for a ZIP package with WordprocessingML parts, 2 for a compound file
  // holding an (encrypted) package, else 0.
  static int DetectSignature(TDetectProbe& Probe);
  static int DetectSignature(std::string_view Data) {
    TDetectProbe Probe(Data);
    return DetectSignature(Probe);
  }

private:
  struct TState;
  struct TLayout;
  void LoadPackage(std::string_view Bytes);
  void LoadPart(const std::function<void(TQDXMLEngine&)>& Parse, TWideStrings* List);
  void LoadPartContent(const std::function<void(TQDXMLEngine&)>& Parse, bool Endnotes);
  bool FPartHeldNoMarkup = false;  // the last part parsed was not empty but held no markup
  void ReadStyles();  // styles.xml and numbering.xml, once
  bool ListMarker(int NumId, int ILvl, bool& Ordered, WideString& Marker);
  void LoadCompound(std::string_view Bytes);
  void ReadSummary(std::string_view Bytes);

  TWideStrings FHeaderFileNamesToParse, FFooterFileNamesToParse;
  std::string FPassword;
  bool FHasPassword = false;
  std::unique_ptr<TState> FState;
  std::unique_ptr<TLayout> FLayout;
  TReaderOutput* FOutput = nullptr;  // while a package loads
  TSinkRecorder FTextBoxes;          // text boxes, reported after the other parts
  std::unordered_map<WideString, WideString> FFootnoteLabels, FEndnoteLabels;  // note id -> label
  std::unordered_map<std::string, std::string> FLinkTargets;                  // relationship id -> URL
  std::function<void()> FLoadLinks;                                           // fills FLinkTargets
};

}  // namespace docsift
