#include "readers/RTFReader.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "framework/DateTime.h"
#include "framework/Exception.h"
#include "output/ReaderOutput.h"
#include "readers/TextBlocks.h"

namespace docsift {

namespace {

constexpr size_t kMaxDepth = 1024;
constexpr int kMaxSkip = 64;  // \ucN beyond this is damage

// What the text of a group is.
enum TDest : uint8_t {
  dText,        // document text (of the part the group belongs to)
  dSkip,        // not text: pictures, tables of fonts and colours, ignorable destinations
  dFontTable,
  dStyleSheet,
  dInfoText,    // a property (\title, \author, ...)
  dInfoTime,    // \creatim, \revtim, \printim
  dFieldInst,
  dListText,    // the shown number or bullet of a list paragraph
  dUpr,         // \upr: the 8-bit alternative of a \ud group, skipped
};

// The parts a group can belong to; notes are numbered as they come.
enum TPartKind : uint8_t { pkBody, pkHeader, pkFooter, pkFootnote, pkEndnote, pkAnnotation, pkCount };

constexpr TDocumentPart kPartOf[pkCount] = {dpBody, dpHeaders, dpFooters, dpFootnotes, dpEndnotes, dpComments};

enum TInfoField : uint8_t {
  ifNone, ifTitle, ifSubject, ifAuthor, ifManager, ifCompany, ifOperator, ifCategory, ifKeywords, ifComment,
  ifCreated, ifRevised, ifPrinted,
};

struct TState {
  TDest Dest = dText;
  TPartKind Part = pkBody;
  TInfoField Info = ifNone;
  uint8_t Styles = 0;
  bool Hidden = false;
  int Font = -1;
  int UC = 1;
  // Paragraph properties.
  bool InTable = false;
  int ParaStyle = 0;
  int Outline = -1;
  int ListId = 0;
  int ListLevel = 0;
  // What closing the group ends.
  bool OpensField = false, OpensLink = false, OpensNote = false, OpensPart = false, OpensStyle = false;
};

struct TStyleEntry {
  int Outline = -1;
  WideString Name;
};

int CharsetCodePage(int Charset) {
  switch (Charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
  }
}

int HexValue(unsigned char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool IsAsciiLetter(unsigned char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

// Heading level of a style name ("heading 2", "Title"), 0 when none.
int HeadingLevelOfName(std::u16string_view Name) {
  std::string A;
  for (char16_t C : Name) A.push_back(C < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(C))) : '?');
  while (!A.empty() && (A.back() == ' ' || A.back() == ';')) A.pop_back();
  if (A == "title") return 1;
  if (A.size() == 9 && A.compare(0, 8, "heading ") == 0 && A[8] >= '1' && A[8] <= '9') return A[8] - '0';
  return 0;
}

class TRTFParser {
public:
  TRTFParser(std::string_view Data, TDocumentSink& Sink, TQDWordSummaryInformation* Summary, bool Hidden)
      : FData(Data), FSink(Sink), FSummary(Summary), FKeepHidden(Hidden) {}

  TRTFReadResult Run() {
    Pass(pkBody);
    for (int P = pkHeader; P < pkCount; ++P) {
      if (!FPartSeen[P]) continue;
      // Headers and footers of several sections, or first/left/right
      // variants, are one part each.
      FSink.BeginPart(kPartOf[P]);
      Pass(static_cast<TPartKind>(P));
    }
    return std::move(FResult);
  }

private:
  // ---- one pass over the document, sending the blocks of one part ----
  void Pass(TPartKind Want) {
    FWant = Want;
    FFirstPass = Want == pkBody;
    FStates.clear();
    FStates.push_back(TState());
    FExcessDepth = 0;
    FNoteCount[0] = FNoteCount[1] = 0;
    FFonts.clear();
    FStyles.clear();
    FFields.clear();
    FBytes.clear();
    FWide.clear();
    FMarker.clear();
    FHasMarker = false;
    FSkip = 0;
    FIgnorable = false;
    FTableOpen = FRowOpen = FCellOpen = false;
    FInline.Clear();
    bool Started = false;  // inside the outermost group
    const auto* P = reinterpret_cast<const unsigned char*>(FData.data());
    const size_t N = FData.size();
    size_t I = 0;
    while (I < N) {
      unsigned char C = P[I];
      if (C == '{') {
        ++I;
        Deliver();
        FSkip = 0;
        if (!Started) {
          Started = true;
          continue;
        }
        if (FStates.size() >= kMaxDepth) {
          if (FExcessDepth++ == 0 && FFirstPass)
            FResult.Warnings.push_back("RTF groups nested deeper than " + std::to_string(kMaxDepth) +
                                       " levels: their structure is flattened");
          continue;
        }
        TState S = FStates.back();
        S.OpensField = S.OpensLink = S.OpensNote = S.OpensPart = S.OpensStyle = false;
        FStates.push_back(S);
        FIgnorable = false;
        continue;
      }
      if (C == '}') {
        ++I;
        Deliver();
        FSkip = 0;
        FIgnorable = false;
        if (FExcessDepth > 0) {
          --FExcessDepth;
          continue;
        }
        if (FStates.size() <= 1) {
          if (Started) break;  // the document's group is closed
          continue;
        }
        PopState();
        continue;
      }
      if (C == '\\') {
        I = ControlAt(P, N, I);
        continue;
      }
      ++I;
      if (Cur().Dest == dSkip || Cur().Dest == dUpr) {
        // A destination left out (pictures and objects: mostly hex digits),
        // up to its next group or control.
        while (I < N && P[I] != '{' && P[I] != '}' && P[I] != '\\') ++I;
        continue;
      }
      if (C == '\r' || C == '\n' || C == 0) continue;
      if (FSkip > 0) {
        --FSkip;
        continue;
      }
      if (C == '\t') {
        Deliver();
        Tab();
        continue;
      }
      FBytes.push_back(static_cast<char>(C));
    }
    Deliver();
    if (FFirstPass && (FStates.size() > 1 || FExcessDepth > 0 || !Started))
      FResult.Warnings.push_back(Started ? "the RTF document ends inside an open group"
                                         : "no RTF group in the document");
    // Close what the document left open.
    while (FStates.size() > 1) PopState();
    if (FWant == pkBody) EndParagraph(false);
    CloseTable();
  }

  TState& Cur() { return FStates.back(); }

  bool Wanted() const {
    const TState& S = FStates.back();
    return S.Dest == dText && S.Part == FWant && (!S.Hidden || FKeepHidden);
  }

  // ---- text ----
  int CodePageOf(int Font) const {
    auto It = FFonts.find(Font);
    if (It != FFonts.end() && It->second != 0) return It->second;
    return FAnsiCodePage;
  }

  void DecodeBytes() {
    if (FBytes.empty()) return;
    int CodePage = CodePageOf(Cur().Font);
    if (!IsCodePageSupported(CodePage)) CodePage = 1252;
    FWide += CodePageToWide(FBytes, CodePage);
    FBytes.clear();
  }

  // Sends the text read so far to the group's destination.
  void Deliver() {
    DecodeBytes();
    if (FWide.empty()) return;
    TState& S = Cur();
    struct TReset {
      bool& B;
      ~TReset() { B = false; }
    } Reset{FAfterNoteMark};
    switch (S.Dest) {
      case dText:
        // The space after a note's own mark.
        if (FAfterNoteMark && FWide[0] == u' ') FWide.erase(0, 1);
        if (Wanted()) FInline.Text(FWide);
        break;
      case dListText:
        if (S.Part == FWant) {
          FMarker += FWide;
          FHasMarker = true;
        }
        break;
      case dFieldInst:
        if (!FFields.empty() && FFields.back().size() < 4096) FFields.back() += FWide;
        break;
      case dInfoText:
        if (FFirstPass && FInfoText.size() < 65536) FInfoText += FWide;
        break;
      case dStyleSheet:
        if (FStyleName.size() < 256) FStyleName += FWide;
        break;
      default: break;
    }
    FWide.clear();
  }

  void Tab() {
    if (Wanted()) FInline.Tab();
    else if (Cur().Dest == dListText && Cur().Part == FWant) FHasMarker = true;
  }

  void Special(char16_t Ch) {
    if (FSkip > 0) {
      --FSkip;
      return;
    }
    DecodeBytes();
    FWide.push_back(Ch);
  }

  // ---- blocks ----
  TBlockStart BlockOf(const TState& S) {
    TBlockStart B;
    int Outline = S.Outline;
    if (Outline < 0 && S.ParaStyle != 0) {
      auto It = FStyles.find(S.ParaStyle);
      if (It != FStyles.end()) Outline = It->second;
    }
    WideString Marker = FMarker;
    while (!Marker.empty() && (Marker.back() == u'\t' || Marker.back() == u' ')) Marker.pop_back();
    while (!Marker.empty() && (Marker.front() == u' ')) Marker.erase(0, 1);
    if (Outline >= 0 && Outline < 9) {
      // A heading stays one when numbered (outline numbering): a number
      // it shows goes before its text.
      B.Kind = bkHeading;
      B.Level = std::min(Outline + 1, 6);
      if (!Marker.empty() && !IsBulletMarker(Marker)) B.Marker = Marker;
    } else if (FHasMarker || S.ListId > 0) {
      B.Kind = bkListItem;
      B.Level = std::clamp(S.ListLevel + 1, 1, 9);
      B.Marker = Marker;
      B.Ordered = !Marker.empty() && !IsBulletMarker(Marker);
    }
    return B;
  }

  void EnsureCell() {
    if (!FTableOpen) {
      FSink.BeginTable();
      FTableOpen = true;
    }
    if (!FRowOpen) {
      FSink.BeginRow();
      FRowOpen = true;
    }
    if (!FCellOpen) {
      FSink.BeginCell();
      FCellOpen = true;
    }
  }

  void CloseTable() {
    if (FCellOpen) FSink.EndCell();
    if (FRowOpen) FSink.EndRow();
    if (FTableOpen) FSink.EndTable();
    FCellOpen = FRowOpen = FTableOpen = false;
  }

  // \par (CellEnd false) or \cell (true) in a group of the wanted part.
  void EndParagraph(bool CellEnd) {
    Deliver();
    const TState& S = Cur();
    bool InTable = S.InTable || CellEnd;
    if (InTable && !CellEnd && FInline.Empty()) {
      // An empty paragraph mark in a table opens no cell.
      FMarker.clear();
      FHasMarker = false;
      return;
    }
    if (InTable) {
      EnsureCell();
      if (!FInline.Empty()) EmitBlock(FSink, BlockOf(S), FInline);
      if (CellEnd) {
        FSink.EndCell();
        FCellOpen = false;
      }
    } else {
      CloseTable();
      if (!FInline.Empty()) EmitBlock(FSink, BlockOf(S), FInline);
    }
    FInline.Clear();
    FMarker.clear();
    FHasMarker = false;
  }

  void EndRow() {
    Deliver();
    if (!FInline.Empty()) {
      EnsureCell();
      EmitBlock(FSink, BlockOf(Cur()), FInline);
    }
    if (FCellOpen) FSink.EndCell();
    if (FRowOpen) FSink.EndRow();
    FCellOpen = FRowOpen = false;
    FInline.Clear();
  }

  void PopState() {
    TState Closed = FStates.back();
    if (Closed.Dest == dInfoText || Closed.Dest == dInfoTime) EndInfo(Closed);
    if (Closed.OpensStyle) {
      int Level = HeadingLevelOfName(FStyleName);
      int Outline = FStyleOutline >= 0 ? FStyleOutline : Level > 0 ? Level - 1 : -1;
      if (Outline >= 0 && FStyles.size() < 4096) FStyles[FStyleId] = Outline;
      FStyleName.clear();
    }
    if (Closed.OpensLink && Closed.Part == FWant) FInline.EndLink();
    if (Closed.OpensField && !FFields.empty()) FFields.pop_back();
    if ((Closed.OpensNote || Closed.OpensPart) && Closed.Part == FWant) {
      // The part's last paragraph may lack its \par.
      EndParagraph(false);
      CloseTable();
      if (Closed.OpensNote) FSink.EndNote();
    }
    FStates.pop_back();
  }

  // ---- properties ----
  void BeginInfo(TInfoField F, bool Time) {
    Cur().Dest = Time ? dInfoTime : dInfoText;
    Cur().Info = F;
    FInfoText.clear();
    std::memset(FTime, 0, sizeof FTime);
  }

  void EndInfo(const TState& S) {
    if (!FFirstPass || !FSummary) return;
    if (S.Dest == dInfoTime) {
      if (FTime[0] < 1601 || FTime[0] > 9999 || FTime[1] < 1 || FTime[1] > 12 || FTime[2] < 1 || FTime[2] > 31) return;
      TDateTime T = EncodeDateTime(FTime[0], FTime[1], FTime[2], std::clamp(FTime[3], 0, 23),
                                   std::clamp(FTime[4], 0, 59), std::clamp(FTime[5], 0, 59));
      if (S.Info == ifCreated) FSummary->Created = T;
      else if (S.Info == ifRevised) FSummary->LastSaved = T;
      else if (S.Info == ifPrinted) FSummary->LastPrinted = T;
      return;
    }
    WideString V = FInfoText;
    while (!V.empty() && (V.back() == u' ' || V.back() == u';')) V.pop_back();
    switch (S.Info) {
      case ifTitle: FSummary->Title = V; break;
      case ifSubject: FSummary->Subject = V; break;
      case ifAuthor: FSummary->Author = V; break;
      case ifManager: FSummary->Manager = V; break;
      case ifCompany: FSummary->Company = V; break;
      case ifOperator: FSummary->LastAuthor = V; break;
      case ifCategory: FSummary->Category = V; break;
      case ifKeywords: FSummary->Keywords = V; break;
      case ifComment: FSummary->Comments = V; break;
      default: break;
    }
    FInfoText.clear();
  }

  // ---- control words ----
  size_t ControlAt(const unsigned char* P, size_t N, size_t I) {
    // P[I] is the backslash.
    size_t J = I + 1;
    if (J >= N) return N;
    unsigned char C = P[J];
    if (!IsAsciiLetter(C)) {
      return ControlSymbol(P, N, J);
    }
    size_t WordStart = J;
    while (J < N && IsAsciiLetter(P[J]) && J - WordStart < 32) ++J;
    std::string_view Word(reinterpret_cast<const char*>(P) + WordStart, J - WordStart);
    bool HasParam = false;
    bool Negative = false;
    int64_t Param = 0;
    if (J < N && P[J] == '-' && J + 1 < N && P[J + 1] >= '0' && P[J + 1] <= '9') {
      Negative = true;
      ++J;
    }
    size_t Digits = 0;
    while (J < N && P[J] >= '0' && P[J] <= '9') {
      if (Digits++ < 10) Param = Param * 10 + (P[J] - '0');
      ++J;
    }
    HasParam = Digits > 0;
    if (Negative) Param = -Param;
    if (J < N && P[J] == ' ') ++J;  // the delimiting space belongs to the word
    int Value = static_cast<int>(std::clamp<int64_t>(Param, -2147483647, 2147483647));
    if (Word == "bin") {
      // Raw bytes follow the word (after its delimiter).
      Deliver();
      size_t Skip = HasParam && Value > 0 ? static_cast<size_t>(Value) : 0;
      return J + std::min(Skip, N - J);
    }
    if (Word == "u" && HasParam) {
      if (Cur().Dest == dSkip || Cur().Dest == dUpr) return J;
      if (FSkip > 0) {
        --FSkip;
        return J;
      }
      int U = Value < 0 ? Value + 65536 : Value;
      if (U >= 0 && U <= 0xFFFF) {
        DecodeBytes();
        if (U >= 0xF020 && U <= 0xF0FF && CodePageOf(Cur().Font) == 1252 && FSymbolFonts.count(Cur().Font))
          U = U - 0xF000;  // symbol fonts' private-use characters
        FWide.push_back(static_cast<char16_t>(U));
      }
      FSkip = std::clamp(Cur().UC, 0, kMaxSkip);
      return J;
    }
    if (FSkip > 0 && Cur().Dest != dSkip) {
      // A control word standing for a fallback character.
      --FSkip;
      return J;
    }
    Deliver();
    FPos = J;
    ControlWord(Word, HasParam, Value);
    return J;
  }

  size_t ControlSymbol(const unsigned char* P, size_t N, size_t J) {
    unsigned char C = P[J];
    if (C == '\'') {
      int H = J + 1 < N ? HexValue(P[J + 1]) : -1;
      int L = J + 2 < N ? HexValue(P[J + 2]) : -1;
      size_t Next = std::min(N, J + 3);
      if (H < 0 || L < 0) return std::min(N, J + 1);
      TDest D = Cur().Dest;
      if (D == dSkip || D == dUpr) return Next;
      if (FSkip > 0) {
        --FSkip;
        return Next;
      }
      FBytes.push_back(static_cast<char>(H * 16 + L));
      return Next;
    }
    TDest D = Cur().Dest;
    if (C == '*') {
      FIgnorable = true;
      return J + 1;
    }
    if (D == dSkip || D == dUpr) return J + 1;
    switch (C) {
      case '\\': case '{': case '}':
        if (FSkip > 0) { --FSkip; break; }
        FBytes.push_back(static_cast<char>(C));
        break;
      case '~': Special(0x00A0); break;
      case '_': Special(0x2011); break;
      case '-': break;  // optional hyphen
      case '\r': case '\n':
        Deliver();
        if (Wanted()) EndParagraph(false);
        break;
      case '\t':
        Deliver();
        Tab();
        break;
      default: break;  // \: \| and unknown symbols
    }
    return J + 1;
  }

  void SetDest(TDest D) {
    Cur().Dest = D;
  }

  void ControlWord(std::string_view W, bool HasParam, int Value) {
    TState& S = Cur();
    const bool Ignorable = FIgnorable;
    FIgnorable = false;
    if (S.Dest == dSkip || S.Dest == dUpr) {
      if (S.Dest == dUpr && W == "ud") S.Dest = dText;
      return;
    }
    // Destinations.
    if (W == "fonttbl") return SetDest(dFontTable);
    if (W == "stylesheet") return SetDest(dStyleSheet);
    if (W == "info") {
      // Its groups choose their own destinations; no text of it is
      // document text (it belongs to no part).
      S.Part = pkCount;
      return;
    }
    if (S.Part == pkCount && S.Dest == dText) {
      // Inside \info.
      static const struct { const char* W; TInfoField F; bool Time; } kInfo[] = {
          {"title", ifTitle, false},     {"subject", ifSubject, false},   {"author", ifAuthor, false},
          {"manager", ifManager, false}, {"company", ifCompany, false},   {"operator", ifOperator, false},
          {"category", ifCategory, false}, {"keywords", ifKeywords, false}, {"doccomm", ifComment, false},
          {"creatim", ifCreated, true},  {"revtim", ifRevised, true},     {"printim", ifPrinted, true},
      };
      for (const auto& E : kInfo)
        if (W == E.W) return BeginInfo(E.F, E.Time);
    }
    if (S.Dest == dInfoTime) {
      if (W == "yr") FTime[0] = Value;
      else if (W == "mo") FTime[1] = Value;
      else if (W == "dy") FTime[2] = Value;
      else if (W == "hr") FTime[3] = Value;
      else if (W == "min") FTime[4] = Value;
      else if (W == "sec") FTime[5] = Value;
      return;
    }
    if (S.Dest == dFontTable) {
      if (W == "f" && HasParam) {
        FFontDef = Value;
        if (FFonts.size() < 8192) FFonts.emplace(Value, 0);
      } else if (W == "fcharset" && HasParam) {
        int CP = CharsetCodePage(Value);
        if (Value == 2) {
          FSymbolFonts.insert(FFontDef);
          CP = 1252;
        }
        if (CP != 0 && FFonts.count(FFontDef)) FFonts[FFontDef] = CP;
      } else if (W == "cpg" && HasParam && Value > 0 && IsCodePageSupported(Value)) {
        if (FFonts.count(FFontDef)) FFonts[FFontDef] = Value;
      } else if (W == "panose" || W == "falt" || W == "fontemb" || W == "fontfile" || W == "fname") {
        S.Dest = dSkip;
      }
      return;
    }
    if (S.Dest == dStyleSheet) {
      if (W == "s" || W == "cs" || W == "ds" || W == "ts") {
        if (!S.OpensStyle && FStates.size() > 1) {
          S.OpensStyle = true;
          FStyleId = W == "s" && HasParam ? Value : -1;
          FStyleOutline = -1;
          FStyleName.clear();
        }
      } else if (W == "outlinelevel" && HasParam) {
        FStyleOutline = Value;
      } else if (W == "keycode" || W == "listpicture" || W == "rsid") {
        S.Dest = dSkip;
      }
      return;
    }

    static constexpr std::string_view kSkip[] = {
        "colortbl", "listtable", "listoverridetable", "revtbl", "rsidtbl", "pict", "objdata", "themedata",
        "colorschememapping", "datastore", "latentstyles", "xmlnstbl", "generator", "filetbl", "pgdsctbl", "pn",
        "pntxta", "pntxtb", "bkmkstart", "bkmkend", "nonshppict", "sp", "shprslt", "private", "template",
        "fchars", "lchars", "mmathPr", "listpicture", "docvar", "xe", "tc", "txe", "atnid", "atnauthor",
        "atnref", "atndate", "atrfstart", "atrfend", "blipuid", "ftnsep", "ftnsepc", "ftncn", "aftnsep",
        "aftnsepc", "aftncn", "userprops", "wgrffmtfilter", "passwordhash", "nesttableprops", "nonesttables",
        "objclass", "objname", "objtime", "fldtype", "formfield", "datafield", "do", "protusertbl", "oldcprops",
        "oldpprops", "oldsprops", "oldtprops", "ebcstart", "ebcend", "mmath", "defchp", "defpap", "wgrffmtfilter",
        "background", "fontemb", "stylesheet", "keycode", "comment" /* \comment outside \info is a field's */,
        "svb", "sv", "sn", "hlinkbase", "tcn", "hsv", "factoidname", "pgp", "topicid", "macpict", "wbitmap",
        "dibitmap", "wmetafile", "bookmark", "docvar", "annotationref",
    };
    auto IsSkip = [&]() {
      for (std::string_view K : kSkip)
        if (W == K) return true;
      return false;
    };

    if (W == "field") {
      S.OpensField = true;
      FFields.emplace_back();
      return;
    }
    if (W == "fldinst") return SetDest(dFieldInst);
    if (W == "fldrslt") {
      S.Dest = dText;
      if (!FFields.empty()) {
        WideString Url = HyperlinkTarget(FFields.back());
        if (!Url.empty() && S.Part == FWant) {
          FInline.BeginLink(Url);
          S.OpensLink = true;
        }
      }
      return;
    }
    if (W == "listtext" || W == "pntext") {
      if (S.Part == FWant) {
        FMarker.clear();
        FHasMarker = true;
      }
      return SetDest(dListText);
    }
    if (W == "upr") return SetDest(dUpr);
    if (W == "ud") return SetDest(dText);
    if (W == "footnote") {
      bool Endnote = false;
      // \ftnalt marks an endnote; it follows \footnote at once.
      Endnote = NextWordIs("ftnalt");
      int& Count = FNoteCount[Endnote ? 1 : 0];
      ++Count;
      WideString Label = Endnote ? RomanLower(Count) : AsciiToWide(std::to_string(Count));
      TPartKind Part = Endnote ? pkEndnote : pkFootnote;
      if (S.Part == FWant && S.Dest == dText) FInline.NoteReference(Label);
      if (FFirstPass) FPartSeen[Part] = true;
      S.Part = Part;
      S.Dest = dText;
      S.Hidden = false;
      if (Part == FWant) {
        S.OpensNote = true;
        // The body's paragraph in this pass holds nothing; the note's text
        // starts fresh.
        FInline.Clear();
        FMarker.clear();
        FHasMarker = false;
        FSink.BeginNote(Label);
      }
      ResetParagraph(S);
      return;
    }
    if (W == "annotation") {
      if (FFirstPass) FPartSeen[pkAnnotation] = true;
      S.Part = pkAnnotation;
      S.Dest = dText;
      if (FWant == pkAnnotation) {
        S.OpensNote = true;
        FInline.Clear();
        FSink.BeginNote(AsciiToWide(std::to_string(++FNoteCount[0])));
      }
      ResetParagraph(S);
      return;
    }
    if (W == "header" || W == "headerl" || W == "headerr" || W == "headerf" || W == "footer" ||
        W == "footerl" || W == "footerr" || W == "footerf") {
      TPartKind Part = W[0] == 'h' ? pkHeader : pkFooter;
      if (FFirstPass) FPartSeen[Part] = true;
      S.Part = Part;
      S.Dest = dText;
      if (Part == FWant) {
        S.OpensPart = true;
        FInline.Clear();
        FMarker.clear();
        FHasMarker = false;
      }
      ResetParagraph(S);
      return;
    }
    if (W == "shpinst" || W == "shptxt" || W == "result" || W == "object" || W == "shp") return;  // text within
    if (Ignorable || IsSkip()) {
      S.Dest = dSkip;
      return;
    }

    // Control words of the text.
    if (W == "ansicpg" && HasParam) {
      if (Value > 0 && IsCodePageSupported(Value)) FAnsiCodePage = Value;
      return;
    }
    if (W == "mac") { FAnsiCodePage = 10000; return; }
    if (W == "pc") { FAnsiCodePage = 437; return; }
    if (W == "pca") { FAnsiCodePage = 850; return; }
    if (W == "deff" && HasParam) {
      FDefaultFont = Value;
      S.Font = Value;
      return;
    }
    if (W == "f" && HasParam) { S.Font = Value; return; }
    if (W == "uc" && HasParam) { S.UC = std::clamp(Value, 0, kMaxSkip); return; }
    if (W == "plain") {
      S.Styles = 0;
      S.Hidden = false;
      S.Font = FDefaultFont;
      FInline.SetStyle(0);
      return;
    }
    if (W == "b" || W == "i" || W == "ul" || W == "super" || W == "sub" || W == "ulnone" || W == "nosupersub" ||
        W == "uld" || W == "uldb" || W == "ulw") {
      bool On = !HasParam || Value != 0;
      uint8_t Bit = W == "b" ? isBold : W == "i" ? isItalic : W == "super" ? isSuperscript
                  : W == "sub" ? isSubscript : isUnderline;
      if (W == "ulnone") On = false;
      if (W == "nosupersub") {
        S.Styles &= static_cast<uint8_t>(~(isSuperscript | isSubscript));
      } else if (On) {
        S.Styles |= Bit;
        if (Bit == isSuperscript) S.Styles &= static_cast<uint8_t>(~isSubscript);
        if (Bit == isSubscript) S.Styles &= static_cast<uint8_t>(~isSuperscript);
      } else {
        S.Styles &= static_cast<uint8_t>(~Bit);
      }
      if (S.Part == FWant) FInline.SetStyle(S.Styles);
      return;
    }
    if (W == "v") { S.Hidden = !HasParam || Value != 0; return; }
    if (W == "pard") {
      ResetParagraph(S);
      return;
    }
    if (W == "intbl") { S.InTable = true; return; }
    if (W == "itap") { S.InTable = HasParam && Value > 0; return; }
    if (W == "s" && HasParam) { S.ParaStyle = Value; return; }
    if (W == "outlinelevel" && HasParam) { S.Outline = Value; return; }
    if (W == "ls" && HasParam) { S.ListId = Value; return; }
    if (W == "ilvl" && HasParam) { S.ListLevel = std::clamp(Value, 0, 8); return; }
    if (W == "pnlvl" && HasParam) { S.ListLevel = std::clamp(Value - 1, 0, 8); return; }

    if (S.Dest != dText && S.Dest != dListText) return;
    if (W == "par" || W == "sect" || W == "page") {
      if (S.Dest == dText && S.Part == FWant && (W == "par" || !FInline.Empty())) EndParagraph(false);
      return;
    }
    if (S.Part != FWant) return;
    if (W == "cell") { if (S.Dest == dText) EndParagraph(true); return; }
    if (W == "row") { if (S.Dest == dText) EndRow(); return; }
    if (W == "nestcell" || W == "nestrow") { Special(u' '); return; }
    if (W == "tab") { Tab(); return; }
    if (W == "line") { if (Wanted()) FInline.LineBreak(); return; }
    if (W == "chftn" || W == "chatn") {
      // The note's own mark: its number is the note's label.
      FAfterNoteMark = S.Part != pkBody;
      return;
    }
    struct TSpecial { const char* W; char16_t C; };
    static const TSpecial kSpecials[] = {
        {"emdash", 0x2014}, {"endash", 0x2013}, {"bullet", 0x2022}, {"lquote", 0x2018}, {"rquote", 0x2019},
        {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003}, {"enspace", 0x2002},
        {"qmspace", 0x2005}, {"zwj", 0x200D}, {"zwnj", 0x200C}, {"zwbo", 0x200B}, {"ltrmark", 0x200E},
        {"rtlmark", 0x200F},
    };
    for (const TSpecial& Sp : kSpecials)
      if (W == Sp.W) {
        Special(Sp.C);
        return;
      }
  }

  static void ResetParagraph(TState& S) {
    S.InTable = false;
    S.ParaStyle = 0;
    S.Outline = -1;
    S.ListId = 0;
    S.ListLevel = 0;
  }

  // True when the next control word (after white space) is Word.
  bool NextWordIs(std::string_view Word) const {
    size_t I = FPos;
    while (I < FData.size() && (FData[I] == ' ' || FData[I] == '\r' || FData[I] == '\n')) ++I;
    if (I >= FData.size() || FData[I] != '\\') return false;
    std::string_view Rest = FData.substr(I + 1);
    return Rest.substr(0, Word.size()) == Word &&
           (Rest.size() == Word.size() || !IsAsciiLetter(static_cast<unsigned char>(Rest[Word.size()])));
  }

  static WideString RomanLower(int N) {
    static const struct { int V; const char* S; } kR[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                         {100, "c"},  {90, "xc"},   {50, "l"},  {40, "xl"},
                                                         {10, "x"},   {9, "ix"},    {5, "v"},   {4, "iv"},
                                                         {1, "i"}};
    std::string Out;
    if (N <= 0 || N > 3999) return AsciiToWide(std::to_string(N));
    for (const auto& R : kR)
      while (N >= R.V) {
        Out += R.S;
        N -= R.V;
      }
    return AsciiToWide(Out);
  }

  // The target of a HYPERLINK field instruction ("" for other fields).
  static WideString HyperlinkTarget(const WideString& Inst) {
    size_t I = 0;
    while (I < Inst.size() && Inst[I] == u' ') ++I;
    static const std::u16string_view kWord = u"HYPERLINK";
    if (Inst.compare(I, kWord.size(), kWord) != 0) return {};
    I += kWord.size();
    WideString Url, Anchor;
    while (I < Inst.size()) {
      while (I < Inst.size() && Inst[I] == u' ') ++I;
      if (I >= Inst.size()) break;
      if (Inst[I] == u'\\') {
        // A switch; \l takes the anchor that follows.
        bool Local = I + 1 < Inst.size() && Inst[I + 1] == u'l';
        I += 2;
        while (I < Inst.size() && Inst[I] == u' ') ++I;
        WideString Arg;
        if (I < Inst.size() && Inst[I] == u'"') {
          size_t E = Inst.find(u'"', I + 1);
          if (E == WideString::npos) E = Inst.size();
          Arg = Inst.substr(I + 1, E - I - 1);
          I = E + 1;
        } else if (Local) {
          size_t E = Inst.find(u' ', I);
          if (E == WideString::npos) E = Inst.size();
          Arg = Inst.substr(I, E - I);
          I = E;
        }
        if (Local) Anchor = Arg;
        continue;
      }
      size_t E;
      if (Inst[I] == u'"') {
        E = Inst.find(u'"', I + 1);
        if (E == WideString::npos) E = Inst.size();
        if (Url.empty()) Url = Inst.substr(I + 1, E - I - 1);
        I = E + 1;
      } else {
        E = Inst.find(u' ', I);
        if (E == WideString::npos) E = Inst.size();
        if (Url.empty()) Url = Inst.substr(I, E - I);
        I = E;
      }
    }
    if (!Anchor.empty()) Url += u"#" + Anchor;
    return Url;
  }

  std::string_view FData;
  TDocumentSink& FSink;
  TQDWordSummaryInformation* FSummary;
  bool FKeepHidden;
  TRTFReadResult FResult;

  TPartKind FWant = pkBody;
  bool FFirstPass = true;
  bool FPartSeen[pkCount] = {};
  std::vector<TState> FStates;
  size_t FExcessDepth = 0;
  int FNoteCount[2] = {0, 0};
  int FAnsiCodePage = 1252;
  int FDefaultFont = -1;
  int FFontDef = -1;
  std::unordered_map<int, int> FFonts;  // font number -> code page (0: the document's)
  struct TIntSet {
    std::vector<int> V;
    void insert(int X) {
      if (V.size() < 256 && !count(X)) V.push_back(X);
    }
    bool count(int X) const { return std::find(V.begin(), V.end(), X) != V.end(); }
  } FSymbolFonts;
  std::unordered_map<int, int> FStyles;  // style number -> outline level
  int FStyleId = -1, FStyleOutline = -1;
  WideString FStyleName;
  std::vector<WideString> FFields;  // instructions of the open fields
  std::string FBytes;               // 8-bit text not yet decoded
  WideString FWide;                 // decoded text not yet delivered
  WideString FMarker;
  bool FHasMarker = false;
  int FSkip = 0;  // fallback characters still to skip after \uN
  bool FIgnorable = false;
  size_t FPos = 0;  // after the control word being handled
  bool FAfterNoteMark = false;
  WideString FInfoText;
  int FTime[6] = {};
  TInlineBuffer FInline;
  bool FTableOpen = false, FRowOpen = false, FCellOpen = false;
};

}  // namespace

TRTFReadResult ReadRTF(std::string_view Data, TDocumentSink& Sink, TQDWordSummaryInformation* Summary,
                       bool Hidden) {
  TRTFParser Parser(Data, Sink, Summary, Hidden);
  return Parser.Run();
}

int TRTFDocument::DetectSignature(TDetectProbe& Probe) {
  std::string_view Head = Probe.Head(16);
  // A byte-order mark or white space may come first.
  if (Head.substr(0, 3) == "\xEF\xBB\xBF") Head.remove_prefix(3);
  while (!Head.empty() && (Head[0] == ' ' || Head[0] == '\r' || Head[0] == '\n' || Head[0] == '\t'))
    Head.remove_prefix(1);
  return Head.substr(0, 5) == "{\\rtf" ? 3 : 0;
}

void TRTFDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  FSummary.Clear();
  FHeaders->Clear();
  FFooters->Clear();
  FFootnotes->Clear();
  FEndnotes->Clear();
  FAnnotations->Clear();
}

std::vector<TNamedTextList> TRTFDocument::SecondaryTexts() const {
  return {{"headers", FHeaders.get()},
          {"footers", FFooters.get()},
          {"footnotes", FFootnotes.get()},
          {"endnotes", FEndnotes.get()},
          {"annotations", FAnnotations.get()}};
}

void TRTFDocument::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TRTFDocument::LoadFromBytes(std::string_view Data) {
  auto Stream = TMemoryStream::View(Data);
  LoadFromStream(*Stream);
}

void TRTFDocument::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  std::string Owned;
  std::string_view Data = StreamBytes(Stream, Owned);
  {
    TDetectProbe Probe(Data);
    if (DetectSignature(Probe) == 0) throw Exception("Not an RTF document.");
  }
  TReaderOutput Output(*this, [this](TDocumentPart Part) -> TWideStrings* {
    switch (Part) {
      case dpBody: return FText.get();
      case dpHeaders: return FHeaders.get();
      case dpFooters: return FFooters.get();
      case dpFootnotes: return FFootnotes.get();
      case dpEndnotes: return FEndnotes.get();
      case dpComments: return FAnnotations.get();
      default: return nullptr;
    }
  });
  TRTFReadResult R = ReadRTF(Data, Output, FParseItems.Contains(wpiSummaryInformation) ? &FSummary : nullptr,
                             FParseItems.Contains(wpiHiddenText));
  Output.Finish();
  for (const std::string& W : R.Warnings) AddWarning(W);
}

}  // namespace docsift
