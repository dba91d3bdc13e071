// Write documents (.wri). A 128-byte header, the text from byte 128 to
// fcMac, then 128-byte pages: character-property pages (runs of font, size,
// bold, italic, underline, super/subscript), paragraph-property pages (one
// entry per paragraph), and the font face-name table. Page numbers count
// 128-byte pages from the start of the file; numbers are little-endian.
// Word for DOS files share the layout (their header's pnMac is 0); their
// text is in the DOS code page and their paragraph properties differ.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"

namespace docsift {

struct TWRIHeader {
  uint16_t wIdent = 0;  // 0xBE31, or 0xBE32 with OLE objects
  uint16_t dty = 0;
  uint16_t wTool = 0;  // 0xAB00
  uint16_t Reserved1 = 0, Reserved2 = 0, Reserved3 = 0, Reserved4 = 0;
  uint32_t fcMac = 0;    // end of the text (text is bytes 128 .. fcMac - 1)
  uint16_t pnPara = 0;   // first paragraph-property page
  uint16_t pnFntb = 0;   // footnote table
  uint16_t pnSep = 0;    // section properties
  uint16_t pnSetb = 0;   // section table
  uint16_t pnPgtb = 0;   // page table
  uint16_t pnFfntb = 0;  // font face-name table
  char szSsht[66] = {};  // style sheet name (Word for DOS only)
  uint16_t pnMac = 0;    // pages in the file; 0 in files written by Word
};

struct TWRIFont {
  uint8_t ID = 0;  // font family
  ByteString Name;
};
using TWRIFontList = std::vector<TWRIFont>;

enum TWRIJustify { wjLeft, wjCenter, wjRight, wjJustify };

// The character properties of one run.
struct TWRICharProps {
  int Font = 0;
  int Size = 24;  // half points
  bool Bold = false, Italic = false, Underline = false;
  int Position = -1;  // super/subscript offset; -1 none
};

class TWRIFile : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;

  void ClearInternalLists() override;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;

  // 2 for a Write / Word for DOS header, else 0.
  static int DetectSignature(TDetectProbe& Probe);
  static int DetectSignature(std::string_view Data) {
    TDetectProbe Probe(Data);
    return DetectSignature(Probe);
  }
  // True for a file written by Word for DOS rather than Write.
  bool IsWordForDOS() const;
  // The running heads of a Write document: "headers" and "footers", one
  // element per paragraph, in plain text.
  std::vector<TNamedTextList> SecondaryTexts() const override;
  TWideStrings& HeaderText() { return FHeaderText; }
  TWideStrings& FooterText() { return FFooterText; }

  TWRIHeader Header;
  TWRIFontList FontTable;
  std::string LastJustify;

protected:
  struct TRun {
    uint32_t First, Lim;
    TWRICharProps Props;
  };
  void ReadFontTable(std::string_view File);
  void ReadCharRuns(std::string_view File);
  WideString ReadPAP(std::string_view File);
  // The characters [FromFC, ToFC) of a paragraph with their character
  // runs' formatting; RunIndex is where the run search starts.
  void ReadCharInfo(WideString& Out, std::string_view File, uint32_t FromFC, uint32_t ToFC, size_t& RunIndex);
  // Picture paragraphs carry no text.
  void ReadPicture(std::string_view File, uint32_t FromFC, uint32_t Count) {}
  // A text character as output: page breaks and Word's new-line character
  // become LF; 0 when the character is dropped (page number placeholder,
  // optional hyphen, NUL).
  static char16_t ProcessSysCharacter(char16_t Ch);
  WideString DecodeText(std::string_view Bytes) const;

  std::vector<TRun> FRuns;
  TWideStrings FHeaderText, FFooterText;
  int FCodePage = 0;
};

}  // namespace docsift
