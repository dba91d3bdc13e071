// The stories of a Word binary document as structure: paragraphs by their
// marks, headings and list items from the paragraph properties, tables
// from cell and row marks, hyperlinks from HYPERLINK fields, note marks in
// the text and the notes as their parts, headers and footers.
#include <algorithm>
#include <unordered_map>

#include "framework/ByteOrder.h"
#include "output/ListNumber.h"
#include "output/ReaderOutput.h"
#include "output/SinkRecorder.h"
#include "word/MSWord.h"

namespace docsift {

namespace {

constexpr size_t kMaxFieldDepth = 64;
constexpr size_t kMaxFieldCode = 4096;
constexpr char16_t kDroppedChar = 0xFFFF;

bool Blank(char16_t C) { return C <= u' '; }

// The target of a HYPERLINK field code ("HYPERLINK "url" \l "place""):
// the address, or "#place" for a place in the document; empty for other
// fields.
WideString HyperlinkTarget(std::u16string_view Code) {
  size_t I = 0;
  while (I < Code.size() && Blank(Code[I])) ++I;
  constexpr std::u16string_view Key = u"HYPERLINK";
  if (Code.size() - I < Key.size()) return {};
  for (size_t K = 0; K < Key.size(); ++K) {
    char16_t C = Code[I + K];
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - 32);
    if (C != Key[K]) return {};
  }
  I += Key.size();
  WideString Address, Place;
  bool Local = false;
  while (I < Code.size()) {
    while (I < Code.size() && Blank(Code[I])) ++I;
    if (I >= Code.size()) break;
    if (Code[I] == u'\\') {
      // A switch: \l names a place; the others (\o tip, \t frame) take an
      // argument that is not the address.
      char16_t S = I + 1 < Code.size() ? static_cast<char16_t>(Code[I + 1] | 0x20) : 0;
      I += 2;
      Local = S == u'l';
      if (S != u'l' && S != u'm' && S != u'n' && S != u'h') {
        while (I < Code.size() && Blank(Code[I])) ++I;
        if (I < Code.size() && Code[I] == u'"') {
          size_t E = Code.find(u'"', I + 1);
          I = E == std::u16string_view::npos ? Code.size() : E + 1;
        } else {
          while (I < Code.size() && !Blank(Code[I])) ++I;
        }
      }
      continue;
    }
    WideString Arg;
    if (Code[I] == u'"') {
      size_t E = Code.find(u'"', I + 1);
      if (E == std::u16string_view::npos) E = Code.size();
      Arg.assign(Code.substr(I + 1, E - I - 1));
      I = E + 1;
    } else {
      size_t E = I;
      while (E < Code.size() && !Blank(Code[E])) ++E;
      Arg.assign(Code.substr(I, E - I));
      I = E;
    }
    if (Local) Place = Arg;
    else if (Address.empty()) Address = Arg;
    Local = false;
  }
  if (!Place.empty()) Address += u"#" + Place;
  return Address;
}

// The sorted CPs of a reference table (footnote or endnote marks).
std::vector<uint32_t> ReferenceCps(std::string_view Table, uint32_t Fc, uint32_t Lcb, size_t EntrySize) {
  std::vector<uint32_t> Cps;
  if (Lcb < 4 + EntrySize || Fc > Table.size() || Table.size() - Fc < Lcb) return Cps;
  const size_t N = (Lcb - 4) / (4 + EntrySize);
  Cps.reserve(N);
  for (size_t I = 0; I < N; ++I) Cps.push_back(le::Get32(Table, Fc + I * 4));
  std::sort(Cps.begin(), Cps.end());
  return Cps;
}

}  // namespace

// Turns the characters of one story into events: the paragraph's inline
// content waits in a recorder until its mark says what kind of block it is.
class TMSWordDocument::TStoryWriter {
public:
  TStoryWriter(TMSWordDocument& Doc, TDocumentSink& Out) : FDoc(Doc), FOut(Out) {
    std::string_view T = Doc.FTable;
    FFootnoteRefs = ReferenceCps(T, Doc.FIB.fcPlcffndRef, Doc.FIB.lcbPlcffndRef, 2);
    FEndnoteRefs = ReferenceCps(T, Doc.FIB.fcPlcfendRef, Doc.FIB.lcbPlcfendRef, 2);
  }

  enum TNotes { nsNone, nsFootnotes, nsEndnotes };

  // The story's text as read with positions kept (dropped characters
  // marked), starting at CP CpBase. Notes: the story holds notes, each
  // starting with its mark.
  void Story(const WideString& Text, uint32_t CpBase, TNotes Notes = nsNone) {
    FNotes = Notes;
    FNoteCount = 0;
    std::vector<TParagraphInfo> Paras = FDoc.ReadParagraphs(Text, CpBase);
    const std::vector<std::pair<uint32_t, uint8_t>> Styles =
        FDoc.StyleChanges(CpBase, static_cast<uint32_t>(std::min<size_t>(Text.size(), 0xFFFFFFFFu)));
    size_t Para = 0, Style = 0;
    for (uint32_t I = 0; I < Text.size(); ++I) {
      if ((I & 0xFFF) == 0 && FDoc.IsCancelExtract) break;
      while (Style < Styles.size() && Styles[Style].first <= I) FStyle = Styles[Style++].second;
      const char16_t C = Text[I];
      if (C >= 32 && C != kDroppedChar) {
        uint32_t J = I + 1;
        const uint32_t Stop = Style < Styles.size() ? Styles[Style].first : 0xFFFFFFFFu;
        while (J < Text.size() && J < Stop && Text[J] >= 32 && Text[J] != kDroppedChar) ++J;
        Put(std::u16string_view(Text).substr(I, J - I));
        I = J - 1;
        continue;
      }
      switch (C) {
        case 13:
        case 7: {
          static const TParagraphInfo kNone;
          const TParagraphInfo& P = Para < Paras.size() && Paras[Para].End == I ? Paras[Para++] : kNone;
          // Without paragraph properties, a paragraph right before a cell
          // mark is the cell's.
          uint32_t N = I + 1;
          while (N < Text.size() && Text[N] == kDroppedChar) ++N;
          EndParagraph(C == 7, P, N < Text.size() && Text[N] == 7);
          break;
        }
        case 19:
          if (FFields.size() < kMaxFieldDepth) FFields.push_back({});
          else ++FDeepFields;
          break;
        case 20:
          if (FDeepFields == 0 && !FFields.empty() && !FFields.back().InResult) {
            TField& F = FFields.back();
            F.InResult = true;
            WideString Target = HyperlinkTarget(F.Code);
            if (!Target.empty()) {
              FPara.BeginLink(Target);
              F.Link = true;
            }
          }
          break;
        case 21:
          if (FDeepFields > 0) {
            --FDeepFields;
          } else if (!FFields.empty()) {
            TField F = std::move(FFields.back());
            FFields.pop_back();
            if (F.Link) FPara.EndLink();
            if (!F.InResult) Put(EqFieldBase(F.Code));
          }
          break;
        case 9: InlineControl(C); break;
        case 11: case 12: case 14: InlineControl(11); break;
        case 30: Put(u"\u2011"); break;
        case 2: NoteMark(CpBase + I); break;
        default: break;  // anchors of pictures, drawn objects, comments; soft hyphens
      }
    }
    // A story that does not end with a mark: its last paragraph.
    if (FVisible || !FPara.Empty() || InCode()) EndParagraph(false, TParagraphInfo());
    CloseTable();
    if (FNoteOpen) {
      FOut.EndNote();
      FNoteOpen = false;
    }
    FEmpty = 0;
    FFields.clear();
    FDeepFields = 0;
  }

  // Headers and footers: one story each; blank ones give nothing.
  void Part(TDocumentPart Part) {
    if (FPart != Part) {
      FOut.BeginPart(Part);
      FPart = Part;
    }
  }

private:
  struct TField {
    WideString Code;
    bool InResult = false, Link = false;
  };

  bool InCode() const { return FDeepFields > 0 || (!FFields.empty() && !FFields.back().InResult); }

  void Put(std::u16string_view Text) {
    if (InCode()) {
      if (FDeepFields == 0) {
        WideString& Code = FFields.back().Code;
        if (Code.size() < kMaxFieldCode) Code.append(Text.substr(0, kMaxFieldCode - Code.size()));
      }
      return;
    }
    if (FStyle != FParaStyle) {
      FPara.SetStyle(FStyle);
      FParaStyle = FStyle;
    }
    FPara.Text(Text);
    for (char16_t C : Text)
      if (!Blank(C)) {
        FVisible = true;
        break;
      }
  }

  void InlineControl(char16_t C) {
    if (InCode()) return;
    if (C == 9) FPara.Tab();
    else FPara.LineBreak();
  }

  void NoteMark(uint32_t Cp) {
    if (InCode()) return;
    if (FNotes != nsNone) {
      // A note story: each note starts with its mark, at the start of its
      // first paragraph.
      if (FVisible) return;
      if (FNoteOpen) FOut.EndNote();
      FEmpty = 0;
      ++FNoteCount;
      FOut.BeginNote(FNotes == nsFootnotes ? AsciiToWide(std::to_string(FNoteCount))
                                           : FormatListNumber(FNoteCount, u"lowerRoman"));
      FNoteOpen = true;
      return;
    }
    if (std::binary_search(FFootnoteRefs.begin(), FFootnoteRefs.end(), Cp))
      FPara.NoteReference(AsciiToWide(std::to_string(++FFootnotes)));
    else if (std::binary_search(FEndnoteRefs.begin(), FEndnoteRefs.end(), Cp))
      FPara.NoteReference(FormatListNumber(++FEndnotes, u"lowerRoman"));
  }

  void OpenCell() {
    if (!FTable) {
      FOut.BeginTable();
      FTable = true;
    }
    if (!FRow) {
      FOut.BeginRow();
      FRow = true;
    }
    if (!FCell) {
      FOut.BeginCell();
      FCell = true;
    }
  }
  void CloseRow() {
    if (FCell) FOut.EndCell();
    if (FRow) FOut.EndRow();
    FCell = FRow = false;
  }
  void CloseTable() {
    CloseRow();
    if (FTable) FOut.EndTable();
    FTable = false;
  }

  void ClearParagraph() {
    FPara.Clear();
    FParaStyle = 0;
  }

  void Block(const TParagraphInfo& P) {
    if (P.Heading > 0) {
      FOut.BeginHeading(std::min(P.Heading, 6));
      // A numbered heading shows its number.
      if (P.ListLevel > 0 && P.Ordered && !P.Marker.empty()) FOut.Text(P.Marker + u" ");
    } else if (P.ListLevel > 0) {
      FOut.BeginListItem(P.ListLevel, P.Ordered, P.Marker);
    } else {
      FOut.BeginParagraph();
    }
    if (FParaStyle != 0) FPara.SetStyle(0);
    FPara.ReplayTo(FOut);
    FOut.EndParagraph();
    FParaStyle = 0;
  }

  // A paragraph mark (CR) or a cell mark (Cell).
  void EndParagraph(bool Cell, const TParagraphInfo& P, bool BeforeCellMark = false) {
    // A field code does not span paragraphs: a field still in its code is
    // a stray mark, and its code is text. Field results may span
    // paragraphs; a link ends with its paragraph.
    FDeepFields = 0;
    for (TField& F : FFields) {
      if (!F.InResult) {
        F.InResult = true;
        WideString Code = std::move(F.Code);
        F.Code.clear();
        Put(Code);
      }
      if (F.Link) {
        FPara.EndLink();
        F.Link = false;
      }
    }
    const bool Visible = FVisible;
    FVisible = false;
    if (Cell) {
      // A row ends with a mark of its own: the properties say so (Word 97
      // and later), else it is the mark right after a cell's.
      const bool RowEnd = P.HasProperties ? P.RowEnd : FAfterCell && !Visible;
      FAfterCell = !RowEnd;
      if (RowEnd) {
        ClearParagraph();
        CloseRow();
        return;
      }
      OpenCell();
      if (Visible) Block(P);
      ClearParagraph();
      FOut.EndCell();
      FCell = false;
      return;
    }
    FAfterCell = false;
    // A paragraph in a table before any cell mark: Word 6/95 open the
    // table with it (a first cell of several paragraphs); Word 97 files
    // keep the older reading, a paragraph before the table.
    if (P.HasProperties ? P.InTable && (FTable || FDoc.IsWord6()) : BeforeCellMark) {
      OpenCell();
    } else {
      if (!Visible && FPara.Empty() && !FTable && P.ListLevel == 0) {
        // Empty paragraphs count once text follows: a story's last ones
        // show nothing.
        ++FEmpty;
        return;
      }
      CloseTable();
    }
    for (; FEmpty > 0; --FEmpty) {
      FOut.BeginParagraph();
      FOut.EndParagraph();
    }
    Block(P);
    ClearParagraph();
  }

  TMSWordDocument& FDoc;
  TDocumentSink& FOut;
  TSinkRecorder FPara;  // the paragraph being read
  bool FVisible = false;
  uint8_t FStyle = 0, FParaStyle = 0;  // the characters' styles, the last set in FPara
  size_t FEmpty = 0;  // empty paragraphs not reported yet
  std::vector<TField> FFields;
  size_t FDeepFields = 0;  // fields beyond the depth kept
  bool FTable = false, FRow = false, FCell = false, FAfterCell = false;
  std::vector<uint32_t> FFootnoteRefs, FEndnoteRefs;
  int FFootnotes = 0, FEndnotes = 0;
  TNotes FNotes = nsNone;
  int FNoteCount = 0;
  bool FNoteOpen = false;
  TDocumentPart FPart = dpBody;
};

std::vector<std::pair<uint32_t, uint8_t>> TMSWordDocument::StyleChanges(uint32_t StoryCp, uint32_t Length) const {
  // Each piece of the story maps its characters to stream bytes: the style
  // runs over those bytes become character ranges.
  std::vector<std::pair<uint32_t, uint8_t>> Out;
  if (FStyleRuns.empty() || Length == 0 || CLX.noPCD == 0) return Out;
  struct TSpan {
    uint32_t From, To;
    uint8_t Styles;
  };
  std::vector<TSpan> Spans;
  const uint64_t End = uint64_t(StoryCp) + Length;
  int First = GetPieceFromCP(StoryCp);
  for (uint32_t I = First < 0 ? 0 : uint32_t(First); I < CLX.noPCD; ++I) {
    const uint32_t P0 = CLX.Pos[I], P1 = CLX.Pos[I + 1];
    if (P0 >= End) break;
    if (P1 <= P0 || P1 <= StoryCp) continue;
    uint32_t Fc, FcEnd;
    const int Narrow = GetPieceBoundsFC(Fc, FcEnd, I);
    if (Narrow < 0) continue;
    const uint32_t W = Narrow ? 1 : 2;
    auto It = std::upper_bound(FStyleRuns.begin(), FStyleRuns.end(), Fc,
                               [](uint32_t V, const TStyleRun& R) { return V < R.Fc1; });
    for (; It != FStyleRuns.end() && It->Fc0 < FcEnd; ++It) {
      const uint64_t C0 = P0 + (std::max(It->Fc0, Fc) - Fc) / W, C1 = P0 + (std::min(It->Fc1, FcEnd) - Fc + W - 1) / W;
      const uint64_t S = std::max<uint64_t>(C0, StoryCp), E = std::min<uint64_t>(C1, End);
      if (S < E && Spans.size() < kMaxStyleRuns)
        Spans.push_back({uint32_t(S - StoryCp), uint32_t(E - StoryCp), It->Styles});
    }
  }
  std::sort(Spans.begin(), Spans.end(), [](const TSpan& A, const TSpan& B) { return A.From < B.From; });
  uint32_t At = 0;
  for (const TSpan& S : Spans) {
    if (S.To <= At) continue;
    const uint32_t From = std::max(S.From, At);
    if (Out.empty() || Out.back().first != From) {
      if (!Out.empty() && From > At) Out.push_back({At, 0});
      Out.push_back({From, S.Styles});
    } else {
      Out.back().second = S.Styles;
    }
    At = S.To;
    Out.push_back({At, 0});
  }
  // Merge a change to 0 followed at once by another change.
  std::vector<std::pair<uint32_t, uint8_t>> Merged;
  for (const auto& C : Out) {
    if (!Merged.empty() && Merged.back().first == C.first) Merged.back().second = C.second;
    else Merged.push_back(C);
  }
  return Merged;
}

void TMSWordDocument::ReadHeaderStories(TStoryWriter& W, uint32_t Start, uint32_t Count, bool Footers) {
  // Word 97: the header story is cut into stories by the PlcfHdd: six
  // separator stories, then six per section (even header, odd header, even
  // footer, odd footer, first-page header, first-page footer).
  std::string_view T = FTable;
  uint32_t N = FIB.lcbPlcfhdd / 4;
  bool Split = IsWord97() && N >= 2 && FIB.fcPlcfhdd <= T.size() && T.size() - FIB.fcPlcfhdd >= size_t(N) * 4;
  auto Add = [&](uint32_t From, uint32_t To) {
    WideString S = ReadCPRange(Start + From, Start + std::min(To, Count), true);
    bool IsBlank = std::all_of(S.begin(), S.end(), [](char16_t C) { return C <= u' ' || C == kDroppedChar; });
    if (IsBlank || IsCancelExtract) return;
    W.Part(Footers ? dpFooters : dpHeaders);
    W.Story(S, Start + From);
  };
  if (!Split) {
    if (!Footers) Add(0, Count);
    return;
  }
  for (uint32_t I = 6; I + 1 < N && !IsCancelExtract; ++I) {
    uint32_t From = le::Get32(T, FIB.fcPlcfhdd + I * 4), To = le::Get32(T, FIB.fcPlcfhdd + (I + 1) * 4);
    if (To <= From || From >= Count) continue;
    uint32_t Kind = (I - 6) % 6;
    if ((Kind == 2 || Kind == 3 || Kind == 5) == Footers) Add(From, To);
  }
}

TWideStrings* TMSWordDocument::ListOfPart(TDocumentPart Part) const {
  switch (Part) {
    case dpBody: return FText.get();
    case dpHeaders: return FHeaderText.get();
    case dpFooters: return FFooterText.get();
    case dpFootnotes: return FFootNoteText.get();
    case dpEndnotes: return FEndNoteText.get();
    case dpComments: return FAnnotationText.get();
    case dpTextBoxes: return FTextBoxText.get();
    case dpMacros: return FMacroText.get();
    default: return nullptr;
  }
}

namespace {
// While the stories are reported, AddText takes the finished lines.
struct TLinesFromSink {
  bool& Flag;
  explicit TLinesFromSink(bool& F) : Flag(F) { Flag = true; }
  ~TLinesFromSink() { Flag = false; }
};
}  // namespace

void TMSWordDocument::ReportTexts(const std::vector<std::pair<TDocumentPart, const WideString*>>& Texts) {
  TReaderOutput Out(*this, [this](TDocumentPart Part) { return ListOfPart(Part); });
  TLinesFromSink Lines(FLinesFromSink);
  TStoryWriter W(*this, Out);
  for (const auto& [Part, Text] : Texts) {
    if (IsCancelExtract) break;
    if (Part != dpBody) {
      bool IsBlank = std::all_of(Text->begin(), Text->end(), [](char16_t C) { return C <= u' '; });
      if (IsBlank) continue;
      W.Part(Part);
    }
    W.Story(*Text, 0);
  }
  Out.Finish();
}

void TMSWordDocument::ReportStories() {
  TReaderOutput Out(*this, [this](TDocumentPart Part) { return ListOfPart(Part); });
  TLinesFromSink Lines(FLinesFromSink);
  ReadLists();
  FStyles = ParagraphStyles();
  TStoryWriter W(*this, Out);
  uint32_t Main = static_cast<uint32_t>(std::max(FIB.ccpText, 0));
  // A FIB that counts no characters at all (damaged, or a very old
  // writer) leaves the whole piece table to the main text.
  bool NoCounts = FIB.ccpText <= 0 && FIB.ccpFtn <= 0 && FIB.ccpHdr <= 0 && FIB.ccpAtn <= 0 && FIB.ccpEdn <= 0 &&
                  FIB.ccpTxbx <= 0 && FIB.ccpHdrTxbx <= 0;
  if (NoCounts && CLX.noPCD > 0) Main = CLX.Pos[CLX.noPCD];
  W.Story(ReadCPRange(0, Main, true), 0);
  // The stories follow each other in CP order: main text, footnotes,
  // headers, macros, annotations, endnotes, text boxes, header text boxes.
  uint64_t Cp = static_cast<uint64_t>(std::max(FIB.ccpText, 0));
  struct TStory {
    uint64_t Start;
    int32_t Length;
  };
  auto Next = [&](int32_t Len) {
    TStory S{Cp, Len};
    Cp += static_cast<uint64_t>(std::max(Len, 0));
    return S;
  };
  const TStory Footnotes = Next(FIB.ccpFtn), Headers = Next(FIB.ccpHdr), Macros = Next(FIB.ccpMcr),
               Annotations = Next(FIB.ccpAtn), Endnotes = Next(FIB.ccpEdn), Boxes = Next(FIB.ccpTxbx),
               HeaderBoxes = Next(FIB.ccpHdrTxbx);
  auto Text = [&](const TStory& S) {
    if (S.Length <= 0 || IsCancelExtract || S.Start + uint64_t(S.Length) > 0xFFFFFFFFull) return WideString();
    WideString T = ReadCPRange(static_cast<uint32_t>(S.Start), static_cast<uint32_t>(S.Start + uint64_t(S.Length)), true);
    bool IsBlank = std::all_of(T.begin(), T.end(), [](char16_t C) { return C <= u' ' || C == kDroppedChar; });
    return IsBlank ? WideString() : T;
  };
  if (Headers.Length > 0 && Headers.Start <= 0xFFFFFFFFull) {
    ReadHeaderStories(W, static_cast<uint32_t>(Headers.Start), static_cast<uint32_t>(Headers.Length), false);
    ReadHeaderStories(W, static_cast<uint32_t>(Headers.Start), static_cast<uint32_t>(Headers.Length), true);
  }
  struct {
    const TStory& Story;
    TDocumentPart Part;
    TStoryWriter::TNotes Notes;
  } const Parts[] = {{Macros, dpMacros, TStoryWriter::nsNone},
                     {Footnotes, dpFootnotes, TStoryWriter::nsFootnotes},
                     {Endnotes, dpEndnotes, TStoryWriter::nsEndnotes},
                     {Annotations, dpComments, TStoryWriter::nsNone},
                     {Boxes, dpTextBoxes, TStoryWriter::nsNone},
                     {HeaderBoxes, dpTextBoxes, TStoryWriter::nsNone}};
  for (const auto& P : Parts) {
    WideString T = Text(P.Story);
    if (T.empty()) continue;
    W.Part(P.Part);
    W.Story(T, static_cast<uint32_t>(P.Story.Start), P.Notes);
  }
  Out.Finish();
}

}  // namespace docsift
