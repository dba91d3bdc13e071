#include "pdf/PDFPages.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "pdf/PDFContent.h"
#include "pdf/PDFFile.h"
#include "pdf/PDFFonts.h"

namespace docsift {

namespace {

constexpr int kMaxTreeDepth = 64;

struct TInherited {
  TPDFObject Resources;
  double Media[4] = {0, 0, 612, 792};
  double Crop[4] = {0, 0, 0, 0};
  bool HasCrop = false;
  int Rotate = 0;
};

bool ReadBox(TPDFFile& File, const TPDFObject& O, double Box[4]) {
  const TPDFArray& A = O.AsArray();
  if (A.size() < 4) return false;
  double V[4];
  for (int I = 0; I < 4; ++I) {
    TPDFObject N = File.Resolve(A[static_cast<size_t>(I)]);
    if (!N.IsNumber()) return false;
    V[I] = N.AsNumber();
    if (!std::isfinite(V[I]) || std::fabs(V[I]) > 1e7) return false;
  }
  Box[0] = std::min(V[0], V[2]);
  Box[1] = std::min(V[1], V[3]);
  Box[2] = std::max(V[0], V[2]);
  Box[3] = std::max(V[1], V[3]);
  return true;
}

void Inherit(TPDFFile& File, const TPDFDict& D, TInherited& Inh) {
  TPDFObject Res = File.Get(D, "Resources");
  if (Res.IsDict()) Inh.Resources = Res;
  ReadBox(File, File.Get(D, "MediaBox"), Inh.Media);
  if (ReadBox(File, File.Get(D, "CropBox"), Inh.Crop)) Inh.HasCrop = true;
  TPDFObject Rot = File.Get(D, "Rotate");
  if (Rot.IsNumber()) Inh.Rotate = static_cast<int>(((Rot.AsInt() % 360) + 360) % 360) / 90 * 90;
}

class TPageWalker {
public:
  TPageWalker(TPDFFile& File, TQDPDFPages& Pages, TQDPDFFonts& Fonts, const TQDPDFPageOptions& Options,
              const std::function<bool(TQDPDFPage&)>& OnPage)
      : FFile(File), FPages(Pages), FFonts(Fonts), FOptions(Options), FOnPage(OnPage), FBudget(Options) {}

  void Walk(const TPDFObject& Node, TInherited Inh, int Depth) {
    if (FStop || Depth > kMaxTreeDepth) return;
    const TPDFDict& D = Node.AsDict();
    Inherit(FFile, D, Inh);
    TPDFObject Kids = FFile.Get(D, "Kids");
    if (Kids.IsArray() && !FFile.Get(D, "Type").IsName("Page")) {
      for (const TPDFObject& Kid : Kids.AsArray()) {
        if (FStop) return;
        if (Kid.IsRef() && !FSeen.insert(Kid.AsRef().Num).second) continue;
        TPDFObject K = FFile.Resolve(Kid);
        if (K.IsDict()) Walk(K, Inh, Depth + 1);
      }
      return;
    }
    if (FFile.Get(D, "Type").IsName("Pages")) return;
    Page(D, Inh);
  }

  void Page(const TPDFDict& D, const TInherited& Inh) {
    if (FPages.Count() >= FOptions.MaxPages) {
      FStop = true;
      return;
    }
    TQDPDFPage* P = FPages.AddPage();
    double Box[4];
    std::copy(Inh.Media, Inh.Media + 4, Box);
    if (Inh.HasCrop) {
      double C[4] = {std::max(Inh.Crop[0], Box[0]), std::max(Inh.Crop[1], Box[1]), std::min(Inh.Crop[2], Box[2]),
                     std::min(Inh.Crop[3], Box[3])};
      if (C[2] > C[0] && C[3] > C[1]) std::copy(C, C + 4, Box);
    }
    P->SetBox(Box, Inh.Rotate);
    if (!FOptions.Wanted(FPages.Count())) return;
    TWorkBudget* Work = FFile.Budget();
    const size_t OpsBefore = FBudget.Operators;
    if (Work) FBudget.Operators = static_cast<size_t>(std::min<uint64_t>(FBudget.Operators, Work->Left(wkOperators)));
    const size_t OpsGiven = FBudget.Operators;
    try {
      std::vector<TPDFObject> Parts;
      TPDFObject Contents = FFile.Get(D, "Contents");
      if (Contents.IsStream()) {
        Parts.push_back(Contents);
      } else {
        for (const TPDFObject& Part : Contents.AsArray()) {
          TPDFObject S = FFile.Resolve(Part);
          if (S.IsStream()) Parts.push_back(std::move(S));
        }
      }
      P->ParseContentStreams(FFile, FFonts, Inh.Resources, Parts, FOptions, &FBudget);
    } catch (const Exception&) {
      // A damaged page keeps what it produced so far.
    }
    if (Work) {
      Work->Charge(wkOperators, OpsGiven - FBudget.Operators);
      FBudget.Operators = OpsBefore - (OpsGiven - FBudget.Operators);
      if (Work->Exhausted(wkOperators)) Work->Reach(wkOperators);
      // The pages' lines stay until the document is done and become its
      // text (charged when the reader keeps it): no page is read once
      // they hold more than the budget lets the reader keep.
      FKept += P->PlainText().size() * sizeof(char16_t);
      for (const TQDPDFTextLine& L : P->TextLines())
        FKept += sizeof(TQDPDFTextLine) + L.Text.size() * sizeof(char16_t) + L.Scripts.size() * 8;
      if (FKept > Work->Left(wkKeptText)) Work->Reach(wkKeptText);
      if (Work->Exhausted(wkOperators) || Work->Reached(wkKeptText) || Work->Exhausted(wkDecoded)) FStop = true;
    }
    if (FBudget.Operators == 0) FStop = true;
    if (FOnPage && !FOnPage(*P)) FStop = true;
  }

  // Files whose page tree is lost: every page object in object order.
  void ScanForPages() {
    int Count = FFile.XRefs().Count();
    for (int N = 1; N < Count && !FStop; ++N) {
      TPDFObject O = FFile.GetObject(N);
      if (!O.IsDict() || O.IsStream() || !FFile.Get(O.AsDict(), "Type").IsName("Page")) continue;
      TInherited Inh;
      TPDFObject Parent = FFile.Get(O.AsDict(), "Parent");
      std::vector<TPDFObject> Chain;
      for (int K = 0; K < kMaxTreeDepth && Parent.IsDict(); ++K) {
        Chain.push_back(Parent);
        Parent = FFile.Get(Parent.AsDict(), "Parent");
      }
      for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) Inherit(FFile, It->AsDict(), Inh);
      Inherit(FFile, O.AsDict(), Inh);
      Page(O.AsDict(), Inh);
    }
  }

  bool FStop = false;

private:
  TPDFFile& FFile;
  TQDPDFPages& FPages;
  TQDPDFFonts& FFonts;
  const TQDPDFPageOptions& FOptions;
  const std::function<bool(TQDPDFPage&)>& FOnPage;
  TQDPDFWorkBudget FBudget;
  uint64_t FKept = 0;
  std::unordered_set<int> FSeen;
};

}  // namespace

void TQDPDFPage::SetBox(const double Box[4], int Rotate) {
  std::copy(Box, Box + 4, FBox);
  FRotate = Rotate;
  FLeft = static_cast<int>(std::lround(Box[0]));
  FTop = static_cast<int>(std::lround(Box[1]));
  FWidth = static_cast<int>(std::lround(Box[2] - Box[0]));
  FHeight = static_cast<int>(std::lround(Box[3] - Box[1]));
}

void TQDPDFPage::ParseContents(TPDFFile& File, TQDPDFFonts& Fonts, const TPDFObject& Resources,
                               std::string_view Content, const TQDPDFPageOptions& Options, TQDPDFWorkBudget* Budget) {
  Interpret(File, Fonts, Resources, Options, Budget, [&](TQDPDFContentParser& P) { P.Run(Content, Resources); });
}

void TQDPDFPage::ParseContentStreams(TPDFFile& File, TQDPDFFonts& Fonts, const TPDFObject& Resources,
                                     const std::vector<TPDFObject>& Streams, const TQDPDFPageOptions& Options,
                                     TQDPDFWorkBudget* Budget) {
  Interpret(File, Fonts, Resources, Options, Budget, [&](TQDPDFContentParser& P) {
    // The parts form one content stream, and a large part is inflated
    // piece by piece: each piece is interpreted up to its last white space,
    // and the unfinished statement (operands still waiting for their
    // operator, a token cut by the piece's end) goes in front of the next
    // piece; between parts a line break separates them as in a joined
    // stream. A statement longer than kMaxCarry is dropped.
    constexpr size_t kPiece = 16u << 20, kMaxCarry = 16u << 20;
    bool First = true;
    ByteString Carry;
    auto Exhausted = [&] {
      return (Budget && Budget->Operators == 0) || (File.Budget() && File.Budget()->Exhausted(wkDecoded));
    };
    auto Feed = [&](std::string_view Piece, bool PartEnd) {
      std::string_view Text = Piece;
      if (!Carry.empty()) {
        Carry.append(Piece);
        Text = Carry;
      }
      size_t Cut = Text.size();
      if (!PartEnd) {
        size_t White = Text.find_last_of(" \t\r\n\f", std::string_view::npos);
        Cut = White == std::string_view::npos ? 0 : White + 1;
      }
      size_t Tail = 0;
      if (Cut > 0) {
        if (First) P.Run(Text.substr(0, Cut), Resources);
        else P.RunPart(Text.substr(0, Cut), Resources);
        First = false;
        Tail = std::min(P.TailStart(), Cut);
      }
      std::string_view Rest = Text.substr(Tail);
      if (Rest.find_first_not_of(" \t\r\n\f") == std::string_view::npos || Rest.size() > kMaxCarry) Rest = {};
      ByteString Next(Rest);
      Carry = std::move(Next);
      return !Exhausted();
    };
    for (const TPDFObject& S : Streams) {
      File.DecodeStreamChunks(S, kPiece, [&](std::string_view Piece) { return Feed(Piece, false); });
      Feed({}, true);
      if (!Carry.empty()) Carry.push_back('\n');
      if (Exhausted()) break;
    }
  });
}

void TQDPDFPage::Interpret(TPDFFile& File, TQDPDFFonts& Fonts, const TPDFObject& Resources,
                           const TQDPDFPageOptions& Options, TQDPDFWorkBudget* Budget,
                           const std::function<void(TQDPDFContentParser&)>& Run) {
  TQDPDFTextLayout Layout;
  TQDPDFWorkBudget Own(Options);
  TQDPDFContentParser Parser(File, Fonts, *this, Layout, Options, Budget ? *Budget : Own);
  double X0 = FBox[0], Y0 = FBox[1], W = FBox[2] - FBox[0], H = FBox[3] - FBox[1];
  // User space to the page as it is displayed (rotated clockwise by /Rotate).
  double Base[6];
  switch (FRotate) {
    case 90: { double M[6] = {0, -1, 1, 0, -Y0, W + X0}; std::copy(M, M + 6, Base); break; }
    case 180: { double M[6] = {-1, 0, 0, -1, W + X0, H + Y0}; std::copy(M, M + 6, Base); break; }
    case 270: { double M[6] = {0, 1, -1, 0, H + Y0, -X0}; std::copy(M, M + 6, Base); break; }
    default: { double M[6] = {1, 0, 0, 1, -X0, -Y0}; std::copy(M, M + 6, Base); break; }
  }
  Parser.SetBaseMatrix(Base);
  double ItemM[6] = {1, 0, 0, -1, -X0, FBox[3]};
  Parser.SetItemMatrix(ItemM);
  Run(Parser);
  for (TQDPDFTextLine& L : Layout.LayoutLines()) {
    if (!FText.empty()) FText += u"\r\n";
    FText += L.Text;
    FLines.push_back(std::move(L));
  }
}

WideString TQDPDFPage::RoleText(TQDPDFLineRole Role) const {
  WideString Out;
  bool First = true;
  for (const TQDPDFTextLine& L : FLines) {
    if (L.Role != Role) continue;
    if (!First) Out += u"\r\n";
    Out += L.Text;
    First = false;
  }
  return Out;
}

TQDPDFPage* TQDPDFPages::GetPage(int Index) const {
  return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

TQDPDFPage* TQDPDFPages::AddPage() { return Add(std::make_unique<TQDPDFPage>()); }

TQDPDFPage* TQDPDFPages::Add(std::unique_ptr<TQDPDFPage> Page) {
  FItems.push_back(std::move(Page));
  return FItems.back().get();
}

WideString TQDPDFPages::PlainText() const {
  WideString Out;
  for (const auto& P : FItems) {
    Out += u"\r\n--------------------\r\n";
    Out += P->PlainText();
  }
  return Out;
}

void ProcessPages(TPDFFile& File, TQDPDFPages& Pages, TQDPDFFonts& Fonts, const TQDPDFPageOptions& Options,
                  const std::function<bool(TQDPDFPage&)>& OnPage) {
  TPageWalker Walker(File, Pages, Fonts, Options, OnPage);
  int Before = Pages.Count();
  TPDFObject Root = File.PageTreeRoot();
  if (Root.IsDict()) Walker.Walk(Root, TInherited(), 0);
  if (Pages.Count() == Before && !Walker.FStop) Walker.ScanForPages();
}

}  // namespace docsift
