#include "pdf/PDFTextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

namespace docsift {

namespace {

// Tuning, as fractions of the font size (em) unless named otherwise.
constexpr double kWordGapOfSpace = 0.4;    // gap > 0.4 space width ends a word
constexpr double kMinWordGap = 0.08;       // ... but never less than this
constexpr double kMaxWordGap = 0.5;        // ... nor more
constexpr double kSameBaseline = 0.4;      // baseline shift still in the word
constexpr double kOverprint = 0.2;         // offset of a word drawn over itself
constexpr size_t kOverprintLookBack = 8;   // glyphs searched for an earlier copy of a glyph
constexpr double kBackStep = 0.5;          // overlap allowed before a word ends
constexpr double kSameGroup = 0.2;         // baselines this close share a line
constexpr double kScriptSize = 0.85;       // a superscript is drawn smaller than its line
constexpr double kScriptReach = 0.6;       // ... and at most this far above or below it
constexpr double kScriptRise = 0.15;       // a superscript's baseline is this far above its line's
constexpr double kSegmentGap = 1.0;        // gap that splits a line into segments
constexpr double kColumnGap = 1.0;         // blank channel that separates columns
constexpr double kColumnWidth = 5.0;       // both sides of a column cut at least this wide
constexpr double kAscent = 0.8, kDescent = 0.25;
constexpr double kWideShare = 0.7;         // a paragraph line fills 70% of its column
constexpr double kBandShare = 0.8;         // horizontal cuts at gaps >= 0.8 of the widest
constexpr int kMaxDepth = 48;
constexpr size_t kMaxChannels = 16;

struct TWord {
  double X0, X1, Base, Size, Space;
  uint32_t Start, Length;  // in the word text pool
  bool SpaceAfter;
  bool Bold;  // every glyph bold
};

struct TSegment {
  double X0, X1, Y0, Y1, Base, Size;
  uint32_t Line;
  uint32_t Text;  // index into the segment texts
  bool Bold;      // every word bold (superscripts aside)
};

bool IsBlank(std::u16string_view T) {
  if (T.empty()) return false;
  for (char16_t C : T)
    if (!(C == u' ' || C == u'\t' || C == u'\r' || C == u'\n' || C == 0xA0 || (C >= 0x2000 && C <= 0x200B) ||
          C == 0x3000))
      return false;
  return true;
}

// Text made of combining marks only (vowel points, accents drawn as
// separate glyphs): it belongs to the word it is drawn on.
bool IsMarks(std::u16string_view T) {
  if (T.empty()) return false;
  for (char16_t C : T)
    if (u_charType(C) != U_NON_SPACING_MARK && u_charType(C) != U_ENCLOSING_MARK) return false;
  return true;
}

bool IsRTL(char16_t C) {
  return (C >= 0x0590 && C <= 0x08FF) || (C >= 0xFB1D && C <= 0xFDFF) || (C >= 0xFE70 && C <= 0xFEFF);
}

// A line in visual order (left to right on the page) to logical order,
// for lines that hold right-to-left script: the inverse of the Unicode
// bidirectional algorithm, with the paragraph direction of the majority.
// True when the line was reordered.
bool VisualToLogical(WideString& Line) {
  int Rtl = 0, Ltr = 0;
  for (char16_t C : Line) {
    if (IsRTL(C)) ++Rtl;
    else if ((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= 0xC0 && C < 0x590)) ++Ltr;
  }
  if (!Rtl || Line.size() > 1000000) return false;
  UErrorCode Err = U_ZERO_ERROR;
  bool Done = false;
  UBiDi* B = ubidi_openSized(static_cast<int32_t>(Line.size()), 0, &Err);
  if (U_FAILURE(Err) || !B) return false;
  ubidi_setReorderingMode(B, UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  ubidi_setPara(B, reinterpret_cast<const UChar*>(Line.data()), static_cast<int32_t>(Line.size()),
                Rtl >= Ltr ? 1 : 0, nullptr, &Err);
  if (U_SUCCESS(Err)) {
    WideString Out(Line.size() + 16, u'\0');
    int32_t N = ubidi_writeReordered(B, reinterpret_cast<UChar*>(Out.data()), static_cast<int32_t>(Out.size()),
                                     UBIDI_REMOVE_BIDI_CONTROLS, &Err);
    if (U_SUCCESS(Err) && N >= 0) {
      Out.resize(static_cast<size_t>(N));
      Line = std::move(Out);
      Done = true;
    }
  }
  ubidi_close(B);
  return Done;
}

// Lines that end in a hyphenated word are joined with the next line.
void JoinHyphenated(std::vector<TQDPDFTextLine>& Lines) {
  size_t Out = 0;
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (Out > 0) {
      TQDPDFTextLine& Prev = Lines[Out - 1];
      const TQDPDFTextLine& Cur = Lines[I];
      if (JoinsHyphenated(Prev.Text, Cur.Text)) {
        Prev.Text.pop_back();
        const auto Shift = static_cast<uint32_t>(Prev.Text.size());
        for (auto [Start, Length] : Cur.Scripts) Prev.Scripts.emplace_back(Start + Shift, Length);
        // The hyphenated word joins Prev's last segment and Cur's first.
        if (Cur.Cells.size() > 1 && Prev.Cells.empty()) Prev.Cells.emplace_back(0, static_cast<float>(Prev.X0));
        for (size_t C = 1; C < Cur.Cells.size(); ++C)
          Prev.Cells.emplace_back(Cur.Cells[C].first + Shift, Cur.Cells[C].second);
        Prev.Segments += Cur.Segments - 1;
        Prev.Text += Cur.Text;
        Prev.LastBase = Cur.LastBase;
        Prev.LastX1 = Cur.LastX1;
        Prev.Bold = Prev.Bold && Cur.Bold;
        continue;
      }
    }
    if (Out != I) Lines[Out] = std::move(Lines[I]);
    ++Out;
  }
  Lines.resize(Out);
}

// 1 when the first letter of T is of a right-to-left script, -1 when it is
// of another script, 0 without letters.
int FirstStrongDirection(const WideString& T) {
  for (char16_t C : T) {
    if (IsRTL(C)) return 1;
    if (u_isalpha(C)) return -1;
  }
  return 0;
}

void Upright(const TQDPDFTextGlyph& G, double& X, double& Y) {
  switch (G.Rotation & 3) {
    case 0: X = G.X, Y = G.Y; break;
    case 1: X = G.Y, Y = -G.X; break;
    case 2: X = -G.X, Y = -G.Y; break;
    default: X = -G.Y, Y = G.X; break;
  }
}

class TReadingOrder {
public:
  TReadingOrder(std::vector<TSegment>& Segs, const std::vector<WideString>& Texts) : FSegs(Segs), FTexts(Texts) {}

  void Order(std::vector<uint32_t>& Idx, int Depth, std::vector<uint32_t>& Out) {
    if (Idx.size() <= 1 || Depth > kMaxDepth) {
      Leaf(Idx, Out);
      return;
    }
    double Fs = 0;
    for (uint32_t I : Idx) Fs += FSegs[I].Size;
    Fs /= static_cast<double>(Idx.size());

    // Vertical channels: sweep left to right.
    std::sort(Idx.begin(), Idx.end(), [&](uint32_t A, uint32_t B) { return FSegs[A].X0 < FSegs[B].X0; });
    double MaxX1 = FSegs[Idx[0]].X1;
    std::vector<std::pair<double, size_t>> Channels;
    for (size_t K = 1; K < Idx.size(); ++K) {
      const TSegment& S = FSegs[Idx[K]];
      double Gap = S.X0 - MaxX1;
      if (Gap >= kColumnGap * Fs) Channels.emplace_back(Gap, K);
      MaxX1 = std::max(MaxX1, S.X1);
    }
    std::sort(Channels.begin(), Channels.end(), [](const auto& A, const auto& B) { return A.first > B.first; });
    if (Channels.size() > kMaxChannels) Channels.resize(kMaxChannels);  // the widest ones
    for (const auto& [Gap, At] : Channels) {
      std::vector<uint32_t> Left(Idx.begin(), Idx.begin() + static_cast<std::ptrdiff_t>(At));
      std::vector<uint32_t> Right(Idx.begin() + static_cast<std::ptrdiff_t>(At), Idx.end());
      // Line numbers in a margin are a column of their own.
      if (!IsMarginNumbers(Left) && !IsMarginNumbers(Right)) {
        if (Width(Left) < kColumnWidth * Fs || Width(Right) < kColumnWidth * Fs) continue;
        if (IsTable(Left, Right)) continue;
      }
      Order(Left, Depth + 1, Out);
      Order(Right, Depth + 1, Out);
      return;
    }

    // Horizontal bands: sweep top to bottom.
    std::sort(Idx.begin(), Idx.end(), [&](uint32_t A, uint32_t B) {
      if (FSegs[A].Y1 != FSegs[B].Y1) return FSegs[A].Y1 > FSegs[B].Y1;
      return FSegs[A].X0 < FSegs[B].X0;
    });
    std::vector<std::pair<double, size_t>> Gaps;
    double MinY0 = FSegs[Idx[0]].Y0;
    double BestH = 0;
    for (size_t K = 1; K < Idx.size(); ++K) {
      const TSegment& S = FSegs[Idx[K]];
      double Gap = MinY0 - S.Y1;
      if (Gap > 0) {
        Gaps.emplace_back(Gap, K);
        BestH = std::max(BestH, Gap);
      }
      MinY0 = std::min(MinY0, S.Y0);
    }
    if (Gaps.empty()) {
      Leaf(Idx, Out);
      return;
    }
    size_t From = 0;
    for (const auto& [Gap, At] : Gaps) {
      if (Gap < kBandShare * BestH) continue;
      std::vector<uint32_t> Band(Idx.begin() + static_cast<std::ptrdiff_t>(From),
                                 Idx.begin() + static_cast<std::ptrdiff_t>(At));
      Order(Band, Depth + 1, Out);
      From = At;
    }
    std::vector<uint32_t> Band(Idx.begin() + static_cast<std::ptrdiff_t>(From), Idx.end());
    Order(Band, Depth + 1, Out);
  }

private:
  double Width(const std::vector<uint32_t>& Side) const {
    double X0 = 1e300, X1 = -1e300;
    for (uint32_t I : Side) X0 = std::min(X0, FSegs[I].X0), X1 = std::max(X1, FSegs[I].X1);
    return X1 - X0;
  }

  // Five or more segments that are all short numbers ("12", "S32"): the
  // line numbering of proofs and legal texts.
  bool IsMarginNumbers(const std::vector<uint32_t>& Side) const {
    if (Side.size() < 5) return false;
    for (uint32_t I : Side) {
      const WideString& T = FTexts[FSegs[I].Text];
      size_t Digits = 0;
      if (T.empty() || T.size() > 4) return false;
      for (char16_t C : T) {
        if (C >= u'0' && C <= u'9') ++Digits;
        else if (!((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'))) return false;
      }
      if (Digits == 0 || T.size() - Digits > 1) return false;
    }
    return true;
  }

  // Most segments of the side fill its width, as wrapped paragraphs do.
  bool IsParagraphs(const std::vector<uint32_t>& Side) const {
    double X0 = 1e300, X1 = -1e300;
    for (uint32_t I : Side) X0 = std::min(X0, FSegs[I].X0), X1 = std::max(X1, FSegs[I].X1);
    size_t Wide = 0;
    for (uint32_t I : Side)
      if (FSegs[I].X1 - FSegs[I].X0 >= kWideShare * (X1 - X0)) ++Wide;
    return Wide * 2 >= Side.size();
  }

  // A blank channel between table columns rather than text columns: the
  // rows of both sides share baselines and the cells do not read as
  // paragraphs. Tables are read row by row.
  bool IsTable(const std::vector<uint32_t>& Left, const std::vector<uint32_t>& Right) const {
    std::vector<uint32_t> LeftLines;
    LeftLines.reserve(Left.size());
    for (uint32_t I : Left) LeftLines.push_back(FSegs[I].Line);
    std::sort(LeftLines.begin(), LeftLines.end());
    size_t Aligned = 0;
    for (uint32_t I : Right)
      if (std::binary_search(LeftLines.begin(), LeftLines.end(), FSegs[I].Line)) ++Aligned;
    if (Aligned * 2 < Right.size()) return false;
    return !(IsParagraphs(Left) && IsParagraphs(Right));
  }

  // Lines top to bottom, each left to right.
  void Leaf(std::vector<uint32_t>& Idx, std::vector<uint32_t>& Out) {
    std::sort(Idx.begin(), Idx.end(), [&](uint32_t A, uint32_t B) {
      if (FSegs[A].Line != FSegs[B].Line) return FSegs[A].Line < FSegs[B].Line;
      return FSegs[A].X0 < FSegs[B].X0;
    });
    Out.insert(Out.end(), Idx.begin(), Idx.end());
  }

  std::vector<TSegment>& FSegs;
  const std::vector<WideString>& FTexts;
};


// Words on one baseline form a group; a group of smaller words a little
// above or below a group it touches (superscripts, subscripts, footnote
// marks) joins it. Groups of full-size words never merge: the lines of two
// columns are kept apart even when their baselines are close.
std::vector<std::vector<uint32_t>> GroupLines(const std::vector<TWord>& Words, const std::vector<uint32_t>& Order) {
  struct TGroup {
    std::vector<uint32_t> W;
    double Base, Size;
  };
  std::vector<TGroup> Groups;
  for (uint32_t I : Order) {
    const TWord& W = Words[I];
    if (!Groups.empty()) {
      TGroup& G = Groups.back();
      if (G.Base - W.Base <= kSameGroup * std::max(G.Size, W.Size)) {
        G.W.push_back(I);
        G.Size = std::max(G.Size, W.Size);
        continue;
      }
    }
    Groups.push_back({{I}, W.Base, W.Size});
  }
  // Horizontal neighbourhood of two groups (words sorted by X0 in B).
  auto Touches = [&](const TGroup& A, std::vector<uint32_t>& BSorted, double Near) {
    size_t Checked = 0;
    for (uint32_t I : A.W) {
      if (++Checked > 64) break;
      const TWord& W = Words[I];
      auto It = std::upper_bound(BSorted.begin(), BSorted.end(), W.X1 + Near,
                                 [&](double X, uint32_t J) { return X < Words[J].X0; });
      for (int Back = 0; Back < 8 && It != BSorted.begin(); ++Back) {
        --It;
        const TWord& V = Words[*It];
        if (V.X1 + Near >= W.X0) return true;
      }
    }
    return false;
  };
  std::vector<int> Target(Groups.size(), -1);
  std::vector<std::vector<uint32_t>> Sorted(Groups.size());
  auto SortedOf = [&](size_t G) -> std::vector<uint32_t>& {
    if (Sorted[G].empty()) {
      Sorted[G] = Groups[G].W;
      std::sort(Sorted[G].begin(), Sorted[G].end(), [&](uint32_t A, uint32_t B) { return Words[A].X0 < Words[B].X0; });
    }
    return Sorted[G];
  };
  for (size_t G = 0; G < Groups.size(); ++G) {
    double BestDist = 1e300;
    for (size_t H : {G - 1, G + 1}) {
      if (H >= Groups.size() || (Target[H] >= 0 && H < G)) continue;
      const TGroup& A = Groups[G];
      const TGroup& B = Groups[H];
      double Dist = std::fabs(A.Base - B.Base);
      if (A.Size >= kScriptSize * B.Size || Dist > kScriptReach * B.Size || Dist >= BestDist) continue;
      if (!Touches(A, SortedOf(H), B.Size)) continue;
      Target[G] = static_cast<int>(H);
      BestDist = Dist;
    }
  }
  std::vector<std::vector<uint32_t>> Lines;
  std::vector<int> LineOf(Groups.size(), -1);
  for (size_t G = 0; G < Groups.size(); ++G) {
    if (Target[G] >= 0) continue;
    LineOf[G] = static_cast<int>(Lines.size());
    Lines.push_back(std::move(Groups[G].W));
  }
  for (size_t G = 0; G < Groups.size(); ++G) {
    if (Target[G] < 0) continue;
    int T = Target[G];
    for (int Hop = 0; Hop < 4 && T >= 0 && LineOf[static_cast<size_t>(T)] < 0; ++Hop)
      T = Target[static_cast<size_t>(T)];
    if (T >= 0 && LineOf[static_cast<size_t>(T)] >= 0) {
      auto& L = Lines[static_cast<size_t>(LineOf[static_cast<size_t>(T)])];
      L.insert(L.end(), Groups[G].W.begin(), Groups[G].W.end());
    } else {
      Lines.push_back(std::move(Groups[G].W));
    }
  }
  // Output lines top to bottom by their first (highest) word.
  std::stable_sort(Lines.begin(), Lines.end(), [&](const auto& A, const auto& B) {
    double BA = -1e300, BB = -1e300;
    for (uint32_t I : A) BA = std::max(BA, Words[I].Base);
    for (uint32_t I : B) BB = std::max(BB, Words[I].Base);
    return BA > BB;
  });
  return Lines;
}
}  // namespace

bool JoinsHyphenated(std::u16string_view Prev, std::u16string_view Next) {
  const size_t N = Prev.size();
  return N >= 2 && (Prev[N - 1] == u'-' || Prev[N - 1] == 0xAD) && u_isalpha(Prev[N - 2]) && !Next.empty() &&
         u_islower(Next[0]);
}

void TQDPDFTextLayout::AddGlyph(double X, double Y, double Advance, double FontSize, double SpaceWidth, int Rotation,
                                std::u16string_view Text, bool Bold) {
  if (!std::isfinite(X) || !std::isfinite(Y) || std::fabs(X) > 1e7 || std::fabs(Y) > 1e7) return;
  TQDPDFTextGlyph G;
  G.X = X;
  G.Y = Y;
  G.Advance = std::isfinite(Advance) ? std::clamp(Advance, 0.0, 1e5) : 0.0;
  G.FontSize = std::isfinite(FontSize) ? std::clamp(std::fabs(FontSize), 0.1, 1e4) : 1.0;
  G.SpaceWidth = std::isfinite(SpaceWidth) && SpaceWidth > 0 ? std::min(SpaceWidth, 1e4) : 0.25 * G.FontSize;
  G.Rotation = static_cast<uint8_t>(Rotation & 3);
  G.Bold = Bold;
  // The same glyph drawn again a little off its first position (fake bold
  // drawn glyph by glyph, shadows) is read once. The offset must stay under
  // half the glyph's advance, so a letter that really repeats ("ll") is
  // never taken for a copy.
  if (!Text.empty()) {
    const double Near = std::min(kOverprint * G.FontSize, 0.5 * G.Advance);
    const size_t From = FGlyphs.size() > kOverprintLookBack ? FGlyphs.size() - kOverprintLookBack : 0;
    for (size_t K = FGlyphs.size(); K-- > From;) {
      const TQDPDFTextGlyph& P = FGlyphs[K];
      if (P.Rotation == G.Rotation && std::fabs(P.X - X) < Near && std::fabs(P.Y - Y) < Near &&
          std::fabs(P.FontSize - G.FontSize) < 0.05 * G.FontSize &&
          std::u16string_view(FPool.data() + P.TextStart, P.TextLength) == Text)
        return;
    }
  }
  G.TextStart = static_cast<uint32_t>(FPool.size());
  G.TextLength = static_cast<uint32_t>(Text.size());
  FPool.append(Text);
  // Words are assembled in visual order and turned to logical order per
  // line; a glyph standing for several right-to-left characters (the
  // lam-alef ligature) is stored visually too, so that it comes back right.
  if (Text.size() > 1 && std::all_of(Text.begin(), Text.end(), IsRTL))
    std::reverse(FPool.end() - static_cast<std::ptrdiff_t>(Text.size()), FPool.end());
  FGlyphs.push_back(G);
}

void TQDPDFTextLayout::BreakWord() {
  if (!FGlyphs.empty() && (FBreaks.empty() || FBreaks.back() != FGlyphs.size()))
    FBreaks.push_back(static_cast<uint32_t>(FGlyphs.size()));
}

void TQDPDFTextLayout::Clear() {
  FGlyphs.clear();
  FBreaks.clear();
  FPool.clear();
}

std::vector<TQDPDFTextLine> TQDPDFTextLayout::LayoutLines() const {
  std::vector<TQDPDFTextLine> Result;
  for (int Rot = 0; Rot < 4; ++Rot) {
    // 1. Words, in drawing order.
    std::vector<TWord> Words;
    WideString WordText;
    bool Open = false;
    size_t NextBreak = 0;
    for (size_t GI = 0; GI < FGlyphs.size(); ++GI) {
      const TQDPDFTextGlyph& G = FGlyphs[GI];
      bool Forced = false;
      while (NextBreak < FBreaks.size() && FBreaks[NextBreak] <= GI) {
        Forced = FBreaks[NextBreak] == GI;
        ++NextBreak;
      }
      if (G.Rotation != Rot) continue;
      std::u16string_view T(FPool.data() + G.TextStart, G.TextLength);
      double X, Y;
      Upright(G, X, Y);
      if (IsBlank(T)) {
        if (Open) Words.back().SpaceAfter = true;
        Open = false;
        continue;
      }
      if (Forced && Open) {
        Words.back().SpaceAfter = true;
        Open = false;
      }
      if (Open) {
        TWord& W = Words.back();
        double Fs = std::max(W.Size, G.FontSize);
        double Thr = std::clamp(kWordGapOfSpace * G.SpaceWidth, kMinWordGap * Fs, kMaxWordGap * Fs);
        double Dx = X - W.X1;
        // A superscript or subscript (smaller and shifted) is a word of its
        // own, though written without a space ("word" + "1").
        bool ScriptChange = std::fabs(Y - W.Base) > kScriptRise * Fs &&
                            std::min(G.FontSize, W.Size) < kScriptSize * std::max(G.FontSize, W.Size);
        bool SameLine = !ScriptChange && std::fabs(Y - W.Base) <= kSameBaseline * Fs;
        if (SameLine && IsMarks(T) && X >= W.X0 - Fs && X <= W.X1 + Fs) {
          WordText.append(T);
          W.Length += G.TextLength;
          continue;
        }
        if (SameLine && Dx >= -kBackStep * Fs && Dx <= Thr) {
          WordText.append(T);
          W.Length += G.TextLength;
          W.X1 = std::max(W.X1, X + G.Advance);
          W.Bold = W.Bold && G.Bold;
          continue;
        }
        // Right-to-left runs: the next glyph ends where the word starts.
        double Rx = W.X0 - (X + G.Advance);
        if (SameLine && X < W.X0 && Rx >= -kBackStep * Fs && Rx <= Thr) {
          // Keep the word in visual order; lines go to logical order at the end.
          WordText.insert(W.Start, T);
          W.Length += G.TextLength;
          W.X0 = X;
          W.Bold = W.Bold && G.Bold;
          continue;
        }
      }
      TWord W{X, X + G.Advance, Y, G.FontSize, G.SpaceWidth, static_cast<uint32_t>(WordText.size()), G.TextLength,
              false, G.Bold};
      WordText.append(T);
      Words.push_back(W);
      Open = true;
    }
    if (Words.empty()) continue;

    // 2. Lines by baseline, then segments split at wide gaps.
    std::vector<uint32_t> Order(Words.size());
    std::iota(Order.begin(), Order.end(), 0);
    std::stable_sort(Order.begin(), Order.end(), [&](uint32_t A, uint32_t B) { return Words[A].Base > Words[B].Base; });
    std::vector<TSegment> Segs;
    std::vector<WideString> SegTexts;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> SegScripts;
    uint32_t LineNo = 0;
    std::vector<std::vector<uint32_t>> Lines = GroupLines(Words, Order);
    for (std::vector<uint32_t>& Line : Lines) {
      if (Line.empty()) continue;
      const TWord* Main = &Words[Line[0]];
      for (uint32_t WI : Line)
        if (Words[WI].Size > Main->Size) Main = &Words[WI];
      std::sort(Line.begin(), Line.end(), [&](uint32_t A, uint32_t B) { return Words[A].X0 < Words[B].X0; });
      TSegment* Seg = nullptr;
      const TWord* Prev = nullptr;
      for (uint32_t WI : Line) {
        const TWord& W = Words[WI];
        std::u16string_view T(WordText.data() + W.Start, W.Length);
        // The same word drawn again on top of itself (fake bold, repeated
        // forms) is read once.
        if (Prev && std::fabs(W.X0 - Prev->X0) < kOverprint * W.Size &&
            std::fabs(W.Base - Prev->Base) < kOverprint * W.Size &&
            T == std::u16string_view(WordText.data() + Prev->Start, Prev->Length))
          continue;
        if (Prev) {
          double Fs = std::max(Prev->Size, W.Size);
          double Gap = W.X0 - Prev->X1;
          double Thr = std::clamp(kWordGapOfSpace * std::max(Prev->Space, W.Space), kMinWordGap * Fs, kMaxWordGap * Fs);
          if (Gap > kSegmentGap * Fs) {
            Seg = nullptr;
          } else if (Prev->SpaceAfter || Gap > Thr || Gap < -kBackStep * Fs) {
            SegTexts.back().push_back(u' ');
          }
        }
        if (!Seg) {
          Segs.push_back(
              {W.X0, W.X1, 0, 0, Main->Base, Main->Size, LineNo, static_cast<uint32_t>(SegTexts.size()), true});
          SegTexts.emplace_back();
          SegScripts.emplace_back();
          Seg = &Segs.back();
        }
        Seg->X0 = std::min(Seg->X0, W.X0);
        Seg->X1 = std::max(Seg->X1, W.X1);
        if (W.Size < kScriptSize * Main->Size && W.Base - Main->Base > kScriptRise * Main->Size)
          SegScripts.back().emplace_back(static_cast<uint32_t>(SegTexts.back().size()), W.Length);
        else
          Seg->Bold = Seg->Bold && W.Bold;
        SegTexts.back().append(T);
        Prev = &W;
      }
      ++LineNo;
    }
    for (TSegment& S : Segs) {
      S.Y0 = S.Base - kDescent * S.Size;
      S.Y1 = S.Base + kAscent * S.Size;
    }

    // Right-to-left script: each segment (a line of a column, a table cell)
    // from visual to logical order.
    for (size_t K = 0; K < SegTexts.size(); ++K) {
      if (VisualToLogical(SegTexts[K])) SegScripts[K].clear();  // positions moved
    }

    // 3. Reading order; segments of one line that stay together share an output line.
    std::vector<uint32_t> Idx(Segs.size()), Out;
    std::iota(Idx.begin(), Idx.end(), 0);
    TReadingOrder(Segs, SegTexts).Order(Idx, 0, Out);
    // On pages written mostly in right-to-left script, the segments of a
    // line (table cells, spaced parts) are read from right to left too.
    int RtlFirst = 0, LtrFirst = 0;
    for (const WideString& T : SegTexts) {
      int D = FirstStrongDirection(T);
      RtlFirst += D > 0;
      LtrFirst += D < 0;
    }
    bool RtlPage = RtlFirst > LtrFirst;
    for (size_t K = 0; K < Out.size();) {
      size_t E = K + 1;
      while (E < Out.size() && Segs[Out[E]].Line == Segs[Out[K]].Line) ++E;
      if (RtlPage && E - K > 1)
        std::reverse(Out.begin() + static_cast<std::ptrdiff_t>(K), Out.begin() + static_cast<std::ptrdiff_t>(E));
      TQDPDFTextLine L;
      L.Rotation = Rot;
      L.Segments = static_cast<int>(E - K);
      L.X0 = 1e300, L.X1 = -1e300;
      L.Bold = true;
      for (size_t J = K; J < E; ++J) {
        const TSegment& S = Segs[Out[J]];
        if (J > K) L.Text.push_back(u' ');
        if (E - K > 1) L.Cells.emplace_back(static_cast<uint32_t>(L.Text.size()), static_cast<float>(S.X0));
        for (auto [Start, Length] : SegScripts[S.Text])
          L.Scripts.emplace_back(Start + static_cast<uint32_t>(L.Text.size()), Length);
        L.Text += SegTexts[S.Text];
        L.X0 = std::min(L.X0, S.X0);
        L.X1 = std::max(L.X1, S.X1);
        if (S.Size > L.Size) L.Size = S.Size, L.Base = S.Base;
        L.Bold = L.Bold && S.Bold;
      }
      L.LastBase = L.Base;
      L.LastX1 = L.X1;
      Result.push_back(std::move(L));
      K = E;
    }
  }
  JoinHyphenated(Result);
  return Result;
}

std::vector<WideString> TQDPDFTextLayout::Lines() const {
  std::vector<WideString> Result;
  for (TQDPDFTextLine& L : LayoutLines()) Result.push_back(std::move(L.Text));
  return Result;
}

WideString TQDPDFTextLayout::Text() const {
  WideString Out;
  for (const WideString& L : Lines()) {
    if (!Out.empty()) Out += u"\r\n";
    Out += L;
  }
  return Out;
}

}  // namespace docsift
