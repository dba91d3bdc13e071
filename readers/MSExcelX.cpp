#include "readers/MSExcelX.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "archive/DetectProbe.h"
#include "archive/OleStorage.h"
#include "archive/QDWZipFile.h"
#include "framework/MSWordCnst.h"
#include "readers/OfficeCrypto.h"
#include "readers/OfficePackage.h"
#include "xml/QDWXML.h"

namespace docsift {

namespace {

const char* const kNotWorkbook = "File %s is not a valid Excel workbook";

std::u16string_view LocalName(std::u16string_view Name) {
  size_t C = Name.find(u':');
  return C == std::u16string_view::npos ? Name : Name.substr(C + 1);
}

// An attribute by local name, whatever its prefix ("r:id", "ns1:id").
WideString PrefixedAttribute(std::u16string_view Attrs, std::u16string_view Local) {
  bool Found = false;
  WideString V = GetXMLAttribute(Attrs, WideString(u"r:") + WideString(Local), &Found);
  if (Found) return V;
  // Any other prefix: find ":<local>=".
  WideString Needle = WideString(u":") + WideString(Local) + u"=";
  size_t P = Attrs.find(Needle);
  if (P == std::u16string_view::npos) return {};
  size_t B = P;
  while (B > 0 && Attrs[B - 1] > u' ') --B;
  return GetXMLAttribute(Attrs, Attrs.substr(B, P + Needle.size() - 1 - B));
}

bool IsTrue(std::u16string_view V) { return V == u"1" || V == u"true" || V == u"on"; }

int64_t ToInt(std::u16string_view S, int64_t Default = -1) {
  if (S.empty() || S.size() > 12) return Default;
  int64_t V = 0;
  for (char16_t C : S) {
    if (C < u'0' || C > u'9') return Default;
    V = V * 10 + (C - u'0');
  }
  return V;
}

bool ToDouble(std::u16string_view S, double& V) {
  std::string A;
  for (char16_t C : S) {
    if (C > 0x7F || A.size() > 64) return false;
    if (C > u' ') A.push_back(static_cast<char>(C));
  }
  if (A.empty()) return false;
  char* End = nullptr;
  V = std::strtod(A.c_str(), &End);
  return End && *End == 0 && std::isfinite(V);
}

// The XML engine with every closed element freed at once (no tree kept).
void Parse(std::string_view Xml, TComponent* Owner, const TQDIXMLOnTagEvent& OnTag,
           const std::function<void()>& OnEnd = {}, const std::function<bool()>& Cancelled = {}) {
  TQDXMLEngine E(Owner);
  E.OnTag = OnTag;
  E.OnAfterTag = [&](TQDXMLEngine*, TQDXMLItem*& Node, bool& Cancel) {
    if (Node == E.RootItem()) return;
    if (OnEnd) OnEnd();
    TQDXMLItem::Free(Node);
    if (Cancelled && Cancelled()) Cancel = true;
  };
  E.LoadFromBytes(Xml);
}

}  // namespace

struct TMSExcelXDocument::TWorkbook {
  std::vector<WideString> Strings;  // the shared strings
  std::vector<int> XfFormats;       // cellXfs index -> number format id
  TZipArchive* Zip = nullptr;
  std::unordered_set<std::u16string> Headers, Footers;
};

TMSExcelXDocument::TMSExcelXDocument(TComponent* AOwner) : TSpreadsheetDocument(AOwner) {}
TMSExcelXDocument::~TMSExcelXDocument() = default;

int TMSExcelXDocument::DetectSignature(TDetectProbe& Probe) {
  if (Probe.IsStorage()) {
    TOleStorage* Storage = Probe.Storage();
    return Storage && Storage->StreamExists("EncryptedPackage") ? 3 : 0;
  }
  if (!Probe.IsZip()) return 0;
  if (const TZipArchive* Zip = Probe.Zip()) {
    for (int I = 0; I < Zip->Count(); ++I)
      if (Zip->Files().Items(I).FileName().rfind("xl/", 0) == 0) return 3;
    return 0;
  }
  return Probe.Data().find("xl/workbook") != std::string_view::npos ? 2 : 0;
}

void TMSExcelXDocument::LoadFromFile(const std::string& AFileName) {
  TSpreadsheetDocument::LoadFromFile(AFileName);
  SetFileName(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TMSExcelXDocument::InternalLoadFromOLEStream(TStream& Stream) { LoadFromStream(Stream); }

void TMSExcelXDocument::LoadFromStream(TStream& Stream) {
  TSpreadsheetDocument::LoadFromStream(Stream);
  BeginOutput();
  std::string Holder;
  const std::string_view Bytes = StreamRest(Stream, Holder);
  if (TOleStorage::IsStorageData(Bytes)) {
    std::unique_ptr<TOleStorage> Own;
    const TOleStorage& Storage = StorageOver(DetectProbe(), Bytes, Own);
    for (const std::string& W : Storage.Warnings()) AddWarning(W);
    if (!Storage.StreamExists("EncryptedPackage")) throw Exception(FormatMessage(kNotWorkbook, FFileName));
    // The document password, and the default one Excel writes when the
    // workbook is only protected against changes.
    std::string Package;
    bool Ok = FHasPassword && !FPassword.empty() &&
              DecryptOfficePackage(Storage, FPassword, Package) == TOfficeDecryptResult::odOk;
    if (!Ok && DecryptOfficePackage(Storage, "VelvetSweatshop", Package) != TOfficeDecryptResult::odOk)
      throw EPasswordError(strEFileIsPasswordProtected);
    LoadPackage(Package);
    FSummaryInformation->Encrypted = true;
    return;
  }
  LoadPackage(Bytes);
}

void TMSExcelXDocument::LoadPackage(std::string_view Bytes) {
  TZipArchive Own;
  TZipArchive* Package = nullptr;
  try {
    Package = &ZipOver(DetectProbe(), Bytes, Own);
  } catch (const EZipFileError&) {
    throw Exception(FormatMessage(kNotWorkbook, FFileName));
  }
  TZipArchive& Zip = *Package;
  Zip.SetBudget(&Budget());
  if (Zip.Recovered()) AddWarning(TZipArchive::RecoveredWarning());
  auto Member = [&](const std::string& Name) -> std::string {
    bool Cut = false;
    try {
      std::string Data = Zip.DecompressFileName(Name, &Cut);
      if (Cut) AddWarning(TZipArchive::CutWarning(Name));
      return Data;
    } catch (const Exception&) {
      AddWarning("the member " + Name + " could not be read");
      return {};
    }
  };

  auto Has = [&](const std::string& Name) { return Zip.HasFile(Name); };
  std::string Main = MainPartOf(Member("_rels/.rels"), Has, "xl/workbook.xml");
  if (!Zip.HasFile(Main)) throw Exception(FormatMessage(kNotWorkbook, FFileName));

  TWorkbook Book;
  Book.Zip = &Zip;
  const std::string Folder = FolderOf(Main);
  std::vector<TRelationship> Rels = ParseRelationships(Member(RelsOf(Main)));
  auto PartOfType = [&](std::string_view TypeSuffix) -> std::string {
    for (const TRelationship& R : Rels)
      if (!R.External && RelTypeIs(R.Type, TypeSuffix)) return ResolveTarget(Folder, R.Target);
    return {};
  };

  // The workbook: date system and the sheets in order.
  struct TSheetEntry {
    WideString Name, RelId;
    bool Hidden = false;
  };
  std::vector<TSheetEntry> Sheets;
  Parse(Member(Main), this,
        [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view, std::u16string_view Attrs,
            bool& Accept) {
          std::u16string_view L = LocalName(Name);
          if (L == u"sheet") {
            Accept = false;
            if (Sheets.size() >= 65536) return;
            TSheetEntry E;
            E.Name = DecodeHTMLChars(GetXMLAttribute(Attrs, u"name"));
            E.RelId = PrefixedAttribute(Attrs, u"id");
            WideString State = GetXMLAttribute(Attrs, u"state");
            E.Hidden = State == u"hidden" || State == u"veryHidden";
            Sheets.push_back(std::move(E));
          } else if (L == u"workbookPr") {
            Accept = false;
            FFormats.SetDate1904(IsTrue(GetXMLAttribute(Attrs, u"date1904")));
          } else if (L != u"workbook" && L != u"sheets") {
            Accept = false;
          }
        });

  if (FParseItems.Contains(wpiText)) {
    std::string SharedStrings = PartOfType("/sharedStrings");
    if (SharedStrings.empty() && Zip.HasFile(Folder + "sharedStrings.xml")) SharedStrings = Folder + "sharedStrings.xml";
    if (!SharedStrings.empty()) ReadSharedStrings(Member(SharedStrings), Book);
    std::string Styles = PartOfType("/styles");
    if (!Styles.empty()) ReadStyles(Member(Styles), Book);

    for (const TSheetEntry& S : Sheets) {
      if (IsCancelExtract) break;
      if (S.Hidden && !IncludeHidden()) continue;
      std::string Part;
      bool Worksheet = false;
      for (const TRelationship& R : Rels)
        if (!R.External && WideToUtf8(S.RelId) == R.Id) {
          Part = ResolveTarget(Folder, R.Target);
          Worksheet = RelTypeIs(R.Type, "/worksheet");
          break;
        }
      if (!Worksheet || !Zip.HasFile(Part)) continue;  // chart and dialog sheets hold no cells
      ReadSheet(Member(Part), S.Name, Book);
      // Comments of the sheet, and the text boxes of its drawing.
      for (const TRelationship& R : ParseRelationships(Member(RelsOf(Part)))) {
        if (R.External) continue;
        if (RelTypeIs(R.Type, "/comments")) ReadComments(Member(ResolveTarget(FolderOf(Part), R.Target)));
        else if (RelTypeIs(R.Type, "/drawing")) ReadDrawing(Member(ResolveTarget(FolderOf(Part), R.Target)));
      }
    }
  }
  if (FParseItems.Contains(wpiSummaryInformation)) {
    ReadPackageProperties(Member("docProps/core.xml"), *FSummaryInformation);
    ReadPackageProperties(Member("docProps/app.xml"), *FSummaryInformation);
  }
  FinishOutput();
}

void TMSExcelXDocument::ReadSharedStrings(std::string_view Xml, TWorkbook& Book) {
  // <si> holds <t> directly or runs <r><t>; <rPh> (phonetic guides) is
  // left out.
  bool InItem = false;
  int Depth = 0, ItemDepth = 0;
  WideString Cur;
  bool Stopped = false;
  Parse(
      Xml, this,
      [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view Value, std::u16string_view,
          bool& Accept) {
        std::u16string_view L = LocalName(Name);
        if (L == u"si") {
          InItem = true;
          ItemDepth = Depth + 1;
          Cur.clear();
        } else if (L == u"t" && InItem) {
          Accept = false;
          AppendHTMLDecoded(Cur, Value);
          return;
        } else if (L == u"rPh" || L == u"rPr" || L == u"phoneticPr" || L == u"extLst") {
          Accept = false;
          return;
        }
        ++Depth;
      },
      [&] {
        if (InItem && Depth == ItemDepth) {
          InItem = false;
          // The table is decoded data held for the whole workbook.
          if (!Budget().Charge(wkDecoded, Cur.size() * sizeof(char16_t) + sizeof(WideString))) Stopped = true;
          else Book.Strings.push_back(std::move(Cur));
          Cur.clear();
        }
        --Depth;
      },
      [&] { return Stopped; });
}

void TMSExcelXDocument::ReadStyles(std::string_view Xml, TWorkbook& Book) {
  int Depth = 0, CellXfsDepth = -1;
  Parse(
      Xml, this,
      [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view, std::u16string_view Attrs,
          bool& Accept) {
        std::u16string_view L = LocalName(Name);
        if (L == u"numFmt") {
          Accept = false;
          int64_t Id = ToInt(GetXMLAttribute(Attrs, u"numFmtId"));
          if (Id >= 0 && Id < 1000000) FFormats.SetCustom(static_cast<int>(Id), DecodeHTMLChars(GetXMLAttribute(Attrs, u"formatCode")));
          return;
        }
        if (L == u"xf" && CellXfsDepth >= 0 && Depth == CellXfsDepth) {
          Accept = false;
          if (Book.XfFormats.size() < 1000000)
            Book.XfFormats.push_back(static_cast<int>(std::max<int64_t>(0, ToInt(GetXMLAttribute(Attrs, u"numFmtId"), 0))));
          return;
        }
        if (L == u"cellXfs") CellXfsDepth = Depth + 1;
        else if (L != u"styleSheet" && L != u"numFmts") {
          Accept = false;
          return;
        }
        ++Depth;
      },
      [&] {
        if (Depth == CellXfsDepth) CellXfsDepth = -1;
        --Depth;
      });
}

void TMSExcelXDocument::ReadSheet(std::string_view Xml, std::u16string_view SheetName, TWorkbook& Book) {
  enum TIn : uint8_t { inOther, inCell, inInline, inHeaderFooter };
  std::vector<TIn> Stack;
  uint32_t Row = 0, Col = 0, NextRow = 0, NextCol = 0;
  bool RowGiven = false;
  WideString Type, Value, Inline;
  int Style = 0;
  bool HasValue = false, Began = false;
  auto Begin = [&](uint32_t FirstCol) {
    if (!Began) BeginSheet(SheetName, FirstCol);
    Began = true;
  };
  auto CellText = [&]() -> WideString {
    if (Type == u"s") {
      int64_t I = ToInt(Value);
      if (I < 0 || static_cast<uint64_t>(I) >= Book.Strings.size()) return {};
      return Book.Strings[static_cast<size_t>(I)];
    }
    if (Type == u"inlineStr") return Inline.empty() ? Value : Inline;
    if (Type == u"str" || Type == u"e" || Type == u"d") return Value;
    if (Type == u"b") return Value == u"1" || Value == u"true" ? u"TRUE" : u"FALSE";
    double D = 0;
    if (!ToDouble(Value, D)) return Value;
    int Fmt = Style >= 0 && static_cast<size_t>(Style) < Book.XfFormats.size() ? Book.XfFormats[Style] : 0;
    return FFormats.Format(Fmt, D);
  };
  Parse(
      Xml, this,
      [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view V, std::u16string_view Attrs,
          bool& Accept) {
        std::u16string_view L = LocalName(Name);
        TIn Parent = Stack.empty() ? inOther : Stack.back();
        TIn Kind = inOther;
        if (Parent == inCell || Parent == inInline) {
          if (L == u"v") {
            Accept = false;
            Value = DecodeHTMLChars(V);
            HasValue = true;
            return;
          }
          if (L == u"t" && Parent == inInline) {
            Accept = false;
            AppendHTMLDecoded(Inline, V);
            return;
          }
          if (L == u"is") Kind = inInline;
          else if (L == u"r" && Parent == inInline) Kind = inInline;
          else {
            Accept = false;  // formulas, phonetic runs, run properties
            return;
          }
        } else if (Parent == inHeaderFooter) {
          Accept = false;
          WideString Text = HeaderFooterText(DecodeHTMLChars(V), SheetName, Utf8ToWide(FFileName));
          bool Header = L.find(u"Header") != std::u16string_view::npos;
          if (!Text.empty() && (Header ? Book.Headers : Book.Footers).insert(Text).second)
            AddSecondary(Header ? dpHeaders : dpFooters, Text);
          return;
        } else if (L == u"c") {
          Kind = inCell;
          WideString Ref = GetXMLAttribute(Attrs, u"r");
          uint32_t R = 0, C = 0;
          if (!Ref.empty()) {
            if (!ParseCellRef(Ref, R, C)) {
              OutOfRange();
              Accept = false;
              return;
            }
          } else {
            R = NextRow;
            C = NextCol;
          }
          Row = R;
          Col = C;
          NextCol = C + 1;
          Type = GetXMLAttribute(Attrs, u"t");
          Style = static_cast<int>(ToInt(GetXMLAttribute(Attrs, u"s"), 0));
          Value.clear();
          Inline.clear();
          HasValue = false;
        } else if (L == u"row") {
          int64_t R = ToInt(GetXMLAttribute(Attrs, u"r"));
          if (R > 0) {
            NextRow = static_cast<uint32_t>(std::min<int64_t>(R - 1, kSheetMaxRow + 1));
          } else if (RowGiven) {
            ++NextRow;
          }
          RowGiven = true;
          NextCol = 0;
        } else if (L == u"dimension") {
          Accept = false;
          uint32_t R1, C1, R2, C2;
          if (ParseRangeRef(GetXMLAttribute(Attrs, u"ref"), R1, C1, R2, C2)) Begin(std::min(C1, C2));
          return;
        } else if (L == u"headerFooter") {
          Kind = inHeaderFooter;
        } else if (L != u"worksheet" && L != u"sheetData") {
          Accept = false;  // views, columns, merges, conditional formats, drawings...
          return;
        }
        Stack.push_back(Kind);
      },
      [&] {
        if (Stack.empty()) return;
        TIn Kind = Stack.back();
        Stack.pop_back();
        if (Kind == inCell) {
          Begin(0);
          if (HasValue || !Inline.empty()) AddCell(Row, Col, CellText());
        }
      },
      [&] { return IsCancelExtract; });
  Begin(0);
  EndSheet();
}

void TMSExcelXDocument::ReadComments(std::string_view Xml) {
  // <comment ref="A1"><text><r><t>...</t></r></text></comment>
  int Depth = 0, CommentDepth = -1;
  WideString Cur;
  Parse(
      Xml, this,
      [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view V, std::u16string_view,
          bool& Accept) {
        std::u16string_view L = LocalName(Name);
        if (L == u"comment") {
          CommentDepth = Depth + 1;
          Cur.clear();
        } else if (L == u"t" && CommentDepth >= 0) {
          Accept = false;
          AppendHTMLDecoded(Cur, V);
          return;
        } else if (L == u"rPh" || L == u"rPr" || L == u"authors") {
          Accept = false;
          return;
        }
        ++Depth;
      },
      [&] {
        if (Depth == CommentDepth) {
          CommentDepth = -1;
          for (char16_t& C : Cur)
            if (C == u'\n' || C == u'\r') C = u' ';
          size_t B = Cur.find_first_not_of(u' ');
          if (B != WideString::npos) AddSecondary(dpComments, std::u16string_view(Cur).substr(B));
        }
        --Depth;
      },
      [&] { return IsCancelExtract; });
}

}  // namespace docsift

namespace docsift {

void TMSExcelXDocument::ReadDrawing(std::string_view Xml) {
  // Shapes' text bodies: <xdr:sp><xdr:txBody><a:p><a:r><a:t>; a paragraph
  // each (charts and pictures hold none). Run text is taken as it stands:
  // the blanks at a run's ends separate words.
  int Depth = 0, BodyDepth = -1, ParaDepth = -1, TextDepth = -1;
  WideString Cur;
  TQDXMLEngine E(this);
  E.OnTag = [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view, std::u16string_view,
                bool&) {
    std::u16string_view L = LocalName(Name);
    ++Depth;
    if (L == u"txBody" && BodyDepth < 0) {
      BodyDepth = Depth;
    } else if (L == u"p" && BodyDepth >= 0 && ParaDepth < 0) {
      ParaDepth = Depth;
      Cur.clear();
    } else if (L == u"t" && ParaDepth >= 0 && TextDepth < 0) {
      TextDepth = Depth;
    } else if (L == u"br" && ParaDepth >= 0) {
      Cur.push_back(u' ');
    }
  };
  E.OnText = [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Text) {
    if (TextDepth >= 0 && Depth == TextDepth && Cur.size() < 65536) AppendHTMLDecoded(Cur, Text);
  };
  E.OnAfterTag = [&](TQDXMLEngine*, TQDXMLItem*& Node, bool& Cancel) {
    if (Node == E.RootItem()) return;
    if (Depth == TextDepth) TextDepth = -1;
    if (Depth == ParaDepth) {
      ParaDepth = -1;
      for (char16_t& C : Cur)
        if (C == u'\n' || C == u'\r' || C == u'\v' || C == u'\t') C = u' ';
      size_t B = Cur.find_first_not_of(u' ');
      if (B != WideString::npos) AddSecondary(dpTextBoxes, std::u16string_view(Cur).substr(B));
    }
    if (Depth == BodyDepth) BodyDepth = -1;
    --Depth;
    TQDXMLItem::Free(Node);
    if (IsCancelExtract) Cancel = true;
  };
  E.LoadFromBytes(Xml);
}

}  // namespace docsift
