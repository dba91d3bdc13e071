#include "pdf/PDFParagraphs.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <vector>

#include <unicode/uchar.h>

namespace docsift {

namespace {

// Tuning, as fractions of the font size (em) unless named otherwise.
constexpr double kLarger = 1.15;        // a heading's text is this much larger than the body's
constexpr double kSameSize = 0.08;      // sizes this close are one size
constexpr double kEdgeWindow = 4.0;     // lines starting this close share their column's right edge
constexpr double kGapSlack = 1.3;       // lines of a paragraph are at most this much further apart than usual
constexpr double kHeadingGap = 1.8;     // lines of one heading are at most this far apart
constexpr double kIndent = 1.0;         // indentation (or outdent) that starts a paragraph
constexpr double kSpace = 1.0;          // a space between two words, with slack
constexpr double kWordSlack = 1.2;      // a word's width estimated from its line's is this much short
constexpr double kMinColumn = 15.0;     // the narrowest column whose lines join at its edge
constexpr double kShortLine = 3.0;      // a bold heading at the body size ends this far before the edge
constexpr double kMarkerStep = 0.5;     // list markers this much further right are one level deeper
constexpr size_t kMaxHeadingChars = 200, kMaxBoldHeadingChars = 120;
constexpr size_t kMaxHeadingLines = 3, kMaxBoldHeadingLines = 2;
constexpr size_t kMaxListDepth = 9;
constexpr size_t kMaxCellChars = 40;    // a longer segment is a line of text, not a table cell

int SizeKey(double Size) { return static_cast<int>(std::min(Size, 1e4) * 2 + 0.5); }  // half points (sizes are positive)

bool SameSize(double A, double B) { return std::fabs(A - B) <= kSameSize * std::max(A, B); }

bool IsSpace(char16_t C) { return C == u' ' || C == u'\t' || C == 0xA0 || C == 0x2002 || C == 0x2003 || C == 0x2009; }

bool HasLetter(std::u16string_view T) {
  for (char16_t C : T)
    if (u_isalpha(C)) return true;
  return false;
}

bool EndsWithAny(std::u16string_view T, std::u16string_view Chars) {
  while (!T.empty() && (IsSpace(T.back()) || T.back() == u'"' || T.back() == u')' || T.back() == 0x201D ||
                        T.back() == 0x2019))
    T.remove_suffix(1);
  return !T.empty() && Chars.find(T.back()) != std::u16string_view::npos;
}

// The length of a list marker at the start of T (with the spaces after it),
// 0 when T starts with none; Ordered tells numbers from bullets.
size_t MarkerLength(std::u16string_view T, bool& Ordered) {
  static constexpr std::u16string_view kBullets =
      u"\u2022\u25E6\u25AA\u25AB\u25A0\u25A1\u25CF\u25CB\u2023\u2043\u2013\u2014-*\u00B7\u2219\u27A2\u27A4\u25BA"
      u"\u25B6\u2713\u2714\u2756\uF0B7\uF0A7\uF076\uF0D8\uF0FC\uF0A8\uF06E";
  auto SpacesFrom = [&](size_t N) -> size_t {
    if (N >= T.size() || !IsSpace(T[N])) return 0;
    while (N < T.size() && IsSpace(T[N])) ++N;
    return N < T.size() ? N : 0;  // a marker alone is not an item
  };
  if (T.empty()) return 0;
  // Most lines start with a letter that is no marker.
  const char16_t First = T[0];
  if ((First >= u'A' && First <= u'Z') ||
      (First >= u'a' && First <= u'z' && (T.size() < 2 || (T[1] != u'.' && T[1] != u')' && First != u'i' &&
                                                           First != u'v' && First != u'x'))))
    return 0;
  if (kBullets.find(T[0]) != std::u16string_view::npos) {
    Ordered = false;
    return SpacesFrom(1);
  }
  size_t P = T[0] == u'(' ? 1 : 0;
  size_t S = P;
  auto Lower = [](char16_t C) { return C >= u'a' && C <= u'z'; };
  while (S < T.size() && S - P < 3 && T[S] >= u'0' && T[S] <= u'9') ++S;
  bool Digits = S > P;
  if (!Digits) {
    // One lower-case letter or a small roman number.
    while (S < T.size() && S - P < 4 && (T[S] == u'i' || T[S] == u'v' || T[S] == u'x')) ++S;
    if (S == P && S < T.size() && Lower(T[S])) ++S;
    if (S == P) return 0;
  }
  if (S >= T.size()) return 0;
  bool Close = T[S] == u')' || (P == 0 && T[S] == u'.');
  if (!Close || (P == 1 && T[S] != u')')) return 0;
  Ordered = true;
  return SpacesFrom(S + 1);
}

// The width of Line's first word, from the line's width per character.
double FirstWordWidth(const TQDPDFTextLine& L) {
  const std::u16string_view T(L.Text);
  size_t N = 0;
  while (N < T.size() && !IsSpace(T[N])) ++N;
  return T.empty() ? 0 : (L.X1 - L.X0) * static_cast<double>(N) / static_cast<double>(T.size());
}

// Right-to-left lines: more letters of right-to-left scripts (Hebrew,
// Arabic and their presentation forms) than letters of others.
bool IsRtlChar(char16_t C) {
  return (C >= 0x0590 && C <= 0x08FF) || (C >= 0xFB1D && C <= 0xFDFF) || (C >= 0xFE70 && C <= 0xFEFF);
}

bool IsRightToLeft(std::u16string_view T) {
  if (std::none_of(T.begin(), T.end(), IsRtlChar)) return false;  // most lines
  int Rtl = 0, Ltr = 0;
  for (char16_t C : T) {
    if (IsRtlChar(C)) ++Rtl;
    else if (u_isalpha(C)) ++Ltr;
  }
  return Rtl > Ltr;
}

struct TRef {
  const TQDPDFTextLine* L;
  int Page;  // index
};

enum TKind : uint8_t { kText, kHeadingStart, kHeadingGoesOn };

class TBlockReporter {
public:
  TBlockReporter(const TQDPDFPages& Pages, int First, int Last, TDocumentSink& Sink, const bool& Cancelled)
      : FSink(Sink), FCancelled(Cancelled) {
    FFirst = std::max(First, 1) - 1;
    FLast = Last > 0 ? std::min(Last, Pages.Count()) : Pages.Count();
    for (int P = FFirst; P < FLast; ++P) {
      FPageStart.push_back(FRefs.size());
      for (const TQDPDFTextLine& L : Pages.Items(P)->TextLines())
        if (L.Role == lrBody && !L.Text.empty()) FRefs.push_back({&L, P});
    }
    FPageStart.push_back(FRefs.size());
    FSlides = FLast > FFirst;
    for (int P = FFirst; P < FLast; ++P) {
      const TQDPDFPage& Page = *Pages.Items(P);
      const bool Turned = Page.Rotate() == 90 || Page.Rotate() == 270;
      if ((Turned ? Page.Height() : Page.Width()) <= (Turned ? Page.Width() : Page.Height())) FSlides = false;
    }
  }

  void Run() {
    Measure();
    FindEdges();
    FindHeadings();
    for (int P = FFirst; P < FLast && !FCancelled; ++P) {
      const size_t From = FPageStart[static_cast<size_t>(P - FFirst)];
      const size_t To = FPageStart[static_cast<size_t>(P - FFirst) + 1];
      if (FOpen != obNone && From < To && CrossesPage(From)) {
        FDeferred.push_back(P + 1);
      } else {
        Close();
        FSink.BeginPage(P + 1);
      }
      for (size_t I = From; I < To && !FCancelled;) {
        size_t End = TableEnd(I, To);
        if (End - I >= 2) {
          Table(I, End);
          I = End;
        } else {
          Place(I++);
        }
      }
    }
    Close();
  }

private:
  enum TOpen : uint8_t { obNone, obParagraph, obItem, obHeading };

  const TQDPDFTextLine& Line(size_t I) const { return *FRefs[I].L; }
  // Positions along the writing direction: right-to-left lines are seen
  // mirrored, so their start is their right end (Lo) and they run to the
  // left (Hi), and the rules below hold for both directions.
  double Lo(size_t I) const { return FRtl[I] ? -Line(I).X1 : Line(I).X0; }
  double Hi(size_t I) const { return FRtl[I] ? -Line(I).X0 : Line(I).X1; }
  double LastHi(size_t I) const { return FRtl[I] ? -Line(I).X0 : Line(I).LastX1; }

  // The body size (most characters) and the usual distance between the
  // lines of each size.
  void Measure() {
    FRtl.resize(FRefs.size());
    for (size_t I = 0; I < FRefs.size(); ++I) FRtl[I] = IsRightToLeft(Line(I).Text);
    std::map<int, size_t> Chars;
    size_t* Last = nullptr;  // lines in a row mostly share their size
    int LastKey = -1;
    for (const TRef& R : FRefs) {
      const int Key = SizeKey(R.L->Size);
      if (Key != LastKey) Last = &Chars[LastKey = Key];
      *Last += R.L->Text.size();
    }
    size_t Best = 0;
    for (const auto& [Key, N] : Chars)
      if (N > Best) Best = N, FBodyKey = Key;
    FBodySize = FBodyKey / 2.0;
    size_t BoldChars = 0, AllChars = 0;
    std::map<int, std::vector<double>> Gaps;
    std::vector<double>* LastGaps = nullptr;
    LastKey = -1;
    for (size_t I = 0; I < FRefs.size(); ++I) {
      const TQDPDFTextLine& L = Line(I);
      const int Key = SizeKey(L.Size);
      if (Key == FBodyKey) {
        AllChars += L.Text.size();
        if (L.Bold) BoldChars += L.Text.size();
      }
      if (I == 0 || FRefs[I - 1].Page != FRefs[I].Page) continue;
      const TQDPDFTextLine& A = Line(I - 1);
      const double D = A.LastBase - L.Base;
      if (A.Rotation == L.Rotation && SizeKey(A.Size) == Key && D > 0 && D < 3 * L.Size) {
        if (Key != LastKey) LastGaps = &Gaps[LastKey = Key];
        LastGaps->push_back(D);
      }
    }
    FBodyBold = BoldChars * 2 > AllChars;
    // The distance within paragraphs: a low share of the distances, as
    // documents of short paragraphs have more paragraph gaps than lines.
    for (auto& [Key, V] : Gaps) {
      auto Low = V.begin() + static_cast<std::ptrdiff_t>(V.size() / 5);
      std::nth_element(V.begin(), Low, V.end());
      FGap[Key] = *Low;
    }
  }

  double Gap(const TQDPDFTextLine& L) const {
    auto It = FGap.find(SizeKey(L.Size));
    double G = It == FGap.end() ? 1.2 * L.Size : It->second;
    return std::clamp(G, 0.9 * L.Size, 2.5 * L.Size);
  }

  // Each line's column edge: the farthest end (Hi) of the lines of its
  // size, rotation and direction that start (Lo) within kEdgeWindow of it
  // (a sliding window maximum over the lines sorted by their start).
  void FindEdges() {
    FEdge.assign(FRefs.size(), 0);
    std::map<int, std::vector<uint32_t>> Groups;
    for (size_t I = 0; I < FRefs.size(); ++I)
      Groups[(SizeKey(Line(I).Size) * 4 + (Line(I).Rotation & 3)) * 2 + FRtl[I]].push_back(static_cast<uint32_t>(I));
    for (auto& [Key, Idx] : Groups) {
      std::sort(Idx.begin(), Idx.end(), [&](uint32_t A, uint32_t B) { return Lo(A) < Lo(B); });
      const double W = kEdgeWindow * (Key / 8) / 2.0;
      std::deque<uint32_t> Max;  // positions in Idx, Hi decreasing
      size_t Next = 0;
      for (size_t K = 0; K < Idx.size(); ++K) {
        const double Start = Lo(Idx[K]);
        while (Next < Idx.size() && Lo(Idx[Next]) <= Start + W) {
          while (!Max.empty() && Hi(Idx[Max.back()]) <= Hi(Idx[Next])) Max.pop_back();
          Max.push_back(static_cast<uint32_t>(Next++));
        }
        while (!Max.empty() && Lo(Idx[Max.front()]) < Start - W) Max.pop_front();
        FEdge[Idx[K]] = Max.empty() ? Hi(Idx[K]) : Hi(Idx[Max.front()]);
      }
    }
  }

  // Space left between the end of line I and its column's edge.
  double Room(size_t I) const { return FEdge[I] - LastHi(I); }

  bool Candidate(size_t I) const {
    const TQDPDFTextLine& L = Line(I);
    if (L.Segments != 1 || !HasLetter(L.Text)) return false;
    if (L.Size >= kLarger * FBodySize) return L.Text.size() <= kMaxHeadingChars;
    return L.Bold && !FBodyBold && SameSize(L.Size, FBodySize) && L.Text.size() <= kMaxBoldHeadingChars &&
           !EndsWithAny(L.Text, u".,;:") && Room(I) >= kShortLine * L.Size;
  }

  // Line B goes on with the heading (or heading candidate) line A.
  bool SameHeading(size_t A, size_t B) const {
    const TQDPDFTextLine& X = Line(A);
    const TQDPDFTextLine& Y = Line(B);
    const double D = X.LastBase - Y.Base;
    return FRefs[A].Page == FRefs[B].Page && X.Rotation == Y.Rotation && SizeKey(X.Size) == SizeKey(Y.Size) &&
           X.Bold == Y.Bold && D > 0.3 * X.Size && D <= kHeadingGap * X.Size && Y.X0 < X.X1 && Y.X1 > X.X0;
  }

  // Blocks of heading lines, their styles ranked into levels.
  void FindHeadings() {
    FKind.assign(FRefs.size(), kText);
    struct TBlock {
      size_t Start;
      int Style;  // size key * 2 + bold
    };
    std::vector<TBlock> Blocks;
    for (size_t I = 0; I < FRefs.size();) {
      if (!Candidate(I)) {
        ++I;
        continue;
      }
      size_t J = I + 1;
      while (J < FRefs.size() && Candidate(J) && SameHeading(J - 1, J)) ++J;
      const TQDPDFTextLine& L = Line(I);
      const bool Larger = L.Size >= kLarger * FBodySize;
      size_t Chars = 0;
      for (size_t K = I; K < J; ++K) Chars += Line(K).Text.size();
      if (J - I <= (Larger ? kMaxHeadingLines : kMaxBoldHeadingLines) && Chars <= kMaxHeadingChars) {
        FKind[I] = kHeadingStart;
        for (size_t K = I + 1; K < J; ++K) FKind[K] = kHeadingGoesOn;
        Blocks.push_back({I, SizeKey(L.Size) * 2 + (L.Bold ? 1 : 0)});
      }
      I = J;
    }
    std::map<int, size_t, std::greater<int>> Uses;  // largest, then bold, first
    for (const TBlock& B : Blocks) ++Uses[B.Style];
    // The largest style, used once by the document's first block, is its title.
    int Title = -1;
    if (Uses.size() > 1 && Uses.begin()->second == 1 && !Blocks.empty() && Blocks.front().Start == 0 &&
        Blocks.front().Style == Uses.begin()->first)
      Title = Uses.begin()->first;
    std::map<int, int> Level;
    // Slides (every page wider than high) have their titles at level 2, as
    // the presentation readers write them.
    int Next = FSlides ? 2 : 1;
    for (const auto& [Style, N] : Uses) Level[Style] = Style == Title ? Next : std::min(Next++, 6);
    FLevel.assign(FRefs.size(), 0);
    for (const TBlock& B : Blocks) FLevel[B.Start] = Level[B.Style];
  }

  // Line I goes on with the open paragraph or list item, whose last line is FLastLine.
  bool Continues(size_t I, bool SamePage) const {
    if (FOpen != obParagraph && FOpen != obItem) return false;
    const TQDPDFTextLine& A = Line(FLastLine);
    const TQDPDFTextLine& B = Line(I);
    bool Ordered;
    if (FKind[I] != kText) return false;
    // A dash at the start of a line that goes on with a paragraph is
    // punctuation ("... an em dash / - like this - ..."), not a bullet.
    const bool Dash = B.Text[0] == u'-' || B.Text[0] == 0x2013 || B.Text[0] == 0x2014;
    if (MarkerLength(B.Text, Ordered) > 0 && !(Dash && FOpen == obParagraph)) return false;
    if (A.Segments != 1 || B.Segments != 1 || A.Rotation != B.Rotation || !SameSize(A.Size, B.Size) ||
        A.Bold != B.Bold || FRtl[FLastLine] != FRtl[I])
      return false;
    const double Em = A.Size;
    if (SamePage) {
      const double D = A.LastBase - B.Base;
      if (D < 0.3 * Em || D > kGapSlack * Gap(A) + 0.05 * Em) return false;
      if (Lo(I) > LastHi(FLastLine) || Hi(I) < FLeft) return false;  // another column
    } else if (EndsWithAny(A.Text, u".!?:")) {
      return false;  // a page that ends a sentence ends its paragraph
    }
    // Indented: a new paragraph; outdented: the end of a list item or of a
    // paragraph with a hanging indent (the first line may stand out).
    const double Left = FOpen == obItem ? FItemText : FLeft;
    if (Lo(I) > Left + kIndent * Em) return false;
    if (FLines > 1 || FOpen == obItem) {
      const double Margin = FOpen == obItem ? FItemMarker : FLeft;
      if (Lo(I) < Margin - kIndent * Em) return false;
    }
    // A column narrower than kMinColumn is no evidence: short lines (an
    // address, a verse, a list without markers) keep their own.
    if (FEdge[FLastLine] - FLeft < kMinColumn * Em) return false;
    if (!SamePage && FLines < 2) return false;  // a page's last line alone does not say it is cut
    return Room(FLastLine) < kWordSlack * FirstWordWidth(B) + kSpace * Em;
  }

  bool CrossesPage(size_t FirstOfPage) const { return Continues(FirstOfPage, false); }

  void Place(size_t I) {
    const TQDPDFTextLine& L = Line(I);
    std::u16string_view Text(L.Text);
    if (FKind[I] == kHeadingGoesOn && FOpen == obHeading) {
      Append(I, Text);
      return;
    }
    if (FKind[I] == kText && Continues(I, FRefs[I].Page == FRefs[FLastLine].Page)) {
      if (FLines == 1 && FOpen == obParagraph) FLeft = std::min(FLeft, Lo(I));
      Append(I, Text);
      return;
    }
    Close();
    if (FCancelled) return;
    FLeft = Lo(I);
    FLines = 1;
    FLastLine = I;
    bool Ordered = false;
    size_t Marker = FKind[I] == kText ? MarkerLength(Text, Ordered) : 0;
    if (FKind[I] != kText) {
      FMarkers.clear();
      FOpen = obHeading;
      FSink.BeginHeading(std::max(FLevel[I], 1));
    } else if (Marker > 0) {
      const double Step = kMarkerStep * L.Size;
      while (!FMarkers.empty() && Lo(I) < FMarkers.back() - Step) FMarkers.pop_back();
      if ((FMarkers.empty() || Lo(I) > FMarkers.back() + Step) && FMarkers.size() < kMaxListDepth)
        FMarkers.push_back(Lo(I));
      std::u16string_view Shown = Text.substr(0, Marker);
      while (!Shown.empty() && IsSpace(Shown.back())) Shown.remove_suffix(1);
      FOpen = obItem;
      FItemMarker = Lo(I);
      FItemText = Lo(I) + (L.X1 - L.X0) * static_cast<double>(Marker) / static_cast<double>(Text.size());
      FSink.BeginListItem(static_cast<int>(std::max<size_t>(FMarkers.size(), 1)), Ordered, Shown);
      Text.remove_prefix(Marker);
    } else {
      FMarkers.clear();
      FOpen = obParagraph;
      FSink.BeginParagraph();
    }
    FSink.Text(Text);
  }

  // A line of several short segments: a line of text with a number in the
  // margin (line numbers) is no table row.
  bool IsRow(size_t I) const {
    const TQDPDFTextLine& L = Line(I);
    if (L.Segments < 2 || L.Cells.size() != static_cast<size_t>(L.Segments)) return false;
    for (size_t C = 0; C < L.Cells.size(); ++C) {
      const size_t End = C + 1 < L.Cells.size() ? L.Cells[C + 1].first : L.Text.size();
      if (End > L.Cells[C].first + kMaxCellChars) return false;
    }
    return true;
  }

  // The end of the rows from I on: lines of several segments, one below the other.
  size_t TableEnd(size_t I, size_t To) const {
    size_t J = I;
    if (!IsRow(J)) return J;
    for (++J; J < To && IsRow(J); ++J) {
      const TQDPDFTextLine& A = Line(J - 1);
      const TQDPDFTextLine& B = Line(J);
      const double D = A.LastBase - B.Base;
      if (A.Rotation != B.Rotation || D <= 0 || D > 4 * Gap(A)) break;
    }
    return J;
  }

  // Rows I..End as a table; the columns are those of its row with the
  // most cells, and each cell goes to the last column starting before it
  // (right-aligned numbers may start a little before their column).
  void Table(size_t I, size_t End) {
    Close();
    FMarkers.clear();
    if (FCancelled) return;
    size_t Widest = I;
    for (size_t K = I; K < End; ++K)
      if (Line(K).Cells.size() > Line(Widest).Cells.size()) Widest = K;
    const auto& Columns = Line(Widest).Cells;
    // Rows of right-to-left pages list their cells from the right.
    const bool RightToLeft = Columns.size() > 1 && Columns.front().second > Columns.back().second;
    std::vector<WideString> Texts(Columns.size());
    FSink.BeginTable();
    for (size_t K = I; K < End; ++K) {
      const TQDPDFTextLine& L = Line(K);
      for (WideString& T : Texts) T.clear();
      for (size_t C = 0; C < L.Cells.size(); ++C) {
        const size_t Start = std::min<size_t>(L.Cells[C].first, L.Text.size());
        const size_t Stop = C + 1 < L.Cells.size() ? std::clamp<size_t>(L.Cells[C + 1].first, Start, L.Text.size())
                                                   : L.Text.size();
        std::u16string_view Cell = std::u16string_view(L.Text).substr(Start, Stop - Start);
        while (!Cell.empty() && IsSpace(Cell.back())) Cell.remove_suffix(1);
        const double X = L.Cells[C].second + kIndent * L.Size;
        size_t Col = 0;
        if (RightToLeft)
          while (Col + 1 < Columns.size() && Columns[Col].second > X) ++Col;
        else
          while (Col + 1 < Columns.size() && Columns[Col + 1].second <= X) ++Col;
        if (!Texts[Col].empty()) Texts[Col].push_back(u' ');
        Texts[Col] += Cell;
      }
      FSink.BeginRow();
      for (const WideString& T : Texts) {
        FSink.BeginCell();
        if (!T.empty()) FSink.Text(T);
        FSink.EndCell();
      }
      FSink.EndRow();
    }
    FSink.EndTable();
  }

  void Append(size_t I, std::u16string_view Text) {
    FSink.Text(u" ");
    FSink.Text(Text);
    FLastLine = I;
    ++FLines;
  }

  void Close() {
    if (FOpen != obNone) FSink.EndParagraph();
    FOpen = obNone;
    for (int P : FDeferred) FSink.BeginPage(P);
    FDeferred.clear();
  }

  TDocumentSink& FSink;
  const bool& FCancelled;
  int FFirst = 0, FLast = 0;
  std::vector<TRef> FRefs;
  std::vector<size_t> FPageStart;  // first ref of each read page, and the end
  std::vector<double> FEdge;
  std::vector<bool> FRtl;
  std::vector<uint8_t> FKind;
  std::vector<int> FLevel;
  std::map<int, double> FGap;
  int FBodyKey = 24;
  double FBodySize = 12;
  bool FBodyBold = false;
  bool FSlides = false;

  TOpen FOpen = obNone;
  size_t FLastLine = 0, FLines = 0;
  double FLeft = 0, FItemMarker = 0, FItemText = 0;
  std::vector<double> FMarkers;  // left edges of the open lists' markers
  std::vector<int> FDeferred;    // pages that start once the open block ends
};

}  // namespace

void ReportBodyBlocks(const TQDPDFPages& Pages, int32_t First, int32_t Last, TDocumentSink& Sink,
                      const bool& Cancelled) {
  TBlockReporter(Pages, First, Last, Sink, Cancelled).Run();
}

}  // namespace docsift
