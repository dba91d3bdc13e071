#include "pdf/PDFEncodings.h"

#include "pdf/generated/PDFGlyphData.h"

namespace docsift {

const char16_t* BaseEncodingTable(TQDPDFBaseEncoding Encoding) {
  switch (Encoding) {
    case TQDPDFBaseEncoding::beStandard: return kStandardEncoding;
    case TQDPDFBaseEncoding::beMacRoman: return kMacRomanEncoding;
    case TQDPDFBaseEncoding::beWinAnsi: return kWinAnsiEncoding;
    case TQDPDFBaseEncoding::bePDFDoc: return kPDFDocEncoding;
    case TQDPDFBaseEncoding::beMacExpert: return kMacExpertEncoding;
    case TQDPDFBaseEncoding::beSymbol: return kSymbolEncoding;
    case TQDPDFBaseEncoding::beZapfDingbats: return kZapfDingbatsEncoding;
  }
  return kStandardEncoding;
}

std::optional<TQDPDFBaseEncoding> BaseEncodingByName(std::string_view Name) {
  if (!Name.empty() && Name[0] == '/') Name.remove_prefix(1);
  if (Name == "WinAnsiEncoding") return TQDPDFBaseEncoding::beWinAnsi;
  if (Name == "MacRomanEncoding") return TQDPDFBaseEncoding::beMacRoman;
  if (Name == "StandardEncoding") return TQDPDFBaseEncoding::beStandard;
  if (Name == "PDFDocEncoding") return TQDPDFBaseEncoding::bePDFDoc;
  if (Name == "MacExpertEncoding") return TQDPDFBaseEncoding::beMacExpert;
  return std::nullopt;
}

}  // namespace docsift
