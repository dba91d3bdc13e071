#include "pdf/PDFContent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "pdf/PDFFile.h"
#include "pdf/PDFFonts.h"
#include "pdf/PDFParser.h"

namespace docsift {

namespace {

constexpr size_t kMaxOperands = 64;
constexpr size_t kMaxStateDepth = 1024;
constexpr size_t kMaxMarkedDepth = 1024;

// R = A x B for PDF matrices [a b c d e f] (row vectors).
void Mul(const double A[6], const double B[6], double R[6]) {
  double T[6] = {A[0] * B[0] + A[1] * B[2],        A[0] * B[1] + A[1] * B[3],
                 A[2] * B[0] + A[3] * B[2],        A[2] * B[1] + A[3] * B[3],
                 A[4] * B[0] + A[5] * B[2] + B[4], A[4] * B[1] + A[5] * B[3] + B[5]};
  std::memcpy(R, T, sizeof(T));
}

void Apply(const double M[6], double X, double Y, double& OX, double& OY) {
  OX = X * M[0] + Y * M[2] + M[4];
  OY = X * M[1] + Y * M[3] + M[5];
}

double Num(const TPDFObject& O) {
  double V = O.AsNumber(0);
  return std::isfinite(V) ? V : 0;
}

bool Finite6(const double M[6]) {
  for (int I = 0; I < 6; ++I)
    if (!std::isfinite(M[I]) || std::fabs(M[I]) > 1e9) return false;
  return true;
}

// A text string of the document (/ActualText): UTF-16BE with its byte
// order mark, UTF-8 with its mark, else PDFDocEncoding.
WideString TextString(const ByteString& S) {
  if (S.size() >= 2 && static_cast<uint8_t>(S[0]) == 0xFE && static_cast<uint8_t>(S[1]) == 0xFF) {
    WideString Out;
    for (size_t I = 2; I + 1 < S.size(); I += 2)
      Out.push_back(static_cast<char16_t>((static_cast<uint8_t>(S[I]) << 8) | static_cast<uint8_t>(S[I + 1])));
    return Out;
  }
  if (S.size() >= 3 && S.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8ToWide(std::string_view(S).substr(3));
  WideString Out;
  const char16_t* T = BaseEncodingTable(TQDPDFBaseEncoding::bePDFDoc);
  for (char C : S) {
    char16_t U = T[static_cast<uint8_t>(C)];
    if (U) Out.push_back(U);
  }
  return Out;
}

constexpr uint32_t Op(const char* S) {
  uint32_t V = 0;
  for (int I = 0; I < 3 && S[I]; ++I) V = (V << 8) | static_cast<uint8_t>(S[I]);
  return V;
}

uint32_t OpCode(const std::string& S) {
  if (S.empty() || S.size() > 3) return 0;
  return Op(S.c_str());
}

}  // namespace

TQDPDFContentParser::TQDPDFContentParser(TPDFFile& File, TQDPDFFonts& Fonts, TQDPDFPage& Page,
                                         TQDPDFTextLayout& Layout, const TQDPDFPageOptions& Options,
                                         TQDPDFWorkBudget& Budget)
    : FFile(File), FFonts(Fonts), FPage(Page), FLayout(Layout), FOptions(Options), FBudget(Budget) {}

TQDPDFContentParser::~TQDPDFContentParser() = default;

void TQDPDFContentParser::SetBaseMatrix(const double M[6]) { std::memcpy(FBase, M, sizeof(FBase)); }
void TQDPDFContentParser::SetItemMatrix(const double M[6]) { std::memcpy(FItemM, M, sizeof(FItemM)); }

void TQDPDFContentParser::Run(std::string_view Content, const TPDFObject& Resources) {
  FState = TState();
  FStack.clear();
  FMarked.clear();
  FActualDepth = -1;
  Interpret(Content, Resources, 0);
}

void TQDPDFContentParser::RunPart(std::string_view Content, const TPDFObject& Resources) {
  Interpret(Content, Resources, 0);
}

TQDPDFFont* TQDPDFContentParser::DefaultFont() {
  if (!FDefaultFont) {
    FDefaultFont = std::make_unique<TQDPDFFont>();
    TPDFDict D;
    D.Add("Type", TPDFObject::MakeName("Font"));
    D.Add("Subtype", TPDFObject::MakeName("Type1"));
    D.Add("BaseFont", TPDFObject::MakeName("Helvetica"));
    D.Add("Encoding", TPDFObject::MakeName("WinAnsiEncoding"));
    FDefaultFont->Load(FFile, TPDFObject::MakeDict(std::move(D)));
  }
  return FDefaultFont.get();
}

void TQDPDFContentParser::SetFont(const TPDFObject& Resources, const std::string& Name, double Size) {
  FState.FontSize = Size;
  FState.FontName = Name;
  FState.Font = nullptr;
  TPDFObject FontDict = FFile.Get(Resources.AsDict(), "Font");
  const TPDFObject* Entry = FontDict.AsDict().Find(Name);
  if (Entry) FState.Font = FFonts.FontFor(FFile, *Entry, Name);
}

void TQDPDFContentParser::NewLine(double Tx, double Ty) {
  double T[6] = {1, 0, 0, 1, Tx, Ty};
  Mul(T, FTlm, FTlm);
  std::memcpy(FTm, FTlm, sizeof(FTm));
}

void TQDPDFContentParser::ShowText(const ByteString& S) {
  // Once the page or the document holds all the glyphs it may, nothing
  // shown later can be kept: the pen need not move either.
  if (FLayout.GlyphCount() >= FOptions.MaxGlyphsPerPage || FBudget.Glyphs == 0) return;
  TQDPDFFont* Font = FState.Font ? FState.Font : DefaultFont();
  double Fs = FState.FontSize, Th = FState.Th;
  double Trm[6];
  Mul(FTm, FState.CTM, Trm);
  double M[6];
  Mul(Trm, FBase, M);
  if (!Finite6(M)) return;
  bool Vertical = Font->IsVertical();
  double ScaleX = std::hypot(M[0], M[1]), ScaleY = std::hypot(M[2], M[3]);
  double Size = std::fabs(Fs) * ScaleY * (Font->IsType3() ? Font->GlyphScale() * 1000 : 1.0);
  double Space = Font->SpaceWidth() * std::fabs(Fs) * std::fabs(Th) * ScaleX;
  double Angle = std::atan2(M[1], M[0]);
  int Rot = static_cast<int>(std::lround(Angle / (M_PI / 2))) & 3;
  if (Vertical) {
    Rot = (Rot + 3) & 3;
    Space = 0.25 * Size;
  }


  // The same string shown again in exactly the same state (text matrix,
  // CTM, font and spacing): its glyphs are already on the page, so only the
  // pen moves, by what it moved the first time.
  TShown* Record = nullptr;
  if (FActualDepth < 0 && !S.empty()) {
    TShown Now;
    std::memcpy(Now.Tm, FTm, sizeof(Now.Tm));
    std::memcpy(Now.CTM, FState.CTM, sizeof(Now.CTM));
    Now.Params[0] = Fs, Now.Params[1] = Th, Now.Params[2] = FState.Tc, Now.Params[3] = FState.Tw;
    Now.Params[4] = FState.Ts;
    Now.Font = Font;
    Now.Hash = std::hash<std::string_view>()(S);
    Now.Size = S.size();
    for (const TShown& P : FShown)
      if (P.Size == Now.Size && P.Hash == Now.Hash && P.Font == Now.Font &&
          std::memcmp(P.Tm, Now.Tm, sizeof(P.Tm)) == 0 && std::memcmp(P.CTM, Now.CTM, sizeof(P.CTM)) == 0 &&
          std::memcmp(P.Params, Now.Params, sizeof(P.Params)) == 0) {
        FTm[4] += P.D4;
        FTm[5] += P.D5;
        return;
      }
    Record = &FShown[FShownNext++ % std::size(FShown)];
    *Record = Now;
  }

  TQDPDFGlyphCode G;
  for (size_t P = 0; P < S.size();) {
    size_t N = Font->NextGlyph(S, P, G);
    if (!N) break;
    P += N;
    FGlyphText.clear();
    Font->AppendText(G, FGlyphText);
    // Control characters from broken maps (U+0000 and the like) are not text.
    for (char16_t& C : FGlyphText)
      if (C < 0x20) C = (C == u'\t' || C == u'\n' || C == u'\r') ? u' ' : 0;
    if (FGlyphText.find(u'\0') != WideString::npos)
      FGlyphText.erase(std::remove(FGlyphText.begin(), FGlyphText.end(), u'\0'), FGlyphText.end());
    if (FBudget.Glyphs) FRunText += FGlyphText;
    // Glyph origin and advance on the page.
    Mul(FTm, FState.CTM, Trm);
    Mul(Trm, FBase, M);
    double X, Y;
    Apply(M, 0, FState.Ts, X, Y);
    double Adv, DX, DY;
    if (Vertical) {
      double Ty = -(G.Width * Fs) - FState.Tc - (G.WordSpace ? FState.Tw : 0);
      DX = Ty * M[2];
      DY = Ty * M[3];
      Adv = std::hypot(DX, DY);
      FTm[4] += Ty * FTm[2];
      FTm[5] += Ty * FTm[3];
    } else {
      double Tx = (G.Width * Fs + FState.Tc + (G.WordSpace ? FState.Tw : 0)) * Th;
      DX = Tx * M[0];
      DY = Tx * M[1];
      Adv = std::hypot(DX, DY);
      FTm[4] += Tx * FTm[0];
      FTm[5] += Tx * FTm[1];
    }
    if (FActualDepth >= 0) {
      TMarked& A = FMarked[static_cast<size_t>(FActualDepth)];
      if (!A.Seen) {
        A.Seen = true;
        A.X0 = X, A.Y0 = Y, A.Size = Size, A.Space = Space, A.Rotation = Rot;
      }
      A.X1 = X + DX, A.Y1 = Y + DY;
      A.Bold = A.Bold && (Font->IsBold() || FState.Tr == 2);
      continue;
    }
    // Glyphs without text (an unmapped space glyph) only move the pen, so
    // the gap they leave is seen.
    if (FGlyphText.empty() || FLayout.GlyphCount() >= FOptions.MaxGlyphsPerPage || FBudget.Glyphs == 0) continue;
    --FBudget.Glyphs;
    FLayout.AddGlyph(X, Y, Adv, Size, Space, Rot, FGlyphText, Font->IsBold() || FState.Tr == 2);
  }
  if (Record) {
    Record->D4 = FTm[4] - Record->Tm[4];
    Record->D5 = FTm[5] - Record->Tm[5];
  }
}

void TQDPDFContentParser::BeginRun() {
  FRunItem = nullptr;
  if (FBudget.Glyphs == 0 || FBudget.TextItems == 0) return;
  --FBudget.TextItems;
  TQDPDFFont* Font = FState.Font ? FState.Font : DefaultFont();
  double Trm[6], Full[6];
  Mul(FTm, FState.CTM, Trm);
  Mul(Trm, FItemM, Full);
  double ScaleY = std::hypot(Full[2], Full[3]);
  double Size = std::fabs(FState.FontSize) * ScaleY * (Font->IsType3() ? Font->GlyphScale() * 1000 : 1.0);
  auto* Item = static_cast<TQDPDFItemText*>(FPage.FItems.AddItem(itText));
  Item->FFontName = u"/" + AsciiToWide(FState.FontName);
  Item->FFontSize = std::isfinite(Size) ? static_cast<int>(std::lround(std::min(Size, 1e6))) : 0;
  Item->FIsContinueBlock = !FFirstInBlock;
  FFirstInBlock = false;
  double IX, IY;
  Apply(Full, 0, FState.Ts, IX, IY);
  Item->FLeft = std::isfinite(IX) ? IX : 0;
  Item->FTop = std::isfinite(IY) ? IY : 0;
  FRunItem = Item;
  FRunText.clear();
}

void TQDPDFContentParser::EndRun() {
  if (FRunItem) FRunItem->FText = FRunText;
  FRunItem = nullptr;
}

void TQDPDFContentParser::ShowArray(const TPDFArray& A) {
  TQDPDFFont* Font = FState.Font ? FState.Font : DefaultFont();
  for (const TPDFObject& O : A) {
    if (O.IsString()) {
      ShowText(O.AsString());
    } else if (O.IsNumber()) {
      double V = Num(O) / 1000.0 * FState.FontSize;
      if (Font->IsVertical()) {
        FTm[4] += -V * FTm[2];
        FTm[5] += -V * FTm[3];
      } else {
        double Tx = -V * FState.Th;
        FTm[4] += Tx * FTm[0];
        FTm[5] += Tx * FTm[1];
      }
    }
  }
}

void TQDPDFContentParser::BeginMarked(const TPDFObject& Resources, const std::vector<TPDFObject>& Ops) {
  if (FMarked.size() >= kMaxMarkedDepth) {
    FMarked.emplace_back();  // keeps BMC/EMC balanced; never carries text
    return;
  }
  TMarked M;
  if (Ops.size() >= 2) {
    TPDFObject Props = Ops[1];
    if (Props.IsName()) {
      TPDFObject All = FFile.Get(Resources.AsDict(), "Properties");
      Props = FFile.Get(All.AsDict(), Props.AsString());
    }
    if (Props.IsDict()) {
      TPDFObject AT = FFile.Get(Props.AsDict(), "ActualText");
      if (AT.IsString()) {
        M.HasActualText = true;
        M.ActualText = TextString(AT.AsString());
      }
    }
  }
  FMarked.push_back(std::move(M));
  if (FActualDepth < 0 && FMarked.back().HasActualText) FActualDepth = static_cast<int>(FMarked.size()) - 1;
}

void TQDPDFContentParser::EndMarked() {
  if (FMarked.empty()) return;
  if (FActualDepth == static_cast<int>(FMarked.size()) - 1) {
    const TMarked& A = FMarked.back();
    if (A.Seen && FLayout.GlyphCount() < FOptions.MaxGlyphsPerPage)
      FLayout.AddGlyph(A.X0, A.Y0, std::hypot(A.X1 - A.X0, A.Y1 - A.Y0), A.Size, A.Space, A.Rotation, A.ActualText,
                       A.Bold);
    FActualDepth = -1;
  }
  FMarked.pop_back();
}

void TQDPDFContentParser::DoXObject(const TPDFObject& Resources, const std::string& Name, int Depth) {
  TPDFObject XObjects = FFile.Get(Resources.AsDict(), "XObject");
  const TPDFObject* Entry = XObjects.AsDict().Find(Name);
  if (!Entry) return;
  TPDFObject X = FFile.Resolve(*Entry);
  if (!X.IsStream()) return;
  const TPDFDict& D = X.AsDict();
  TPDFObject Subtype = FFile.Get(D, "Subtype");
  WideString ItemName = u"/" + AsciiToWide(Name);
  auto Known = [&](TQDPDFItemType T) {
    for (int I = 0; I < FPage.FItems.Count(); ++I) {
      TQDPDFItem* It = FPage.FItems.GetItem(I);
      if (It->FItemType == T && It->FItemName == ItemName) return true;
    }
    return false;
  };
  if (Subtype.IsName("Image")) {
    if (Known(itImage)) return;
    auto* Img = static_cast<TQDPDFItemImage*>(FPage.FItems.AddItem(itImage));
    Img->FItemName = ItemName;
    Img->FWidth = static_cast<int>(FFile.Get(D, "Width").AsInt());
    Img->FHeight = static_cast<int>(FFile.Get(D, "Height").AsInt());
    Img->FBitsPerComponent = static_cast<int>(FFile.Get(D, "BitsPerComponent").AsInt());
    Img->FImageMask = FFile.Get(D, "ImageMask").AsBool();
    if (FOptions.LoadImageData) Img->FData = FFile.DecodeStream(X);
    return;
  }
  if (!Subtype.IsName("Form")) return;
  if (Depth >= FOptions.MaxFormDepth || FFormCalls >= FOptions.MaxFormCallsPerPage) return;
  ++FFormCalls;
  int ObjNum = Entry->IsRef() ? Entry->AsRef().Num : -1;
  if (ObjNum >= 0 && std::find(FFormStack.begin(), FFormStack.end(), ObjNum) != FFormStack.end()) return;
  ByteString Content = FFile.DecodeStream(X);
  if (!Known(itForm)) {
    auto* Form = static_cast<TQDPDFItemForm*>(FPage.FItems.AddItem(itForm));
    Form->FItemName = ItemName;
    if (FOptions.LoadImageData) Form->FData = Content;
  }
  TPDFObject FormRes = FFile.Get(D, "Resources");
  const TPDFObject& Res = FormRes.IsDict() ? FormRes : Resources;
  // The form runs in a saved graphics state, with its matrix on top of the CTM.
  TState Saved = FState;
  double Tm[6], Tlm[6];
  std::memcpy(Tm, FTm, sizeof(Tm));
  std::memcpy(Tlm, FTlm, sizeof(Tlm));
  bool First = FFirstInBlock;
  TPDFObject MatrixObj = FFile.Get(D, "Matrix");
  const TPDFArray& MA = MatrixObj.AsArray();
  if (MA.size() == 6) {
    double FM[6];
    for (int I = 0; I < 6; ++I) FM[I] = ::docsift::Num(FFile.Resolve(MA[static_cast<size_t>(I)]));
    if (Finite6(FM)) Mul(FM, FState.CTM, FState.CTM);
  }
  FFormStack.push_back(ObjNum);
  size_t StackDepth = FStack.size();
  Interpret(Content, Res, Depth + 1);
  FStack.resize(std::min(FStack.size(), StackDepth));
  FFormStack.pop_back();
  FState = Saved;
  std::memcpy(FTm, Tm, sizeof(Tm));
  std::memcpy(FTlm, Tlm, sizeof(Tlm));
  FFirstInBlock = First;
}

void TQDPDFContentParser::Interpret(std::string_view Content, const TPDFObject& Resources, int Depth) {
  TPDFParser P(Content, 0, 64);
  size_t StatementStart = 0;  // after the last operator (and the data it read)
  bool AfterOperator = false, ImageCut = false;
  size_t BIStart = 0;
  if (Depth == 0) FTailStart = Content.size();
  std::vector<TPDFObject> Ops;
  Ops.reserve(16);
  TPDFObject Obj;
  std::string Operator;
  auto N = [&](size_t I) { return I < Ops.size() ? Num(Ops[I]) : 0.0; };
  for (;;) {
    if (AfterOperator) {
      StatementStart = P.Position();
      AfterOperator = false;
    }
    TPDFParser::TContentItem Kind;
    try {
      Kind = P.NextContentItem(Obj, Operator);
    } catch (const Exception&) {
      break;  // nesting beyond the limit: the rest of the stream is dropped
    }
    if (Kind == TPDFParser::cpEnd || FBudget.Operators == 0) {
      if (Depth == 0) FTailStart = Kind != TPDFParser::cpEnd ? Content.size() : ImageCut ? BIStart : StatementStart;
      break;
    }
    if (Kind == TPDFParser::cpOperand) {
      // Operators use their last few operands: keep the newest half.
      if (Ops.size() >= kMaxOperands) Ops.erase(Ops.begin(), Ops.begin() + kMaxOperands / 2);
      --FBudget.Operators;
      Ops.push_back(std::move(Obj));
      continue;
    }
    --FBudget.Operators;
    AfterOperator = true;
    switch (OpCode(Operator)) {
      case Op("q"):
        if (FStack.size() < kMaxStateDepth) FStack.push_back(FState);
        break;
      case Op("Q"):
        if (!FStack.empty()) {
          FState = FStack.back();
          FStack.pop_back();
        }
        break;
      case Op("cm"):
        if (Ops.size() >= 6) {
          double M[6] = {N(Ops.size() - 6), N(Ops.size() - 5), N(Ops.size() - 4),
                         N(Ops.size() - 3), N(Ops.size() - 2), N(Ops.size() - 1)};
          if (Finite6(M)) Mul(M, FState.CTM, FState.CTM);
        }
        break;
      case Op("BT"):
        for (int I = 0; I < 6; ++I) FTm[I] = FTlm[I] = (I == 0 || I == 3) ? 1 : 0;
        FFirstInBlock = true;
        break;
      case Op("ET"): break;
      case Op("Tf"):
        if (Ops.size() >= 2 && Ops[Ops.size() - 2].IsName())
          SetFont(Resources, Ops[Ops.size() - 2].AsString(), N(Ops.size() - 1));
        else if (Ops.size() == 1)
          FState.FontSize = N(0);
        break;
      case Op("Tc"): if (!Ops.empty()) FState.Tc = N(Ops.size() - 1); break;
      case Op("Tw"): if (!Ops.empty()) FState.Tw = N(Ops.size() - 1); break;
      case Op("Tz"): if (!Ops.empty()) FState.Th = N(Ops.size() - 1) / 100.0; break;
      case Op("TL"): if (!Ops.empty()) FState.TL = N(Ops.size() - 1); break;
      case Op("Ts"): if (!Ops.empty()) FState.Ts = N(Ops.size() - 1); break;
      case Op("Tr"): if (!Ops.empty()) FState.Tr = static_cast<int>(N(Ops.size() - 1)); break;
      case Op("Td"):
        if (Ops.size() >= 2) NewLine(N(Ops.size() - 2), N(Ops.size() - 1));
        break;
      case Op("TD"):
        if (Ops.size() >= 2) {
          FState.TL = -N(Ops.size() - 1);
          NewLine(N(Ops.size() - 2), N(Ops.size() - 1));
        }
        break;
      case Op("Tm"):
        if (Ops.size() >= 6) {
          double M[6] = {N(Ops.size() - 6), N(Ops.size() - 5), N(Ops.size() - 4),
                         N(Ops.size() - 3), N(Ops.size() - 2), N(Ops.size() - 1)};
          if (Finite6(M)) {
            std::memcpy(FTm, M, sizeof(M));
            std::memcpy(FTlm, M, sizeof(M));
          }
        }
        break;
      case Op("T*"): NewLine(0, -FState.TL); break;
      case Op("Tj"):
        if (!Ops.empty() && Ops.back().IsString()) {
          BeginRun();
          ShowText(Ops.back().AsString());
          EndRun();
        }
        break;
      case Op("TJ"):
        if (!Ops.empty() && Ops.back().IsArray()) {
          BeginRun();
          ShowArray(Ops.back().AsArray());
          EndRun();
        }
        break;
      case Op("'"):
        NewLine(0, -FState.TL);
        if (!Ops.empty() && Ops.back().IsString()) {
          BeginRun();
          ShowText(Ops.back().AsString());
          EndRun();
        }
        break;
      case Op("\""):
        if (Ops.size() >= 3) {
          FState.Tw = N(Ops.size() - 3);
          FState.Tc = N(Ops.size() - 2);
        }
        NewLine(0, -FState.TL);
        if (!Ops.empty() && Ops.back().IsString()) {
          BeginRun();
          ShowText(Ops.back().AsString());
          EndRun();
        }
        break;
      case Op("Do"):
        if (!Ops.empty() && Ops.back().IsName()) DoXObject(Resources, Ops.back().AsString(), Depth);
        break;
      case Op("BDC"): BeginMarked(Resources, Ops); break;
      case Op("BMC"): BeginMarked(Resources, {}); break;
      case Op("EMC"): EndMarked(); break;
      case Op("BI"): BIStart = StatementStart; break;
      case Op("ID"): {
        // Image data cut by the end of a piece: the statement starts again
        // with the next piece (see TailStart).
        P.ReadInlineImageData();
        ImageCut = P.Position() >= Content.size() && Content.substr(Content.size() - std::min<size_t>(2, Content.size())) != "EI";
        break;
      }
      default: break;
    }
    Ops.clear();
  }
}

}  // namespace docsift
