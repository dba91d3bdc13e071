#include "support/SlideBuilders.h"

#include "support/ZipBuilder.h"

namespace docsift::test {

namespace {
const char* kNs =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string Rels(const std::vector<std::string>& Items) {
  std::string S =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const std::string& I : Items) {
    size_t A = I.find('|'), B = I.find('|', A + 1);
    std::string Type = I.substr(A + 1, B - A - 1);
    if (Type.find("://") == std::string::npos) Type = kRelType + Type;
    S += "<Relationship Id=\"" + I.substr(0, A) + "\" Type=\"" + Type + "\" Target=\"" + I.substr(B + 1) + "\"/>";
  }
  return S + "</Relationships>";
}

std::string Tree(const std::string& Root, const std::string& Attrs, const std::string& Shapes) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:") + Root + kNs + Attrs +
         "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
         "<p:grpSpPr/>" +
         Shapes + "</p:spTree></p:cSld></p:" + Root + ">";
}
}  // namespace

std::string PptxPara(const std::string& Text, const std::string& PPr) {
  return "<a:p>" + PPr + "<a:r><a:rPr lang=\"en-US\"/><a:t>" + Text + "</a:t></a:r><a:endParaRPr/></a:p>";
}

std::string PptxShape(const std::string& PhType, long X, long Y, const std::string& Paragraphs, int Idx) {
  std::string Ph;
  if (PhType == "-") Ph = "<p:ph" + (Idx >= 0 ? " idx=\"" + std::to_string(Idx) + "\"" : std::string()) + "/>";
  else if (!PhType.empty())
    Ph = "<p:ph type=\"" + PhType + "\"" + (Idx >= 0 ? " idx=\"" + std::to_string(Idx) + "\"" : std::string()) + "/>";
  std::string Xfrm = X < 0 ? "" : "<a:xfrm><a:off x=\"" + std::to_string(X) + "\" y=\"" + std::to_string(Y) +
                                      "\"/><a:ext cx=\"100\" cy=\"100\"/></a:xfrm>";
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + Ph +
         "</p:nvPr></p:nvSpPr><p:spPr>" + Xfrm + "<a:prstGeom prst=\"rect\"/></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>" +
         Paragraphs + "</p:txBody></p:sp>";
}

std::string MakePptx(const std::vector<TPptxSlide>& Slides, std::vector<int> Order, const std::string& Core,
                     const std::string& App) {
  if (Order.empty())
    for (size_t I = 1; I <= Slides.size(); ++I) Order.push_back(static_cast<int>(I));
  std::vector<std::pair<std::string, std::string>> M;
  M.push_back({"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"});
  std::vector<std::string> Root = {"rId1|officeDocument|ppt/presentation.xml"};
  if (!Core.empty()) {
    Root.push_back("rId2|http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties|docProps/core.xml");
    M.push_back({"docProps/core.xml",
                 "<?xml version=\"1.0\"?><cp:coreProperties "
                 "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                 "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
                     Core + "</cp:coreProperties>"});
  }
  if (!App.empty())
    M.push_back({"docProps/app.xml", "<?xml version=\"1.0\"?><Properties>" + App + "</Properties>"});
  M.push_back({"_rels/.rels", Rels(Root)});
  std::string List;
  std::vector<std::string> PresRels;
  for (size_t I = 0; I < Order.size(); ++I) {
    std::string Id = "rIdS" + std::to_string(Order[I]);
    List += "<p:sldId id=\"" + std::to_string(256 + I) + "\" r:id=\"" + Id + "\"/>";
  }
  for (size_t I = 1; I <= Slides.size(); ++I)
    PresRels.push_back("rIdS" + std::to_string(I) + "|slide|slides/slide" + std::to_string(I) + ".xml");
  M.push_back({"ppt/presentation.xml", std::string("<?xml version=\"1.0\"?><p:presentation") + kNs +
                                           "><p:sldIdLst>" + List + "</p:sldIdLst></p:presentation>"});
  M.push_back({"ppt/_rels/presentation.xml.rels", Rels(PresRels)});
  for (size_t I = 0; I < Slides.size(); ++I) {
    const TPptxSlide& S = Slides[I];
    std::string N = std::to_string(I + 1);
    M.push_back({"ppt/slides/slide" + N + ".xml", Tree("sld", S.SlideAttrs, S.Shapes)});
    std::vector<std::string> SR = S.Rels;
    if (!S.Layout.empty()) {
      SR.push_back("rIdL|slideLayout|../slideLayouts/slideLayout" + N + ".xml");
      M.push_back({"ppt/slideLayouts/slideLayout" + N + ".xml", Tree("sldLayout", S.LayoutAttrs, S.Layout)});
      if (!S.Master.empty()) {
        M.push_back({"ppt/slideLayouts/_rels/slideLayout" + N + ".xml.rels",
                     Rels({"rIdM|slideMaster|../slideMasters/slideMaster" + N + ".xml"})});
        M.push_back({"ppt/slideMasters/slideMaster" + N + ".xml", Tree("sldMaster", "", S.Master)});
      }
    }
    if (!S.Notes.empty()) {
      SR.push_back("rIdN|notesSlide|../notesSlides/notesSlide" + N + ".xml");
      M.push_back({"ppt/notesSlides/notesSlide" + N + ".xml", Tree("notes", "", S.Notes)});
    }
    if (!S.Comments.empty()) {
      SR.push_back("rIdC|comments|../comments/comment" + N + ".xml");
      M.push_back({"ppt/comments/comment" + N + ".xml",
                   std::string("<?xml version=\"1.0\"?><p:cmLst") + kNs + ">" + S.Comments + "</p:cmLst>"});
    }
    for (const auto& P : S.Parts) M.push_back(P);
    if (!SR.empty()) M.push_back({"ppt/slides/_rels/slide" + N + ".xml.rels", Rels(SR)});
  }
  return MakeZip(M);
}

}  // namespace docsift::test

#include <cstring>
#include <map>

#include "framework/CodePage.h"
#include "framework/QDWCrypt.h"
#include "support/CompoundFileBuilder.h"
#include "support/TestSupport.h"

namespace docsift::test {

namespace {

std::string Rec(uint16_t Ver, uint16_t Inst, uint16_t Type, const std::string& Body) {
  return TBytes().U16LE(uint16_t(Ver | (Inst << 4))).U16LE(Type).U32LE(uint32_t(Body.size())).Raw(Body).Data;
}
std::string Container(uint16_t Type, const std::string& Body, uint16_t Inst = 0) { return Rec(0xF, Inst, Type, Body); }
std::string Atom(uint16_t Type, const std::string& Body, uint16_t Inst = 0) { return Rec(0, Inst, Type, Body); }

std::string Utf16(const std::u16string& S) {
  TBytes B;
  for (char16_t C : S) B.U16LE(C);
  return B.Data;
}

std::string TextAtoms(const std::u16string& Text, bool EightBit, const std::vector<uint16_t>& Levels) {
  std::string R;
  if (EightBit) {
    std::string B;
    for (char16_t C : Text) B.push_back(char(C & 0xFF));
    R += Atom(0x0FA8, B);
  } else {
    R += Atom(0x0FA0, Utf16(Text));
  }
  if (!Levels.empty()) {
    // One paragraph run per paragraph (its characters and CR; the last one
    // counts one more), with no formatting but the indent level.
    TBytes S;
    size_t Start = 0, P = 0;
    for (uint16_t Level : Levels) {
      size_t End = Text.find(u'\r', Start);
      size_t Count = (End == std::u16string::npos ? Text.size() : End) - Start + 1;
      if (++P == Levels.size()) Count = Text.size() - Start + 1;
      S.U32LE(uint32_t(Count)).U16LE(Level).U32LE(0);
      Start = End == std::u16string::npos ? Text.size() : End + 1;
    }
    R += Atom(0x0FA1, S.Data);
  }
  return R;
}

std::string ShapeRecord(const TPptShape& S, bool Child, uint32_t& Spid);

std::string GroupRecord(const TPptShape& G, bool Child, uint32_t& Spid) {
  TBytes Fspgr;
  Fspgr.U32LE(0).U32LE(0).U32LE(100).U32LE(100);
  std::string Self = Atom(0xF009, Fspgr.Data) + Rec(2, 0, 0xF00A, TBytes().U32LE(Spid++).U32LE(Child ? 0x203 : 0x201).Data);
  if (G.Table) Self += Rec(3, 1, 0xF122, TBytes().U16LE(0x039F).U32LE(1).Data);
  Self += Atom(0xF010, TBytes().U16LE(uint16_t(G.Top)).U16LE(uint16_t(G.Left)).U16LE(0).U16LE(0).Data);
  std::string Body = Container(0xF004, Self);
  for (const TPptShape& C : G.Children) Body += C.Group ? GroupRecord(C, true, Spid) : ShapeRecord(C, true, Spid);
  return Container(0xF003, Body);
}

std::string ShapeRecord(const TPptShape& S, bool Child, uint32_t& Spid) {
  std::string Body = Rec(2, 1, 0xF00A, TBytes().U32LE(Spid++).U32LE(Child ? 0xA02 : 0xA00).Data);
  if (Child)
    Body += Atom(0xF00F, TBytes().U32LE(uint32_t(S.Left)).U32LE(uint32_t(S.Top)).U32LE(0).U32LE(0).Data);
  else
    Body += Atom(0xF010, TBytes().U16LE(uint16_t(S.Top)).U16LE(uint16_t(S.Left)).U16LE(0).U16LE(0).Data);
  if (S.Placement)
    Body += Container(0xF011, Atom(0x0BC3, TBytes().U32LE(0).U8(uint8_t(S.Placement)).U8(0).U16LE(0).Data));
  std::string Box;
  if (S.OutlineRef >= 0) {
    Box = Atom(0x0F9E, TBytes().U32LE(uint32_t(S.OutlineRef)).Data);
  } else if (!S.Text.empty()) {
    Box = Atom(0x0F9F, TBytes().U32LE(uint32_t(S.TextType)).Data) + TextAtoms(S.Text, S.EightBit, S.Levels);
  }
  if (!Box.empty()) Body += Container(0xF00D, Box);
  return Container(0xF004, Body);
}

std::string Drawing(const std::vector<TPptShape>& Shapes) {
  uint32_t Spid = 1024;
  TPptShape Root;
  Root.Group = true;
  Root.Children = Shapes;
  std::string Dg = Atom(0xF008, TBytes().U32LE(uint32_t(Shapes.size())).U32LE(2000).Data) + GroupRecord(Root, false, Spid);
  return Container(0x040C, Container(0xF002, Dg));
}

constexpr uint32_t kNotesIdBase = 0x1000;
constexpr uint32_t kMasterId = 0x80000000;

// A headers-and-footers container (instance 3: the document's settings for
// slides, 0: a slide's own) with its footer text.
std::string HeadersFooters(uint16_t Inst, const std::u16string& Footer, bool Shown) {
  std::string Body = Atom(0x0FDA, TBytes().U16LE(0).U16LE(Shown ? 0x0020 : 0).Data);
  if (!Footer.empty()) Body += Atom(0x0FBA, Utf16(Footer), 2);
  return Container(0x0FD9, Body, Inst);
}

std::string SlideRecord(const TPptSlide& S, size_t Index) {
  TBytes A;
  A.U32LE(0).Zeros(8).U32LE(kMasterId).U32LE(S.Notes.empty() ? 0 : uint32_t(kNotesIdBase + Index));
  A.U16LE(S.MasterShapes ? 0x0001 : 0).U16LE(0);
  std::string Body = Atom(0x03EF, A.Data, 2);
  if (S.OwnFooter) Body += HeadersFooters(0, S.Footer, S.FooterShown);
  if (S.Hidden) Body += Atom(0x03F9, TBytes().U32LE(0).U32LE(0).U8(0).U8(0).U16LE(0x0004).U8(0).Zeros(3).Data);
  Body += Drawing(S.Shapes);
  if (!S.Comments.empty()) {
    std::string Comments;
    for (const std::u16string& C : S.Comments)
      Comments += Container(0x2EE0, Atom(0x0FBA, Utf16(u"Reviewer"), 0) + Atom(0x0FBA, Utf16(C), 1) +
                                        Atom(0x2EE1, std::string(28, '\0')));
    Body += Container(0x1388, Container(0x138A, Atom(0x0FBA, Utf16(u"___PPT10")) + Container(0x138B, Comments)));
  }
  return Container(0x03EE, Body);
}

std::string NotesRecord(const TPptSlide& S, size_t Index) {
  TPptShape Body;
  Body.Placement = 0x0C;
  Body.TextType = 2;
  Body.Text = S.Notes;
  std::string R = Atom(0x03F1, TBytes().U32LE(uint32_t(256 + Index)).U16LE(0).U16LE(0).Data);
  return Container(0x03F0, R + Drawing({Body}));
}

std::string Salt() {
  std::string S;
  for (int I = 0; I < 16; ++I) S.push_back(char(0x31 + I * 5));
  return S;
}

std::string CryptKey(const std::string& Password, uint32_t Block) {
  std::string Key =
      SHA1Bytes(SHA1Bytes(Salt() + Utf16(Utf8ToWide(Password))) + TBytes().U32LE(Block).Data).substr(0, 16);
  return Key;
}

// An RC4 CryptoAPI encryption header (128-bit keys) for Password.
std::string CryptSession(const std::string& Password) {
  std::string Verifier;
  for (int I = 0; I < 16; ++I) Verifier.push_back(char(0x5A ^ (I * 11)));
  std::string Plain = Verifier + SHA1Bytes(Verifier), Sealed(Plain.size(), '\0');
  std::string Key = CryptKey(Password, 0);
  TRC4Context Ctx;
  RC4Init(Ctx, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
  RC4Crypt(Ctx, Plain.data(), Sealed.data(), Plain.size());
  TBytes E;
  E.U32LE(0x04).U32LE(0).U32LE(0x6801).U32LE(0x8004).U32LE(128).U32LE(1).U32LE(0).U32LE(0).U16LE(0);
  TBytes H;
  H.U16LE(4).U16LE(2).U32LE(0x04).U32LE(uint32_t(E.Size())).Raw(E.Data);
  H.U32LE(16).Raw(Salt()).Raw(Sealed.substr(0, 16)).U32LE(20).Raw(Sealed.substr(16));
  return Container(0x2F14, H.Data);
}

}  // namespace

void TPptBuilder::Make(std::string& Stream, uint32_t& CurrentEdit) const {
  // Persist ids: 1 the document, then each slide, then each notes page,
  // then the encryption session.
  std::map<uint32_t, uint32_t> Offsets;
  std::map<uint32_t, uint32_t> Ids;  // slide index -> persist id
  uint32_t Next = 2;
  std::string SlideList, NotesList;
  std::vector<std::pair<uint32_t, std::string>> Objects;
  for (size_t I = 0; I < FSlides.size(); ++I) {
    const TPptSlide& S = FSlides[I];
    uint32_t Id = Next++;
    Ids[uint32_t(I)] = Id;
    SlideList += Atom(0x03F3, TBytes().U32LE(Id).U32LE(0).U32LE(uint32_t(S.ListTexts.size())).U32LE(uint32_t(256 + I)).U32LE(0).Data);
    for (const auto& [Type, Text] : S.ListTexts)
      SlideList += Atom(0x0F9F, TBytes().U32LE(uint32_t(Type)).Data) + TextAtoms(Text, false, {});
    Objects.push_back({Id, SlideRecord(S, I)});
  }
  for (size_t I = 0; I < FSlides.size(); ++I) {
    if (FSlides[I].Notes.empty()) continue;
    uint32_t Id = Next++;
    NotesList += Atom(0x03F3, TBytes().U32LE(Id).U32LE(0).U32LE(0).U32LE(uint32_t(kNotesIdBase + I)).U32LE(0).Data);
    Objects.push_back({Id, NotesRecord(FSlides[I], I)});
  }
  std::string MasterList;
  if (FHasMaster) {
    uint32_t Id = Next++;
    MasterList = Container(0x0FF0, Atom(0x03F3, TBytes().U32LE(Id).U32LE(0).U32LE(0).U32LE(kMasterId).U32LE(0).Data), 1);
    TBytes A;
    A.U32LE(0).Zeros(8).U32LE(0).U32LE(0).U16LE(0).U16LE(0);
    Objects.push_back({Id, Container(0x03F8, Atom(0x03EF, A.Data, 2) + Drawing(FMaster))});
  }
  std::string Doc = Atom(0x03E9, std::string(40, '\0')) + MasterList +
                    (FHasFooter ? HeadersFooters(3, FFooter, FFooterShown) : std::string()) +
                    Container(0x0FF0, SlideList, 0) +
                    (NotesList.empty() ? std::string() : Container(0x0FF0, NotesList, 2));
  Objects.insert(Objects.begin(), {1, Container(0x03E8, Doc)});
  uint32_t SessionId = FPassword.empty() ? 0 : Next++;
  Stream.clear();
  for (auto& [Id, Record] : Objects) {
    Offsets[Id] = uint32_t(Stream.size());
    if (!FPassword.empty()) {
      std::string Key = CryptKey(FPassword, Id);
      TRC4Context Ctx;
      RC4Init(Ctx, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
      RC4Crypt(Ctx, Record.data(), Record.data(), Record.size());
    }
    Stream += Record;
  }
  if (SessionId) {
    Offsets[SessionId] = uint32_t(Stream.size());
    Stream += CryptSession(FPassword);
  }
  auto Edit = [&](const std::map<uint32_t, uint32_t>& Entries, uint32_t Last) {
    uint32_t DirOffset = uint32_t(Stream.size());
    TBytes Dir;
    for (auto [Id, Off] : Entries) Dir.U32LE(Id | (1u << 20)).U32LE(Off);
    Stream += Atom(0x1772, Dir.Data);
    uint32_t EditOffset = uint32_t(Stream.size());
    TBytes E;
    E.U32LE(256).U16LE(0).U8(0).U8(3).U32LE(Last).U32LE(DirOffset).U32LE(1).U32LE(Next).U16LE(1).U16LE(0);
    if (SessionId) E.U32LE(SessionId);
    Stream += Atom(0x0FF5, E.Data);
    return EditOffset;
  };
  uint32_t First = Edit(Offsets, 0);
  CurrentEdit = First;
  for (const auto& [Index, New] : FRevisions) {
    std::map<uint32_t, uint32_t> Entries;
    Entries[Ids[uint32_t(Index)]] = uint32_t(Stream.size());
    Stream += SlideRecord(New, Index);
    CurrentEdit = Edit(Entries, CurrentEdit);
  }
  // The first edit's predecessor: the newest (a loop).
  if (FLoop) std::memcpy(Stream.data() + First + 8 + 8, &CurrentEdit, 4);
}

std::string TPptBuilder::DocumentStream() const {
  std::string S;
  uint32_t E = 0;
  Make(S, E);
  return S;
}

std::string TPptBuilder::Build() const {
  std::string Stream;
  uint32_t Edit = 0;
  Make(Stream, Edit);
  if (FEditStream) FEditStream(Stream);
  TCompoundFileBuilder B;
  B.AddStream("PowerPoint Document", Stream);
  if (!FNoCurrentUser) {
    TBytes U;
    U.U32LE(0x14).U32LE(FPassword.empty() ? 0xE391C05F : 0xF3D1C4DF).U32LE(Edit).U16LE(0).U16LE(0x03F4).U8(3).U8(0).U16LE(0);
    B.AddStream("Current User", Atom(0x0FF6, U.Data));
  }
  if (!FSummary.empty()) B.AddStream("\x05SummaryInformation", FSummary);
  return B.Build().Data;
}

}  // namespace docsift::test

namespace docsift::test {

std::string MakePpt95(const std::string& SearchText, const std::string& SummaryPropertySet) {
  TCompoundFileBuilder B;
  B.AddStream("PowerPoint Document", std::string(64, '\x11'));
  B.AddStream("Current User", TBytes().U32LE(7).Raw("Someone").Data);
  if (!SearchText.empty()) B.AddStream("Text_Content", SearchText);
  if (!SummaryPropertySet.empty()) B.AddStream("\x05SummaryInformation", SummaryPropertySet);
  return B.Build().Data;
}

}  // namespace docsift::test
