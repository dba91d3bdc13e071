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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "word/MSWord.h"

namespace docsift {

class TZipArchive;
class TQDXMLEngine;
class TQDXMLItem;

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

  // Parses one XML part (its bytes) into List, framed by the prologue and
  // epilogue of the output form.
  void LoadXMLFilePart(std::string_view Bytes, TWideStrings* List);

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
  void LoadPackage(std::string Bytes);
  void LoadCompound(std::string_view Bytes);
  void ReadSummary(std::string_view Bytes);

  TWideStrings FHeaderFileNamesToParse, FFooterFileNamesToParse;
  std::string FPassword;
  bool FHasPassword = false;
  std::unique_ptr<TState> FState;
};

}  // namespace docsift
