// Formatted disk pages and list numbering of Word documents: the bin
// tables, paragraph (PAPX) and character (CHPX) pages and the section table; a paragraph
// in a list (sprmPIlfo, sprmPIlvl) gets the number text its list level
// describes (LST and LFO tables of the table stream).
#include <algorithm>
#include <array>
#include <unordered_map>

#include "framework/ByteOrder.h"
#include "framework/CodePage.h"
#include "output/ListNumber.h"
#include "word/MSWord.h"

namespace docsift {

namespace {

using le::Get16;
using le::Get32;
using le::Get8;

constexpr size_t kPage = 512;
constexpr uint16_t sprmPIlvl = 0x260A;
constexpr uint16_t sprmPIlfo = 0x460B;
constexpr uint16_t sprmPFInTable = 0x2416;
constexpr uint16_t sprmPFTtp = 0x2417;
constexpr uint16_t sprmPOutLvl = 0x2640;
// Built-in style identifiers: the headings 1-9 and the title.
constexpr uint16_t stiHeading1 = 1, stiHeading9 = 9, stiTitle = 62;
// Pages kept parsed at once (a document reads them mostly in order).
constexpr size_t kPageCache = 64;
// Lists and overrides read at most (each costs a few hundred bytes).
constexpr uint32_t kMaxLists = 4096;

// Word 6/95 one-byte property modifiers of paragraphs: the numbering
// descriptor and level, the in-table and row-end flags.
constexpr uint8_t sprm6PAnld = 12, sprm6PNLvlAnm = 13, sprm6PFInTable = 24, sprm6PTtp = 25;
// A Word 6/95 numbering descriptor: a 16-byte level description (number
// format, lengths of the text before and after the number, flags, font,
// start), four bytes of flags, then 32 8-bit characters of text.
constexpr size_t kAnldFixed = 20, kAnldSize = 52;
constexpr uint8_t kNfcBullet = 23, kNfcNone = 255;
constexpr uint8_t kCharsetSymbol = 2;
constexpr size_t kNoOperand = ~size_t(0);

// Operand size of a Word 6/95 paragraph or table property modifier at P
// (after its opcode); kNoOperand for an opcode that is not one of these
// (the rest of the list is then not read).
// Length-prefixed: style permutation, numbering descriptor, tab changes,
// old table definition and shading.
bool Word6LengthPrefixed(uint8_t Sprm) {
  return Sprm == 3 || Sprm == 12 || Sprm == 15 || Sprm == 23 || Sprm == 188 || Sprm == 191;
}

size_t Word6ParaOperand(uint8_t Sprm, std::string_view G, size_t P) {
  if (Word6LengthPrefixed(Sprm)) return size_t(Get8(G, P)) + 1;
  switch (Sprm) {
    case 0: case 52: return 0;
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13: case 14: case 24: case 25: case 29:
    case 37: case 44: case 50: case 51: case 185: case 186:
      return 1;
    case 2: case 16: case 17: case 18: case 19: case 21: case 22: case 26: case 27: case 28: case 30: case 31:
    case 32: case 33: case 34: case 35: case 36: case 38: case 39: case 40: case 41: case 42: case 43: case 45:
    case 46: case 47: case 48: case 49: case 182: case 183: case 184: case 189: case 195: case 197: case 198:
      return 2;
    case 20: case 192: case 194: case 196: case 200: return 4;
    case 193: case 199: return 5;
    case 187: return 12;
    // The table definition: a 16-bit size, one more than the bytes after it.
    case 190: return std::max<size_t>(Get16(G, P), 1) + 1;
    default: return kNoOperand;
  }
}

// Calls Each(opcode, operand) for the modifiers of a Word 6/95 paragraph
// property list; an operand cut by the list's end is given as far as it
// goes.
template <class F>
void ForEachWord6Sprm(std::string_view G, F&& Each) {
  for (size_t K = 0; K < G.size();) {
    const uint8_t Sprm = Get8(G, K++);
    const size_t Size = Word6ParaOperand(Sprm, G, K);
    if (Size == kNoOperand) break;
    const size_t Start = std::min(K + (Word6LengthPrefixed(Sprm) ? 1 : 0), G.size());
    const size_t End = std::min(K + Size, G.size());
    Each(Sprm, G.substr(Start, End - Start));
    K += Size;
  }
}

// Operand size of a Word 97 property modifier at P (after its opcode).
size_t OperandSize(uint16_t Sprm, std::string_view G, size_t P) {
  switch (Sprm >> 13) {
    case 0: case 1: return 1;
    case 2: case 4: case 5: return 2;
    case 3: return 4;
    case 7: return 3;
    default:
      if (Sprm == 0xD608) return size_t(Get16(G, P)) + 2;  // table definition: 16-bit size
      return size_t(Get8(G, P)) + 1;
  }
}

using TLevel = TMSWordDocument::TListLevel;
using TList = TMSWordDocument::TListDef;
using TOverride = TMSWordDocument::TListOverride;

// Reads one LVL at P; returns the position after it (0 when it does not fit).
size_t ReadLevel(std::string_view T, size_t P, size_t End, TLevel& L) {
  if (P + 28 > End) return 0;
  L.StartAt = static_cast<int32_t>(Get32(T, P));
  L.nfc = Get8(T, P + 4);
  L.Follow = Get8(T, P + 15);
  size_t Chpx = Get8(T, P + 24), Papx = Get8(T, P + 25);
  P += 28 + Papx + Chpx;
  if (P + 2 > End) return 0;
  size_t Cch = Get16(T, P);
  P += 2;
  if (P + Cch * 2 > End) return 0;
  L.Text.resize(Cch);
  for (size_t K = 0; K < Cch; ++K) L.Text[K] = static_cast<char16_t>(Get16(T, P + K * 2));
  return P + Cch * 2;
}

// A number in a list level's format (nfc), through the one list-number
// formatter.
WideString FormatNumber(int32_t N, uint8_t Nfc) {
  switch (Nfc) {
    case 1: return FormatListNumber(N, u"upperRoman");
    case 2: return FormatListNumber(N, u"lowerRoman");
    case 3: return FormatListNumber(N, u"upperLetter");
    case 4: return FormatListNumber(N, u"lowerLetter");
    case 22: return FormatListNumber(N, u"decimalZero");
    case 23: case 255: return WideString();
    default: return FormatListNumber(N, u"decimal");
  }
}

// A bullet as shown: symbol-font characters (private use) read as a bullet.
WideString BulletMarker(const WideString& Text) {
  WideString M;
  for (char16_t C : Text) {
    if (C < 9) continue;
    M.push_back(C >= 0xE000 && C <= 0xF8FF ? u'\u2022' : C);
  }
  return M.empty() ? WideString(u"\u2022") : M;
}
}  // namespace

void TMSWordDocument::BTE_PLCF(std::string_view Table, bool IsShort, uint32_t lcb, uint32_t fc, uint32_t& Count,
                               std::vector<uint32_t>& FCs, std::vector<uint32_t>& PNs) const {
  Count = 0;
  FCs.clear();
  PNs.clear();
  if (lcb < 4) return;
  Count = (lcb - 4) / (IsShort ? 6 : 8);
  if (fc > Table.size() || Table.size() - fc < lcb) {
    Count = 0;
    return;
  }
  FCs.resize(size_t(Count) + 1);
  PNs.resize(Count);
  for (uint32_t I = 0; I <= Count; ++I) FCs[I] = Get32(Table, fc + size_t(I) * 4);
  size_t P = fc + (size_t(Count) + 1) * 4;
  for (uint32_t I = 0; I < Count; ++I)
    PNs[I] = IsShort ? Get16(Table, P + size_t(I) * 2) : (Get32(Table, P + size_t(I) * 4) & 0x3FFFFF);
}

const TPAPX_FKP* TMSWordDocument::GetPAPX_FKP(uint32_t PN) {
  for (const auto& [N, Page] : FPapxPages)
    if (N == PN) return &Page;
  std::string_view D = FDoc;
  if (uint64_t(PN) * kPage + kPage > D.size()) return nullptr;
  std::string_view Pg = D.substr(size_t(PN) * kPage, kPage);
  TPAPX_FKP F;
  F.crun = Get8(Pg, kPage - 1);
  // crun + 1 FCs, then crun BX entries (offset, PHE) of 13 bytes (Word 97:
  // at most 29 runs fit) or 7 bytes (Word 6/95: at most 46).
  const bool W6 = !IsWord97();
  const size_t BxSize = W6 ? 7 : 13;
  const size_t Crun = std::min<size_t>(F.crun, (kPage - 1 - 4) / (4 + BxSize));
  F.rgfc.resize(Crun + 1);
  for (size_t I = 0; I <= Crun; ++I) F.rgfc[I] = Get32(Pg, I * 4);
  const size_t Bx = (Crun + 1) * 4;
  F.rgbx.resize(Crun);
  F.grppapx.resize(Crun);
  for (size_t I = 0; I < Crun; ++I) {
    TBX& B = F.rgbx[I];
    const size_t At = Bx + I * BxSize;
    B.offset = Get8(Pg, At);
    if (W6) B.phe = {Get16(Pg, At + 1), Get16(Pg, At + 3), Get16(Pg, At + 5)};
    else B.phe = {Get32(Pg, At + 1), Get32(Pg, At + 5), Get32(Pg, At + 9)};
    if (B.offset == 0) continue;
    size_t P = size_t(B.offset) * 2;
    uint8_t Cb = Get8(Pg, P);
    // Word 97: a count of words less one byte (0: the next byte counts
    // whole words); Word 6/95: a count of words.
    size_t Len = W6 ? size_t(Cb) * 2 : Cb != 0 ? size_t(Cb) * 2 - 1 : size_t(Get8(Pg, P + 1)) * 2;
    size_t Start = P + (W6 || Cb != 0 ? 1 : 2);
    if (Start + Len > kPage - 1 || Len < 2) continue;
    TPAPX& X = F.grppapx[I];
    X.cb = Cb;
    X.istd = Get16(Pg, Start);
    X.grpprl.assign(Pg.substr(Start + 2, Len - 2));
  }
  if (FPapxPages.size() >= kPageCache) FPapxPages.erase(FPapxPages.begin());
  FPapxPages.push_back({PN, std::move(F)});
  return &FPapxPages.back().second;
}

const TCHPX_FKP* TMSWordDocument::GetCHPX_FKP(uint32_t PN) {
  if (PN != 0 && PN == wvCHPX_pn_previous) return &wvCHPX_FKP_previous;
  std::string_view D = FDoc;
  if (uint64_t(PN) * kPage + kPage > D.size()) return nullptr;
  std::string_view Pg = D.substr(size_t(PN) * kPage, kPage);
  TCHPX_FKP F;
  F.cRun = Get8(Pg, kPage - 1);
  // cRun + 1 FCs and cRun offsets: at most 101 runs fit.
  const size_t Crun = std::min<size_t>(F.cRun, (kPage - 1 - 4) / 5);
  F.rgfc.resize(Crun + 1);
  for (size_t I = 0; I <= Crun; ++I) F.rgfc[I] = Get32(Pg, I * 4);
  F.rgb.resize(Crun);
  F.grpchpx.resize(Crun);
  for (size_t I = 0; I < Crun; ++I) {
    F.rgb[I] = Get8(Pg, (Crun + 1) * 4 + I);
    if (F.rgb[I] == 0) continue;
    size_t P = size_t(F.rgb[I]) * 2;
    uint8_t Cb = Get8(Pg, P);
    if (P + 1 + Cb > kPage - 1) continue;
    F.grpchpx[I].cb = Cb;
    F.grpchpx[I].grpprl.assign(Pg.substr(P + 1, Cb));
  }
  wvCHPX_FKP_previous = std::move(F);
  wvCHPX_pn_previous = PN;
  return &wvCHPX_FKP_previous;
}

void TMSWordDocument::SED_PLCF(std::string_view Table, std::vector<TSED>& SEDs, uint32_t lcb, uint32_t fc,
                               uint32_t& Count, std::vector<uint32_t>& CPs) {
  SEDs.clear();
  CPs.clear();
  Count = 0;
  if (lcb < 4 || fc > Table.size() || Table.size() - fc < lcb) return;
  Count = (lcb - 4) / 16;
  CPs.resize(size_t(Count) + 1);
  for (uint32_t I = 0; I <= Count; ++I) CPs[I] = Get32(Table, fc + size_t(I) * 4);
  size_t P = fc + (size_t(Count) + 1) * 4;
  SEDs.resize(Count);
  for (uint32_t I = 0; I < Count; ++I, P += 12)
    SEDs[I] = {Get16(Table, P), Get32(Table, P + 2), Get16(Table, P + 6), Get32(Table, P + 8)};
}

void TMSWordDocument::BTE_FromFC(uint32_t& PN, uint32_t fc, uint32_t Count, const std::vector<uint32_t>& FCs,
                                 const std::vector<uint32_t>& PNs) {
  const uint32_t N = std::min<uint32_t>(Count, static_cast<uint32_t>(std::min(PNs.size(), FCs.size() ? FCs.size() - 1 : 0)));
  for (uint32_t I = 0; I < N; ++I)
    if (FCs[I] <= fc && fc < FCs[I + 1]) {
      PN = PNs[I];
      return;
    }
  if (N > 0) PN = PNs[N - 1];
}

void TMSWordDocument::GetIntervalBounds(uint32_t& fcFirst, uint32_t& fcLim, uint32_t Count,
                                        const std::vector<uint32_t>& FCs, uint32_t fc) {
  const uint32_t N = std::min<uint32_t>(Count, FCs.size() ? static_cast<uint32_t>(FCs.size() - 1) : 0);
  for (uint32_t I = 0; I < N; ++I) {
    fcFirst = FCs[I];
    fcLim = FCs[I + 1];
    if (FCs[I] <= fc && fc < FCs[I + 1]) return;
  }
}

uint32_t TMSWordDocument::GetIndexFCInFKP_PAPX(const std::vector<uint32_t>& rgfc, uint32_t crun, uint32_t fc) {
  for (uint32_t I = 1; I <= crun && I < rgfc.size(); ++I)
    if (rgfc[I] == fc) return I;
  return 1;
}

std::vector<TMSWordDocument::TParagraphStyle> TMSWordDocument::ParagraphStyles() const {
  // The style sheet: a header (its size, then the count of styles and the
  // size of each style's fixed part), then each style with its size: fixed
  // part (built-in identifier, kind and base style), name, and for
  // paragraph styles the paragraph property modifiers.
  // Word 6/95 styles are stored in the WordDocument stream, with 8-bit
  // names and one-byte property modifiers.
  std::vector<TParagraphStyle> Out;
  const bool W6 = IsWord6();
  std::string_view T = W6 ? FDoc : FTable;
  if (!(IsWord97() || W6) || FIB.lcbStshf < 4 || FIB.fcStshf > T.size() || T.size() - FIB.fcStshf < FIB.lcbStshf)
    return Out;
  std::string_view S = T.substr(FIB.fcStshf, FIB.lcbStshf);
  const size_t CbStshi = Get16(S, 0);
  const size_t Cstd = std::min<size_t>(Get16(S, 2), kMaxLists);
  const size_t CbBase = Get16(S, 4);
  if (CbBase < (W6 ? 8 : 10)) return Out;
  struct TOwn {
    int Ilfo = -1, Ilvl = -1, Outline = -1, Heading = 0, AnmLevel = -1;
    std::string_view Anld;
    bool HasAnld = false;
  };
  std::vector<int> Base(Cstd, 0x0FFF);
  std::vector<TOwn> Own(Cstd);
  size_t P = 2 + CbStshi;
  for (size_t I = 0; I < Cstd && P + 2 <= S.size(); ++I) {
    const size_t CbStd = Get16(S, P);
    P += 2;
    if (CbStd == 0) continue;
    if (CbStd > S.size() - P) break;
    std::string_view Std = S.substr(P, CbStd);
    P += CbStd;
    const uint16_t Sti = Get16(Std, 0) & 0x0FFF;
    const uint16_t Kind = Get16(Std, 2) & 0x0F;
    Base[I] = Get16(Std, 2) >> 4;
    if (Kind != 1) continue;  // not a paragraph style
    if (Sti >= stiHeading1 && Sti <= stiHeading9) Own[I].Heading = Sti;
    else if (Sti == stiTitle) Own[I].Heading = 1;
    size_t Q = CbBase;
    if (W6) {
      Q += 1 + size_t(Get8(Std, Q)) + 1;  // count, 8-bit name, terminator
    } else {
      const size_t Cch = Get16(Std, Q);
      Q += 2 + Cch * 2 + 2;
    }
    Q += Q & 1;
    const size_t CbUpx = Get16(Std, Q);
    if (Q + 2 + CbUpx > Std.size() || CbUpx < 2) continue;
    std::string_view G = Std.substr(Q + 4, CbUpx - 2);  // after the style index
    if (W6) {
      ForEachWord6Sprm(G, [&](uint8_t Sprm, std::string_view V) {
        if (Sprm == sprm6PNLvlAnm) Own[I].AnmLevel = Get8(V, 0);
        else if (Sprm == sprm6PAnld) Own[I].Anld = V, Own[I].HasAnld = true;
      });
      continue;
    }
    for (size_t K = 0; K + 2 <= G.size();) {
      uint16_t Sprm = Get16(G, K);
      if (Sprm == sprmPIlfo) Own[I].Ilfo = static_cast<int16_t>(Get16(G, K + 2));
      else if (Sprm == sprmPIlvl) Own[I].Ilvl = Get8(G, K + 2);
      else if (Sprm == sprmPOutLvl) Own[I].Outline = Get8(G, K + 2);
      K += 2 + OperandSize(Sprm, G, K + 2);
    }
  }
  // Inherit along the base styles (a bounded walk: bases may loop). A
  // built-in heading is one whatever its base.
  Out.resize(Cstd);
  for (size_t I = 0; I < Cstd; ++I) {
    int Ilfo = -1, Ilvl = -1, Outline = -1, AnmLevel = -1;
    const TOwn* Anld = nullptr;
    size_t Cur = I;
    for (int Depth = 0; Depth < 16 && Cur < Cstd; ++Depth) {
      if (Ilfo < 0 && Own[Cur].Ilfo >= 0) Ilfo = Own[Cur].Ilfo;
      if (Ilvl < 0 && Own[Cur].Ilvl >= 0) Ilvl = Own[Cur].Ilvl;
      if (Outline < 0 && Own[Cur].Outline >= 0) Outline = Own[Cur].Outline;
      if (AnmLevel < 0 && Own[Cur].AnmLevel >= 0) AnmLevel = Own[Cur].AnmLevel;
      if (!Anld && Own[Cur].HasAnld) Anld = &Own[Cur];
      Cur = static_cast<size_t>(Base[Cur]);
    }
    TParagraphStyle& R = Out[I];
    R.AnmLevel = AnmLevel;
    if (Anld) R.Anld.assign(Anld->Anld);
    R.Ilfo = Ilfo;
    R.Ilvl = Ilvl < 0 ? 0 : Ilvl;
    R.Heading = Own[I].Heading ? Own[I].Heading : Outline >= 0 && Outline < 9 ? Outline + 1 : 0;
  }
  return Out;
}

void TMSWordDocument::ReadLists() {
  FLists.clear();
  FLfos.clear();
  FListOfLfo.clear();
  FListStates.clear();
  FAutoNumbering = TAutoNumbering();
  FFontCharsets.clear();
  if (IsWord6()) FFontCharsets = FontCharsets();
  if (!IsWord97() || FIB.lcbPlfLst < 2 || FIB.lcbPlfLfo < 4) return;
  std::string_view T = FTable;
  if (FIB.fcPlfLst > T.size() || FIB.fcPlfLfo > T.size()) return;

  // The lists: LSTF records, then the levels of each list in order.
  std::vector<TList> Lists;
  {
    size_t P = FIB.fcPlfLst;
    const size_t End = std::min<size_t>(T.size(), P + FIB.lcbPlfLst);
    uint32_t N = std::min<uint32_t>(Get16(T, P), kMaxLists);
    P += 2;
    if (P + size_t(N) * 28 > End) return;
    std::vector<bool> Simple(N);
    Lists.resize(N);
    for (uint32_t I = 0; I < N; ++I) {
      Lists[I].lsid = Get32(T, P + size_t(I) * 28);
      Simple[I] = (Get8(T, P + size_t(I) * 28 + 26) & 1) != 0;
    }
    // The levels follow the table's declared end, not necessarily lcb.
    P += size_t(N) * 28;
    const size_t LevelsEnd = T.size();
    for (uint32_t I = 0; I < N && P; ++I)
      for (int L = 0; L < (Simple[I] ? 1 : 9) && P; ++L) P = ReadLevel(T, P, LevelsEnd, Lists[I].Levels[size_t(L)]);
  }
  // The list overrides: LFO records, then their override levels.
  std::vector<TOverride> Lfos;
  {
    size_t P = FIB.fcPlfLfo;
    const size_t End = std::min<size_t>(T.size(), P + FIB.lcbPlfLfo);
    uint32_t N = std::min<uint32_t>(Get32(T, P), kMaxLists);
    P += 4;
    if (P + size_t(N) * 16 > End) return;
    Lfos.resize(N);
    std::vector<uint8_t> Counts(N);
    for (uint32_t I = 0; I < N; ++I) {
      Lfos[I].lsid = Get32(T, P + size_t(I) * 16);
      Lfos[I].StartAt.fill(-1);
      Counts[I] = Get8(T, P + size_t(I) * 16 + 12);
    }
    P += size_t(N) * 16;
    for (uint32_t I = 0; I < N && P + 4 <= T.size(); ++I) {
      P += 4;  // cp
      for (uint8_t K = 0; K < Counts[I] && P + 8 <= T.size(); ++K) {
        int32_t Start = static_cast<int32_t>(Get32(T, P));
        uint32_t Bits = Get32(T, P + 4);
        P += 8;
        size_t Lvl = Bits & 0x0F;
        if (Lvl < 9 && (Bits & 0x10)) Lfos[I].StartAt[Lvl] = Start;
        if (Bits & 0x20) {
          TLevel L;
          size_t Next = ReadLevel(T, P, T.size(), L);
          if (!Next) break;
          P = Next;
          if (Lvl < 9) {
            Lfos[I].HasLevel[Lvl] = true;
            Lfos[I].Levels[Lvl] = std::move(L);
          }
        }
      }
    }
  }
  if (Lists.empty() || Lfos.empty()) return;

  // Each override's list, found once.
  std::vector<int> ListOfLfo(Lfos.size(), -1);
  {
    std::vector<std::pair<uint32_t, int>> ById;
    for (size_t I = 0; I < Lists.size(); ++I) ById.push_back({Lists[I].lsid, int(I)});
    std::stable_sort(ById.begin(), ById.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    for (size_t I = 0; I < Lfos.size(); ++I) {
      auto It = std::lower_bound(ById.begin(), ById.end(), std::make_pair(Lfos[I].lsid, -1));
      if (It != ById.end() && It->first == Lfos[I].lsid) ListOfLfo[I] = It->second;
    }
  }

  FLists = std::move(Lists);
  FLfos = std::move(Lfos);
  FListOfLfo = std::move(ListOfLfo);
  FListStates.assign(FLists.size(), {});
}

std::vector<TMSWordDocument::TParagraphInfo> TMSWordDocument::ReadParagraphs(const WideString& Text,
                                                                            uint32_t CpBase) {
  std::vector<TParagraphInfo> Out;
  uint32_t Count = 0;
  std::vector<uint32_t> FCs, PNs;
  const bool W6 = IsWord6();
  if (IsWord97()) BTE_PLCF(FTable, false, FIB.lcbPlcfbtePapx, FIB.fcPlcfbtePapx, Count, FCs, PNs);
  else if (W6) BTE_PLCF(FDoc, true, FIB.lcbPlcfbtePapx, FIB.fcPlcfbtePapx, Count, FCs, PNs);
  for (uint32_t I = 0; I < Text.size() && !IsCancelExtract; ++I) {
    char16_t C = Text[I];
    if (C != 13 && C != 7) continue;
    TParagraphInfo Info;
    Info.End = I;
    Out.push_back(Info);
    if (Count == 0) continue;
    TParagraphInfo& P = Out.back();
    // The paragraph's properties: the run of its mark in the page that the
    // bin table names for the mark's file position.
    int64_t Fc = ConvertCPToFC(CpBase + I);
    if (Fc < 0) continue;
    auto It = std::upper_bound(FCs.begin(), FCs.begin() + Count, uint32_t(Fc));
    if (It == FCs.begin()) continue;
    size_t Bin = size_t(It - FCs.begin()) - 1;
    const TPAPX_FKP* Page = GetPAPX_FKP(PNs[Bin]);
    if (!Page || Page->rgfc.size() < 2) continue;
    auto Run = std::upper_bound(Page->rgfc.begin(), Page->rgfc.end() - 1, uint32_t(Fc));
    if (Run == Page->rgfc.begin()) continue;
    size_t R = size_t(Run - Page->rgfc.begin()) - 1;
    P.HasProperties = true;
    const std::string& G = Page->grppapx[R].grpprl;
    // The paragraph style's list and heading, then the paragraph's own
    // properties.
    const uint16_t Istd = Page->grppapx[R].istd;
    const TParagraphStyle* Style = Istd < FStyles.size() ? &FStyles[Istd] : nullptr;
    int Ilfo = Style ? Style->Ilfo : -1;
    int Ilvl = Style ? Style->Ilvl : 0;
    P.Heading = Style ? Style->Heading : 0;
    if (W6) {
      // Word 6/95: the in-table and row-end flags, and automatic numbering
      // (the paragraph's own level and descriptor, else its style's).
      int AnmLevel = Style ? Style->AnmLevel : -1;
      std::string_view Anld = Style ? std::string_view(Style->Anld) : std::string_view();
      ForEachWord6Sprm(G, [&](uint8_t Sprm, std::string_view V) {
        if (Sprm == sprm6PFInTable) P.InTable = Get8(V, 0) != 0;
        else if (Sprm == sprm6PTtp) P.RowEnd = Get8(V, 0) != 0;
        else if (Sprm == sprm6PNLvlAnm) AnmLevel = Get8(V, 0);
        else if (Sprm == sprm6PAnld) Anld = V;
      });
      AutoNumber(P, AnmLevel, Anld);
      continue;
    }
    for (size_t Q = 0; Q + 2 <= G.size();) {
      uint16_t Sprm = Get16(G, Q);
      size_t Size = OperandSize(Sprm, G, Q + 2);
      if (Sprm == sprmPIlfo) Ilfo = static_cast<int16_t>(Get16(G, Q + 2));
      else if (Sprm == sprmPIlvl) Ilvl = Get8(G, Q + 2);
      else if (Sprm == sprmPFInTable) P.InTable = Get8(G, Q + 2) != 0;
      else if (Sprm == sprmPFTtp) P.RowEnd = Get8(G, Q + 2) != 0;
      else if (Sprm == sprmPOutLvl) {
        uint8_t L = Get8(G, Q + 2);
        P.Heading = L < 9 ? L + 1 : 0;
      }
      Q += 2 + Size;
    }
    if (Ilfo <= 0 || size_t(Ilfo) > FLfos.size() || Ilvl > 8) continue;
    const TOverride& O = FLfos[size_t(Ilfo) - 1];
    const int ListIndex = FListOfLfo[size_t(Ilfo) - 1];
    if (ListIndex < 0) continue;
    const TList* L = &FLists[size_t(ListIndex)];
    auto LevelOf = [&](size_t K) -> const TLevel& { return O.HasLevel[K] ? O.Levels[K] : L->Levels[K]; };
    auto StartOf = [&](size_t K) { return O.StartAt[K] >= 0 ? O.StartAt[K] : LevelOf(K).StartAt; };
    TListState& S = FListStates[size_t(ListIndex)];
    S.Num[size_t(Ilvl)] = S.Started[size_t(Ilvl)] ? S.Num[size_t(Ilvl)] + 1 : StartOf(size_t(Ilvl));
    S.Started[size_t(Ilvl)] = true;
    for (size_t K = size_t(Ilvl) + 1; K < 9; ++K) S.Started[K] = false;
    const TLevel& Lv = LevelOf(size_t(Ilvl));
    P.ListLevel = Ilvl + 1;
    if (Lv.nfc == 23) {
      P.Marker = BulletMarker(Lv.Text);
      continue;
    }
    if (Lv.nfc == 255) continue;  // an unnumbered level
    P.Ordered = true;
    WideString Marker;
    for (char16_t Ch : Lv.Text) {
      if (Ch < 9) {
        size_t K = Ch;
        Marker += FormatNumber(S.Started[K] ? S.Num[K] : StartOf(K), LevelOf(K).nfc);
      } else {
        Marker.push_back(Ch);
      }
    }
    P.Marker = std::move(Marker);
  }
  return Out;
}

void TMSWordDocument::AutoNumber(TParagraphInfo& P, int Level, std::string_view Anld) {
  // Levels 1-9 number outlines (headings, multi-level lists), 10 a
  // numbered list, 11 a bulleted one; 0 none. A paragraph outside a simple
  // list ends it; outline numbers count on through the document.
  TAutoNumbering& S = FAutoNumbering;
  const bool Simple = Level == 10 || Level == 11;
  if (!Simple) S.ListKind = 0;
  if (Level <= 0 || Level > 11) return;
  // The descriptor: its level description at least (a shorter one, as in
  // a damaged file, counts as none); the text as far as it goes.
  const bool HasAnld = Anld.size() >= 16;
  if (!HasAnld && !Simple) return;
  const uint8_t Nfc = HasAnld ? Get8(Anld, 0) : Level == 11 ? kNfcNone : 0;
  const std::string_view Chars = Anld.size() > kAnldFixed ? Anld.substr(kAnldFixed, kAnldSize - kAnldFixed) : "";
  const size_t Before = std::min<size_t>(Get8(Anld, 1), Chars.size());
  const size_t AfterEnd = std::min<size_t>(Get8(Anld, 2), Chars.size());
  const bool ShowPrevious = (Get8(Anld, 3) & 0x04) != 0;
  const uint16_t Font = Get16(Anld, 6);
  const int32_t Start = HasAnld ? Get16(Anld, 10) : 1;
  // The texts in the document's code page, control characters (padding of
  // a cut descriptor) left out; a numbered list without a descriptor
  // shows "1.".
  auto Decode = [this](std::string_view Bytes) {
    WideString T = CodePageToWide(Bytes, FCodePage);
    T.erase(std::remove_if(T.begin(), T.end(), [](char16_t C) { return C < u' '; }), T.end());
    return T;
  };
  const WideString TextBefore = Decode(Chars.substr(0, Before));
  const WideString TextAfter = AfterEnd > Before ? Decode(Chars.substr(Before, AfterEnd - Before))
                               : !HasAnld && Level == 10 ? WideString(u".")
                                                         : WideString();

  int32_t N;
  if (Simple) {
    N = S.ListKind == Level ? ++S.ListNum : (S.ListNum = Start);
    S.ListKind = Level;
    P.ListLevel = 1;
  } else {
    const size_t L = size_t(Level);
    N = S.Started[L] ? S.Num[L] + 1 : Start;
    S.Num[L] = N;
    S.Started[L] = true;
    S.Nfc[L] = Nfc;
    for (size_t K = L + 1; K < S.Started.size(); ++K) S.Started[K] = false;
    P.ListLevel = Level;
  }
  WideString Number;
  if (Nfc != kNfcBullet && Nfc != kNfcNone) {
    // The numbers of the levels above, when the level shows them ("1.2").
    if (ShowPrevious && !Simple)
      for (int K = 1; K < Level; ++K)
        if (S.Started[size_t(K)]) Number += FormatNumber(S.Num[size_t(K)], S.Nfc[size_t(K)]) + u".";
    Number += FormatNumber(N, Nfc);
  }
  if (Number.empty()) {
    // A bullet: a symbol font's character, or none given, shows as one.
    const bool Symbol = Font < FFontCharsets.size() && FFontCharsets[Font] == kCharsetSymbol;
    WideString Text = TextBefore + TextAfter;
    const bool Blank = std::all_of(Text.begin(), Text.end(), [](char16_t C) { return C <= u' '; });
    P.Ordered = false;
    P.Marker = Symbol || Blank ? WideString(u"\u2022") : std::move(Text);
    return;
  }
  P.Ordered = true;
  P.Marker = TextBefore + Number + TextAfter;
}

}  // namespace docsift

namespace docsift {

namespace {

constexpr uint16_t sprmCFRMarkDel = 0x0800;  // Word 97: deleted revision
constexpr uint16_t sprmCFVanish = 0x083C;    // Word 97: hidden text
// Word 6/95 one-byte property modifiers of character runs.
constexpr uint8_t sprm6CFStrikeRM = 65;      // deleted revision
constexpr uint8_t sprm6CFVanish = 92;        // hidden text
constexpr uint8_t sprm6CFtc = 93;            // font index
// Inline styles: bold, italic, underline (a kind; 0 none), super- and
// subscript (1 and 2).
constexpr uint16_t sprmCFBold = 0x0835, sprmCFItalic = 0x0836, sprmCKul = 0x2A3E, sprmCIss = 0x2A48;
constexpr uint8_t sprm6CFBold = 85, sprm6CFItalic = 86, sprm6CKul = 94, sprm6CIss = 104;
uint8_t IssStyle(uint8_t V) { return V == 1 ? isSuperscript : V == 2 ? isSubscript : 0; }
constexpr uint32_t kMaxCharPages = 1u << 16;  // character pages read at most

// Operand size of a Word 6/95 character property modifier: 0xFF when the
// operand starts with its own length byte, 0xFE when the modifier is not
// one of the character set (the rest of the run's list is then not read).
uint8_t Word6CharOperand(uint8_t Sprm) {
  switch (Sprm) {
    case 65: case 66: case 67: case 71: case 75: case 85: case 86: case 87: case 88: case 89: case 90: case 91:
    case 92: case 94: case 98: case 100: case 102: case 104: case 117: case 118:
      return 1;
    case 69: case 72: case 80: case 93: case 96: case 97: case 99: case 101: case 107: case 109: case 110:
      return 2;
    case 73: case 95: return 3;
    case 70: return 4;
    case 83: return 0;
    case 68: case 74: case 81: case 103: case 105: case 106: case 108: return 0xFF;
    default: return 0xFE;
  }
}

// The Windows code page of a font's character set (0 for ANSI, symbol,
// OEM and unknown sets).
int CharsetCodePage(uint8_t Charset) {
  switch (Charset) {
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

// A toggle property's operand: 1 sets it; 0x81 sets it as the opposite of
// the style's (styles of running text do not set these).
bool ToggleOn(uint8_t V) { return V == 1 || V == 0x81; }

}  // namespace

std::vector<uint8_t> TMSWordDocument::FontCharsets() const {
  std::vector<uint8_t> Result;
  if (FDocVersion == 2) return Result;
  std::string_view D = IsWord97() ? FTable : FDoc;
  if (FIB.lcbSttbfffn < 2 || FIB.fcSttbfffn >= D.size()) return Result;
  std::string_view T = D.substr(FIB.fcSttbfffn, std::min<size_t>(FIB.lcbSttbfffn, D.size() - FIB.fcSttbfffn));
  if (IsWord97()) {
    // A string table (count and extra bytes, after 0xFFFF when extended);
    // each entry an FFN that starts with its size - 1.
    size_t Count = Get16(T, 2), P = 6;
    if (Get16(T, 0) != 0xFFFF) {
      Count = Get16(T, 0);
      P = 4;
    }
    for (size_t I = 0; I < Count && P < T.size(); ++I) {
      size_t Cb = size_t(Get8(T, P)) + 1;
      Result.push_back(Get8(T, P + 4));
      P += Cb;
    }
    return Result;
  }
  // Word 6/95: a 16-bit total length, then records (size - 1, flags,
  // weight (2), character set, ...).
  size_t End = std::min<size_t>(Get16(T, 0), T.size());
  for (size_t P = 2; P + 4 < End;) {
    Result.push_back(Get8(T, P + 4));
    P += size_t(Get8(T, P)) + 1;
  }
  return Result;
}

int TMSWordDocument::ReadCharacterRuns() {
  FCharRuns.clear();
  FStyleRuns.clear();
  if (FDocVersion == 2) return 0;
  const bool W97 = IsWord97();
  std::string_view Table = W97 ? FTable : FDoc;
  std::string_view D = FDoc;
  uint32_t Count = 0;
  std::vector<uint32_t> FCs, PNs;
  BTE_PLCF(Table, !W97, FIB.lcbPlcfbteChpx, FIB.fcPlcfbteChpx, Count, FCs, PNs);
  Count = std::min(Count, kMaxCharPages);

  // Word 6/95: upper-half bytes per font, to find the code page of the
  // fonts the text is set in. Runs that name no font use the style sheet's
  // standard font.
  std::vector<uint8_t> Charsets;
  int DefaultFont = 0;
  if (!W97) {
    Charsets = FontCharsets();
    if (FIB.lcbStshf >= 16 && FIB.fcStshf <= D.size() && D.size() - FIB.fcStshf >= 16)
      DefaultFont = Get16(D, FIB.fcStshf + 14);
  }
  std::unordered_map<int, uint64_t> HighByFont;

  uint32_t LastPn = 0xFFFFFFFF;
  for (uint32_t I = 0; I < Count && !IsCancelExtract; ++I) {
    const uint32_t Pn = PNs[I];
    if (Pn == LastPn || uint64_t(Pn) * kPage + kPage > D.size()) continue;
    LastPn = Pn;
    std::string_view Pg = D.substr(size_t(Pn) * kPage, kPage);
    const size_t Crun = std::min<size_t>(Get8(Pg, kPage - 1), (kPage - 1 - 4) / 5);
    for (size_t R = 0; R < Crun; ++R) {
      uint32_t Fc0 = Get32(Pg, R * 4), Fc1 = Get32(Pg, (R + 1) * 4);
      if (Fc1 <= Fc0) continue;
      bool Hidden = false, Deleted = false;
      uint8_t Styles = 0;
      int Font = -1;
      if (uint8_t B = Get8(Pg, (Crun + 1) * 4 + R)) {
        size_t P = size_t(B) * 2;
        size_t Cb = Get8(Pg, P);
        std::string_view G = Pg.substr(std::min(P + 1, kPage), std::min(Cb, kPage - std::min(P + 1, kPage)));
        for (size_t K = 0; K < G.size();) {
          if (W97) {
            if (K + 2 > G.size()) break;
            uint16_t Sprm = Get16(G, K);
            K += 2;
            size_t N = OperandSize(Sprm, G, K);
            if (Sprm == sprmCFRMarkDel) Deleted = ToggleOn(Get8(G, K));
            else if (Sprm == sprmCFVanish) Hidden = ToggleOn(Get8(G, K));
            else if (Sprm == sprmCFBold && ToggleOn(Get8(G, K))) Styles |= isBold;
            else if (Sprm == sprmCFItalic && ToggleOn(Get8(G, K))) Styles |= isItalic;
            else if (Sprm == sprmCKul && Get8(G, K) != 0) Styles |= isUnderline;
            else if (Sprm == sprmCIss) Styles |= IssStyle(Get8(G, K));
            K += N;
          } else {
            uint8_t Sprm = Get8(G, K++);
            uint8_t N = Word6CharOperand(Sprm);
            if (N == 0xFE) break;
            size_t Size = N == 0xFF ? size_t(Get8(G, K)) + 1 : N;
            if (Sprm == sprm6CFStrikeRM) Deleted = ToggleOn(Get8(G, K));
            else if (Sprm == sprm6CFVanish) Hidden = ToggleOn(Get8(G, K));
            else if (Sprm == sprm6CFBold && ToggleOn(Get8(G, K))) Styles |= isBold;
            else if (Sprm == sprm6CFItalic && ToggleOn(Get8(G, K))) Styles |= isItalic;
            else if (Sprm == sprm6CKul && Get8(G, K) != 0) Styles |= isUnderline;
            else if (Sprm == sprm6CIss) Styles |= IssStyle(Get8(G, K));
            else if (Sprm == sprm6CFtc && K + 2 <= G.size()) Font = Get16(G, K);
            K += Size;
          }
        }
      }
      if (Styles && FStyleRuns.size() < kMaxStyleRuns) {
        if (!FStyleRuns.empty() && FStyleRuns.back().Fc1 == Fc0 && FStyleRuns.back().Styles == Styles)
          FStyleRuns.back().Fc1 = Fc1;
        else
          FStyleRuns.push_back({Fc0, Fc1, Styles});
      }
      if (Hidden || Deleted) {
        if (!FCharRuns.empty() && FCharRuns.back().Fc1 == Fc0 && FCharRuns.back().Hidden == Hidden &&
            FCharRuns.back().Deleted == Deleted)
          FCharRuns.back().Fc1 = Fc1;
        else
          FCharRuns.push_back({Fc0, Fc1, Hidden, Deleted});
      }
      if (!W97 && !Charsets.empty() && Fc0 < D.size()) {
        uint64_t High = 0;
        for (unsigned char C : D.substr(Fc0, std::min<size_t>(Fc1, D.size()) - Fc0)) High += C >= 0x80;
        if (High) HighByFont[Font >= 0 ? Font : DefaultFont] += High;
      }
    }
  }
  // Pages come in stream order in a sound file; any other order is sorted,
  // and overlaps are cut so that each byte belongs to one run.
  if (!std::is_sorted(FCharRuns.begin(), FCharRuns.end(),
                      [](const TCharRun& A, const TCharRun& B) { return A.Fc0 < B.Fc0; }))
    std::sort(FCharRuns.begin(), FCharRuns.end(), [](const TCharRun& A, const TCharRun& B) { return A.Fc0 < B.Fc0; });
  for (size_t K = 1; K < FCharRuns.size(); ++K) FCharRuns[K].Fc0 = std::max(FCharRuns[K].Fc0, FCharRuns[K - 1].Fc1);
  FCharRuns.erase(std::remove_if(FCharRuns.begin(), FCharRuns.end(), [](const TCharRun& R) { return R.Fc1 <= R.Fc0; }),
                  FCharRuns.end());
  auto ByStart = [](const TStyleRun& A, const TStyleRun& B) { return A.Fc0 < B.Fc0; };
  if (!std::is_sorted(FStyleRuns.begin(), FStyleRuns.end(), ByStart))
    std::sort(FStyleRuns.begin(), FStyleRuns.end(), ByStart);
  for (size_t K = 1; K < FStyleRuns.size(); ++K) FStyleRuns[K].Fc0 = std::max(FStyleRuns[K].Fc0, FStyleRuns[K - 1].Fc1);
  FStyleRuns.erase(std::remove_if(FStyleRuns.begin(), FStyleRuns.end(), [](const TStyleRun& R) { return R.Fc1 <= R.Fc0; }),
                   FStyleRuns.end());

  // The code page of the upper-half bytes' fonts, when one non-Western
  // character set holds most of them.
  uint64_t All = 0;
  std::unordered_map<int, uint64_t> ByCodePage;
  for (const auto& [Font, High] : HighByFont) {
    All += High;
    const uint8_t Charset = Font >= 0 && size_t(Font) < Charsets.size() ? Charsets[size_t(Font)] : 0;
    if (int Cp = CharsetCodePage(Charset)) ByCodePage[Cp] += High;
  }
  for (const auto& [Cp, High] : ByCodePage)
    if (High * 2 > All) return Cp;
  return 0;
}

void TMSWordDocument::FilterRuns(WideString& Out, size_t Base, uint64_t From, uint64_t Len, uint64_t Width,
                                 bool KeepPositions) const {
  if (FCharRuns.empty() || Len == 0) return;
  const bool KeepHidden = FParseItems.Contains(wpiHiddenText);
  const uint64_t End = From + Len;
  auto It = std::upper_bound(FCharRuns.begin(), FCharRuns.end(), From,
                             [](uint64_t Fc, const TCharRun& R) { return Fc < R.Fc1; });
  bool Any = false;
  for (; It != FCharRuns.end() && It->Fc0 < End; ++It) {
    if (!It->Deleted && (!It->Hidden || KeepHidden)) continue;
    uint64_t S = std::max<uint64_t>(It->Fc0, From), E = std::min<uint64_t>(It->Fc1, End);
    size_t First = Base + static_cast<size_t>((S - From) / Width);
    size_t Last = Base + static_cast<size_t>((E - From + Width - 1) / Width);
    for (size_t K = First; K < Last && K < Out.size(); ++K) Out[K] = kDropped;
    Any = true;
  }
  if (Any && !KeepPositions) Out.erase(std::remove(Out.begin() + static_cast<std::ptrdiff_t>(Base), Out.end(), kDropped), Out.end());
}

}  // namespace docsift
