#include "pdf/PDFRegions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>

namespace docsift {

namespace {

constexpr double kEdgeZone = 0.2;       // running lines lie in the outer 20% of the page
constexpr double kMarginZone = 0.1;     // a lone margin line lies in the outer 10%
constexpr double kMarginGap = 2.5;      // ... and this many of its sizes from the next line
constexpr double kRunningShare = 0.3;   // a running line is on 30% of the pages (and two at least)
constexpr double kNoteSize = 0.95;      // note text is smaller than the body text
constexpr size_t kMaxMarkLength = 4;
constexpr int kEdgeLines = 3;           // lines per edge that may be running lines
constexpr int kEndnoteTries = 3;        // leading unmatched marks that may be something else
constexpr size_t kMaxNoteLines = 40;    // continuation lines of one note
constexpr size_t kMarkLookAhead = 32;   // marks a note may skip to find its own

struct TLineRef {
  size_t Page, Line;
};

struct TMark {
  size_t Page, Line;
  uint32_t Start, Length;
  bool Used = false;
};

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// Note marks: "1", "23", "iv", "a", "*", "†‡".
bool IsMarkText(std::u16string_view T) {
  if (T.empty() || T.size() > kMaxMarkLength) return false;
  if (std::all_of(T.begin(), T.end(), IsDigit)) return true;
  if (std::all_of(T.begin(), T.end(), [](char16_t C) { return C == u'i' || C == u'v' || C == u'x'; })) return true;
  if (T.size() == 1 && T[0] >= u'a' && T[0] <= u'z') return true;
  return std::all_of(T.begin(), T.end(), [](char16_t C) {
    return C == u'*' || C == 0x2020 || C == 0x2021 || C == 0xA7 || C == 0xB6;
  });
}

bool IsRomanLetter(char16_t C) {
  return C == u'i' || C == u'v' || C == u'x' || C == u'l' || C == u'c' || C == u'd' || C == u'm';
}

// Text compared between pages: page numbers (digit runs, and lower-case
// roman numerals standing as words) count as one.
WideString RunningKey(const WideString& T) {
  WideString K;
  K.reserve(T.size());
  for (size_t I = 0; I < T.size();) {
    char16_t C = T[I];
    if (IsDigit(C)) {
      if (K.empty() || K.back() != u'#') K.push_back(u'#');
      ++I;
    } else if (u_isalpha(C)) {
      size_t E = I;
      while (E < T.size() && u_isalpha(T[E])) ++E;
      if (E - I <= 6 && std::all_of(T.begin() + static_cast<std::ptrdiff_t>(I), T.begin() + static_cast<std::ptrdiff_t>(E),
                                    IsRomanLetter))
        K.push_back(u'#');
      else
        K.append(T, I, E - I);
      I = E;
    } else {
      if (C != u' ' && C != u'\t') K.push_back(C);
      ++I;
    }
  }
  return K;
}

// Running lines hold words, or are short numbers ("3", "- 3 -", "3/10"):
// a numeric table row repeated at one height is not a footer.
bool IsRunningKey(const WideString& Key) {
  if (Key.empty()) return false;
  if (std::any_of(Key.begin(), Key.end(), [](char16_t C) { return u_isalpha(C); })) return true;
  return std::count(Key.begin(), Key.end(), u'#') <= 2 && Key.size() <= 7;
}

// Does the note text T begin with Mark (and not with a longer number or word)?
bool StartsWithMark(const WideString& T, std::u16string_view Mark) {
  if (Mark.empty() || T.size() <= Mark.size() || std::u16string_view(T).substr(0, Mark.size()) != Mark) return false;
  char16_t Next = T[Mark.size()];
  if (IsDigit(Mark[0])) return !IsDigit(Next);
  if (u_isalpha(Mark[0])) return !u_islower(Next);
  return true;
}

void StripMark(TQDPDFTextLine& L, size_t Length) {
  size_t N = std::min(Length, L.Text.size());
  while (N < L.Text.size() && (L.Text[N] == u' ' || L.Text[N] == u'\t')) ++N;
  L.Text.erase(0, N);
  L.Scripts.clear();
}

// Appends a continuation line to a note, joining a word hyphenated across lines.
void AppendNoteLine(WideString& Note, const WideString& Line) {
  if (Note.empty()) {
    Note = Line;
  } else if (JoinsHyphenated(Note, Line)) {
    Note.pop_back();
    Note += Line;
  } else {
    Note.push_back(u' ');
    Note += Line;
  }
}

class TClassifier {
public:
  explicit TClassifier(TQDPDFPages& Pages) : FPages(Pages) {}

  TQDPDFRegionTexts Run() {
    FBodySize = BodySize();
    if (FBodySize <= 0) return {};
    FCopies = CopiedPages();
    RunningLines();
    RepeatedHeadings();
    CollectMarks();
    MarginLines();
    Footnotes();
    Endnotes();
    RemoveUsedMarks();
    return std::move(FOut);
  }

private:
  std::vector<TQDPDFTextLine>& Lines(size_t P) { return FPages.Items(static_cast<int>(P))->TextLines(); }
  size_t PageCount() const { return static_cast<size_t>(FPages.Count()); }

  // The size most of the text is set in.
  double BodySize() {
    std::map<long, size_t> Chars;
    for (size_t P = 0; P < PageCount(); ++P)
      for (const TQDPDFTextLine& L : Lines(P))
        if (L.Rotation == 0) Chars[std::lround(L.Size * 2)] += L.Text.size();
    long Best = 0;
    size_t BestN = 0;
    for (const auto& [S, N] : Chars)
      if (N > BestN) Best = S, BestN = N;
    return static_cast<double>(Best) / 2;
  }

  // Indices of the page's upright body lines, top to bottom.
  std::vector<size_t> ByHeight(size_t P) {
    std::vector<TQDPDFTextLine>& Ls = Lines(P);
    std::vector<size_t> Idx;
    for (size_t I = 0; I < Ls.size(); ++I)
      if (Ls[I].Rotation == 0 && Ls[I].Role == lrBody) Idx.push_back(I);
    std::stable_sort(Idx.begin(), Idx.end(), [&](size_t A, size_t B) { return Ls[A].Base > Ls[B].Base; });
    return Idx;
  }

  // Marks L as a running line; each distinct text is listed once.
  void AddRunning(TQDPDFTextLine& L, bool Top) {
    L.Role = Top ? lrHeader : lrFooter;
    if (FSeen.insert(RunningKey(L.Text) + (Top ? u'\x1' : u'\x2')).second)
      (Top ? FOut.Headers : FOut.Footers).push_back(L.Text);
  }

  // Pages most of whose lines stand at the same place on another page
  // (the copies of a form, an invoice and its duplicate): what repeats
  // there is content, not a running line.
  std::vector<bool> CopiedPages() {
    std::unordered_map<WideString, std::pair<size_t, size_t>> Where;  // line -> pages seen, last page
    auto Key = [](const TQDPDFTextLine& L) {
      WideString K = L.Text;
      K.push_back(static_cast<char16_t>(std::clamp(std::lround(L.Base), 0L, 0xFFFFL)));
      return K;
    };
    for (size_t P = 0; P < PageCount(); ++P)
      for (const TQDPDFTextLine& L : Lines(P)) {
        auto& [Count, Last] = Where.try_emplace(Key(L), 0, SIZE_MAX).first->second;
        if (Last != P) ++Count, Last = P;
      }
    std::vector<bool> Copies(PageCount(), false);
    for (size_t P = 0; P < PageCount(); ++P) {
      const std::vector<TQDPDFTextLine>& Ls = Lines(P);
      size_t Repeated = 0;
      for (const TQDPDFTextLine& L : Ls) Repeated += Where[Key(L)].first > 1;
      Copies[P] = Ls.size() >= 4 && Repeated * 10 >= Ls.size() * 6;
    }
    return Copies;
  }

  // Lines near the top or bottom edge whose text (digits aside) comes back
  // at the same height on several pages.
  void RunningLines() {
    size_t WithText = 0;
    for (size_t P = 0; P < PageCount(); ++P) WithText += !FCopies[P] && !ByHeight(P).empty();
    if (WithText < 2) return;
    const size_t Need = std::max<size_t>(2, static_cast<size_t>(std::ceil(kRunningShare * WithText)));
    // Edge by edge and line by line from the edge inwards: a second line
    // is looked at only on the pages whose first line was a running one.
    for (int Edge = 0; Edge < 2; ++Edge) {
      std::vector<bool> Open(PageCount(), true);
      for (int Depth = 0; Depth < kEdgeLines; ++Depth) {
        struct TSeen {
          std::vector<TLineRef> Refs;
          std::vector<double> Bases;
        };
        std::unordered_map<WideString, TSeen> Keys;
        for (size_t P = 0; P < PageCount(); ++P) {
          if (!Open[P] || FCopies[P]) continue;
          Open[P] = false;
          std::vector<size_t> Idx = ByHeight(P);
          if (Idx.empty()) continue;
          const double H = FPages.Items(static_cast<int>(P))->DisplayHeight();
          size_t I = Edge == 0 ? Idx.front() : Idx.back();
          const TQDPDFTextLine& L = Lines(P)[I];
          if (Edge == 0 ? L.Base < (1 - kEdgeZone) * H : L.Base > kEdgeZone * H) continue;
          TSeen& S = Keys[RunningKey(L.Text)];
          S.Refs.push_back({P, I});
          S.Bases.push_back(L.Base);
        }
        std::vector<TLineRef> Running;
        for (auto& [Key, S] : Keys) {
          if (S.Refs.size() < Need || !IsRunningKey(Key)) continue;
          std::vector<double> Sorted = S.Bases;
          std::nth_element(Sorted.begin(), Sorted.begin() + static_cast<std::ptrdiff_t>(Sorted.size() / 2),
                           Sorted.end());
          const double Median = Sorted[Sorted.size() / 2];
          std::vector<TLineRef> Same;
          for (size_t K = 0; K < S.Refs.size(); ++K) {
            const TQDPDFTextLine& L = Lines(S.Refs[K].Page)[S.Refs[K].Line];
            if (std::fabs(S.Bases[K] - Median) <= 0.5 * std::max(L.Size, 1.0)) Same.push_back(S.Refs[K]);
          }
          if (Same.size() >= Need) Running.insert(Running.end(), Same.begin(), Same.end());
        }
        if (Running.empty()) break;
        // Page order, so the lists keep the document's order.
        std::sort(Running.begin(), Running.end(),
                  [](const TLineRef& A, const TLineRef& B) { return A.Page < B.Page; });
        for (const TLineRef& R : Running) {
          AddRunning(Lines(R.Page)[R.Line], Edge == 0);
          Open[R.Page] = true;
        }
      }
    }
  }

  // A table that runs on to the next page repeats its heading row there:
  // the first line of a page, a row of cells, that stands with the same
  // text at the same left edge on the page before is read once.
  void RepeatedHeadings() {
    for (size_t P = 1; P < PageCount(); ++P) {
      std::vector<size_t> Idx = ByHeight(P);
      if (Idx.empty() || FCopies[P]) continue;
      TQDPDFTextLine& First = Lines(P)[Idx.front()];
      if (First.Segments < 2) continue;
      for (const TQDPDFTextLine& L : Lines(P - 1))
        if (L.Role == lrBody && L.Text == First.Text && std::fabs(L.X0 - First.X0) < 1 && !First.Text.empty()) {
          First.Role = lrRepeated;
          break;
        }
    }
  }

  // A line alone in the top or bottom margin, set no larger than the body
  // text and far from the next line: a header or footer on a page of its own.
  void MarginLines() {
    size_t NextMark = 0;
    for (size_t P = 0; P < PageCount(); ++P) {
      // A lone line at the foot that begins with a mark cited on the page
      // is a footnote.
      bool NoteStart = false;
      size_t FirstMark = NextMark;
      while (NextMark < FMarks.size() && FMarks[NextMark].Page == P) ++NextMark;
      std::vector<size_t> Idx = ByHeight(P);
      if (Idx.size() < 2 || FCopies[P]) continue;
      const double H = FPages.Items(static_cast<int>(P))->DisplayHeight();
      std::vector<TQDPDFTextLine>& Ls = Lines(P);
      TQDPDFTextLine& Top = Ls[Idx[0]];
      const TQDPDFTextLine& Below = Ls[Idx[1]];
      if (Top.Base >= (1 - kMarginZone) * H && Top.Size <= FBodySize && Top.Base - Below.Base >= kMarginGap * Top.Size)
        AddRunning(Top, true);
      TQDPDFTextLine& Bottom = Ls[Idx.back()];
      const TQDPDFTextLine& Above = Ls[Idx[Idx.size() - 2]];
      for (size_t M = FirstMark; M < NextMark && !NoteStart; ++M)
        NoteStart = StartsWithMark(Bottom.Text, MarkText(FMarks[M]));
      if (!NoteStart && Bottom.Role == lrBody && Bottom.Base <= kMarginZone * H && Bottom.Size <= FBodySize &&
          Above.Base - Bottom.Base >= kMarginGap * Bottom.Size)
        AddRunning(Bottom, false);
    }
  }

  // Superscript marks written against the end of a word, in document order.
  void CollectMarks() {
    for (size_t P = 0; P < PageCount(); ++P) {
      std::vector<TQDPDFTextLine>& Ls = Lines(P);
      for (size_t I = 0; I < Ls.size(); ++I) {
        const TQDPDFTextLine& L = Ls[I];
        if (L.Role != lrBody) continue;
        for (auto [Start, Length] : L.Scripts) {
          if (Start == 0 || Start + Length > L.Text.size() || L.Text[Start - 1] == u' ') continue;
          if (!IsMarkText(std::u16string_view(L.Text).substr(Start, Length))) continue;
          FMarks.push_back({P, I, Start, Length});
        }
      }
    }
  }

  // Empty once the line no longer holds the mark (it became a note).
  std::u16string_view MarkText(const TMark& M) {
    const TQDPDFTextLine& L = Lines(M.Page)[M.Line];
    std::u16string_view T = L.Text;
    if (L.Role != lrBody || M.Start + M.Length > T.size()) return {};
    return T.substr(M.Start, M.Length);
  }

  // The block of smaller lines at the foot of each page; its notes begin
  // with the marks cited on the page, in order.
  void Footnotes() {
    // Every mark's text, to tell a note's start from the rest of a note.
    std::unordered_set<WideString> MarkTexts;
    for (const TMark& M : FMarks) MarkTexts.emplace(MarkText(M));
    auto StartsWithAnyMark = [&](const WideString& T) {
      for (size_t N = 1; N <= kMaxMarkLength && N < T.size(); ++N)
        if (MarkTexts.count(T.substr(0, N)) && StartsWithMark(T, std::u16string_view(T).substr(0, N))) return true;
      return false;
    };
    size_t NextMark = 0;
    bool Carry = false;  // the previous page ended with a footnote
    for (size_t P = 0; P < PageCount(); ++P) {
      std::vector<size_t> PageMarks;
      while (NextMark < FMarks.size() && FMarks[NextMark].Page == P) PageMarks.push_back(NextMark++);
      bool CarryIn = Carry && !FOut.Footnotes.empty();
      Carry = false;
      if (PageMarks.empty() && !CarryIn) continue;
      std::vector<size_t> Idx = ByHeight(P);
      std::vector<TQDPDFTextLine>& Ls = Lines(P);
      size_t First = Idx.size();  // the block: Idx[First..]
      while (First > 0 && Ls[Idx[First - 1]].Size < kNoteSize * FBodySize) --First;
      // A note goes on only at the foot of a page that has text above it
      // (a page of small text only is something else: endnotes).
      if (First == 0) CarryIn = false;
      size_t K = 0;
      std::vector<WideString> Notes;
      for (size_t J = First; J < Idx.size(); ++J) {
        TQDPDFTextLine& L = Ls[Idx[J]];
        // Notes come in the order of their marks; marks in between cite
        // something else (endnotes) or nothing (exponents).
        // The look-ahead is bounded: a page of thousands of marks and
        // small lines stays linear.
        size_t Found = K;
        const size_t Last = std::min(PageMarks.size(), K + kMarkLookAhead);
        while (Found < Last && !StartsWithMark(L.Text, MarkText(FMarks[PageMarks[Found]]))) ++Found;
        if (Found < Last) {
          K = Found;
          FMarks[PageMarks[K]].Used = true;
          StripMark(L, FMarks[PageMarks[K]].Length);
          ++K;
          Notes.push_back(L.Text);
          L.Role = lrFootnote;
        } else if (!Notes.empty()) {
          AppendNoteLine(Notes.back(), L.Text);
          L.Role = lrFootnote;
        } else if (CarryIn && !StartsWithAnyMark(L.Text)) {
          // A note that runs on from the page before.
          AppendNoteLine(FOut.Footnotes.back(), L.Text);
          L.Role = lrFootnote;
          Carry = true;
        } else {
          CarryIn = false;
        }
      }
      if (!Notes.empty()) Carry = true;
      for (WideString& N : Notes) FOut.Footnotes.push_back(std::move(N));
    }
  }

  // The lines from the first uncited mark's note to the end of the
  // document, when they hold every remaining note in order.
  void Endnotes() {
    std::vector<size_t> Open;
    for (size_t M = 0; M < FMarks.size(); ++M)
      if (!FMarks[M].Used) Open.push_back(M);
    std::vector<TLineRef> Tail;  // body lines in document order
    for (size_t P = 0; P < PageCount(); ++P) {
      std::vector<TQDPDFTextLine>& Ls = Lines(P);
      for (size_t I = 0; I < Ls.size(); ++I)
        if (Ls[I].Role == lrBody) Tail.push_back({P, I});
    }
    for (int Skip = 0; Skip < kEndnoteTries && static_cast<size_t>(Skip) < Open.size(); ++Skip) {
      const std::vector<size_t> Want(Open.begin() + Skip, Open.end());
      const TMark& M0 = FMarks[Want[0]];
      // The first note starts after its citation.
      size_t From = 0;
      while (From < Tail.size() && (Tail[From].Page < M0.Page || (Tail[From].Page == M0.Page && Tail[From].Line <= M0.Line)))
        ++From;
      for (; From < Tail.size(); ++From)
        if (StartsWithMark(Lines(Tail[From].Page)[Tail[From].Line].Text, MarkText(M0))) break;
      if (From == Tail.size()) continue;
      // Every later line is a note start or a continuation.
      size_t Next = 0, Run = 0;
      bool Ok = true;
      std::vector<size_t> Starts;
      for (size_t T = From; T < Tail.size() && Ok; ++T) {
        const TQDPDFTextLine& L = Lines(Tail[T].Page)[Tail[T].Line];
        if (Next < Want.size() && StartsWithMark(L.Text, MarkText(FMarks[Want[Next]]))) {
          Starts.push_back(T);
          ++Next;
          Run = 0;
        } else if (++Run > kMaxNoteLines) {
          Ok = false;
        }
        if (L.Size >= kNoteSize * FBodySize) {
          Ok = false;
        }
      }
      if (!Ok || Next != Want.size()) continue;
      std::vector<WideString> Notes;
      size_t S = 0;
      for (size_t T = From; T < Tail.size(); ++T) {
        TQDPDFTextLine& L = Lines(Tail[T].Page)[Tail[T].Line];
        if (S < Starts.size() && Starts[S] == T) {
          TMark& M = FMarks[Want[S]];
          M.Used = true;
          StripMark(L, M.Length);
          Notes.push_back(L.Text);
          ++S;
        } else {
          AppendNoteLine(Notes.back(), L.Text);
        }
        L.Role = lrEndnote;
      }
      for (WideString& N : Notes) FOut.Endnotes.push_back(std::move(N));
      return;
    }
  }

  // Cited marks whose note was found leave the body text (last first, so
  // the positions of the others on a line stay right).
  void RemoveUsedMarks() {
    for (size_t K = FMarks.size(); K-- > 0;) {
      const TMark& M = FMarks[K];
      if (!M.Used) continue;
      TQDPDFTextLine& L = Lines(M.Page)[M.Line];
      if (L.Role != lrBody || M.Start + M.Length > L.Text.size()) continue;
      L.Text.erase(M.Start, M.Length);
      for (auto& [Start, X] : L.Cells)
        if (Start > M.Start) Start -= std::min<uint32_t>(Start - M.Start, M.Length);
    }
    for (size_t P = 0; P < PageCount(); ++P)
      for (TQDPDFTextLine& L : Lines(P)) L.Scripts.clear();
  }

  TQDPDFPages& FPages;
  double FBodySize = 0;
  std::vector<bool> FCopies;
  std::vector<TMark> FMarks;
  std::unordered_set<WideString> FSeen;
  TQDPDFRegionTexts FOut;
};

}  // namespace

TQDPDFRegionTexts ClassifyTextLines(TQDPDFPages& Pages) { return TClassifier(Pages).Run(); }

}  // namespace docsift
