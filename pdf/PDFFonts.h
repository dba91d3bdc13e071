// Fonts of PDF pages, as far as text extraction needs them: how a shown
// string splits into character codes, the Unicode text of each code and
// its advance width.
//
// Simple fonts (Type1, TrueType, Type3) use one-byte codes; their text comes
// from the ToUnicode CMap, else from the /Differences glyph names, else from
// the base encoding (/Encoding, the font program's built-in encoding, or the
// standard one). Composite fonts (Type0) split codes by their encoding CMap
// and find text in the ToUnicode CMap, in a Unicode or code-page CMap, or,
// for Identity fonts, in the embedded TrueType program's cmap table.
//
// A font is read once per font object (TQDPDFFonts caches by object
// number), so two pages that both call different fonts /F1 decode right.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/CodePage.h"
#include "framework/MSWBase.h"
#include "pdf/PDFCMap.h"
#include "pdf/PDFEncodings.h"
#include "pdf/PDFObjects.h"
#include "pdf/PDFTrueType.h"

namespace docsift {

class TPDFFile;
struct TQDGlyphWidth;
struct TQDStandardFontMetrics;

// One glyph of a shown string.
struct TQDPDFGlyphCode {
  uint32_t Code = 0;
  size_t Length = 0;     // bytes of the code
  double Width = 0;      // advance in text space units per unit font size (1000 glyph units = 1)
  bool WordSpace = false;  // the single-byte code 32, which word spacing (Tw) widens
};

class TQDPDFFont {
public:
  TQDPDFFont();
  ~TQDPDFFont();

  // Reads the font dictionary Font (references are resolved through File).
  void Load(TPDFFile& File, const TPDFObject& Font);

  // Splits the next code off S at Pos; returns the number of bytes used (0 at the end).
  size_t NextGlyph(std::string_view S, size_t Pos, TQDPDFGlyphCode& Glyph) const;
  // Appends the Unicode text of a code.
  void AppendText(const TQDPDFGlyphCode& Glyph, WideString& Out) const;
  // The whole text of a shown string.
  WideString Decode(std::string_view S) const;

  // /Differences: code -> glyph name, over the base encoding.
  void SetDifferencies(const TPDFArray& Differences);
  // The ToUnicode CMap stream (decoded).
  void SetCMap(std::string_view Value);
  // Text through the ToUnicode CMap only (codes it does not map give nothing).
  WideString ConvertCMap(std::string_view Value) const;
  // Identity fonts: text through the embedded TrueType program's cmap.
  WideString ConvertCID(std::string_view Value) const;
  // Simple fonts: text through the /Differences names and the base encoding.
  WideString ConvertDifferencies(std::string_view Value) const;

  // Width of a space in text space units per unit font size.
  double SpaceWidth() const { return FSpaceWidth; }
  // Scale from glyph units to text space (1/1000, or a Type3 /FontMatrix).
  double GlyphScale() const { return FGlyphScale; }
  bool IsComposite() const { return FComposite; }
  bool IsVertical() const { return FVertical; }
  bool IsType3() const { return FType3; }
  // A bold face: its name says so (Bold, Black, Heavy, Semibold, Demi),
  // or its descriptor (/FontWeight 600 or more, the ForceBold flag).
  bool IsBold() const { return FBold; }

  // Published properties.
  const WideString& FontName() const { return FFontName; }
  void SetFontName(const WideString& V) { FFontName = V; }
  const WideString& BaseFont() const { return FBaseFont; }
  const WideString& Encoding() const { return FEncoding; }
  const ByteString& CMap() const { return FCMap; }
  const WideString& Differencies() const { return FDifferencies; }
  bool Identity() const { return FIdentity; }
  const WideString& CIDSystemInfo() const { return FCIDSystemInfo; }
  const WideString& CIDToGIDMap() const { return FCIDToGIDMap; }
  bool HasFontFile() const { return FHasFontFile; }
  // The font's objects as PDF text: the font dictionary, its first
  // descendant font, its descriptor, and the font-program references.
  const ByteString& Content() const { return FContent; }
  const ByteString& DescendantFonts() const { return FDescendantFonts; }
  const ByteString& FontDescriptor() const { return FFontDescriptor; }
  const ByteString& FontFile() const { return FFontFile; }
  const ByteString& FontFile2() const { return FFontFile2; }
  const ByteString& FontFile3() const { return FFontFile3; }

private:
  void LoadSimple(TPDFFile& File, const TPDFDict& D);
  void LoadComposite(TPDFFile& File, const TPDFDict& D);
  void ReadDescriptor(TPDFFile& File, const TPDFDict& Descriptor, bool ReadProgram);
  void ReadCIDWidths(TPDFFile& File, const TPDFObject& W);
  void BuildSimpleTable();
  double CIDWidth(uint32_t CID) const;
  // Vertical writing: the downward advance of a CID (/W2, else /DW2).
  void ReadCIDVerticalMetrics(TPDFFile& File, const TPDFObject& W2, const TPDFObject& DW2);
  double CIDVerticalAdvance(uint32_t CID) const;
  uint32_t CodeToCID(uint32_t Code, size_t Length) const;
  bool CIDText(uint32_t CID, WideString& Out) const;

  WideString FFontName, FBaseFont, FEncoding, FDifferencies, FCIDSystemInfo, FCIDToGIDMap;
  ByteString FCMap, FContent, FDescendantFonts, FFontDescriptor, FFontFile, FFontFile2, FFontFile3;
  bool FIdentity = false, FComposite = false, FVertical = false, FType3 = false, FSymbolic = false;
  bool FHasFontFile = false, FDingbats = false, FBaseExplicit = false, FBold = false;
  double FGlyphScale = 0.001, FSpaceWidth = 0.25, FMissingWidth = 0, FDefaultWidth = 1.0;

  // Simple fonts.
  const char16_t* FBase = nullptr;            // base encoding table
  std::array<std::string, 256> FNames;        // /Differences or built-in glyph names
  std::array<float, 256> FWidths{};           // text space per unit size; <0 unknown
  std::array<uint32_t, 257> FTextAt{};        // code -> FPool range
  WideString FPool;
  const TQDStandardFontMetrics* FStandard = nullptr;

  // Composite fonts.
  std::shared_ptr<const TQDPDFCMap> FEncodingCMap;
  std::unordered_map<uint32_t, float> FCIDWidths;
  struct TWidthRange {
    uint32_t First, Last;
    float Width;
  };
  std::vector<TWidthRange> FCIDWidthRanges;
  // Vertical advances (text space per unit size, downwards positive).
  std::unordered_map<uint32_t, float> FCIDVAdvances;
  std::vector<TWidthRange> FCIDVAdvanceRanges;
  double FDefaultVAdvance = 1.0;
  std::vector<uint16_t> FCIDToGID;  // from a /CIDToGIDMap stream
  std::unique_ptr<TQDTrueTypeCMap> FTrueType;
  const struct TQDCIDCollection* FCollection = nullptr;  // Adobe-Japan1 etc.

  std::unique_ptr<TQDPDFCMap> FToUnicode;
  TPDFObject FSource;  // keeps an inline font dictionary alive while cached by address
  friend class TQDPDFFonts;
};

// The fonts of a document, one per font object.
class TQDPDFFonts : public TObject {
public:
  virtual int Count() const { return static_cast<int>(FItems.size()); }
  TQDPDFFont* GetItem(int Index) const;
  TQDPDFFont* AddItem();
  virtual void Clear();
  // The first font whose resource name equals AFontName ignoring case.
  TQDPDFFont* FindFontByName(const WideString& AFontName) const;
  // The font for a font resource (an indirect reference or an inline
  // dictionary), read on first use. Name is the resource name.
  TQDPDFFont* FontFor(TPDFFile& File, const TPDFObject& Resource, std::string_view Name);

private:
  std::vector<std::unique_ptr<TQDPDFFont>> FItems;
  std::unordered_map<int, TQDPDFFont*> FByObject;
  std::unordered_map<const void*, TQDPDFFont*> FByDict;
};

// PDF literal-string escapes of a raw string body (without the outer
// parentheses): \n \r \t \b \f \( \) \\, octal \ddd, and line continuations.
ByteString UnescapeString(std::string_view S);
// The Windows code page of a legacy CJK CMap name ("/90ms-RKSJ-H" gives
// 932), else 0.
int ApplyCMapCodePage(std::string_view EncodingName);

}  // namespace docsift
