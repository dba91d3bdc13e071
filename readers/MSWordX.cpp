#include "readers/MSWordX.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "archive/Embeddings.h"
#include "archive/QDWZipFile.h"
#include "framework/Markup.h"
#include "framework/MSWordCnst.h"
#include "framework/QDWUtils.h"
#include "readers/OfficeCrypto.h"
#include "xml/QDWXML.h"

#include "archive/OleStorage.h"

namespace docsift {

namespace {

// What an element means to the text. Elements not in the table are skipped
// with their content (properties, field instructions, bookmarks, drawings
// without text...).
enum TTag : uint8_t {
  tgSkip,
  tgContainer,  // wanted only for the runs inside it
  tgP,
  tgT,
  tgR,
  tgRPr,
  tgVanish,
  tgDel,
  tgIns,
  tgTbl,
  tgTr,
  tgTc,
  tgHeaderRef,
  tgFooterRef,
  tgTab,
  tgBr,
  tgPPr,
  tgPStyle,
  tgSectPr,
  tgSym,
  tgNoBreakHyphen,
  tgSoftHyphen,
  tgNote,
  tgTextBox,
  tgFramePr,
  tgFldSimple,
  tgFldChar,
  tgInstrText,
};

const std::unordered_map<std::u16string_view, TTag>& TagMap() {
  static const std::unordered_map<std::u16string_view, TTag> Map = {
      {u"w:p", tgP},
      {u"w:t", tgT},
      {u"m:t", tgT},
      {u"w:delText", tgT},
      {u"w:r", tgR},
      {u"m:r", tgR},
      {u"w:rPr", tgRPr},
      {u"w:vanish", tgVanish},
      {u"w:del", tgDel},
      {u"w:moveFrom", tgDel},
      {u"w:ins", tgIns},
      {u"w:moveTo", tgIns},
      {u"w:tbl", tgTbl},
      {u"w:tr", tgTr},
      {u"w:tc", tgTc},
      {u"w:headerReference", tgHeaderRef},
      {u"w:footerReference", tgFooterRef},
      {u"w:tab", tgTab},
      {u"w:ptab", tgTab},
      {u"w:br", tgBr},
      {u"w:cr", tgBr},
      {u"w:pPr", tgPPr},
      {u"w:pStyle", tgPStyle},
      {u"w:sectPr", tgSectPr},
      {u"w:sym", tgSym},
      {u"w:noBreakHyphen", tgNoBreakHyphen},
      {u"w:softHyphen", tgSoftHyphen},
      {u"w:footnote", tgNote},
      {u"w:endnote", tgNote},
      {u"w:txbxContent", tgTextBox},
      {u"w:framePr", tgFramePr},
      {u"w:fldSimple", tgFldSimple},
      {u"w:fldChar", tgFldChar},
      {u"w:instrText", tgInstrText},
      // Containers whose runs are wanted.
      {u"w:document", tgContainer},
      {u"w:body", tgContainer},
      {u"w:hdr", tgContainer},
      {u"w:ftr", tgContainer},
      {u"w:footnotes", tgContainer},
      {u"w:endnotes", tgContainer},
      {u"w:comments", tgContainer},
      {u"w:comment", tgContainer},
      {u"w:hyperlink", tgContainer},
      {u"w:smartTag", tgContainer},
      {u"w:customXml", tgContainer},
      {u"w:sdt", tgContainer},
      {u"w:sdtContent", tgContainer},
      {u"w:dir", tgContainer},
      {u"w:bdo", tgContainer},
      {u"w:ruby", tgContainer},
      {u"w:rubyBase", tgContainer},
      {u"mc:AlternateContent", tgContainer},
      {u"mc:Choice", tgContainer},
      {u"w:drawing", tgContainer},
      {u"wp:anchor", tgContainer},
      {u"wp:inline", tgContainer},
      {u"a:graphic", tgContainer},
      {u"a:graphicData", tgContainer},
      {u"wps:wsp", tgContainer},
      {u"wps:txbx", tgContainer},
      {u"wpg:wgp", tgContainer},
      {u"wpg:grpSp", tgContainer},
      {u"wpc:wpc", tgContainer},
      {u"w:pict", tgContainer},
      {u"v:shape", tgContainer},
      {u"v:rect", tgContainer},
      {u"v:roundrect", tgContainer},
      {u"v:oval", tgContainer},
      {u"v:group", tgContainer},
      {u"v:textbox", tgContainer},
      {u"m:oMathPara", tgContainer},
      {u"m:oMath", tgContainer},
  };
  return Map;
}

bool IsFalse(std::u16string_view V) { return V == u"0" || V == u"false" || V == u"off"; }

std::u16string_view LocalName(std::u16string_view Name) {
  size_t C = Name.find(u':');
  return C == std::u16string_view::npos ? Name : Name.substr(C + 1);
}

// Style markup of a paragraph style name in HTML: "<font><b><i>" opening,
// "</b></i></font>" closing, for names containing "Bold" / "Italic".
WideString StyleMarkup(std::u16string_view Style, bool Closing) {
  WideString M;
  const char16_t* Slash = Closing ? u"/" : u"";
  if (Style.find(u"Bold") != std::u16string_view::npos) M += WideString(u"<") + Slash + u"b>";
  if (Style.find(u"Italic") != std::u16string_view::npos) M += WideString(u"<") + Slash + u"i>";
  if (!M.empty()) M = Closing ? M + u"</font>" : u"<font>" + M;
  return M;
}

// The first word of a field instruction, upper-cased ("FILENAME").
std::string FieldKeyword(std::u16string_view Instr) {
  size_t B = 0;
  while (B < Instr.size() && Instr[B] <= u' ') ++B;
  std::string K;
  for (size_t I = B; I < Instr.size() && Instr[I] > u' ' && K.size() < 32; ++I)
    K.push_back(static_cast<char>(Instr[I] >= u'a' && Instr[I] <= u'z' ? Instr[I] - 32 : Instr[I] & 0x7F));
  return K;
}

struct TRelationship {
  std::string Id, Type, Target;
  bool External = false;
};

std::vector<TRelationship> ParseRelationships(std::string_view Bytes) {
  std::vector<TRelationship> Rels;
  if (Bytes.empty()) return Rels;
  TQDXMLEngine E;
  E.OnTag = [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view, std::u16string_view Attrs,
                bool& Accept) {
    if (LocalName(Name) == u"Relationship") {
      TRelationship R;
      R.Id = WideToUtf8(GetXMLAttribute(Attrs, u"Id"));
      R.Type = WideToUtf8(GetXMLAttribute(Attrs, u"Type"));
      R.Target = WideToUtf8(GetXMLAttribute(Attrs, u"Target"));
      R.External = GetXMLAttribute(Attrs, u"TargetMode") == u"External";
      Rels.push_back(std::move(R));
      Accept = false;
    }
  };
  E.OnAfterTag = [](TQDXMLEngine*, TQDXMLItem*& Node, bool&) { TQDXMLItem::Free(Node); };
  E.LoadFromBytes(Bytes);
  return Rels;
}

bool EndsWith(std::string_view S, std::string_view Suffix) {
  return S.size() >= Suffix.size() && S.substr(S.size() - Suffix.size()) == Suffix;
}

// A relationship target resolved against the folder of its source part
// ("word/"): "/x" is from the package root, ".." steps up.
std::string ResolveTarget(const std::string& Folder, std::string Target) {
  for (char& C : Target)
    if (C == '\\') C = '/';
  std::string Path = !Target.empty() && Target[0] == '/' ? Target.substr(1) : Folder + Target;
  std::vector<std::string> Parts;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t Slash = Path.find('/', Start);
    std::string Seg = Path.substr(Start, Slash == std::string::npos ? std::string::npos : Slash - Start);
    if (Seg == "..") {
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Seg.empty() && Seg != ".") {
      Parts.push_back(Seg);
    }
    if (Slash == std::string::npos) break;
    Start = Slash + 1;
  }
  std::string R;
  for (auto& P : Parts) R += (R.empty() ? "" : "/") + P;
  return R;
}

std::string FolderOf(const std::string& Part) {
  size_t Slash = Part.rfind('/');
  return Slash == std::string::npos ? std::string() : Part.substr(0, Slash + 1);
}

// "word/document.xml" -> "word/_rels/document.xml.rels".
std::string RelsOf(const std::string& Part) {
  size_t Slash = Part.rfind('/');
  std::string Folder = Slash == std::string::npos ? "" : Part.substr(0, Slash + 1);
  std::string Name = Slash == std::string::npos ? Part : Part.substr(Slash + 1);
  return Folder + "_rels/" + Name + ".rels";
}

int32_t ToInt32(const WideString& S) {
  if (S.empty() || S.size() > 11) return 0;
  int64_t V = 0;
  size_t I = 0;
  bool Neg = false;
  if (S[0] == u'-' || S[0] == u'+') {
    Neg = S[0] == u'-';
    I = 1;
  }
  if (I >= S.size()) return 0;
  for (; I < S.size(); ++I) {
    if (S[I] < u'0' || S[I] > u'9') return 0;
    V = V * 10 + (S[I] - u'0');
  }
  if (Neg) V = -V;
  if (V > INT32_MAX || V < INT32_MIN) return 0;
  return static_cast<int32_t>(V);
}

bool IsCompoundData(std::string_view Data) {
  return Data.size() >= 8 && Data.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

}  // namespace

// Working state while one part is parsed.
struct TMSWordXDocument::TState {
  TWideStrings* List = nullptr;
  std::vector<TWideStrings*> ListStack;
  WideString Line;
  std::vector<WideString> OuterLines;  // paragraphs interrupted by a nested one (text boxes, tables in runs)
  std::vector<WideString> StyleClose;  // closing style markup per open paragraph
  std::vector<TTag> Open;              // the accepted elements now open
  std::vector<uint8_t> ParaFrame;      // per open paragraph: 1 framed, 2 drop capital
  WideString DropCap;                  // a drop capital waiting for its paragraph
  struct TField {
    WideString Instr;
    bool Separated = false, Replaced = false;
  };
  std::vector<TField> Fields;  // complex fields now open
  int Suppress = 0;            // > 0 while a replaced field result is skipped
  bool Hidden = false;
  int ParaDepth = 0;
};

TMSWordXDocument::TMSWordXDocument(TComponent* AOwner)
    : TMSCustomWordDocument(AOwner), FState(std::make_unique<TState>()) {}

TMSWordXDocument::~TMSWordXDocument() = default;

void TMSWordXDocument::ClearInternalLists() {
  TMSCustomWordDocument::ClearInternalLists();
  FHeaderFileNamesToParse.Clear();
  FFooterFileNamesToParse.Clear();
}

int TMSWordXDocument::DetectSignature(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  if (Probe.IsStorage()) {
    TOleStorage* Storage = Probe.Storage();
    if (!Storage) return 0;
    if (Storage->StreamExists("EncryptedPackage")) return 3;  // even beside a stub WordDocument stream
    return Storage->StreamExists("Package") ? 2 : 0;
  }
  if (!Probe.IsZip()) return 0;
  bool Word = false, Types = false, OtherOffice = false;
  if (const TZipArchive* Zip = Probe.Zip()) {
    for (int I = 0; I < Zip->Count(); ++I) {
      std::string_view Name = Zip->Files().Items(I).FileName();
      Word = Word || Name.rfind("word/", 0) == 0;
      Types = Types || Name == "[Content_Types].xml";
      OtherOffice = OtherOffice || Name.rfind("xl/", 0) == 0 || Name.rfind("ppt/", 0) == 0;
    }
  } else {
    // No readable directory: member names are stored uncompressed in the
    // local headers.
    Word = Data.find("word/") != std::string_view::npos;
    Types = Data.find("[Content_Types].xml") != std::string_view::npos;
    OtherOffice = Data.find("xl/") != std::string_view::npos || Data.find("ppt/") != std::string_view::npos;
  }
  if (Word) return 3;
  // A package whose parts are lost (a truncated file): possibly a document,
  // unless its parts say it is a workbook or a presentation.
  return Types && !OtherOffice ? 1 : 0;
}

void TMSWordXDocument::LoadFromFile(const std::string& AFileName) {
  TMSCustomWordDocument::LoadFromFile(AFileName);
  SetFileName(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TMSWordXDocument::InternalLoadFromOLEStream(TStream& Stream) { LoadFromStream(Stream); }

void TMSWordXDocument::LoadFromStream(TStream& Stream) {
  TMSCustomWordDocument::LoadFromStream(Stream);
  std::string Bytes = Stream.ReadToEnd();
  if (IsCompoundData(Bytes)) {
    LoadCompound(Bytes);
    return;
  }
  LoadPackage(std::move(Bytes));
}

void TMSWordXDocument::LoadCompound(std::string_view Bytes) {
  std::unique_ptr<TOleStorage> Storage = TOleStorage::OpenView(Bytes);
  for (const std::string& W : Storage->Warnings()) AddWarning(W);
  if (Storage->StreamExists("EncryptedPackage")) {
    std::string Package;
    std::string Password = FHasPassword && !FPassword.empty() ? FPassword : "VelvetSweatshop";
    if (DecryptOfficePackage(*Storage, Password, Package) != TOfficeDecryptResult::odOk)
      throw EPasswordError(strEFileIsPasswordProtected);
    LoadPackage(std::move(Package));
    return;
  }
  if (std::optional<std::string> Package = Storage->ReadStream("Package")) {
    LoadPackage(std::move(*Package));
    return;
  }
  throw Exception(FormatMessage(strFileIsNotWord, FFileName));
}

void TMSWordXDocument::LoadXMLFilePart(std::string_view Bytes, TWideStrings* List) {
  if (!List) return;
  TState& S = *FState;
  S = TState();
  S.List = List;
  WideString Start = GetTextStart();
  if (!Start.empty()) AddText(Start, List);

  const bool Html = FTextFormating == tfHTML, Rtf = FTextFormating == tfRTF;
  const bool KeepHidden = FParseItems.Contains(wpiHiddenText);
  auto Emit = [&](WideString&& Line) { AddText(Line, S.List); };
  auto AppendText = [&](std::u16string_view Raw) {
    if (Raw.empty()) return;
    if (Html || Rtf) {
      WideString T = DecodeHTMLChars(Raw);
      if (Html) AppendEscapedHTML(S.Line, T);
      else AppendEscapedRTF(S.Line, T);
    } else {
      AppendHTMLDecoded(S.Line, Raw);
    }
  };
  auto AppendChar = [&](char16_t C) {
    char16_t Buf[1] = {C};
    if (Html) AppendEscapedHTML(S.Line, std::u16string_view(Buf, 1));
    else if (Rtf) AppendEscapedRTF(S.Line, std::u16string_view(Buf, 1));
    else S.Line.push_back(C);
  };
  auto Visible = [&] { return (!S.Hidden || KeepHidden) && S.Suppress == 0; };
  // The FILENAME field shows the document's own file name, as a field
  // update would; the result stored in the file may be stale.
  auto FieldReplacement = [&](std::u16string_view Instr, WideString& Result) {
    if (FieldKeyword(Instr) != "FILENAME" || FFileName.empty()) return false;
    bool Path = Instr.find(u"\\p") != std::u16string_view::npos;
    std::string Name = FFileName;
    if (!Path && Name.rfind('/') != std::string::npos) Name = Name.substr(Name.rfind('/') + 1);
    Result = Utf8ToWide(Name);
    return true;
  };

  TQDXMLEngine Engine(this);
  Engine.OnTag = [&](TQDXMLEngine*, TQDXMLItem* Parent, std::u16string_view Name, std::u16string_view Value,
                     std::u16string_view Attrs, bool& Accept) {
    auto It = TagMap().find(Name);
    TTag Tag = It == TagMap().end() ? tgSkip : It->second;
    const TTag ParentTag = S.Open.empty() ? tgContainer : S.Open.back();
    switch (Tag) {
      case tgSkip:
        // The document element of any part, and elements of math zones
        // other than their property sets.
        if (Parent && Parent->TagName() == u"?xml") {
          Tag = tgContainer;
        } else if (Name.substr(0, 2) == u"m:" && Name.size() > 2 && Name.substr(Name.size() - 2) != u"Pr") {
          // Arguments of a formula (numerator, denominator, index...) are
          // separate terms in a line of text.
          Tag = tgContainer;
          if ((Name == u"m:e" || Name == u"m:num" || Name == u"m:den" || Name == u"m:sub" || Name == u"m:sup" ||
               Name == u"m:deg" || Name == u"m:lim" || Name == u"m:fName") &&
              !S.Line.empty() && S.Line.back() != u' ' && S.Line.back() != u'>')
            S.Line.push_back(u' ');
        } else {
          Accept = false;
          return;
        }
        break;
      case tgP:
        if (S.ParaDepth > 0) S.OuterLines.push_back(std::move(S.Line));
        S.Line.clear();
        if (Html) S.Line = u"<p>";
        S.Line += S.DropCap;
        S.DropCap.clear();
        S.StyleClose.emplace_back();
        S.ParaFrame.push_back(0);
        ++S.ParaDepth;
        break;
      case tgT:
        Accept = false;
        if (Visible()) AppendText(Value);
        return;
      case tgR:
        S.Hidden = false;
        break;
      case tgRPr:
        // Run properties matter only to drop hidden text; paragraph-mark
        // properties never do.
        if (KeepHidden || ParentTag == tgPPr) Accept = false;
        if (!Accept) return;
        break;
      case tgVanish:
        Accept = false;
        if (ParentTag == tgRPr && !IsFalse(GetXMLAttribute(Attrs, u"w:val"))) S.Hidden = true;
        return;
      case tgDel:
        // Tracked changes show both the deleted and the inserted text, marked
        // in RTF and HTML; plain text keeps the words whole.
        if (Html) S.Line += u"<s>";
        else if (Rtf) S.Line += u"{\\strike ";
        break;
      case tgIns:
        if (Html) S.Line += u"<u>";
        else if (Rtf) S.Line += u"{\\ul ";
        break;
      case tgTbl:
        if (Html) AddText(u"<table border=\"1\">", S.List);
        break;
      case tgTr:
        if (Html) AddText(u"  <tr>", S.List);
        break;
      case tgTc:
        if (Html) AddText(u"    <td>", S.List);
        break;
      case tgHeaderRef:
      case tgFooterRef: {
        Accept = false;
        WideString Id = GetXMLAttribute(Attrs, u"r:id");
        if (!Id.empty()) (Tag == tgHeaderRef ? FHeaderFileNamesToParse : FFooterFileNamesToParse).Add(Id);
        return;
      }
      case tgTab:
        Accept = false;
        if (Visible()) S.Line += Html ? u"&#9;" : Rtf ? u"\\tab " : u"\t";
        return;
      case tgBr:
        Accept = false;
        if (Visible()) S.Line += Html ? u"<br/>" : Rtf ? u"\r\n\\par " : u"\r\n";
        return;
      case tgPPr:
        break;
      case tgPStyle:
        Accept = false;
        if (Html && ParentTag == tgPPr && !S.StyleClose.empty()) {
          WideString Style = GetXMLAttribute(Attrs, u"w:val");
          S.Line += StyleMarkup(Style, false);
          S.StyleClose.back() = StyleMarkup(Style, true);
        }
        return;
      case tgSectPr:
        break;  // only its header and footer references are accepted inside
      case tgSym: {
        Accept = false;
        if (!Visible()) return;
        WideString Hex = GetXMLAttribute(Attrs, u"w:char");
        uint32_t Code = 0;
        bool Ok = !Hex.empty() && Hex.size() <= 4;
        for (char16_t C : Hex) {
          int D = C >= u'0' && C <= u'9' ? C - u'0' : C >= u'a' && C <= u'f' ? C - u'a' + 10
                : C >= u'A' && C <= u'F' ? C - u'A' + 10 : -1;
          if (D < 0) Ok = false;
          else Code = Code * 16 + static_cast<uint32_t>(D);
        }
        // Symbol fonts address their glyphs at F020..F0FF; the low byte is
        // the character of the font's own 8-bit encoding.
        if (Ok && Code >= 0xF020 && Code <= 0xF0FF) Code -= 0xF000;
        if (Ok && Code >= 0x20) AppendChar(static_cast<char16_t>(Code));
        return;
      }
      case tgNoBreakHyphen:
        Accept = false;
        if (Visible()) AppendChar(u'\u2011');
        return;
      case tgSoftHyphen:
        Accept = false;
        return;
      case tgNote: {
        // The separator entries of the notes parts are not notes.
        WideString Type = GetXMLAttribute(Attrs, u"w:type");
        if (Type == u"separator" || Type == u"continuationSeparator" || Type == u"continuationNotice") {
          Accept = false;
          return;
        }
        break;
      }
      case tgTextBox:
        S.ListStack.push_back(S.List);
        S.List = FTextBoxText.get();
        break;
      case tgFramePr: {
        // A framed paragraph is a text box of older documents; a drop
        // capital is a frame holding the first letter of the next paragraph.
        Accept = false;
        if (ParentTag == tgPPr && !S.ParaFrame.empty()) {
          WideString Drop = GetXMLAttribute(Attrs, u"w:dropCap");
          S.ParaFrame.back() = !Drop.empty() && Drop != u"none" ? 2 : 1;
        }
        return;
      }
      case tgFldSimple: {
        WideString Result;
        if (FieldReplacement(GetXMLAttribute(Attrs, u"w:instr"), Result)) {
          Accept = false;
          if (Visible()) AppendText(Result);
          return;
        }
        break;
      }
      case tgFldChar: {
        Accept = false;
        WideString Type = GetXMLAttribute(Attrs, u"w:fldCharType");
        if (Type == u"begin") {
          S.Fields.emplace_back();
        } else if (Type == u"separate" && !S.Fields.empty()) {
          TState::TField& F = S.Fields.back();
          WideString Result;
          if (!F.Separated && FieldReplacement(F.Instr, Result)) {
            if (Visible()) AppendText(Result);
            F.Replaced = true;
            ++S.Suppress;
          }
          F.Separated = true;
        } else if (Type == u"end" && !S.Fields.empty()) {
          if (S.Fields.back().Replaced && S.Suppress > 0) --S.Suppress;
          S.Fields.pop_back();
        }
        return;
      }
      case tgInstrText:
        Accept = false;
        if (!S.Fields.empty() && !S.Fields.back().Separated && S.Fields.back().Instr.size() < 1024)
          S.Fields.back().Instr += Value;
        return;
      case tgContainer:
        break;
    }
    // Inside paragraph properties only the style and the section's header
    // and footer references count; inside a section only the references.
    if ((ParentTag == tgPPr && Tag != tgSectPr) || ParentTag == tgSectPr) {
      Accept = false;
      return;
    }
    S.Open.push_back(Tag);
  };

  Engine.OnAfterTag = [&](TQDXMLEngine*, TQDXMLItem*& Node, bool& Cancel) {
    if (!S.Open.empty()) {
      TTag Tag = S.Open.back();
      S.Open.pop_back();
      switch (Tag) {
        case tgP: {
          uint8_t Frame = S.ParaFrame.empty() ? 0 : S.ParaFrame.back();
          if (!S.ParaFrame.empty()) S.ParaFrame.pop_back();
          if (Frame == 2) {
            // The drop capital joins the paragraph that follows.
            S.DropCap = Html && S.Line.rfind(u"<p>", 0) == 0 ? S.Line.substr(3) : S.Line;
          } else {
            if (Html) S.Line += (S.StyleClose.empty() ? WideString() : S.StyleClose.back()) + u"</p>";
            else if (Rtf) S.Line += u"\\par";
            if (Frame == 1) AddText(S.Line, FTextBoxText.get());
            else Emit(std::move(S.Line));
          }
          if (!S.StyleClose.empty()) S.StyleClose.pop_back();
          S.Line.clear();
          if (S.ParaDepth > 0) --S.ParaDepth;
          if (!S.OuterLines.empty() && S.ParaDepth > 0) {
            S.Line = std::move(S.OuterLines.back());
            S.OuterLines.pop_back();
          }
          break;
        }
        case tgDel:
          if (Html) S.Line += u"</s>";
          else if (Rtf) S.Line += u"}";
          break;
        case tgIns:
          if (Html) S.Line += u"</u>";
          else if (Rtf) S.Line += u"}";
          break;
        case tgTbl:
          if (Html) AddText(u"</table>", S.List);
          break;
        case tgTr:
          if (Html) AddText(u"  </tr>", S.List);
          break;
        case tgTc:
          if (Html) AddText(u"    </td>", S.List);
          break;
        case tgTextBox:
          if (!S.ListStack.empty()) {
            S.List = S.ListStack.back();
            S.ListStack.pop_back();
          }
          break;
        default:
          break;
      }
    }
    TQDXMLItem::Free(Node);  // the tree is not needed: keep it empty
    if (IsCancelExtract) Cancel = true;
  };

  try {
    Engine.LoadFromBytes(Bytes);
  } catch (...) {
    WideString Finish = GetTextFinish();
    if (!Finish.empty()) AddText(Finish, List);
    throw;
  }
  // Text of a paragraph left open by a truncated part.
  if (!S.Line.empty() && S.Line != u"<p>" && !IsCancelExtract) {
    if (Html) S.Line += u"</p>";
    AddText(S.Line, List);
  }
  WideString Finish = GetTextFinish();
  if (!Finish.empty()) AddText(Finish, List);
}

void TMSWordXDocument::LoadPackage(std::string Bytes) {
  TZipArchive Zip;
  Zip.SetBudget(&Budget());
  try {
    Zip.LoadFromBytes(std::move(Bytes));
  } catch (const EZipFileError&) {
    throw Exception(FormatMessage(strFileIsNotWord, FFileName));
  }
  if (Zip.Recovered()) AddWarning(TZipArchive::RecoveredWarning());

  // Secondary parts are read on a best-effort basis: a damaged header
  // must not cost the main text.
  auto Member = [&](const std::string& Name) -> std::string {
    try {
      return Zip.DecompressFileName(Name);
    } catch (const Exception&) {
      return {};
    }
  };

  if (FParseItems.Contains(wpiText)) {
    // The main part: the package relationship of type officeDocument.
    std::string Main;
    for (const TRelationship& R : ParseRelationships(Member("_rels/.rels")))
      if (!R.External && EndsWith(R.Type, "/officeDocument") && Zip.HasFile(ResolveTarget("", R.Target))) {
        Main = ResolveTarget("", R.Target);
        break;
      }
    if (Main.empty()) Main = Zip.HasFile("word/document.xml") ? "word/document.xml" : "word/document2.xml";
    if (!Zip.HasFile(Main)) throw Exception(FormatMessage(strFileIsNotWord, FFileName));

    bool Cut = false;
    LoadXMLFilePart(Zip.DecompressFileName(Main, &Cut), FText.get());
    if (Cut) AddWarning(TZipArchive::CutWarning(Main));

    const std::string Folder = FolderOf(Main);
    std::vector<TRelationship> Rels = ParseRelationships(Member(RelsOf(Main)));
    auto PartOfType = [&](std::string_view TypeSuffix, const char* Fallback) {
      for (const TRelationship& R : Rels)
        if (!R.External && EndsWith(R.Type, TypeSuffix)) return ResolveTarget(Folder, R.Target);
      return Folder + Fallback;
    };
    auto ParsePart = [&](const std::string& Name, TWideStrings* List) {
      if (IsCancelExtract || !Zip.HasFile(Name)) return;
      try {
        LoadXMLFilePart(Member(Name), List);
      } catch (const Exception&) {
      }
    };
    ParsePart(PartOfType("/endnotes", "endnotes.xml"), FEndNoteText.get());
    ParsePart(PartOfType("/footnotes", "footnotes.xml"), FFootNoteText.get());

    // Headers and footers: each part once, in order of first reference.
    std::unordered_set<std::string> Done;
    auto ParseReferenced = [&](const TWideStrings& Ids, TWideStrings* List) {
      for (const WideString& Id : Ids.Items()) {
        std::string Key = WideToUtf8(Id);
        for (const TRelationship& R : Rels)
          if (R.Id == Key && !R.External) {
            std::string Name = ResolveTarget(Folder, R.Target);
            if (Done.insert(Name).second) ParsePart(Name, List);
            break;
          }
      }
    };
    // Copies: parsing a header may add references of its own.
    TWideStrings HeaderIds = FHeaderFileNamesToParse, FooterIds = FFooterFileNamesToParse;
    ParseReferenced(HeaderIds, FHeaderText.get());
    ParseReferenced(FooterIds, FFooterText.get());
    ParsePart(PartOfType("/comments", "comments.xml"), FAnnotationText.get());

    // Text boxes of every part, framed once.
    if (!FTextBoxText->Empty()) {
      WideString Start = GetTextStart();
      if (!Start.empty()) FTextBoxText->Insert(0, Start);
      WideString Finish = GetTextFinish();
      if (!Finish.empty()) FTextBoxText->Add(Finish);
    }
  }

  if (FParseItems.Contains(wpiVBA)) {
    // Macro-enabled packages keep their VBA project as a compound file
    // member (its root holds the VBA storage and the PROJECT stream).
    std::string Project = Member("word/vbaProject.bin");
    if (!Project.empty()) {
      try {
        if (auto Storage = TOleStorage::TryOpenMemory(std::move(Project))) {
          LoadVBA(*Storage);
          DecompressMacros(*Storage);
          AddMacroText();
        }
      } catch (const Exception&) {
        // A damaged macro project must not cost the document's text.
      }
    }
  }

  if (FParseItems.Contains(wpiSummaryInformation)) {
    ReadSummary(Member("docProps/core.xml"));
    ReadSummary(Member("docProps/app.xml"));
  }
  AddPackageEmbeddings(*this, Zip);
}

void TMSWordXDocument::ReadSummary(std::string_view Bytes) {
  if (Bytes.empty()) return;
  TQDXMLEngine E;
  E.LoadFromBytes(Bytes);
  // The property elements are direct children of the document element
  // (cp:coreProperties or Properties); prefixes vary between writers.
  std::vector<TQDXMLItem*> Stack{E.RootItem()};
  TQDXMLItem* Group = nullptr;
  for (int Guard = 0; !Stack.empty() && Guard < 4 && !Group; ++Guard) {
    TQDXMLItem* I = Stack.back();
    Stack.pop_back();
    std::u16string_view L = LocalName(I->TagName());
    if (L == u"coreProperties" || L == u"Properties") Group = I;
    else
      for (TQDXMLItem* C : I->Items()) Stack.push_back(C);
  }
  if (!Group) return;
  TQDWordSummaryInformation& Sum = *FSummaryInformation;
  std::unordered_set<std::u16string_view> Seen;
  for (TQDXMLItem* C : Group->Items()) {
    if (C->Kind() != ikProperty) continue;
    std::u16string_view L = LocalName(C->TagName());
    if (!Seen.insert(L).second) continue;  // the first of each name counts
    WideString V = C->GetTagValue();
    if (L == u"title") Sum.Title = V;
    else if (L == u"subject") Sum.Subject = V;
    else if (L == u"creator") Sum.Author = V;
    else if (L == u"keywords") Sum.Keywords = V;
    else if (L == u"description") Sum.Comments = V;
    else if (L == u"lastModifiedBy") Sum.LastAuthor = V;
    else if (L == u"revision") Sum.RevNumber = V;
    else if (L == u"category") Sum.Category = V;
    else if (L == u"created") Sum.Created = XMLStringToDateTime(V);
    else if (L == u"modified") Sum.LastSaved = XMLStringToDateTime(V);
    else if (L == u"lastPrinted") Sum.LastPrinted = XMLStringToDateTime(V);
    else if (L == u"Template") Sum.Template = V;
    else if (L == u"TotalTime") Sum.EditTime = ToInt32(V);
    else if (L == u"Pages") Sum.PageCount = ToInt32(V);
    else if (L == u"Words") Sum.WordCount = ToInt32(V);
    else if (L == u"Characters") Sum.CharCount = ToInt32(V);
    else if (L == u"Application") Sum.AppName = V;
    else if (L == u"Lines") Sum.LineCount = ToInt32(V);
    else if (L == u"Paragraphs") Sum.ParagraphCount = ToInt32(V);
    else if (L == u"Manager") Sum.Manager = V;
    else if (L == u"Company") Sum.Company = V;
    else if (L == u"CharactersWithSpaces") Sum.CharCount2 = ToInt32(V);
  }
}

}  // namespace docsift
