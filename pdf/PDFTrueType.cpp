#include "pdf/PDFTrueType.h"

#include "framework/ByteOrder.h"

namespace docsift {

namespace {

constexpr uint32_t kMaxGlyphs = 65536;
constexpr size_t kMaxMappings = 1u << 20;  // codes read over all subtables

constexpr auto U16 = be::Get16;
constexpr auto U32 = be::Get32;

}  // namespace

void TQDTrueTypeCMap::Map(uint32_t Code, uint32_t GID, bool Unicode, bool Symbol) {
  if (GID == 0 || GID >= kMaxGlyphs) return;
  ++FMappings;
  if (Unicode) {
    if (GID >= FGlyphUnicode.size()) FGlyphUnicode.resize(GID + 1, 0);
    if (!FGlyphUnicode[GID] && Code > 0x1F && Code <= 0x10FFFF && (Code < 0xD800 || Code > 0xDFFF)) {
      FGlyphUnicode[GID] = Code;
      FHasUnicode = true;
    }
  } else {
    // Symbol fonts put their codes at F000..F0FF (sometimes F100/F200).
    uint32_t Key = Symbol ? (Code & 0xFF) : Code;
    if (Code <= 0xFFFF) FCodeGlyph.emplace(Key, static_cast<uint16_t>(GID));
  }
}

void TQDTrueTypeCMap::ReadSubtable(std::string_view T, size_t Off, bool Unicode, bool Symbol) {
  uint16_t Format = U16(T, Off);
  if (Format == 0) {
    for (uint32_t C = 0; C < 256 && Off + 6 + C < T.size(); ++C)
      Map(C, static_cast<uint8_t>(T[Off + 6 + C]), Unicode, Symbol);
  } else if (Format == 4) {
    uint32_t SegX2 = U16(T, Off + 6);
    size_t Ends = Off + 14, Starts = Ends + SegX2 + 2, Deltas = Starts + SegX2, RangeOffs = Deltas + SegX2;
    if (RangeOffs + SegX2 > T.size()) return;
    for (uint32_t S = 0; S < SegX2 / 2; ++S) {
      uint32_t End = U16(T, Ends + 2 * S), Start = U16(T, Starts + 2 * S);
      uint16_t Delta = U16(T, Deltas + 2 * S);
      size_t RangeOffPos = RangeOffs + 2 * S;
      uint16_t RangeOff = U16(T, RangeOffPos);
      for (uint32_t C = Start; C <= End && C != 0xFFFF && FMappings < kMaxMappings; ++C) {
        uint32_t G;
        if (RangeOff == 0) {
          G = (C + Delta) & 0xFFFF;
        } else {
          size_t P = RangeOffPos + RangeOff + 2 * (C - Start);
          if (P + 2 > T.size()) break;
          G = U16(T, P);
          if (G) G = (G + Delta) & 0xFFFF;
        }
        Map(C, G, Unicode, Symbol);
      }
    }
  } else if (Format == 6) {
    uint32_t First = U16(T, Off + 6), Count = U16(T, Off + 8);
    for (uint32_t I = 0; I < Count && Off + 10 + 2 * I + 2 <= T.size(); ++I)
      Map(First + I, U16(T, Off + 10 + 2 * I), Unicode, Symbol);
  } else if (Format == 12) {
    uint32_t Groups = U32(T, Off + 12);
    for (uint32_t I = 0; I < Groups && Off + 16 + 12 * I + 12 <= T.size(); ++I) {
      size_t P = Off + 16 + 12 * I;
      uint32_t Start = U32(T, P), End = U32(T, P + 4), G = U32(T, P + 8);
      for (uint32_t C = Start; C <= End && FMappings < kMaxMappings && G < kMaxGlyphs; ++C, ++G)
        Map(C, G, Unicode, Symbol);
      if (FMappings >= kMaxMappings) break;
    }
  }
}

bool TQDTrueTypeCMap::Load(std::string_view F) {
  FGlyphUnicode.clear();
  FCodeGlyph.clear();
  FHasUnicode = false;
  FMappings = 0;
  uint16_t NumTables = U16(F, 4);
  std::string_view Table;
  for (uint32_t I = 0; I < NumTables && 12 + 16 * I + 16 <= F.size(); ++I) {
    size_t R = 12 + 16 * I;
    if (F.substr(R, 4) == "cmap") {
      uint32_t Off = U32(F, R + 8), Len = U32(F, R + 12);
      if (Off < F.size()) Table = F.substr(Off, std::min<size_t>(Len, F.size() - Off));
      break;
    }
  }
  if (Table.empty()) return false;
  uint16_t Count = U16(Table, 2);
  // Unicode subtables first (full repertoire before BMP), then the code ones.
  for (int Pass = 0; Pass < 3; ++Pass) {
    for (uint32_t I = 0; I < Count && 4 + 8 * I + 8 <= Table.size(); ++I) {
      uint16_t Platform = U16(Table, 4 + 8 * I), Encoding = U16(Table, 6 + 8 * I);
      uint32_t Off = U32(Table, 8 + 8 * I);
      if (Off >= Table.size()) continue;
      bool Full = (Platform == 3 && Encoding == 10) || (Platform == 0 && (Encoding == 4 || Encoding == 6));
      bool Bmp = (Platform == 3 && Encoding == 1) || (Platform == 0 && Encoding < 4);
      if (Pass == 0 && Full) ReadSubtable(Table, Off, true, false);
      if (Pass == 1 && Bmp) ReadSubtable(Table, Off, true, false);
      if (Pass == 2 && Platform == 3 && Encoding == 0) ReadSubtable(Table, Off, false, true);
      if (Pass == 2 && Platform == 1 && Encoding == 0) ReadSubtable(Table, Off, false, false);
    }
  }
  return FHasUnicode || !FCodeGlyph.empty();
}

uint16_t TQDTrueTypeCMap::CodeToGlyph(uint32_t Code) const {
  auto It = FCodeGlyph.find(Code);
  return It == FCodeGlyph.end() ? 0 : It->second;
}

}  // namespace docsift
