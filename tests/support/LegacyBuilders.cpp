#include "support/LegacyBuilders.h"

#include "support/TestSupport.h"

namespace docsift::test {

TWP6Builder& TWP6Builder::Text(std::string_view S) {
  for (char C : S) Byte(C == ' ' ? 0x80 : static_cast<uint8_t>(C));
  return *this;
}

TWP6Builder& TWP6Builder::ExtendedChar(uint8_t Set, uint8_t Number, uint8_t Close) {
  return Byte(0xF0).Byte(Number).Byte(Set).Byte(Close);
}

TWP6Builder& TWP6Builder::AttributeOn(uint8_t A) { return Byte(0xF2).Byte(A).Byte(0xF2); }
TWP6Builder& TWP6Builder::AttributeOff(uint8_t A) { return Byte(0xF3).Byte(A).Byte(0xF3); }
TWP6Builder& TWP6Builder::Undo(uint8_t Type) { return Byte(0xF1).Byte(Type).Byte(0).Byte(0).Byte(0xF1); }

TWP6Builder& TWP6Builder::Group(uint8_t Code, uint8_t Sub, std::string_view Data) {
  TBytes B;
  B.U8(Code).U8(Sub).U16LE(static_cast<uint16_t>(7 + Data.size())).U8(0).U16LE(static_cast<uint16_t>(Data.size()));
  B.Raw(Data);
  Body += B.Data;
  return *this;
}

TWP6Builder& TWP6Builder::Justification(uint8_t J) { return Group(0xD3, 5, std::string(1, static_cast<char>(J))); }

TWP6Builder& TWP6Builder::FontChange(uint16_t FontNumber, uint16_t PointSize50ths) {
  // The reader takes the font number and size 9 bytes after the size word.
  TBytes B;
  B.U8(0xD4).U8(26).U16LE(17).Zeros(9).U16LE(FontNumber).U16LE(PointSize50ths);
  Body += B.Data;
  return *this;
}

uint16_t TWP6Builder::AddPacket(uint8_t Type, std::string Data) {
  Packets.emplace_back(Type, std::move(Data));
  return static_cast<uint16_t>(Fonts.size() + Packets.size());
}

uint16_t TWP6Builder::AddTextPacket(std::string_view DocumentArea) {
  TBytes P;
  P.U16LE(1).U32LE(0).U32LE(static_cast<uint32_t>(DocumentArea.size())).Raw(DocumentArea);
  return AddPacket(0x08, P.Data);
}

std::string TWP6Builder::SummaryField(uint16_t Tag, std::string_view Value, std::string_view Raw) {
  TBytes F;
  for (char C : std::string_view("Field")) F.U8(static_cast<uint8_t>(C)).U8(0);
  F.U16LE(0);
  if (!Raw.empty()) {
    F.Raw(Raw);
  } else {
    for (char C : Value) F.U8(static_cast<uint8_t>(C)).U8(0);
    F.U16LE(0);
  }
  TBytes G;
  G.U16LE(static_cast<uint16_t>(6 + F.Size())).U16LE(Tag).U16LE(0).Raw(F.Data);
  return G.Data;
}

TWP6Builder& TWP6Builder::GroupWithPacket(uint8_t Code, uint8_t Sub, uint16_t PID, std::string_view Data) {
  TBytes B;
  B.U8(Code).U8(Sub).U16LE(static_cast<uint16_t>(10 + Data.size())).U8(0x80).U8(1).U16LE(PID);
  B.U16LE(static_cast<uint16_t>(Data.size())).Raw(Data);
  Body += B.Data;
  return *this;
}

TWP6Builder& TWP6Builder::Note(bool Endnote, uint16_t PID, std::string_view Mark) {
  GroupWithPacket(0xD7, Endnote ? 2 : 0, PID);
  Text(Mark);
  return Group(0xD7, Endnote ? 3 : 1, "");
}

std::string TWP6Builder::Build() const {
  // Index (when there are packets): a 14-byte index header counting the
  // items plus one, one item per packet, then the packets' data.
  std::vector<std::pair<uint8_t, std::string>> All;
  for (const std::string& Name : Fonts) {
    TBytes P;
    P.Zeros(22).U16LE(static_cast<uint16_t>(Name.size())).Raw(Name);
    All.emplace_back(85, P.Data);
  }
  All.insert(All.end(), Packets.begin(), Packets.end());
  std::string Index, PacketData;
  const uint32_t IndexPos = All.empty() ? 0 : 24;
  const uint32_t IndexSize = All.empty() ? 0 : 14 + 14 * static_cast<uint32_t>(All.size());
  const uint32_t PacketsPos =
      24 + IndexSize + (PacketsAfterBody ? static_cast<uint32_t>(Body.size()) : 0);
  if (!All.empty()) {
    TBytes I;
    I.U8(2).U8(0x0E).U16LE(static_cast<uint16_t>(All.size() + 1)).Zeros(10);
    uint32_t Pos = PacketsPos;
    for (size_t K = 0; K < All.size(); ++K) {
      const std::string& P = All[K].second;
      const uint32_t Extra = K + 1 == All.size() ? LastPacketExtraSize : 0;
      I.U8(0).U8(All[K].first).U16LE(1).U16LE(0).U32LE(static_cast<uint32_t>(P.size()) + Extra).U32LE(Pos);
      Pos += static_cast<uint32_t>(P.size());
      PacketData += P;
    }
    Index = I.Data;
  }
  const uint32_t DocPos = static_cast<uint32_t>(24 + Index.size() + (PacketsAfterBody ? 0 : PacketData.size()));
  const uint32_t End = DocPos + static_cast<uint32_t>(Body.size());
  TBytes H;
  H.U8(0xFF).Raw("WPC").U32LE(DocPos).U8(1).U8(10).U8(MajorVersion).U8(0);
  H.U16LE(EncryptionPosition).U16LE(static_cast<uint16_t>(IndexPos)).U32LE(0).U32LE(End + ExtraDocumentEnd);
  return PacketsAfterBody ? H.Data + Index + Body + PacketData : H.Data + Index + PacketData + Body;
}

std::string BuildWP5(std::string_view DocumentArea) {
  TBytes H;
  H.U8(0xFF).Raw("WPC").U32LE(16).U8(1).U8(10).U8(0).U8(1).U16LE(0).U16LE(0);
  H.Raw(DocumentArea);
  return H.Data;
}

namespace {
// A property page: fcFirst, FODs (fcLim, property block) and cfod.
std::string PropertyPage(uint32_t fcFirst, const std::vector<std::pair<uint32_t, std::string>>& Fods) {
  std::string Page(128, '\0');
  auto Put = [&](size_t At, uint32_t V, int Bytes) {
    for (int K = 0; K < Bytes; ++K) Page[At + K] = static_cast<char>((V >> (8 * K)) & 0xFF);
  };
  Put(0, fcFirst, 4);
  size_t PropEnd = 127;  // property blocks are packed from the end
  for (size_t I = 0; I < Fods.size(); ++I) {
    Put(4 + 6 * I, Fods[I].first, 4);
    const std::string& Prop = Fods[I].second;
    if (Prop.empty()) {
      Put(8 + 6 * I, 0xFFFF, 2);
    } else {
      PropEnd -= Prop.size();
      Page.replace(PropEnd, Prop.size(), Prop);
      Put(8 + 6 * I, static_cast<uint32_t>(PropEnd - 4), 2);
    }
  }
  Page[127] = static_cast<char>(Fods.size());
  return Page;
}

void PadToPage(std::string& S) { S.append((128 - S.size() % 128) % 128, '\0'); }
}  // namespace

std::string WritePapRunningHead() {
  std::string P(18, '\0');
  P[0] = 17;
  P[17] = 6;  // running head, both odd and even pages
  return P;
}

std::string WriteChp(int Font, int Size, bool Bold, int Position) {
  std::string C(7, '\0');
  C[0] = 6;
  C[2] = static_cast<char>(((Font & 63) << 2) | (Bold ? 1 : 0));
  C[3] = static_cast<char>(Size);
  C[5] = static_cast<char>((Font >> 6) & 7);
  C[6] = static_cast<char>(Position);
  return C;
}

std::string TWriteBuilder::Build() const {
  std::string Text;
  for (const std::string& P : Paragraphs) Text += P;
  const uint32_t fcMac = 128 + static_cast<uint32_t>(Text.size());
  std::string File(128, '\0');
  File += Text;
  PadToPage(File);
  // Character page.
  std::vector<std::pair<uint32_t, std::string>> CharFods;
  if (Runs.empty()) {
    CharFods.push_back({fcMac, ""});
  } else {
    uint32_t Lim = 128;
    for (const TRun& R : Runs) CharFods.push_back({Lim += R.Length, R.Chp});
  }
  File += PropertyPage(128, CharFods);
  // Paragraph page.
  const uint32_t pnPara = static_cast<uint32_t>(File.size() / 128);
  std::vector<std::pair<uint32_t, std::string>> ParaFods;
  uint32_t Lim = 128;
  for (size_t I = 0; I < Paragraphs.size(); ++I)
    ParaFods.push_back({Lim += static_cast<uint32_t>(Paragraphs[I].size()),
                        I < ParagraphProps.size() ? ParagraphProps[I] : std::string()});
  File += PropertyPage(128, ParaFods);
  const uint32_t pnFfntb = static_cast<uint32_t>(File.size() / 128);
  if (!Fonts.empty()) {
    TBytes F;
    F.U16LE(static_cast<uint16_t>(Fonts.size()));
    for (const std::string& N : Fonts) F.U16LE(static_cast<uint16_t>(N.size() + 2)).U8(0x10).Raw(N).U8(0);
    F.U16LE(0);
    File += F.Data;
    PadToPage(File);
  }
  const uint32_t pnMac = static_cast<uint32_t>(File.size() / 128);
  auto Put = [&](size_t At, uint32_t V, int Bytes) {
    for (int K = 0; K < Bytes; ++K) File[At + K] = static_cast<char>((V >> (8 * K)) & 0xFF);
  };
  Put(0, 0xBE31, 2);
  Put(4, 0xAB00, 2);
  Put(14, fcMac, 4);
  Put(18, pnPara, 2);
  for (int At = 20; At <= 26; At += 2) Put(At, pnFfntb, 2);  // no footnotes, sections, page table
  Put(28, Fonts.empty() ? pnMac : pnFfntb, 2);
  if (StyleSheet.empty()) Put(96, pnMac, 2);
  else File.replace(30, StyleSheet.size(), StyleSheet);
  return File;
}

}  // namespace docsift::test
