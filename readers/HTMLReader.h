// HTML and XHTML documents, parsed as browsers parse tag soup (an HTML5
// parser), and MHTML archives (their HTML part). The encoding comes from a
// byte-order mark, the <meta> charset or http-equiv declaration or the XML
// declaration, else from the bytes. Headings, paragraphs, lists, tables and
// breaks go to the sink; scripts, styles, templates, hidden elements and
// comments are left out. <title> and <meta> (name, Open Graph, Dublin Core)
// give the properties.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/DocumentSink.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

// True when the library was built with the HTML parser.
bool HTMLReaderAvailable();

// The code page of HTML bytes: byte-order mark, then the declaration
// (<meta charset>, http-equiv Content-Type, <?xml encoding?>), then
// detection. Hint (a code page, 0 = none) is the transport's charset (a
// MIME part's), used when the document declares nothing.
int HTMLCodePage(std::string_view Data, int Hint = 0);
// The code page of a charset label ("utf-8", "windows-1251", "latin1",
// "shift_jis"); 0 when unknown.
int CharsetCodePage(std::string_view Label);

struct THTMLReadResult {
  std::vector<std::string> Warnings;
};

// Reads an HTML document from its bytes: the body's blocks to Sink,
// properties into Summary (may be null). Hint as for HTMLCodePage.
THTMLReadResult ReadHTML(std::string_view Data, TDocumentSink& Sink, TQDWordSummaryInformation* Summary,
                         int Hint = 0);

// The HTML part of an MHTML archive (MIME multipart/related), decoded from
// its transfer encoding, with its charset's code page (0 when the part
// names none). Empty when there is none.
struct TMHTMLPart {
  std::string Html;
  int CodePage = 0;
};
TMHTMLPart MHTMLHtmlPart(std::string_view Data);

class THTMLDocument : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  bool ReportsStructure() const override { return true; }
  void LoadFromBytes(std::string_view Data);
  void ClearInternalLists() override;
  // 3 for a document that starts as HTML or XHTML (or an MHTML archive
  // named .mht/.mhtml), 2 for HTML markup after other text, 0 otherwise.
  static int DetectSignature(TDetectProbe& Probe);
  TQDWordSummaryInformation* SummaryInfo() override { return &FSummary; }
  std::vector<TNamedTextList> SecondaryTexts() const override;

private:
  TQDWordSummaryInformation FSummary;
  // Headers, footers, footnotes, endnotes (as word processors export them).
  std::unique_ptr<TWideStrings> FParts[4] = {std::make_unique<TWideStrings>(), std::make_unique<TWideStrings>(),
                                             std::make_unique<TWideStrings>(), std::make_unique<TWideStrings>()};
};

}  // namespace docsift
