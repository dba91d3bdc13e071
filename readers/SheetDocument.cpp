#include "readers/SheetDocument.h"

#include <algorithm>

#include "output/ReaderOutput.h"

namespace docsift {

bool ParseCellRef(std::u16string_view Ref, uint32_t& Row, uint32_t& Col) {
  size_t I = 0;
  if (I < Ref.size() && Ref[I] == u'$') ++I;
  uint64_t C = 0;
  size_t Letters = 0;
  for (; I < Ref.size() && Letters < 4; ++I, ++Letters) {
    char16_t Ch = Ref[I];
    if (Ch >= u'a' && Ch <= u'z') Ch = static_cast<char16_t>(Ch - 32);
    if (Ch < u'A' || Ch > u'Z') break;
    C = C * 26 + (Ch - u'A' + 1);
  }
  if (Letters == 0 || C == 0) return false;
  if (I < Ref.size() && Ref[I] == u'$') ++I;
  uint64_t R = 0;
  size_t Digits = 0;
  for (; I < Ref.size() && Digits < 8; ++I, ++Digits) {
    if (Ref[I] < u'0' || Ref[I] > u'9') break;
    R = R * 10 + (Ref[I] - u'0');
  }
  if (Digits == 0 || I != Ref.size() || R == 0) return false;
  if (R - 1 > kSheetMaxRow || C - 1 > kSheetMaxCol) return false;
  Row = static_cast<uint32_t>(R - 1);
  Col = static_cast<uint32_t>(C - 1);
  return true;
}

bool ParseRangeRef(std::u16string_view Ref, uint32_t& Row1, uint32_t& Col1, uint32_t& Row2, uint32_t& Col2) {
  size_t Colon = Ref.find(u':');
  if (Colon == std::u16string_view::npos) {
    if (!ParseCellRef(Ref, Row1, Col1)) return false;
    Row2 = Row1;
    Col2 = Col1;
    return true;
  }
  return ParseCellRef(Ref.substr(0, Colon), Row1, Col1) && ParseCellRef(Ref.substr(Colon + 1), Row2, Col2);
}

WideString HeaderFooterText(std::u16string_view Code, std::u16string_view SheetName, std::u16string_view FileName) {
  // Sections: text before any &L/&C/&R is the centre's.
  WideString Sections[3];
  int Cur = 1;
  for (size_t I = 0; I < Code.size(); ++I) {
    char16_t C = Code[I];
    if (C != u'&') {
      Sections[Cur].push_back(C == u'\r' || C == u'\n' ? u' ' : C);
      continue;
    }
    if (++I >= Code.size()) break;
    char16_t K = Code[I];
    switch (K) {
      case u'&': Sections[Cur].push_back(u'&'); break;
      case u'L': Cur = 0; break;
      case u'C': Cur = 1; break;
      case u'R': Cur = 2; break;
      case u'A': Sections[Cur] += SheetName; break;
      case u'F': Sections[Cur] += FileName; break;
      case u'P':
      case u'N': Sections[Cur].push_back(u'1'); break;
      case u'"': {  // &"font,style"
        size_t End = Code.find(u'"', I + 1);
        I = End == std::u16string_view::npos ? Code.size() : End;
        break;
      }
      case u'K':  // colour: six hex digits, or a theme colour "tt+nnn"
        I += std::min<size_t>(6, Code.size() - I - 1);
        break;
      default:
        if (K >= u'0' && K <= u'9') {  // font size
          while (I + 1 < Code.size() && Code[I + 1] >= u'0' && Code[I + 1] <= u'9') ++I;
        }
        // &B &I &U &E &S &X &Y &D &T &Z &G: styles and fields without text
        break;
    }
  }
  WideString Out;
  for (WideString& S : Sections) {
    size_t B = S.find_first_not_of(u' ');
    if (B == WideString::npos) continue;
    size_t E = S.find_last_not_of(u' ');
    if (!Out.empty()) Out.push_back(u' ');
    Out += S.substr(B, E - B + 1);
  }
  return Out;
}

TSpreadsheetDocument::TSpreadsheetDocument(TComponent* AOwner) : TMSCustomWordDocument(AOwner) {}
TSpreadsheetDocument::~TSpreadsheetDocument() = default;

void TSpreadsheetDocument::ClearInternalLists() {
  TMSCustomWordDocument::ClearInternalLists();
  FOutput.reset();
  FRow.clear();
  FHasRow = FInSheet = FHeaded = FOutOfRangeWarned = false;
  FSecondary.clear();
  FFormats = TNumberFormats();
}

std::vector<TNamedTextList> TSpreadsheetDocument::SecondaryTexts() const {
  return {{"headers", FHeaderText.get()},
          {"footers", FFooterText.get()},
          {"annotations", FAnnotationText.get()},
          {"text_boxes", FTextBoxText.get()}};
}

void TSpreadsheetDocument::OutOfRange() {
  if (FOutOfRangeWarned) return;
  FOutOfRangeWarned = true;
  AddWarning("cells addressed outside the sheet were left out");
}

void TSpreadsheetDocument::BeginOutput() {
  FOutput = std::make_unique<TReaderOutput>(*this, [this](TDocumentPart Part) -> TWideStrings* {
    switch (Part) {
      case dpBody: return FText.get();
      case dpHeaders: return FHeaderText.get();
      case dpFooters: return FFooterText.get();
      case dpComments: return FAnnotationText.get();
      case dpTextBoxes: return FTextBoxText.get();
      default: return nullptr;
    }
  });
}

void TSpreadsheetDocument::BeginSheet(std::u16string_view Name, uint32_t FirstCol) {
  if (FInSheet) EndSheet();
  FInSheet = true;
  FHasRow = FHeaded = false;
  FRow.clear();
  FSheetName = Name;
  FFirstCol = std::min(FirstCol, kSheetMaxCol);
}

// The heading and the table start with the first row: a sheet without
// cells leaves no trace.
void TSpreadsheetDocument::WriteHeading() {
  if (FHeaded || !FOutput) return;
  FHeaded = true;
  FOutput->BeginCaption(2);
  FOutput->Text(FSheetName);
  FOutput->EndParagraph();
  FOutput->BeginTable();
}

void TSpreadsheetDocument::AddCell(uint32_t Row, uint32_t Col, WideString Text) {
  if (Text.empty() || !FInSheet) return;
  if (Row > kSheetMaxRow || Col > kSheetMaxCol) {
    OutOfRange();
    return;
  }
  if (FHasRow && Row != FRowIndex) FlushRow();
  FHasRow = true;
  FRowIndex = Row;
  FRow.push_back({Col, std::move(Text)});
}

void TSpreadsheetDocument::FlushRow() {
  if (!FHasRow) return;
  FHasRow = false;
  if (FRow.empty() || !FOutput || IsCancelExtract) {
    FRow.clear();
    return;
  }
  std::stable_sort(FRow.begin(), FRow.end(), [](const TCell& A, const TCell& B) { return A.Col < B.Col; });
  WriteHeading();
  TReaderOutput& O = *FOutput;
  O.BeginRow();
  // Columns left of the sheet's first one (a cell outside its stated
  // dimension) move the start to the left.
  uint32_t Next = std::min(FFirstCol, FRow.front().Col);
  for (size_t I = 0; I < FRow.size(); ++I) {
    const TCell& C = FRow[I];
    if (I > 0 && C.Col == FRow[I - 1].Col) continue;  // the same cell twice: the first counts
    for (; Next < C.Col; ++Next) {
      O.BeginCell();
      O.EndCell();
    }
    O.BeginCell();
    // Lines of a cell are kept apart by breaks.
    std::u16string_view T = C.Text;
    while (!T.empty()) {
      size_t Nl = T.find_first_of(u"\r\n");
      O.Text(T.substr(0, Nl));
      if (Nl == std::u16string_view::npos) break;
      size_t Skip = T[Nl] == u'\r' && Nl + 1 < T.size() && T[Nl + 1] == u'\n' ? 2 : 1;
      T.remove_prefix(Nl + Skip);
      if (!T.empty()) O.LineBreak();
    }
    O.EndCell();
    Next = C.Col + 1;
  }
  O.EndRow();
  FRow.clear();
}

void TSpreadsheetDocument::EndSheet() {
  if (!FInSheet) return;
  FlushRow();
  FInSheet = false;
  if (FHeaded && FOutput) FOutput->EndTable();
}

void TSpreadsheetDocument::AddSecondary(TDocumentPart Part, std::u16string_view Text) {
  if (Text.empty()) return;
  FSecondary.emplace_back(Part, WideString(Text));
}

void TSpreadsheetDocument::FinishOutput() {
  EndSheet();
  if (!FOutput) return;
  // The secondary parts after the body, each in one piece.
  for (TDocumentPart Part : {dpHeaders, dpFooters, dpComments, dpTextBoxes}) {
    bool Begun = false;
    for (const auto& [P, Text] : FSecondary) {
      if (P != Part || IsCancelExtract) continue;
      if (!Begun) FOutput->BeginPart(Part);
      Begun = true;
      FOutput->BeginParagraph();
      FOutput->Text(Text);
      FOutput->EndParagraph();
    }
  }
  FSecondary.clear();
  FOutput->Finish();
  FOutput.reset();
}

}  // namespace docsift
