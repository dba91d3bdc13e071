#include "support/WordDocBuilder.h"

#include <algorithm>

#include "framework/CodePage.h"
#include "framework/QDWCrypt.h"
#include "support/CompoundFileBuilder.h"
#include "support/TestSupport.h"

namespace docsift::test {

namespace {
void Put16(std::string& D, size_t Off, uint16_t V) {
  if (D.size() < Off + 2) D.resize(Off + 2, '\0');
  D[Off] = char(V & 0xFF);
  D[Off + 1] = char(V >> 8);
}
void Put32(std::string& D, size_t Off, uint32_t V) {
  Put16(D, Off, uint16_t(V & 0xFFFF));
  Put16(D, Off + 2, uint16_t(V >> 16));
}
bool IsWord97(uint16_t nFib) { return nFib != 101 && nFib != 104 && nFib >= 101; }
}  // namespace

TProperty TProperty::Int(uint32_t Id, int32_t V) { return {Id, 3, TBytes().U32LE(uint32_t(V)).Data}; }
TProperty TProperty::Str(uint32_t Id, const std::string& Bytes) {
  std::string Z = Bytes + '\0';
  return {Id, 30, TBytes().U32LE(uint32_t(Z.size())).Raw(Z).Data};
}
TProperty TProperty::WStr(uint32_t Id, const std::u16string& Text) {
  TBytes B;
  B.U32LE(uint32_t(Text.size() + 1));
  for (char16_t C : Text) B.U16LE(C);
  B.U16LE(0);
  return {Id, 31, B.Data};
}
TProperty TProperty::Time(uint32_t Id, uint64_t FileTime) { return {Id, 64, TBytes().U64LE(FileTime).Data}; }
TProperty TProperty::CodePage(uint16_t Cp) { return {1, 2, TBytes().U16LE(Cp).U16LE(0).Data}; }

std::string MakePropertySet(const std::vector<TProperty>& Props) {
  // Header (28 bytes), one section entry (format id + offset), section.
  TBytes Section;
  size_t TableSize = 8 + Props.size() * 8;
  std::string Values;
  std::vector<uint32_t> Offsets;
  for (const TProperty& P : Props) {
    Offsets.push_back(uint32_t(TableSize + Values.size()));
    TBytes V;
    V.U16LE(P.Type).U16LE(0).Raw(P.Value);
    while (V.Size() % 4) V.U8(0);
    Values += V.Data;
  }
  Section.U32LE(uint32_t(TableSize + Values.size())).U32LE(uint32_t(Props.size()));
  for (size_t I = 0; I < Props.size(); ++I) Section.U32LE(Props[I].Id).U32LE(Offsets[I]);
  Section.Raw(Values);
  TBytes H;
  H.U16LE(0xFFFE).U16LE(0).U32LE(0x00020006).Zeros(16).U32LE(1);
  H.Zeros(16).U32LE(48);  // format id, then the section offset
  H.Raw(Section.Data);
  return H.Data;
}

TWordDocBuilder& TWordDocBuilder::Piece(const std::u16string& Text, bool EightBit) {
  FPieces.push_back({Text, EightBit});
  return *this;
}

TWordDocBuilder& TWordDocBuilder::Stories(int32_t Ftn, int32_t Hdr, int32_t Atn, int32_t Edn, int32_t Txbx,
                                          int32_t HdrTxbx) {
  int32_t V[6] = {Ftn, Hdr, Atn, Edn, Txbx, HdrTxbx};
  for (int I = 0; I < 6; ++I) FStory[I] = V[I];
  return *this;
}

TWordDocBuilder& TWordDocBuilder::Extra(const std::string& Path, const std::string& Data) {
  FExtra.push_back({Path, Data});
  return *this;
}

void TWordDocBuilder::Layout(std::string& Doc, std::string& Table) const {
  const bool W97 = IsWord97(FnFib);
  const uint32_t TextStart = W97 ? 0x800 : 0x400;
  Doc.assign(TextStart, '\0');
  Table.clear();
  const std::string Header = FEncrypt ? EncryptionHeader() : std::string();
  Table = Header;
  // Text and piece table.
  std::vector<uint32_t> Cps{0}, Fcs;
  uint32_t Cp = 0;
  for (const TPiece& P : FPieces) {
    uint32_t Off = uint32_t(Doc.size());
    if (P.EightBit) {
      for (char16_t C : P.Text) Doc.push_back(char(C & 0xFF));
      Fcs.push_back(W97 ? ((Off * 2) | 0x40000000u) : Off);
    } else {
      for (char16_t C : P.Text) {
        Doc.push_back(char(C & 0xFF));
        Doc.push_back(char(C >> 8));
      }
      Fcs.push_back(Off);
    }
    Cp += uint32_t(P.Text.size());
    Cps.push_back(Cp);
  }
  const uint32_t FcMac = uint32_t(Doc.size());
  std::string Clx;
  if (FHasRawClx) {
    Clx = FRawClx;
  } else {
    TBytes C;
    C.U8(2).U32LE(uint32_t(4 + FPieces.size() * 12));
    for (uint32_t V : Cps) C.U32LE(V);
    for (uint32_t Fc : Fcs) C.U16LE(0).U32LE(Fc).U16LE(0);
    Clx = C.Data;
  }
  int32_t Secondary = 0;
  for (int32_t S : FStory) Secondary += S;
  const int32_t CcpText = int32_t(Cp) - Secondary;
  std::string& Host = W97 ? Table : Doc;
  const uint32_t FcClx = uint32_t(Host.size());
  Host += Clx;
  uint32_t FcFtn = 0, LcbFtn = 0;
  if (!FFtnRefs.empty()) {
    FcFtn = uint32_t(Host.size());
    TBytes P;
    for (uint32_t R : FFtnRefs) P.U32LE(R);
    P.U32LE(uint32_t(CcpText));
    for (size_t I = 0; I < FFtnRefs.size(); ++I) P.U16LE(uint16_t(I + 1));
    Host += P.Data;
    LcbFtn = uint32_t(P.Size());
  }

  // List paragraphs: one page of paragraph runs after the text, the bin
  // table naming it, and the list tables.
  uint32_t FcBte = 0, LcbBte = 0, FcLst = 0, LcbLst = 0, FcLfo = 0, LcbLfo = 0, FcSty = 0, LcbSty = 0;
  if (W97 && !FListLevels.empty()) {
    auto PieceOf = [&](uint32_t C) {
      size_t K = 0;
      while (K + 2 < Cps.size() && Cps[K + 1] <= C) ++K;
      return K;
    };
    auto FcOf = [&](uint32_t C) {
      size_t K = PieceOf(C);
      bool Narrow = FPieces[K].EightBit;
      uint32_t Base = Narrow ? (Fcs[K] & ~0x40000000u) / 2 : Fcs[K];
      return Base + (C - Cps[K]) * (Narrow ? 1 : 2);
    };
    std::u16string All;
    for (const TPiece& P : FPieces) All += P.Text;
    std::vector<uint32_t> Bounds{FcOf(0)};
    for (uint32_t C = 0; C < All.size() && Bounds.size() <= FListLevels.size(); ++C)
      if (All[C] == u'\r') Bounds.push_back(FcOf(C) + (FPieces[PieceOf(C)].EightBit ? 1 : 2));
    size_t Runs = Bounds.size() - 1;
    std::string Page(512, '\0');
    for (size_t I = 0; I <= Runs; ++I) Put32(Page, I * 4, Bounds[I]);
    size_t Papx = 0x180;
    for (size_t I = 0; I < Runs; ++I) {
      int Level = I < FListLevels.size() ? FListLevels[I] : -1;
      size_t Bx = (Runs + 1) * 4 + I * 13;
      if (Level == -2 || Level == -3) {
        // Only the style index (style 1, or 2 for -3): cb 0, then one word.
        Page[Bx] = char(Papx / 2);
        Page[Papx] = 0;
        Page[Papx + 1] = 1;
        Put16(Page, Papx + 2, Level == -2 ? 1 : 2);
        Papx += 4;
        continue;
      }
      if (Level == -4) {
        // cb 3: style 0, sprmPOutLvl 1 (outline level 2).
        Page[Bx] = char(Papx / 2);
        Page[Papx] = 3;
        Put16(Page, Papx + 1, 0);
        Put16(Page, Papx + 3, 0x2640);
        Page[Papx + 5] = 1;
        Papx += 6;
        continue;
      }
      if (Level < 0) continue;
      Page[Bx] = char(Papx / 2);
      // cb 5: nine bytes of style index, sprmPIlfo 1, sprmPIlvl Level.
      Page[Papx] = 5;
      Put16(Page, Papx + 1, 0);
      Put16(Page, Papx + 3, 0x460B);
      Put16(Page, Papx + 5, 1);
      Put16(Page, Papx + 7, 0x260A);
      Page[Papx + 9] = char(Level);
      Papx += 10;
    }
    Page[511] = char(Runs);
    Doc.resize((Doc.size() + 511) / 512 * 512, '\0');
    uint32_t Pn = uint32_t(Doc.size() / 512);
    Doc += Page;
    FcBte = uint32_t(Table.size());
    Table += TBytes().U32LE(Bounds.front()).U32LE(Bounds.back()).U32LE(Pn).Data;
    LcbBte = 12;
    TBytes L;
    L.U16LE(1).U32LE(0x1234).U32LE(0);
    for (int K = 0; K < 9; ++K) L.U16LE(0x0FFF);
    L.U8(0).U8(0);
    for (int K = 0; K < 9; ++K) {
      L.U32LE(1).U8(K % 2 ? 4 : 0).U8(0).U8(1).Zeros(8).U8(0).U32LE(0).U32LE(0).U8(0).U8(0).U8(0).U8(0);
      L.U16LE(2).U16LE(uint16_t(K)).U16LE(K % 2 ? ')' : '.');
    }
    FcLst = uint32_t(Table.size());
    Table += L.Data;
    LcbLst = 2 + 28;
    FcLfo = uint32_t(Table.size());
    Table += TBytes().U32LE(1).U32LE(0x1234).U32LE(0).U32LE(0).U8(0).U8(0).U8(0).U8(0).U32LE(0xFFFFFFFF).Data;
    LcbLfo = 4 + 16;
    // A style sheet: style 0 empty, style 1 a paragraph style in the list.
    TBytes St;
    St.U16LE(18).U16LE(3).U16LE(10).Zeros(14);
    St.U16LE(0);
    TBytes Std;
    // A user-defined style (sti 0x0FFE), kind 1 (paragraph), no base.
    Std.U16LE(0x0FFE).U16LE(uint16_t(1 | (0x0FFF << 4))).U16LE(uint16_t(2 | (1 << 4))).U16LE(0).U16LE(0);
    Std.U16LE(1).U16LE('L').U16LE(0);
    Std.U16LE(9).U16LE(1).U16LE(0x460B).U16LE(1).U16LE(0x260A).U8(0).U8(0);
    Std.U16LE(0);
    St.U16LE(uint16_t(Std.Size())).Raw(Std.Data);
    // Style 2: the built-in "heading 2" (sti 2), no properties of its own.
    TBytes H;
    H.U16LE(2).U16LE(uint16_t(1 | (0x0FFF << 4))).U16LE(uint16_t(2 | (2 << 4))).U16LE(0).U16LE(0);
    H.U16LE(1).U16LE('H').U16LE(0);
    H.U16LE(2).U16LE(2);
    H.U16LE(0);
    St.U16LE(uint16_t(H.Size())).Raw(H.Data);
    FcSty = uint32_t(Table.size());
    Table += St.Data;
    LcbSty = uint32_t(St.Size());
  }

  // The font table (Word 6/95 layout: a 16-bit total, then records;
  // Word 97: an extended string table of FFNs).
  uint32_t FcFfn = 0, LcbFfn = 0;
  if (!FFonts.empty()) {
    TBytes F;
    if (W97) F.U16LE(uint16_t(FFonts.size())).U16LE(0);
    else F.U16LE(0);
    for (const auto& [Name, Charset] : FFonts) {
      TBytes R;
      R.U8(0x16).U16LE(400).U8(Charset).U8(0);
      if (W97) {
        R.Zeros(34);  // panose, signature
        for (char C : Name) R.U16LE(uint8_t(C));
        R.U16LE(0);
      } else {
        R.Raw(Name).U8(0);
      }
      F.U8(uint8_t(R.Size())).Raw(R.Data);  // the size byte counts the bytes after it
    }
    if (!W97) Put16(F.Data, 0, uint16_t(F.Size()));
    FcFfn = uint32_t(Host.size());
    Host += F.Data;
    LcbFfn = uint32_t(F.Size());
  }
  // Character runs: one page after the text and the bin table naming it.
  uint32_t FcChp = 0, LcbChp = 0;
  if (!FCharRuns.empty()) {
    auto FcAt = [&](uint32_t C) {
      size_t K = 0;
      while (K + 2 < Cps.size() && Cps[K + 1] <= C) ++K;
      bool Narrow = FPieces[K].EightBit;
      uint32_t Base = Narrow && W97 ? (Fcs[K] & ~0x40000000u) / 2 : Fcs[K];
      return Base + (C - Cps[K]) * (Narrow ? 1 : 2);
    };
    std::vector<uint32_t> Bounds{FcAt(0)};
    uint32_t C = 0;
    for (const auto& R : FCharRuns) {
      C += R.first;
      // The end of a run is the byte after its last character.
      Bounds.push_back(FcAt(C - 1) + (FPieces.empty() || FPieces[0].EightBit ? 1 : 2));
    }
    const size_t Runs = FCharRuns.size();
    std::string Page(512, '\0');
    for (size_t I = 0; I <= Runs; ++I) Put32(Page, I * 4, Bounds[I]);
    size_t At = 0x1F0;  // properties grow downwards from the page's end
    for (size_t I = 0; I < Runs; ++I) {
      const std::string& G = FCharRuns[I].second;
      if (G.empty()) continue;
      At = (At - G.size() - 1) & ~size_t(1);
      Page[(Runs + 1) * 4 + I] = char(At / 2);
      Page[At] = char(G.size());
      Page.replace(At + 1, G.size(), G);
    }
    Page[511] = char(Runs);
    Doc.resize((Doc.size() + 511) / 512 * 512, '\0');
    const uint32_t Pn = uint32_t(Doc.size() / 512);
    Doc += Page;
    std::string& BteHost = W97 ? Table : Doc;
    FcChp = uint32_t(BteHost.size());
    TBytes B;
    B.U32LE(Bounds.front()).U32LE(Bounds.back());
    if (W97) B.U32LE(Pn);
    else B.U16LE(uint16_t(Pn));
    BteHost += B.Data;
    LcbChp = uint32_t(B.Size());
  }

  // Word 6/95 style sheet: its header (size, then count of styles, size of
  // a style's fixed part, flags, ..., the standard fonts), then each style
  // with its size: identifier, kind and base, next and offset, 8-bit name,
  // then (at an even offset) its paragraph properties (style index and
  // modifiers) and its (empty) character properties.
  uint32_t FcSty6 = 0, LcbSty6 = 0, FcPap6 = 0, LcbPap6 = 0;
  if (!W97 && (!FStyles6.empty() || !FParas6.empty())) {
    std::vector<TStyle6> Styles = FStyles6;
    if (Styles.empty()) Styles.push_back({0, 0x0FFF, "Normal", ""});
    TBytes St;
    St.U16LE(14).U16LE(uint16_t(Styles.size())).U16LE(8).U16LE(1).U16LE(0).U16LE(0).U16LE(0).U16LE(0);
    for (size_t I = 0; I < Styles.size(); ++I) {
      const TStyle6& S = Styles[I];
      TBytes D;
      D.U16LE(S.Sti).U16LE(uint16_t(1 | (S.Base << 4))).U16LE(uint16_t(2 | (0x0FFF << 4))).U16LE(0);
      D.U8(uint8_t(S.Name.size())).Raw(S.Name).U8(0);
      if (D.Size() % 2) D.U8(0);
      D.U16LE(uint16_t(2 + S.Grpprl.size())).U16LE(uint16_t(I)).Raw(S.Grpprl);
      if (D.Size() % 2) D.U8(0);
      D.U16LE(0);
      St.U16LE(uint16_t(D.Size())).Raw(D.Data);
    }
    FcSty6 = uint32_t(Doc.size());
    Doc += St.Data;
    LcbSty6 = uint32_t(St.Size());

    // The paragraph page: runs end after each mark; a run's properties are
    // a count of words, the style index and the modifiers (padded).
    std::u16string All;
    for (const TPiece& P : FPieces) All += P.Text;
    auto FcAt = [&](uint32_t C) {
      size_t K = 0;
      while (K + 2 < Cps.size() && Cps[K + 1] <= C) ++K;
      return Fcs[K] + (C - Cps[K]) * (FPieces[K].EightBit ? 1 : 2);
    };
    std::vector<uint32_t> Bounds{FcAt(0)};
    for (uint32_t C = 0; C < All.size(); ++C)
      if (All[C] == u'\r' || All[C] == 7) Bounds.push_back(FcAt(C) + 1);
    const size_t Runs = std::min<size_t>(Bounds.size() - 1, 40);
    std::string Page(512, '\0');
    for (size_t I = 0; I <= Runs; ++I) Put32(Page, I * 4, Bounds[I]);
    size_t At = (Runs + 1) * 4 + Runs * 7;
    for (size_t I = 0; I < Runs; ++I) {
      std::string Papx = TBytes().U16LE(I < FParas6.size() ? FParas6[I].first : 0).Data;
      if (I < FParas6.size()) Papx += FParas6[I].second;
      if (Papx.size() % 2) Papx.push_back('\0');
      At += At % 2;
      if (At + 1 + Papx.size() > 511) break;
      Page[(Runs + 1) * 4 + I * 7] = char(At / 2);
      Page[At] = char(Papx.size() / 2);
      Page.replace(At + 1, Papx.size(), Papx);
      At += 1 + Papx.size();
    }
    Page[511] = char(Runs);
    Doc.resize((Doc.size() + 511) / 512 * 512, '\0');
    const uint32_t Pn = uint32_t(Doc.size() / 512);
    Doc += Page;
    FcPap6 = uint32_t(Doc.size());
    Doc += TBytes().U32LE(Bounds.front()).U32LE(Bounds[Runs]).U16LE(uint16_t(Pn)).Data;
    LcbPap6 = 10;
  }

  // The FIB.
  Put16(Doc, 0, W97 ? 0xA5EC : 0xA5DC);
  Put16(Doc, 2, FnFib);
  Put16(Doc, 6, FLid);
  Doc[10] = char(FFlag);
  uint8_t Enc = FEncryption;
  if (W97 && FTableName == "1Table") Enc |= 0x02;
  if (FEncrypt) Enc |= 0x01;
  Doc[11] = char(Enc);
  if (FEncrypt || FHasLKey) Put32(Doc, 14, FHasLKey ? FLKey : uint32_t(Header.size()));
  Put32(Doc, 24, TextStart);
  Put32(Doc, 28, FcMac);
  if (W97) {
    Put16(Doc, 32, 14);
    Put16(Doc, 62, 22);
    const int32_t Counts[] = {CcpText, FStory[0], FStory[1], 0, FStory[2], FStory[3], FStory[4], FStory[5]};
    for (int I = 0; I < 8; ++I) Put32(Doc, 76 + I * 4, uint32_t(Counts[I]));
    Put16(Doc, 152, 93);
    Put32(Doc, 154 + 2 * 8, FcFtn);
    Put32(Doc, 154 + 2 * 8 + 4, LcbFtn);
    const uint32_t Pairs[][3] = {{1, FcSty, LcbSty},    {12, FcChp, LcbChp}, {13, FcBte, LcbBte},
                                 {15, FcFfn, LcbFfn},   {73, FcLst, LcbLst}, {74, FcLfo, LcbLfo}};
    for (const auto& P : Pairs) {
      Put32(Doc, 154 + P[0] * 8, P[1]);
      Put32(Doc, 154 + P[0] * 8 + 4, P[2]);
    }
    Put32(Doc, 154 + 33 * 8, FcClx);
    Put32(Doc, 154 + 33 * 8 + 4, uint32_t(Clx.size()));
  } else {
    const int32_t Counts[] = {CcpText, FStory[0], FStory[1], 0, FStory[2], FStory[3], FStory[4], FStory[5]};
    for (int I = 0; I < 8; ++I) Put32(Doc, 52 + I * 4, uint32_t(Counts[I]));
    Put32(Doc, 104, FcFtn);
    Put32(Doc, 108, LcbFtn);
    Put32(Doc, 352, FcClx);
    Put32(Doc, 356, uint32_t(Clx.size()));
    Put32(Doc, 184, FcChp);
    Put32(Doc, 188, LcbChp);
    Put32(Doc, 208, FcFfn);
    Put32(Doc, 212, LcbFfn);
    Put32(Doc, 96, FcSty6);
    Put32(Doc, 100, LcbSty6);
    Put32(Doc, 192, FcPap6);
    Put32(Doc, 196, LcbPap6);
  }
}

std::string Word6Sprm(uint8_t Sprm, uint8_t Value) { return std::string{char(Sprm), char(Value)}; }

std::string Word6Anld(uint8_t Nfc, const std::string& Before, const std::string& After, uint16_t StartAt,
                      uint16_t Font, bool ShowPrevious, size_t Size) {
  TBytes A;
  A.U8(Nfc).U8(uint8_t(Before.size())).U8(uint8_t(Before.size() + After.size()));
  A.U8(ShowPrevious ? 0x04 : 0).U8(0).U8(0).U16LE(Font).U16LE(20).U16LE(StartAt).U16LE(360).U16LE(0);
  A.U8(0).U8(0).U8(0).U8(0);
  std::string Text = (Before + After).substr(0, 32);
  Text.resize(32, '\0');
  A.Raw(Text);
  std::string Anld = A.Data.substr(0, std::min(Size, A.Data.size()));
  // The opcode and the descriptor's size as stored (52 even when cut).
  return std::string{12, char(52)} + Anld;
}

std::string TWordDocBuilder::EncryptionHeader() const {
  // A fixed salt and verifier: the tests need no randomness.
  std::string Salt, Verifier;
  for (int I = 0; I < 16; ++I) {
    Salt.push_back(char(0x10 + I * 7));
    Verifier.push_back(char(0xA0 ^ (I * 13)));
  }
  const bool Api = FCipher == TCipher::CryptoAPI;
  std::string Hash = Api ? SHA1Bytes(Verifier) : MD5Bytes(Verifier);
  TBytes H;
  if (Api) {
    std::u16string Provider = u"Microsoft Enhanced Cryptographic Provider v1.0";
    TBytes E;
    E.U32LE(0x04).U32LE(0).U32LE(0x6801).U32LE(0x8004).U32LE(FKeyBits).U32LE(1).U32LE(0).U32LE(0);
    for (char16_t C : Provider) E.U16LE(C);
    E.U16LE(0);
    H.U16LE(4).U16LE(2).U32LE(0x04).U32LE(uint32_t(E.Size())).Raw(E.Data);
  } else {
    H.U16LE(1).U16LE(1);
  }
  // Verifier and hash run through one key stream of block 0's key.
  std::string Plain = Verifier + Hash;
  TRC4Context Ctx;
  const std::string Key = BlockKey(0);
  RC4Init(Ctx, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
  std::string Sealed(Plain.size(), '\0');
  RC4Crypt(Ctx, Plain.data(), Sealed.data(), Plain.size());
  if (Api) {
    H.U32LE(16).Raw(Salt).Raw(Sealed.substr(0, 16)).U32LE(20).Raw(Sealed.substr(16));
  } else {
    H.Raw(Salt).Raw(Sealed);
  }
  std::string Out = H.Data;
  if (FEditHeader) FEditHeader(Out);
  return Out;
}

std::string TWordDocBuilder::BlockKey(uint32_t Block) const {
  std::string Salt;
  for (int I = 0; I < 16; ++I) Salt.push_back(char(0x10 + I * 7));
  std::string Password;
  for (char16_t C : Utf8ToWide(FPassword)) Password += TBytes().U16LE(C).Data;
  const std::string BlockBytes = TBytes().U32LE(Block).Data;
  if (FCipher == TCipher::CryptoAPI) {
    std::string Key = SHA1Bytes(SHA1Bytes(Salt + Password) + BlockBytes).substr(0, FKeyBits / 8);
    if (FKeyBits == 40) Key.resize(16, '\0');
    return Key;
  }
  std::string Five = MD5Bytes(Password).substr(0, 5), Repeated;
  for (int I = 0; I < 16; ++I) Repeated += Five + Salt;
  return MD5Bytes(MD5Bytes(Repeated).substr(0, 5) + BlockBytes);
}

void TWordDocBuilder::EncryptStream(std::string& Data) const {
  for (size_t Off = 0; Off < Data.size(); Off += 512) {
    std::string Key = BlockKey(uint32_t(Off / 512));
    TRC4Context Ctx;
    RC4Init(Ctx, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
    size_t N = std::min<size_t>(512, Data.size() - Off);
    RC4Crypt(Ctx, Data.data() + Off, Data.data() + Off, N);
  }
}

std::string TWordDocBuilder::WordDocumentStream() const {
  std::string D, T;
  Layout(D, T);
  return D;
}

std::string TWordDocBuilder::TableStream() const {
  std::string D, T;
  Layout(D, T);
  return T;
}

std::string TWordDocBuilder::Build() const {
  std::string D, T;
  Layout(D, T);
  if (FEncrypt && IsWord97(FnFib)) {
    // The cipher runs from the start of both streams; the FIB base and the
    // encryption header are then put back in the clear.
    const std::string Fib = D.substr(0, 68);
    const size_t HeaderSize = std::min(T.size(), EncryptionHeader().size());
    const std::string Header = T.substr(0, HeaderSize);
    EncryptStream(D);
    EncryptStream(T);
    D.replace(0, 68, Fib);
    T.replace(0, HeaderSize, Header);
  }
  TCompoundFileBuilder B;
  B.AddStream("WordDocument", D);
  if (IsWord97(FnFib)) B.AddStream(FTableName, T);
  if (!FSummary.empty()) B.AddStream("\x05SummaryInformation", FSummary);
  if (!FDocSummary.empty()) B.AddStream("\x05" "DocumentSummaryInformation", FDocSummary);
  for (const auto& [Path, Data] : FExtra) B.AddStream(Path, Data);
  return B.Build().Data;
}

std::string VBACompress(const std::string& Data, bool Raw) {
  std::string Out(1, '\x01');
  for (size_t P = 0; P < Data.size() || (P == 0 && Data.empty()); P += 4096) {
    std::string Block = Data.substr(P, 4096);
    // Literal tokens fit 3640 bytes in a chunk; chunks before the last must
    // hold 4096, so those go raw (a last block over 3640 bytes is padded).
    if (Raw || Block.size() > 3640) {
      Block.resize(4096, '\0');
      Out += TBytes().U16LE(0x3FFF).Data + Block;
    } else {
      std::string Body;
      for (size_t K = 0; K < Block.size(); K += 8) Body += '\0' + Block.substr(K, 8);
      Out += TBytes().U16LE(uint16_t(0xB000 | ((Body.size() + 2 - 3) & 0x0FFF))).Data + Body;
    }
    if (Data.empty()) break;
  }
  return Out;
}

std::string MakeVBADir(const std::vector<TVBAModule>& Modules, uint16_t CodePage) {
  TBytes D;
  auto Rec = [&](uint16_t Id, const std::string& V) { D.U16LE(Id).U32LE(uint32_t(V.size())).Raw(V); };
  auto Wide = [](const std::string& S) {
    TBytes B;
    for (char C : S) B.U16LE(uint8_t(C));
    return B.Data;
  };
  Rec(0x01, TBytes().U32LE(1).Data);
  Rec(0x03, TBytes().U16LE(CodePage).Data);
  Rec(0x04, "Project");
  D.U16LE(0x09).U32LE(4).U32LE(1).U16LE(2);  // PROJECTVERSION: 6 bytes after a size of 4
  Rec(0x0F, TBytes().U16LE(uint16_t(Modules.size())).Data);
  Rec(0x13, TBytes().U16LE(0xFFFF).Data);
  for (const TVBAModule& M : Modules) {
    Rec(0x19, M.Name);
    Rec(0x47, Wide(M.Name));
    Rec(0x1A, M.Stream);
    Rec(0x32, Wide(M.Stream));
    Rec(0x1C, "");
    Rec(0x48, "");
    Rec(0x31, TBytes().U32LE(M.Offset).Data);
    Rec(0x21, "");
    Rec(0x2B, "");
  }
  Rec(0x10, "");
  return VBACompress(D.Data);
}

std::string MakeWord2File(const std::string& Text, uint16_t wIdent) {
  std::string D(0x180, '\0');
  Put16(D, 0, wIdent);
  Put16(D, 2, 45);
  Put32(D, 24, 0x180);
  Put32(D, 28, uint32_t(0x180 + Text.size()));
  Put32(D, 52, uint32_t(Text.size()));
  return D + Text;
}

}  // namespace docsift::test
