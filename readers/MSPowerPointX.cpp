#include "readers/MSPowerPointX.h"

#include <deque>
#include <unordered_map>

#include "archive/DetectProbe.h"
#include "archive/OleStorage.h"
#include "archive/QDWZipFile.h"
#include "framework/Exception.h"
#include "framework/MSWordCnst.h"
#include "readers/OfficeCrypto.h"
#include "readers/OfficePackage.h"
#include "xml/XMLEventReader.h"

namespace docsift {

namespace {

std::u16string_view LocalName(std::u16string_view Name) {
  size_t C = Name.find(u':');
  return C == std::u16string_view::npos ? Name : Name.substr(C + 1);
}

std::u16string_view Prefix(std::u16string_view Name) {
  size_t C = Name.find(u':');
  return C == std::u16string_view::npos ? std::u16string_view() : Name.substr(0, C);
}

int64_t ParseInt(std::u16string_view S, int64_t Default) {
  if (S.empty() || S.size() > 18) return Default;
  size_t I = 0;
  bool Neg = false;
  if (S[0] == u'-') {
    Neg = true;
    I = 1;
  }
  if (I >= S.size()) return Default;
  int64_t V = 0;
  for (; I < S.size(); ++I) {
    if (S[I] < u'0' || S[I] > u'9') return Default;
    V = V * 10 + (S[I] - u'0');
  }
  return Neg ? -V : V;
}

bool IsTrue(std::u16string_view V) { return V == u"1" || V == u"true" || V == u"on"; }

TSlideRole RoleOf(std::u16string_view Type, bool HasType) {
  if (!HasType) return srBody;  // a placeholder without a type holds content
  if (Type == u"title" || Type == u"ctrTitle") return srTitle;
  if (Type == u"subTitle") return srSubtitle;
  if (Type == u"body" || Type == u"obj") return srBody;
  if (Type == u"dt" || Type == u"ftr" || Type == u"sldNum" || Type == u"hdr") return srFooter;
  return srOther;
}

bool IsSymbolFont(std::u16string_view Face) {
  auto Starts = [&](std::u16string_view P) { return Face.substr(0, P.size()) == P; };
  return Starts(u"Wingdings") || Starts(u"Symbol") || Starts(u"Webdings") || Starts(u"Marlett");
}

// The elements of DrawingML shape trees (slides, notes, layouts) and of
// SmartArt data parts that carry text or its place.
enum TEl : uint8_t {
  elContainer,
  elRoot,       // p:sld, p:sldLayout (their show and showMasterSp attributes)
  elShape,      // p:sp, p:cxnSp
  elGroup,      // p:grpSp
  elFrame,      // p:graphicFrame
  elShapeProps, // p:spPr, p:grpSpPr
  elXfrm,
  elTxBody,
  elP,
  elPPr,
  elRun,        // a:r, a:fld
  elT,
  elGraphicData,
  elTbl,
  elTr,
  elTc,
  elPoint,      // dgm:pt
};

const std::unordered_map<std::u16string_view, TEl>& ElementMap() {
  static const std::unordered_map<std::u16string_view, TEl> Map = {
      {u"sld", elRoot},          {u"notes", elContainer},      {u"sldLayout", elRoot},
      {u"sldMaster", elContainer}, {u"cSld", elContainer},      {u"spTree", elContainer},
      {u"AlternateContent", elContainer}, {u"Choice", elContainer}, {u"nvSpPr", elContainer},
      {u"nvGrpSpPr", elContainer}, {u"nvGraphicFramePr", elContainer}, {u"nvCxnSpPr", elContainer},
      {u"nvPr", elContainer},    {u"graphic", elContainer},    {u"dataModel", elContainer},
      {u"ptLst", elContainer},   {u"drawing", elContainer},
      {u"sp", elShape},          {u"cxnSp", elShape},          {u"grpSp", elGroup},
      {u"graphicFrame", elFrame}, {u"spPr", elShapeProps},     {u"grpSpPr", elShapeProps},
      {u"xfrm", elXfrm},         {u"txBody", elTxBody},        {u"p", elP},
      {u"pPr", elPPr},           {u"r", elRun},                {u"fld", elRun},
      {u"t", elT},               {u"graphicData", elGraphicData}, {u"tbl", elTbl},
      {u"tr", elTr},             {u"tc", elTc},                {u"pt", elPoint},
  };
  return Map;
}

// Reads one shape tree into shapes. In a SmartArt data part every text
// point adds its paragraphs to one shape.
class TShapeTreeParser : public TXMLEventReader {
public:
  explicit TShapeTreeParser(TMSWBaseDocument& Doc) : FDoc(Doc) {}

  std::vector<TSlideShape> Shapes;
  bool Hidden = false;
  bool HidesMaster = false;  // the master's (and for a slide its layout's) shapes are not shown

  void Parse(std::string_view Xml) {
    if (Xml.empty()) return;
    FShapes.emplace_back();  // the root collects the top-level shapes
    FShapes.back().Kind = TSlideShape::skGroup;
    ParseEvents(Xml, &FDoc);
    while (FShapes.size() > 1) EndShape();
    Shapes = std::move(FShapes.front().Children);
    FShapes.clear();
  }

private:
  struct TOpen {
    TEl El;
    bool Diagram;  // a dgm:t text body
  };

  TSlideShape& Shape() { return FShapes.back(); }
  std::vector<TSlideParagraph>* Paragraphs() {
    if (FShapes.size() < 2) return nullptr;
    TSlideShape& S = Shape();
    if (FCellDepth > 0) {
      if (S.Rows.empty() || S.Rows.back().empty()) return nullptr;
      return &S.Rows.back().back().Paragraphs;
    }
    return &S.Paragraphs;
  }
  TSlideParagraph* Paragraph() {
    std::vector<TSlideParagraph>* P = Paragraphs();
    return P && !P->empty() && FInParagraph ? &P->back() : nullptr;
  }
  TEl Parent() const { return FOpen.empty() ? elContainer : FOpen.back().El; }

  void BeginShape(TSlideShape::TKind Kind) {
    FShapes.emplace_back();
    Shape().Kind = Kind;
  }
  void EndShape() {
    if (FShapes.size() < 2) return;
    TSlideShape S = std::move(FShapes.back());
    FShapes.pop_back();
    // Shapes without text are of no use to the text, except groups and
    // placeholders (their positions are wanted from layouts).
    if (S.HasText() || S.Role != srNone || S.PlaceholderIndex >= 0 || !S.DiagramId.empty())
      FShapes.back().Children.push_back(std::move(S));
  }

  bool Cancelled() const override { return FDoc.IsCancelExtract; }
  bool HasOpenElements() const override { return !FOpen.empty(); }

  void OnTag(std::u16string_view Name, std::u16string_view Attrs, bool& Accept) override {
    std::u16string_view Local = LocalName(Name), Pre = Prefix(Name);
    TEl Up = Parent();
    bool DiagramText = Pre == u"dgm" && Local == u"t";
    if (Local == u"ph" && Up == elContainer && FShapes.size() > 1) {
      bool HasType = false;
      WideString Type = GetXMLAttribute(Attrs, u"type", &HasType);
      Shape().Role = RoleOf(Type, HasType);
      Shape().PlaceholderIndex = static_cast<int>(ParseInt(GetXMLAttribute(Attrs, u"idx"), -1));
      Accept = false;
      return;
    }
    if (Local == u"relIds" && Up == elGraphicData && FShapes.size() > 1) {
      Shape().DiagramId = WideToUtf8(GetXMLAttribute(Attrs, u"r:dm"));
      Accept = false;
      return;
    }
    if (Up == elXfrm) {
      if (Local == u"off" && FShapes.size() > 1) {
        Shape().X = ParseInt(GetXMLAttribute(Attrs, u"x"), 0);
        Shape().Y = ParseInt(GetXMLAttribute(Attrs, u"y"), 0);
        Shape().HasPosition = true;
      }
      Accept = false;
      return;
    }
    if (Up == elPPr) {
      if (TSlideParagraph* P = Paragraph()) {
        if (Local == u"buNone") P->Bullet = sbNone;
        else if (Local == u"buChar" || Local == u"buBlip") {
          P->Bullet = sbChar;
          P->BulletChar = Local == u"buChar" ? GetXMLAttribute(Attrs, u"char") : WideString();
          if (P->BulletChar.size() > 4) P->BulletChar.resize(4);
        } else if (Local == u"buAutoNum") {
          P->Bullet = sbNumber;
          P->NumberScheme = WideToUtf8(GetXMLAttribute(Attrs, u"type"));
          P->StartAt = static_cast<int>(std::clamp<int64_t>(ParseInt(GetXMLAttribute(Attrs, u"startAt"), 1), 1, 32767));
        } else if (Local == u"buFont") {
          P->SymbolFont = IsSymbolFont(GetXMLAttribute(Attrs, u"typeface"));
        }
      }
      Accept = false;
      return;
    }
    if (Local == u"br" && (Up == elP) && Paragraph()) {
      Paragraph()->Text.push_back(u'\v');
      Accept = false;
      return;
    }
    TEl El = elContainer;
    if (DiagramText) {
      El = elTxBody;
    } else {
      auto It = ElementMap().find(Local);
      if (It == ElementMap().end() || Local == u"Fallback") {
        Accept = false;
        return;
      }
      El = It->second;
    }
    // Where each element counts.
    switch (El) {
      case elRoot:
        Hidden = GetXMLAttribute(Attrs, u"show") == u"0";
        HidesMaster = GetXMLAttribute(Attrs, u"showMasterSp") == u"0";
        break;
      case elShape:
        BeginShape(TSlideShape::skText);
        break;
      case elGroup:
        BeginShape(TSlideShape::skGroup);
        break;
      case elFrame:
        BeginShape(TSlideShape::skText);
        break;
      case elShapeProps:
        break;
      case elXfrm:
        // The shape's own offset: in its shape properties, or directly in
        // a graphic frame.
        if (!(Up == elShapeProps || Up == elFrame)) {
          Accept = false;
          return;
        }
        break;
      case elTxBody:
        if (FShapes.size() < 2) {
          Accept = false;
          return;
        }
        break;
      case elP:
        if (Up != elTxBody) {
          Accept = false;
          return;
        }
        if (std::vector<TSlideParagraph>* P = Paragraphs()) {
          P->emplace_back();
          FInParagraph = true;
        }
        break;
      case elPPr:
        if (Up != elP) {
          Accept = false;
          return;
        }
        if (TSlideParagraph* P = Paragraph())
          P->Level = static_cast<int>(std::clamp<int64_t>(ParseInt(GetXMLAttribute(Attrs, u"lvl"), 0), 0, 8)) + 1;
        break;
      case elRun:
        if (Up != elP) {
          Accept = false;
          return;
        }
        break;
      case elT:
        if (Up != elRun || Pre != u"a") {
          Accept = false;
          return;
        }
        break;
      case elGraphicData:
      case elTbl:
        if (El == elTbl) {
          if (Up != elGraphicData || FShapes.size() < 2) {
            Accept = false;
            return;
          }
          Shape().Kind = TSlideShape::skTable;
        }
        break;
      case elTr:
        if (Up != elTbl) {
          Accept = false;
          return;
        }
        Shape().Rows.emplace_back();
        break;
      case elTc: {
        if (Up != elTr || Shape().Rows.empty()) {
          Accept = false;
          return;
        }
        TSlideCell C;
        C.ColSpan = static_cast<int>(std::clamp<int64_t>(ParseInt(GetXMLAttribute(Attrs, u"gridSpan"), 1), 1, 1000));
        C.RowSpan = static_cast<int>(std::clamp<int64_t>(ParseInt(GetXMLAttribute(Attrs, u"rowSpan"), 1), 1, 100000));
        C.Merged = IsTrue(GetXMLAttribute(Attrs, u"hMerge")) || IsTrue(GetXMLAttribute(Attrs, u"vMerge"));
        Shape().Rows.back().push_back(std::move(C));
        ++FCellDepth;
        break;
      }
      case elPoint: {
        WideString Type = GetXMLAttribute(Attrs, u"type");
        if (Type == u"parTrans" || Type == u"sibTrans" || Type == u"pres" || Type == u"doc") {
          Accept = false;
          return;
        }
        if (FShapes.size() < 2) BeginShape(TSlideShape::skText);  // the one shape of a data part
        break;
      }
      case elContainer:
        break;
    }
    FOpen.push_back({El, DiagramText});
  }

  void OnText(std::u16string_view Text) override {
    if (Parent() != elT) return;
    if (TSlideParagraph* P = Paragraph()) {
      size_t From = P->Text.size();
      AppendHTMLDecoded(P->Text, Text);
      // Line feeds and carriage returns inside a run are line breaks.
      for (size_t I = From; I < P->Text.size(); ++I)
        if (P->Text[I] == u'\n' || P->Text[I] == u'\r') P->Text[I] = u'\v';
    }
  }

  void OnEnd() override {
    if (FOpen.empty()) return;
    TEl El = FOpen.back().El;
    FOpen.pop_back();
    switch (El) {
      case elShape:
      case elGroup:
      case elFrame:
        EndShape();
        break;
      case elP:
        FInParagraph = false;
        break;
      case elTc:
        if (FCellDepth > 0) --FCellDepth;
        break;
      default:
        break;
    }
  }

  TMSWBaseDocument& FDoc;
  std::deque<TSlideShape> FShapes;
  std::vector<TOpen> FOpen;
  int FCellDepth = 0;
  bool FInParagraph = false;
};

// The text of a comment part: legacy comments (p:cm/p:text) and threaded
// ones (a text body per comment and reply), one entry each.
class TCommentParser : public TXMLEventReader {
public:
  explicit TCommentParser(TMSWBaseDocument& Doc) : FDoc(Doc) {}
  std::vector<WideString> Comments;
  void Parse(std::string_view Xml) {
    if (!Xml.empty()) ParseEvents(Xml, &FDoc);
  }

private:
  bool Cancelled() const override { return FDoc.IsCancelExtract; }
  bool HasOpenElements() const override { return !FOpen.empty(); }
  void OnTag(std::u16string_view Name, std::u16string_view, bool& Accept) override {
    std::u16string_view Local = LocalName(Name);
    int Kind = 0;  // 0 container, 1 comment text, 2 run text, 3 paragraph, 4 text body
    if (Local == u"text" || Local == u"txBody") {
      Kind = Local == u"text" ? 1 : 4;
      if (Comments.size() < 100000) Comments.emplace_back();
      FIn = true;
    } else if (FIn && Local == u"t") {
      Kind = 2;
    } else if (FIn && Local == u"p") {
      Kind = 3;
      if (!Comments.empty() && !Comments.back().empty()) Comments.back().push_back(u'\v');
    } else if (FIn && (Local == u"bodyPr" || Local == u"lstStyle" || Local == u"rPr" || Local == u"pPr" ||
                       Local == u"endParaRPr" || Local == u"extLst")) {
      Accept = false;
      return;
    } else if (Local == u"pos" || Local == u"extLst") {
      Accept = false;
      return;
    }
    FOpen.push_back(Kind);
  }
  void OnText(std::u16string_view Text) override {
    if (FOpen.empty() || Comments.empty()) return;
    int K = FOpen.back();
    if (K == 1 || K == 2) AppendHTMLDecoded(Comments.back(), Text);
  }
  void OnEnd() override {
    if (FOpen.empty()) return;
    if (FOpen.back() == 1 || FOpen.back() == 4) FIn = false;
    FOpen.pop_back();
  }
  TMSWBaseDocument& FDoc;
  std::vector<int> FOpen;
  bool FIn = false;
};

// The slide identifiers of presentation.xml, in slide-list order.
class TSlideListParser : public TXMLEventReader {
public:
  explicit TSlideListParser(TMSWBaseDocument& Doc) : FDoc(Doc) {}
  std::vector<std::string> Ids;
  void Parse(std::string_view Xml) {
    if (!Xml.empty()) ParseEvents(Xml, &FDoc);
  }

private:
  bool Cancelled() const override { return FDoc.IsCancelExtract; }
  bool HasOpenElements() const override { return FDepth > 0; }
  void OnTag(std::u16string_view Name, std::u16string_view Attrs, bool& Accept) override {
    std::u16string_view Local = LocalName(Name);
    if (Local == u"sldId") {
      Ids.push_back(WideToUtf8(GetXMLAttribute(Attrs, u"r:id")));
      Accept = false;
      return;
    }
    if (Local != u"presentation" && Local != u"sldIdLst") {
      Accept = false;
      return;
    }
    ++FDepth;
  }
  void OnText(std::u16string_view) override {}
  void OnEnd() override {
    if (FDepth > 0) --FDepth;
  }
  TMSWBaseDocument& FDoc;
  int FDepth = 0;
};

}  // namespace

// Where a layout's (and through it its master's) placeholders stand.
struct TMSPowerPointXDocument::TPlaceholderPositions {
  std::map<int, std::pair<int64_t, int64_t>> ByIndex;
  std::map<int, std::pair<int64_t, int64_t>> ByRole;
  TPlaceholderPositions* Master = nullptr;
  // Text boxes (not placeholders): shown on the slides that use the part,
  // given once, with the first of them.
  std::vector<TSlideShape> Texts;
  bool HidesMaster = false;
  bool TextsGiven = false;

  bool Find(const TSlideShape& S, int64_t& X, int64_t& Y) const {
    auto Take = [&](const std::map<int, std::pair<int64_t, int64_t>>& M, int Key) {
      auto It = M.find(Key);
      if (It == M.end()) return false;
      X = It->second.first;
      Y = It->second.second;
      return true;
    };
    if (S.PlaceholderIndex >= 0 && Take(ByIndex, S.PlaceholderIndex)) return true;
    if (Take(ByRole, S.Role)) return true;
    return Master && Master->Find(S, X, Y);
  }
};

TMSPowerPointXDocument::TMSPowerPointXDocument(TComponent* AOwner) : TSlideShowDocument(AOwner) {}

TMSPowerPointXDocument::~TMSPowerPointXDocument() = default;

int TMSPowerPointXDocument::DetectSignature(TDetectProbe& Probe) {
  if (Probe.IsStorage()) {
    TOleStorage* Storage = Probe.Storage();
    // The kind of an encrypted package is known only once it is decrypted:
    // as likely as a document (the extension decides).
    return Storage && Storage->StreamExists("EncryptedPackage") ? 3 : 0;
  }
  if (!Probe.IsZip()) return 0;
  if (const TZipArchive* Zip = Probe.Zip()) {
    for (int I = 0; I < Zip->Count(); ++I) {
      std::string_view Name = Zip->Files().Items(I).FileName();
      if (Name.rfind("ppt/", 0) == 0) return 3;
    }
    return 0;
  }
  return Probe.Data().find("ppt/") != std::string_view::npos ? 2 : 0;
}

void TMSPowerPointXDocument::LoadFromFile(const std::string& AFileName) {
  TSlideShowDocument::LoadFromFile(AFileName);
  SetFileName(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TMSPowerPointXDocument::LoadFromStream(TStream& Stream) {
  TSlideShowDocument::LoadFromStream(Stream);
  FLayouts.clear();
  std::string Holder;
  const std::string_view Bytes = StreamRest(Stream, Holder);
  if (TOleStorage::IsStorageData(Bytes)) {
    std::unique_ptr<TOleStorage> Own;
    const TOleStorage& Storage = StorageOver(DetectProbe(), Bytes, Own);
    for (const std::string& W : Storage.Warnings()) AddWarning(W);
    if (!Storage.StreamExists("EncryptedPackage")) throw Exception("not a presentation package");
    std::string Package;
    std::string Password = FHasPassword && !FPassword.empty() ? FPassword : "VelvetSweatshop";
    if (DecryptOfficePackage(Storage, Password, Package) != TOfficeDecryptResult::odOk)
      throw EPasswordError(strEFileIsPasswordProtected);
    LoadPackage(Package);
    FSummary->Encrypted = true;
    return;
  }
  LoadPackage(Bytes);
}

TMSPowerPointXDocument::TPlaceholderPositions& TMSPowerPointXDocument::LayoutPositions(
    const TZipArchive& Zip, const std::string& Part, int Depth) {
  auto It = FLayouts.find(Part);
  if (It != FLayouts.end()) return *It->second;
  auto& P = FLayouts[Part];
  P = std::make_unique<TPlaceholderPositions>();
  std::string Xml;
  try {
    Xml = Zip.DecompressFileName(Part);
  } catch (const Exception&) {
  }
  TShapeTreeParser Parser(*this);
  Parser.Parse(Xml);
  P->HidesMaster = Parser.HidesMaster;
  for (const TSlideShape& S : Parser.Shapes)
    if (S.Role == srNone && S.DiagramId.empty() && S.HasText()) P->Texts.push_back(S);
  std::vector<TSlideShape*> Stack;
  for (TSlideShape& S : Parser.Shapes) Stack.push_back(&S);
  while (!Stack.empty()) {
    TSlideShape* S = Stack.back();
    Stack.pop_back();
    for (TSlideShape& C : S->Children) Stack.push_back(&C);
    if (!S->HasPosition || S->Role == srNone) continue;
    if (S->PlaceholderIndex >= 0) P->ByIndex.emplace(S->PlaceholderIndex, std::make_pair(S->X, S->Y));
    P->ByRole.emplace(S->Role, std::make_pair(S->X, S->Y));
  }
  // A layout's master (one level: masters name no further placeholders).
  if (Depth == 0) {
    for (const TRelationship& R : ParseRelationships([&] {
           try {
             return Zip.DecompressFileName(RelsOf(Part));
           } catch (const Exception&) {
             return std::string();
           }
         }()))
      if (!R.External && RelTypeIs(R.Type, "/slideMaster")) {
        std::string Master = ResolveTarget(FolderOf(Part), R.Target);
        if (Master != Part && Zip.HasFile(Master)) P->Master = &LayoutPositions(Zip, Master, 1);
        break;
      }
  }
  return *P;
}

void TMSPowerPointXDocument::ReadSlide(const TZipArchive& Zip, const std::string& Part) {
  auto Member = [&](const std::string& Name) -> std::string {
    try {
      return Zip.HasFile(Name) ? Zip.DecompressFileName(Name) : std::string();
    } catch (const Exception&) {
      return {};
    }
  };
  TSlide Slide;
  bool Cut = false;
  std::string Xml;
  try {
    Xml = Zip.DecompressFileName(Part, &Cut);
  } catch (const Exception& E) {
    AddWarning(std::string("slide ") + Part + " could not be read: " + E.what());
  }
  if (Cut) AddWarning(TZipArchive::CutWarning(Part));
  TShapeTreeParser Parser(*this);
  Parser.Parse(Xml);
  Slide.Shapes = std::move(Parser.Shapes);
  Slide.Hidden = Parser.Hidden;

  const std::string Folder = FolderOf(Part);
  std::vector<TRelationship> Rels = ParseRelationships(Member(RelsOf(Part)));
  auto Target = [&](const std::string& Id) -> std::string {
    for (const TRelationship& R : Rels)
      if (R.Id == Id && !R.External) return ResolveTarget(Folder, R.Target);
    return {};
  };

  // Placeholders without a position of their own stand where their layout
  // (or its master) puts them.
  TPlaceholderPositions* Layout = nullptr;
  for (const TRelationship& R : Rels)
    if (!R.External && RelTypeIs(R.Type, "/slideLayout")) {
      std::string Name = ResolveTarget(Folder, R.Target);
      if (Name != Part && Zip.HasFile(Name)) Layout = &LayoutPositions(Zip, Name, 0);
      break;
    }
  // The text boxes of the layout and its master, with the first slide
  // that shows them.
  if (Layout && !Parser.HidesMaster) {
    for (TPlaceholderPositions* Part : {Layout, Layout->HidesMaster ? nullptr : Layout->Master}) {
      if (!Part || Part->TextsGiven) continue;
      Part->TextsGiven = true;
      for (TSlideShape& S : Part->Texts) Slide.Shapes.push_back(std::move(S));
      Part->Texts.clear();
    }
  }
  // SmartArt: the text of the diagram's data part, at the frame's place.
  std::vector<TSlideShape*> Stack;
  for (TSlideShape& S : Slide.Shapes) Stack.push_back(&S);
  while (!Stack.empty()) {
    TSlideShape* S = Stack.back();
    Stack.pop_back();
    for (TSlideShape& C : S->Children) Stack.push_back(&C);
    if (!S->HasPosition && S->Role != srNone && Layout) S->HasPosition = Layout->Find(*S, S->X, S->Y);
    if (!S->DiagramId.empty()) {
      std::string Data = Target(S->DiagramId);
      if (!Data.empty() && Data != Part) {
        TShapeTreeParser Diagram(*this);
        Diagram.Parse(Member(Data));
        for (TSlideShape& D : Diagram.Shapes)
          for (TSlideParagraph& P : D.Paragraphs) S->Paragraphs.push_back(std::move(P));
      }
    }
  }

  for (const TRelationship& R : Rels) {
    if (R.External) continue;
    std::string Name = ResolveTarget(Folder, R.Target);
    if (Name == Part) continue;
    if (RelTypeIs(R.Type, "/notesSlide")) {
      TShapeTreeParser Notes(*this);
      Notes.Parse(Member(Name));
      std::vector<const TSlideShape*> NStack;
      for (auto I = Notes.Shapes.rbegin(); I != Notes.Shapes.rend(); ++I) NStack.push_back(&*I);
      while (!NStack.empty()) {
        const TSlideShape* S = NStack.back();
        NStack.pop_back();
        for (auto I = S->Children.rbegin(); I != S->Children.rend(); ++I) NStack.push_back(&*I);
        if (S->Kind == TSlideShape::skText && (S->Role == srBody || S->Role == srNone))
          for (const TSlideParagraph& P : S->Paragraphs) {
            Slide.Notes.push_back(P);
            Slide.Notes.back().Bullet = sbNone;
          }
      }
    } else if (RelTypeIs(R.Type, "/comments")) {
      TCommentParser Comments(*this);
      Comments.Parse(Member(Name));
      for (WideString& C : Comments.Comments) Slide.Comments.push_back(std::move(C));
    }
  }
  WriteSlide(Slide);
}

void TMSPowerPointXDocument::LoadPackage(std::string_view Bytes) {
  TZipArchive Own;
  TZipArchive* Package = nullptr;
  try {
    Package = &ZipOver(DetectProbe(), Bytes, Own);
  } catch (const EZipFileError&) {
    throw Exception("not a presentation package");
  }
  TZipArchive& Zip = *Package;
  Zip.SetBudget(&Budget());
  if (Zip.Recovered()) AddWarning(TZipArchive::RecoveredWarning());
  auto Member = [&](const std::string& Name) -> std::string {
    try {
      return Zip.HasFile(Name) ? Zip.DecompressFileName(Name) : std::string();
    } catch (const Exception&) {
      return {};
    }
  };

  // The main part: the package relationship of type officeDocument.
  auto Has = [&](const std::string& Name) { return Zip.HasFile(Name); };
  std::string Main = MainPartOf(Member("_rels/.rels"), Has, "ppt/presentation.xml");
  if (!Zip.HasFile(Main)) throw Exception("not a presentation package (no presentation part)");

  if (FParseItems.Contains(wpiSummaryInformation)) {
    ReadPackageProperties(Member("docProps/core.xml"), *FSummary);
    ReadPackageProperties(Member("docProps/app.xml"), *FSummary);
  }
  if (FParseItems.Contains(wpiText)) {
    std::vector<TRelationship> Rels = ParseRelationships(Member(RelsOf(Main)));
    TSlideListParser List(*this);
    List.Parse(Member(Main));
    const std::string Folder = FolderOf(Main);
    std::vector<std::string> Slides;
    size_t Unresolved = 0;
    for (const std::string& Id : List.Ids) {
      size_t Before = Slides.size();
      for (const TRelationship& R : Rels)
        if (R.Id == Id && !R.External && RelTypeIs(R.Type, "/slide")) {
          Slides.push_back(ResolveTarget(Folder, R.Target));
          break;
        }
      if (Slides.size() == Before) ++Unresolved;
    }
    if (Unresolved > 0 && !Slides.empty())
      AddWarning(std::to_string(Unresolved) + " slide(s) of the slide list are missing");
    if (Slides.empty()) {
      // No usable slide list: the slides the presentation links to.
      if (!List.Ids.empty()) AddWarning("the slide list names no slide part; slides read in relationship order");
      for (const TRelationship& R : Rels)
        if (!R.External && RelTypeIs(R.Type, "/slide")) Slides.push_back(ResolveTarget(Folder, R.Target));
    }
    BeginSlides();
    for (const std::string& S : Slides) {
      if (IsCancelExtract) break;
      if (S == Main || !Zip.HasFile(S)) {
        AddWarning("slide part " + S + " is missing");
        continue;
      }
      ReadSlide(Zip, S);
    }
    EndSlides();
  }

  FLayouts.clear();
}

}  // namespace docsift
