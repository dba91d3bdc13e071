#include "readers/SlideShow.h"

#include <algorithm>

#include "output/ReaderOutput.h"

namespace docsift {

bool TSlideShape::HasText() const {
  for (const TSlideParagraph& P : Paragraphs)
    if (!P.Text.empty()) return true;
  for (const auto& Row : Rows)
    for (const TSlideCell& C : Row)
      for (const TSlideParagraph& P : C.Paragraphs)
        if (!P.Text.empty()) return true;
  for (const TSlideShape& S : Children)
    if (S.HasText()) return true;
  return false;
}

void SortShapes(std::vector<TSlideShape>& Shapes) {
  for (TSlideShape& S : Shapes)
    if (S.Kind == TSlideShape::skGroup) SortShapes(S.Children);
  // Tops closer than this (a quarter inch, in EMU) are one row.
  constexpr int64_t kRowTolerance = 228600;
  auto Rank = [](const TSlideShape& S) { return S.Role == srTitle ? 0 : S.HasPosition ? 1 : 2; };
  std::stable_sort(Shapes.begin(), Shapes.end(), [&](const TSlideShape& A, const TSlideShape& B) {
    int RA = Rank(A), RB = Rank(B);
    if (RA != RB) return RA < RB;
    if (RA != 1) return false;
    int64_t DY = A.Y - B.Y;
    if (DY > kRowTolerance || DY < -kRowTolerance) return A.Y < B.Y;
    if (A.X != B.X) return A.X < B.X;
    return A.Y < B.Y;
  });
}

WideString AutoNumberMarker(std::string_view Scheme, int N) {
  if (N < 1) N = 1;
  WideString Num;
  auto Starts = [&](std::string_view P) { return Scheme.substr(0, P.size()) == P; };
  if (Starts("alphaLc") || Starts("alphaUc")) {
    char16_t Base = Starts("alphaLc") ? u'a' : u'A';
    // a..z, then aa..zz, ...
    int Repeat = (N - 1) / 26 + 1;
    Num.assign(static_cast<size_t>(std::min(Repeat, 8)), static_cast<char16_t>(Base + (N - 1) % 26));
  } else if (Starts("romanLc") || Starts("romanUc")) {
    static const std::pair<int, const char*> kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                         {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                         {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                         {1, "i"}};
    int V = std::min(N, 3999);
    bool Upper = Starts("romanUc");
    for (auto& [Value, Text] : kRoman)
      while (V >= Value) {
        for (const char* C = Text; *C; ++C) Num.push_back(static_cast<char16_t>(Upper ? *C - 32 : *C));
        V -= Value;
      }
  } else {
    for (char C : std::to_string(N)) Num.push_back(static_cast<char16_t>(C));
  }
  auto Ends = [&](std::string_view S) {
    return Scheme.size() >= S.size() && Scheme.substr(Scheme.size() - S.size()) == S;
  };
  if (Ends("ParenBoth")) return u"(" + Num + u")";
  if (Ends("ParenR")) return Num + u")";
  if (Ends("Plain")) return Num;
  if (Ends("Minus")) return u"- " + Num + u" -";
  return Num + u".";
}

namespace {

template <typename TOut>
void WriteInline(TOut& Out, std::u16string_view Text) {
  size_t Start = 0;
  for (size_t I = 0; I <= Text.size(); ++I) {
    if (I < Text.size() && Text[I] != u'\v') continue;
    if (I > Start) Out.Text(Text.substr(Start, I - Start));
    if (I < Text.size()) Out.LineBreak();
    Start = I + 1;
  }
}

bool Blank(std::u16string_view T) {
  for (char16_t C : T)
    if (C != u' ' && C != u'\t' && C != u'\v' && C != u'\u00A0') return false;
  return true;
}

// The paragraphs of one text body: list items where the paragraph (or the
// placeholder it belongs to) shows a bullet, paragraphs otherwise.
template <typename TOut>
void WriteParagraphs(TOut& Out, const std::vector<TSlideParagraph>& Paragraphs, bool BulletsByDefault) {
  // Item counters of automatic numbering, per level.
  int Counter[10] = {};
  std::string Scheme[10];
  for (const TSlideParagraph& P : Paragraphs) {
    if (Blank(P.Text)) continue;
    int Level = std::clamp(P.Level, 1, 9);
    TSlideBullet B = P.Bullet == sbInherit ? (BulletsByDefault ? sbChar : sbNone) : P.Bullet;
    for (int L = Level + 1; L < 10; ++L) Counter[L] = 0;
    if (B == sbNone) {
      Out.BeginParagraph();
    } else if (B == sbNumber) {
      if (Scheme[Level] != P.NumberScheme || Counter[Level] == 0) Counter[Level] = P.StartAt - 1;
      Scheme[Level] = P.NumberScheme;
      WideString Marker = AutoNumberMarker(P.NumberScheme, ++Counter[Level]);
      Out.BeginListItem(Level, true, Marker);
    } else {
      Counter[Level] = 0;
      WideString Marker = P.BulletChar.empty() || P.SymbolFont ? WideString(u"\u2022") : P.BulletChar;
      Out.BeginListItem(Level, false, Marker);
    }
    WriteInline(Out, P.Text);
    Out.EndParagraph();
  }
}

template <typename TOut>
void WriteShapes(TOut& Out, const std::vector<TSlideShape>& Shapes, std::vector<WideString>& Footers) {
  for (const TSlideShape& S : Shapes) {
    switch (S.Kind) {
      case TSlideShape::skGroup:
        WriteShapes(Out, S.Children, Footers);
        break;
      case TSlideShape::skTable: {
        if (!S.HasText()) break;
        Out.BeginTable();
        for (const auto& Row : S.Rows) {
          Out.BeginRow();
          for (const TSlideCell& C : Row) {
            if (C.Merged) continue;
            Out.BeginCell(C.ColSpan, C.RowSpan);
            WriteParagraphs(Out, C.Paragraphs, false);
            Out.EndCell();
          }
          Out.EndRow();
        }
        Out.EndTable();
        break;
      }
      case TSlideShape::skText:
        if (S.Role == srFooter) {
          for (const TSlideParagraph& P : S.Paragraphs)
            if (!Blank(P.Text)) Footers.push_back(P.Text);
          break;
        }
        if (S.Role == srTitle) {
          WideString Title;
          for (const TSlideParagraph& P : S.Paragraphs) {
            if (Blank(P.Text)) continue;
            if (!Title.empty()) Title.push_back(u' ');
            Title += P.Text;
          }
          if (Title.empty()) break;
          for (char16_t& C : Title)
            if (C == u'\v') C = u' ';
          Out.BeginHeading(2);
          Out.Text(Title);
          Out.EndParagraph();
          break;
        }
        WriteParagraphs(Out, S.Paragraphs, S.Role == srBody);
        break;
    }
  }
}

}  // namespace

TSlideShowDocument::TSlideShowDocument(TComponent* AOwner)
    : TMSWBaseDocument(AOwner), FSummary(std::make_unique<TQDWordSummaryInformation>()) {}

TSlideShowDocument::~TSlideShowDocument() = default;

void TSlideShowDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  FSummary->Clear();
  FNotes.Clear();
  FComments.Clear();
  FFooters.Clear();
  FFooterSeen.clear();
  FSlideCount = 0;
  FOutput.reset();
}

std::vector<TNamedTextList> TSlideShowDocument::SecondaryTexts() const {
  return {{"notes", &FNotes}, {"annotations", &FComments}, {"footers", &FFooters}};
}

void TSlideShowDocument::BeginSlides() {
  FPendingNotes.clear();
  FPendingComments.clear();
  FPendingFooters.clear();
  FOutput = std::make_unique<TReaderOutput>(*this, [this](TDocumentPart Part) -> TWideStrings* {
    switch (Part) {
      case dpBody: return FText.get();
      case dpSpeakerNotes: return &FNotes;
      case dpComments: return &FComments;
      case dpFooters: return &FFooters;
      default: return nullptr;
    }
  });
}

void TSlideShowDocument::WriteSlide(TSlide& Slide) {
  if (!FOutput || IsCancelExtract) return;
  ++FSlideCount;
  if (Slide.Hidden && !IncludeHidden()) return;
  TReaderOutput& Out = *FOutput;
  SortShapes(Slide.Shapes);
  Out.BeginPage(FSlideCount);
  std::vector<WideString> Footers;
  WriteShapes(Out, Slide.Shapes, Footers);
  for (WideString& F : Slide.Footers)
    if (!Blank(F)) Footers.push_back(std::move(F));
  // Footers are kept once each, in order of first appearance.
  for (WideString& F : Footers)
    if (FFooterSeen.size() < 1000 && FFooterSeen.insert(F).second) FPendingFooters.push_back(std::move(F));
  if (!Slide.Notes.empty()) FPendingNotes.push_back(std::move(Slide.Notes));
  for (WideString& C : Slide.Comments)
    if (!Blank(C)) FPendingComments.push_back(std::move(C));
}

void TSlideShowDocument::EndSlides() {
  if (!FOutput) return;
  TReaderOutput& Out = *FOutput;
  if (!FPendingNotes.empty()) {
    Out.BeginPart(dpSpeakerNotes);
    for (const auto& Notes : FPendingNotes) WriteParagraphs(Out, Notes, false);
  }
  auto Lines = [&](TDocumentPart Part, const std::vector<WideString>& Texts) {
    if (Texts.empty()) return;
    Out.BeginPart(Part);
    for (const WideString& T : Texts) {
      Out.BeginParagraph();
      WriteInline(Out, T);
      Out.EndParagraph();
    }
  };
  Lines(dpComments, FPendingComments);
  Lines(dpFooters, FPendingFooters);
  Out.Finish();
  FOutput.reset();
  FPendingNotes.clear();
  FPendingComments.clear();
  FPendingFooters.clear();
}

}  // namespace docsift
