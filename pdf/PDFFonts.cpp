#include "pdf/PDFFonts.h"

#include "framework/Unicode.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "pdf/generated/PDFCIDToUnicodeData.h"
#include "pdf/PDFFile.h"
#include "pdf/PDFGlyphNames.h"
#include "pdf/PDFStandardFonts.h"

namespace docsift {

namespace {

// A font name that names a bold weight ("ABCDEF+Arial-BoldMT",
// "SourceSans-Semibold", "Helvetica-Black").
bool NameSaysBold(const WideString& Name) {
  std::string Lower;
  for (char16_t C : Name) Lower.push_back(C < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(C))) : '?');
  for (const char* W : {"bold", "black", "heavy", "semibold", "demi"})
    if (Lower.find(W) != std::string::npos) return true;
  return false;
}

constexpr size_t kMaxWidthEntries = 1u << 20;   // /W entries read
constexpr size_t kMaxCIDToGID = 1u << 17;       // bytes of a CIDToGIDMap read
constexpr size_t kMaxBuiltinScan = 1u << 16;    // bytes of a Type1 program searched for its encoding

double Num(const TPDFObject& O, double Default = 0) {
  double V = O.AsNumber(Default);
  return std::isfinite(V) ? V : Default;
}

WideString Ascii(std::string_view S) { return AsciiToWide(S); }

// "dup 32 /space put" entries of a Type1 program's cleartext part.
void ReadBuiltinEncoding(std::string_view Program, std::array<std::string, 256>& Names, bool& Found) {
  Program = Program.substr(0, std::min(Program.size(), kMaxBuiltinScan));
  size_t P = Program.find("/Encoding");
  if (P == std::string_view::npos) return;
  size_t End = Program.find("readonly def", P);
  if (End == std::string_view::npos) End = Program.find("currentdict end", P);
  if (End == std::string_view::npos) End = Program.size();
  std::string_view Part = Program.substr(P, End - P);
  if (Part.substr(0, 40).find("StandardEncoding") != std::string_view::npos) return;
  size_t Q = 0;
  while ((Q = Part.find("dup ", Q)) != std::string_view::npos) {
    Q += 4;
    size_t N = Q;
    int Code = 0;
    while (N < Part.size() && Part[N] >= '0' && Part[N] <= '9' && Code < 1000) Code = Code * 10 + (Part[N++] - '0');
    if (N == Q || Code > 255) continue;
    while (N < Part.size() && Part[N] == ' ') ++N;
    if (N >= Part.size() || Part[N] != '/') continue;
    size_t S = ++N;
    while (N < Part.size() && Part[N] > ' ' && Part[N] != '/' && Part[N] != '[' && Part[N] != '(') ++N;
    Names[static_cast<size_t>(Code)] = std::string(Part.substr(S, N - S));
    Found = true;
  }
}

}  // namespace

TQDPDFFont::TQDPDFFont() { FWidths.fill(-1.0f); }
TQDPDFFont::~TQDPDFFont() = default;

void TQDPDFFont::Load(TPDFFile& File, const TPDFObject& Font) {
  const TPDFDict& D = Font.AsDict();
  FContent = Font.ToString();
  FBaseFont = Ascii(File.Get(D, "BaseFont").AsString());
  FBold = NameSaysBold(FBaseFont);
  TPDFObject ToUnicode = File.Get(D, "ToUnicode");
  if (ToUnicode.IsStream()) SetCMap(File.DecodeStream(ToUnicode));
  if (File.Get(D, "Subtype").IsName("Type0"))
    LoadComposite(File, D);
  else
    LoadSimple(File, D);
}

void TQDPDFFont::SetCMap(std::string_view Value) {
  FCMap = ByteString(Value);
  FToUnicode.reset();
  if (Value.empty()) return;
  FToUnicode = std::make_unique<TQDPDFCMap>();
  FToUnicode->Parse(Value, [](std::string_view Name) { return TQDPDFCMap::Predefined(Name); });
  if (!FToUnicode->HasUnicode()) FToUnicode.reset();
}

void TQDPDFFont::ReadDescriptor(TPDFFile& File, const TPDFDict& Desc, bool ReadProgram) {
  FFontDescriptor = TPDFObject::MakeDict(Desc).ToString();
  auto RefText = [&](std::string_view Key) {
    const TPDFObject* O = Desc.Find(Key);
    return O && O->IsRef() ? std::to_string(O->AsRef().Num) + " " + std::to_string(O->AsRef().Gen) + " R"
                           : ByteString();
  };
  FFontFile = RefText("FontFile");
  FFontFile2 = RefText("FontFile2");
  FFontFile3 = RefText("FontFile3");
  int64_t Flags = File.Get(Desc, "Flags").AsInt();
  FSymbolic = (Flags & 4) != 0 && (Flags & 32) == 0;
  if ((Flags & (1 << 18)) != 0 || File.Get(Desc, "FontWeight").AsNumber() >= 600) FBold = true;
  FMissingWidth = Num(File.Get(Desc, "MissingWidth")) * FGlyphScale;
  TPDFObject F1 = File.Get(Desc, "FontFile"), F2 = File.Get(Desc, "FontFile2"), F3 = File.Get(Desc, "FontFile3");
  FHasFontFile = F1.IsStream() || F2.IsStream() || F3.IsStream();
  if (!ReadProgram) return;
  if (F1.IsStream() && !FComposite) {
    bool Found = false;
    ReadBuiltinEncoding(File.DecodeStream(F1), FNames, Found);
  }
  const TPDFObject* Sfnt = nullptr;
  if (F2.IsStream()) Sfnt = &F2;
  else if (F3.IsStream() && File.Get(F3.AsDict(), "Subtype").IsName("OpenType")) Sfnt = &F3;
  if (Sfnt) {
    auto T = std::make_unique<TQDTrueTypeCMap>();
    if (T->Load(File.DecodeStream(*Sfnt))) FTrueType = std::move(T);
  }
}

void TQDPDFFont::LoadSimple(TPDFFile& File, const TPDFDict& D) {
  FType3 = File.Get(D, "Subtype").IsName("Type3");
  if (FType3) {
    TPDFObject MatrixObj = File.Get(D, "FontMatrix");
    const TPDFArray& M = MatrixObj.AsArray();
    if (M.size() >= 4) {
      double A = std::fabs(Num(File.Resolve(M[0]))), Dd = std::fabs(Num(File.Resolve(M[3])));
      if (A > 0 && A < 100) FGlyphScale = A;
      (void)Dd;
    }
  } else {
    FStandard = FindStandardFont(WideToUtf8(FBaseFont));
  }
  std::string Base = WideToUtf8(FBaseFont);
  FDingbats = FStandard && std::string_view(FStandard->BaseFont) == "ZapfDingbats";
  TPDFObject Desc = File.Get(D, "FontDescriptor");
  // Only Type1 programs are searched for a built-in encoding, and only when
  // the font names no base encoding of its own.
  TPDFObject Enc = File.Get(D, "Encoding");
  std::optional<TQDPDFBaseEncoding> BaseEnc;
  if (Enc.IsName()) BaseEnc = BaseEncodingByName(Enc.AsString());
  else if (Enc.IsDict()) BaseEnc = BaseEncodingByName(File.Get(Enc.AsDict(), "BaseEncoding").AsString());
  if (Desc.IsDict()) ReadDescriptor(File, Desc.AsDict(), !BaseEnc.has_value() && !FToUnicode);
  FBaseExplicit = BaseEnc.has_value();
  if (BaseEnc) {
    FBase = BaseEncodingTable(*BaseEnc);
    FEncoding = u"/" + Ascii(Enc.IsName() ? Enc.AsString() : File.Get(Enc.AsDict(), "BaseEncoding").AsString());
  } else if (FStandard && std::string_view(FStandard->BaseFont) == "Symbol") {
    FBase = BaseEncodingTable(TQDPDFBaseEncoding::beSymbol);
  } else if (FDingbats) {
    FBase = BaseEncodingTable(TQDPDFBaseEncoding::beZapfDingbats);
  } else if (File.Get(D, "Subtype").IsName("TrueType")) {
    FBase = BaseEncodingTable(TQDPDFBaseEncoding::beWinAnsi);
  } else {
    FBase = BaseEncodingTable(TQDPDFBaseEncoding::beStandard);
  }
  if (Enc.IsDict()) SetDifferencies(File.Get(Enc.AsDict(), "Differences").AsArray());

  // Widths.
  int64_t First = File.Get(D, "FirstChar").AsInt();
  TPDFObject WidthsObj = File.Get(D, "Widths");
  const TPDFArray& W = WidthsObj.AsArray();
  double Scale = FType3 ? FGlyphScale : 0.001;
  for (size_t I = 0; I < W.size() && First + static_cast<int64_t>(I) < 256; ++I) {
    int64_t C = First + static_cast<int64_t>(I);
    if (C >= 0) FWidths[static_cast<size_t>(C)] = static_cast<float>(Num(File.Resolve(W[I])) * Scale);
  }
  if (!W.empty()) {
    for (float& F : FWidths)
      if (F < 0) F = static_cast<float>(FMissingWidth);
  }
  BuildSimpleTable();
}

void TQDPDFFont::SetDifferencies(const TPDFArray& Differences) {
  FDifferencies.clear();
  int64_t Code = 0;
  for (const TPDFObject& O : Differences) {
    if (O.IsNumber()) {
      const int64_t Value = O.AsInt();
      if (!FDifferencies.empty()) FDifferencies.push_back(u' ');
      FDifferencies += Ascii(std::to_string(Value));
      // Codes outside one byte name nothing; they must not count on (and overflow).
      Code = Value >= 0 && Value < 256 ? Value : 256;
    } else if (O.IsName()) {
      if (Code >= 0 && Code < 256) FNames[static_cast<size_t>(Code)] = O.AsString();
      FDifferencies += u" /" + Ascii(O.AsString());
      if (Code < 256) ++Code;
    }
  }
  if (!FPool.empty() || FBase) BuildSimpleTable();
}

void TQDPDFFont::BuildSimpleTable() {
  FPool.clear();
  for (uint32_t C = 0; C < 256; ++C) {
    FTextAt[C] = static_cast<uint32_t>(FPool.size());
    if (FToUnicode && FToUnicode->ToUnicode(C, 1, FPool)) continue;
    if (!FNames[C].empty()) {
      WideString T = GlyphNameToUnicode(FNames[C], FDingbats);
      if (!T.empty()) {
        FPool += T;
        continue;
      }
    }
    // Symbolic TrueType programs: code -> glyph (symbol or Mac cmap) -> Unicode.
    if (FTrueType && FTrueType->HasUnicode() && (FSymbolic || !FBaseExplicit)) {
      uint16_t GID = FTrueType->CodeToGlyph(C);
      char32_t U = GID ? FTrueType->GlyphToUnicode(GID) : 0;
      if (U && U < 0x10000 && (U < 0xE000 || U > 0xF8FF)) {
        FPool.push_back(static_cast<char16_t>(U));
        continue;
      }
    }
    if (FBase && FBase[C]) FPool.push_back(FBase[C]);
  }
  FTextAt[256] = static_cast<uint32_t>(FPool.size());
  // Without /Widths, the standard fonts' metrics stand in.
  bool HaveWidths = std::any_of(FWidths.begin(), FWidths.end(), [](float F) { return F >= 0; });
  if (!HaveWidths) {
    for (uint32_t C = 0; C < 256; ++C) {
      float Wd = FStandard && std::string_view(FStandard->BaseFont).substr(0, 7) == "Courier" ? 0.6f : 0.5f;
      if (FStandard && FTextAt[C + 1] > FTextAt[C]) {
        int SW = StandardGlyphWidth(*FStandard, FPool[FTextAt[C]]);
        if (SW >= 0) Wd = static_cast<float>(SW) / 1000.0f;
      }
      FWidths[C] = Wd;
    }
  }
  FSpaceWidth = 0;
  for (uint32_t C = 0; C < 256 && FSpaceWidth <= 0; ++C)
    if (FTextAt[C + 1] == FTextAt[C] + 1 && FPool[FTextAt[C]] == u' ' && FWidths[C] > 0) FSpaceWidth = FWidths[C];
  if (FSpaceWidth > 0.6 * FGlyphScale * 1000) FSpaceWidth = 0;
  if (FSpaceWidth <= 0 && FStandard) FSpaceWidth = StandardGlyphWidth(*FStandard, u' ') / 1000.0;
  // Fonts without a space glyph: a typical space of a quarter em.
  if (FSpaceWidth <= 0) FSpaceWidth = FType3 ? 0.25 * FGlyphScale * 1000 : 0.25;
}

void TQDPDFFont::ReadCIDWidths(TPDFFile& File, const TPDFObject& WObj) {
  TPDFObject WArr = File.Resolve(WObj);
  const TPDFArray& W = WArr.AsArray();
  size_t Entries = 0;
  for (size_t I = 0; I + 1 < W.size() && Entries < kMaxWidthEntries;) {
    TPDFObject A = File.Resolve(W[I]), B = File.Resolve(W[I + 1]);
    if (!A.IsNumber()) {
      ++I;
      continue;
    }
    int64_t First = A.AsInt();
    if (B.IsArray()) {
      const TPDFArray& List = B.AsArray();
      for (size_t K = 0; K < List.size() && Entries < kMaxWidthEntries; ++K, ++Entries)
        if (First >= 0) FCIDWidths[static_cast<uint32_t>(First + static_cast<int64_t>(K))] =
                            static_cast<float>(Num(File.Resolve(List[K])) * 0.001);
      I += 2;
    } else if (I + 2 < W.size()) {
      int64_t Last = B.AsInt();
      double Wd = Num(File.Resolve(W[I + 2])) * 0.001;
      if (First >= 0 && Last >= First && Last <= 0xFFFFFF)
        FCIDWidthRanges.push_back({static_cast<uint32_t>(First), static_cast<uint32_t>(Last), static_cast<float>(Wd)});
      ++Entries;
      I += 3;
    } else {
      break;
    }
  }
}

void TQDPDFFont::LoadComposite(TPDFFile& File, const TPDFDict& D) {
  FComposite = true;
  TPDFObject Enc = File.Get(D, "Encoding");
  if (Enc.IsName()) {
    FEncoding = u"/" + Ascii(Enc.AsString());
    FEncodingCMap = TQDPDFCMap::Predefined(Enc.AsString());
  } else if (Enc.IsStream()) {
    auto M = std::make_shared<TQDPDFCMap>();
    M->Parse(File.DecodeStream(Enc), [](std::string_view Name) { return TQDPDFCMap::Predefined(Name); });
    if (M->HasCodespace() || M->EntryCount()) FEncodingCMap = M;
    FEncoding = Ascii(File.Get(Enc.AsDict(), "CMapName").AsString());
  }
  if (!FEncodingCMap) FEncodingCMap = TQDPDFCMap::Predefined("Identity-H");
  FIdentity = FEncodingCMap->IsIdentity() || FEncoding.find(u"Identity") != WideString::npos;
  FVertical = FEncodingCMap->IsVertical();

  TPDFObject Desc = File.Resolve(File.Get(D, "DescendantFonts").AsArray().empty()
                                     ? PDFNull()
                                     : File.Get(D, "DescendantFonts").AsArray()[0]);
  const TPDFDict& DF = Desc.AsDict();
  if (Desc.IsDict()) FDescendantFonts = Desc.ToString();
  FDefaultWidth = File.Get(DF, "DW").IsNumber() ? Num(File.Get(DF, "DW")) * 0.001 : 1.0;
  ReadCIDWidths(File, DF.Get("W"));
  if (FVertical) ReadCIDVerticalMetrics(File, DF.Get("W2"), DF.Get("DW2"));
  TPDFObject Info = File.Get(DF, "CIDSystemInfo");
  if (Info.IsDict()) {
    std::string Registry = File.Get(Info.AsDict(), "Registry").AsString();
    std::string Ordering = File.Get(Info.AsDict(), "Ordering").AsString();
    FCIDSystemInfo = Ascii(Registry + "-" + Ordering);
    if (Registry == "Adobe") FCollection = FindCIDCollection(Ordering);
  }
  TPDFObject Map = File.Get(DF, "CIDToGIDMap");
  bool NeedProgram = !FToUnicode && !FEncodingCMap->HasUnicode() && !FCollection;
  if (Map.IsName()) {
    FCIDToGIDMap = Ascii(Map.AsString());
  } else if (Map.IsStream() && NeedProgram) {
    FCIDToGIDMap = u"stream";
    ByteString Bytes = File.DecodeStream(Map);
    size_t N = std::min(Bytes.size(), kMaxCIDToGID) / 2;
    FCIDToGID.resize(N);
    for (size_t I = 0; I < N; ++I)
      FCIDToGID[I] =
          static_cast<uint16_t>((static_cast<uint8_t>(Bytes[2 * I]) << 8) | static_cast<uint8_t>(Bytes[2 * I + 1]));
  }
  TPDFObject FD = File.Get(DF, "FontDescriptor");
  if (FD.IsDict()) ReadDescriptor(File, FD.AsDict(), NeedProgram);

  // The width of a space, for telling word gaps from kerning.
  FSpaceWidth = 0;
  uint32_t SpaceCode;
  if (FToUnicode && FToUnicode->FindCodeFor(u' ', SpaceCode)) FSpaceWidth = CIDWidth(CodeToCID(SpaceCode, 2));
  if (FSpaceWidth <= 0 || FSpaceWidth > 0.6) FSpaceWidth = std::min(0.25, std::max(0.1, 0.3 * FDefaultWidth));
}

uint32_t TQDPDFFont::CodeToCID(uint32_t Code, size_t Length) const {
  uint32_t CID = Code;
  if (FEncodingCMap && !FEncodingCMap->ToCID(Code, Length, CID)) CID = Code;
  return CID;
}

void TQDPDFFont::ReadCIDVerticalMetrics(TPDFFile& File, const TPDFObject& W2Obj, const TPDFObject& DW2Obj) {
  // Advances are stored as w1y: negative values move the pen down. A value
  // that would move it up or not at all is taken as the default em.
  auto Advance = [](double W1y) {
    double A = -W1y * 0.001;
    return std::isfinite(A) && A > 0 && A <= 100 ? A : 1.0;
  };
  TPDFObject DW2 = File.Resolve(DW2Obj);
  if (DW2.IsArray() && DW2.AsArray().size() >= 2) {
    TPDFObject W1y = File.Resolve(DW2.AsArray()[1]);
    if (W1y.IsNumber()) FDefaultVAdvance = Advance(Num(W1y));
  }
  TPDFObject WArr = File.Resolve(W2Obj);
  const TPDFArray& W = WArr.AsArray();
  size_t Entries = 0;
  // c [w1y v1x v1y ...] or c_first c_last w1y v1x v1y.
  for (size_t I = 0; I + 1 < W.size() && Entries < kMaxWidthEntries;) {
    TPDFObject A = File.Resolve(W[I]), B = File.Resolve(W[I + 1]);
    if (!A.IsNumber()) {
      ++I;
      continue;
    }
    int64_t First = A.AsInt();
    if (B.IsArray()) {
      const TPDFArray& List = B.AsArray();
      for (size_t K = 0; K < List.size() && Entries < kMaxWidthEntries; K += 3, ++Entries)
        if (First >= 0)
          FCIDVAdvances[static_cast<uint32_t>(First + static_cast<int64_t>(K / 3))] =
              static_cast<float>(Advance(Num(File.Resolve(List[K]))));
      I += 2;
    } else if (I + 4 < W.size()) {
      int64_t Last = B.AsInt();
      double Adv = Advance(Num(File.Resolve(W[I + 2])));
      if (First >= 0 && Last >= First && Last <= 0xFFFFFF)
        FCIDVAdvanceRanges.push_back({static_cast<uint32_t>(First), static_cast<uint32_t>(Last), static_cast<float>(Adv)});
      ++Entries;
      I += 5;
    } else {
      break;
    }
  }
}

double TQDPDFFont::CIDVerticalAdvance(uint32_t CID) const {
  auto It = FCIDVAdvances.find(CID);
  if (It != FCIDVAdvances.end()) return It->second;
  for (const TWidthRange& R : FCIDVAdvanceRanges)
    if (CID >= R.First && CID <= R.Last) return R.Width;
  return FDefaultVAdvance;
}

double TQDPDFFont::CIDWidth(uint32_t CID) const {
  auto It = FCIDWidths.find(CID);
  if (It != FCIDWidths.end()) return It->second;
  for (const TWidthRange& R : FCIDWidthRanges)
    if (CID >= R.First && CID <= R.Last) return R.Width;
  return FDefaultWidth;
}

bool TQDPDFFont::CIDText(uint32_t CID, WideString& Out) const {
  char32_t U = 0;
  if (FCollection) {
    U = CIDToUnicode(*FCollection, CID);
  } else if (FTrueType) {
    uint32_t GID = CID;
    if (!FCIDToGID.empty()) GID = CID < FCIDToGID.size() ? FCIDToGID[CID] : 0;
    U = FTrueType->GlyphToUnicode(GID);
  }
  if (!U) return false;
  AppendUtf16(Out, U);
  return true;
}

size_t TQDPDFFont::NextGlyph(std::string_view S, size_t Pos, TQDPDFGlyphCode& G) const {
  if (Pos >= S.size()) return 0;
  if (!FComposite) {
    G.Code = static_cast<uint8_t>(S[Pos]);
    G.Length = 1;
    G.Width = FWidths[G.Code] >= 0 ? FWidths[G.Code] : 0.5;
    G.WordSpace = G.Code == 32;
    return 1;
  }
  G.Length = FEncodingCMap->NextCode(S, Pos, G.Code);
  const uint32_t CID = CodeToCID(G.Code, G.Length);
  G.Width = FVertical ? CIDVerticalAdvance(CID) : CIDWidth(CID);
  G.WordSpace = G.Length == 1 && G.Code == 32;
  return G.Length;
}

void TQDPDFFont::AppendText(const TQDPDFGlyphCode& G, WideString& Out) const {
  if (!FComposite) {
    if (G.Code < 256) Out.append(FPool, FTextAt[G.Code], FTextAt[G.Code + 1] - FTextAt[G.Code]);
    return;
  }
  if (FToUnicode && FToUnicode->ToUnicode(G.Code, G.Length, Out)) return;
  if (FEncodingCMap->HasUnicode() && FEncodingCMap->ToUnicode(G.Code, G.Length, Out)) return;
  CIDText(CodeToCID(G.Code, G.Length), Out);
}

WideString TQDPDFFont::Decode(std::string_view S) const {
  WideString Out;
  TQDPDFGlyphCode G;
  for (size_t P = 0; P < S.size();) {
    size_t N = NextGlyph(S, P, G);
    if (!N) break;
    AppendText(G, Out);
    P += N;
  }
  return Out;
}

WideString TQDPDFFont::ConvertCMap(std::string_view Value) const {
  WideString Out;
  if (!FToUnicode) return Out;
  TQDPDFGlyphCode G;
  for (size_t P = 0; P < Value.size();) {
    size_t N = NextGlyph(Value, P, G);
    if (!N) break;
    FToUnicode->ToUnicode(G.Code, G.Length, Out);
    P += N;
  }
  return Out;
}

WideString TQDPDFFont::ConvertCID(std::string_view Value) const {
  WideString Out;
  TQDPDFGlyphCode G;
  for (size_t P = 0; P < Value.size();) {
    size_t N = NextGlyph(Value, P, G);
    if (!N) break;
    CIDText(CodeToCID(G.Code, G.Length), Out);
    P += N;
  }
  return Out;
}

WideString TQDPDFFont::ConvertDifferencies(std::string_view Value) const {
  WideString Out;
  for (char C : Value) {
    uint8_t K = static_cast<uint8_t>(C);
    WideString T = FNames[K].empty() ? WideString() : GlyphNameToUnicode(FNames[K], FDingbats);
    if (T.empty() && FBase && FBase[K]) T.push_back(FBase[K]);
    Out += T;
  }
  return Out;
}

TQDPDFFont* TQDPDFFonts::GetItem(int Index) const {
  return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

TQDPDFFont* TQDPDFFonts::AddItem() {
  FItems.push_back(std::make_unique<TQDPDFFont>());
  return FItems.back().get();
}

void TQDPDFFonts::Clear() {
  FItems.clear();
  FByObject.clear();
  FByDict.clear();
}

TQDPDFFont* TQDPDFFonts::FindFontByName(const WideString& AFontName) const {
  for (const auto& F : FItems)
    if (WideCompareText(F->FontName(), AFontName) == 0) return F.get();
  return nullptr;
}

TQDPDFFont* TQDPDFFonts::FontFor(TPDFFile& File, const TPDFObject& Resource, std::string_view Name) {
  if (Resource.IsRef()) {
    auto It = FByObject.find(Resource.AsRef().Num);
    if (It != FByObject.end()) return It->second;
  }
  TPDFObject Font = File.Resolve(Resource);
  if (!Font.IsDict()) return nullptr;
  const void* Key = &Font.AsDict();
  if (!Resource.IsRef()) {
    auto It = FByDict.find(Key);
    if (It != FByDict.end()) return It->second;
  }
  TQDPDFFont* F = AddItem();
  F->SetFontName(u"/" + AsciiToWide(Name));
  F->Load(File, Font);
  F->FSource = Font;
  if (Resource.IsRef())
    FByObject[Resource.AsRef().Num] = F;
  else
    FByDict[Key] = F;
  return F;
}

ByteString UnescapeString(std::string_view S) {
  ByteString Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    char C = S[I];
    if (C != '\\' || I + 1 >= S.size()) {
      Out.push_back(C);
      continue;
    }
    char E = S[++I];
    switch (E) {
      case 'n': Out.push_back('\n'); break;
      case 'r': Out.push_back('\r'); break;
      case 't': Out.push_back('\t'); break;
      case 'b': Out.push_back('\b'); break;
      case 'f': Out.push_back('\f'); break;
      case '\r':
        if (I + 1 < S.size() && S[I + 1] == '\n') ++I;
        break;
      case '\n': break;
      default:
        if (E >= '0' && E <= '7') {
          int V = E - '0';
          for (int K = 0; K < 2 && I + 1 < S.size() && S[I + 1] >= '0' && S[I + 1] <= '7'; ++K)
            V = V * 8 + (S[++I] - '0');
          Out.push_back(static_cast<char>(V & 0xFF));
        } else {
          Out.push_back(E);
        }
    }
  }
  return Out;
}

int ApplyCMapCodePage(std::string_view EncodingName) {
  auto M = TQDPDFCMap::Predefined(EncodingName);
  return M ? M->CodePage() : 0;
}

}  // namespace docsift
