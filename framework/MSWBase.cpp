#include "framework/MSWBase.h"

#include <algorithm>

#include "framework/DateTime.h"
#include "framework/Markup.h"
#include "framework/MSWordCnst.h"

namespace docsift {

// ---- TWideStrings ----

int TWideStrings::Add(const WideString& S) {
  FList.push_back(S);
  FTextLength += S.size() + 2;
  return Count() - 1;
}

int TWideStrings::Add(WideString&& S) {
  FTextLength += S.size() + 2;
  FList.push_back(std::move(S));
  return Count() - 1;
}

void TWideStrings::Insert(int Index, const WideString& S) {
  if (Index < 0 || Index > Count()) throw EListError("WideStrings index out of bounds");
  FList.insert(FList.begin() + Index, S);
  FTextLength += S.size() + 2;
}

WideString TWideStrings::Get(int Index) const {
  if (Index < 0 || Index >= Count()) return {};
  return FList[static_cast<size_t>(Index)];
}

const WideString& TWideStrings::operator[](int Index) const { return FList[static_cast<size_t>(Index)]; }

void TWideStrings::Clear() {
  FList.clear();
  FTextLength = 0;
}

int TWideStrings::IndexOf(const WideString& S) const {
  for (size_t I = 0; I < FList.size(); ++I)
    if (FList[I] == S) return static_cast<int>(I);
  return -1;
}

int TWideStrings::IndexOfIgnoreCase(const WideString& S) const {
  for (size_t I = 0; I < FList.size(); ++I)
    if (WideCompareText(FList[I], S) == 0) return static_cast<int>(I);
  return -1;
}

WideString TWideStrings::GetTextStr() const {
  WideString Result;
  Result.reserve(FTextLength);
  for (const WideString& S : FList) {
    Result += S;
    Result += u"\r\n";
  }
  return Result;
}

void TWideStrings::SaveToStream(TStream& Stream) const {
  if (FSaveUnicode) {
    static const unsigned char Bom[2] = {0xFF, 0xFE};
    Stream.WriteBuffer(Bom, 2);
    WideString Text = GetTextStr();
    std::string Bytes;
    Bytes.reserve(Text.size() * 2);
    for (char16_t C : Text) {
      Bytes.push_back(static_cast<char>(C & 0xFF));
      Bytes.push_back(static_cast<char>(C >> 8));
    }
    Stream.WriteBuffer(Bytes.data(), Bytes.size());
  } else {
    std::string Bytes = WideToCodePage(GetTextStr(), AnsiCodePage());
    Stream.WriteBuffer(Bytes.data(), Bytes.size());
  }
}

void TWideStrings::SaveToFile(const std::string& FileName) const {
  TFileWriteStream Stream(FileName);
  SaveToStream(Stream);
}

// ---- TMSWBaseDocument ----

TMSWBaseDocument::TMSWBaseDocument(TComponent* AOwner)
    : TComponent(AOwner), FAbout("1.48"), FText(std::make_unique<TWideStrings>()) {
  // A limit reached is a warning; the work it bounds stops where it is
  // charged (AddText cancels the extraction, decoders give nothing more),
  // and the reader still ends what it holds (a paragraph open when its part
  // was cut, the pages read so far).
  FBudget.OnLimit = [this](TWorkKind, const std::string& Message) { AddWarning(Message); };
}

TMSWBaseDocument::~TMSWBaseDocument() {
  FText.reset();
  TMSWBaseDocument::ClearInternalLists();
}

void TMSWBaseDocument::ClearInternalLists() {
  if (FText) FText->Clear();
  FWarnings.clear();
  FMoreProperties.clear();
  IsCancelExtract = false;
}

void TMSWBaseDocument::AddWarning(const std::string& Message) {
  // A damaged file can raise the same problem many times: keep each once
  // and only a bounded number of them.
  constexpr size_t kMaxWarnings = 100;
  if (FWarnings.size() >= kMaxWarnings) return;
  for (const std::string& W : FWarnings)
    if (W == Message) return;
  FWarnings.push_back(Message);
}

void TMSWBaseDocument::AddText(const WideString& Text, TWideStrings* Strings) {
  if (!Strings) return;
  Strings->Add(Text);
  // Kept text is charged as the memory it holds (the string and its share
  // of the list's spare room): a document of millions of tiny paragraphs
  // costs its per-line overhead too.
  if (!Budget().Charge(wkKeptText, Text.size() * sizeof(char16_t) + 2 * sizeof(WideString))) IsCancelExtract = true;
  // The limit counts the text as GetTextStr() gives it (each element with
  // CR LF). Once reached, the list is cut to that many characters and
  // extraction stops; below it, elements stay as they are.
  if (FMaxTextLength > 0 && Strings->TextLength() >= static_cast<size_t>(FMaxTextLength)) {
    IsCancelExtract = true;
    WideString All = Strings->GetTextStr();
    All.resize(static_cast<size_t>(FMaxTextLength));
    Strings->Clear();
    Strings->Add(std::move(All));
  }
}

void TMSWBaseDocument::InternalLoadFromOLEStream(TStream& Stream) { LoadFromStream(Stream); }

void TMSWBaseDocument::LoadFromStream(TStream& Stream) {
  ClearInternalLists();
  // A nested document works within its host's budget.
  if (!FSharedBudget) FBudget.Reset(static_cast<uint64_t>(std::max<int64_t>(0, Stream.Size() - Stream.Position())));
}

void TMSWBaseDocument::LoadFromOLEStream(TStream& Stream) {
  char Header[12];
  int64_t Start = Stream.Position();
  size_t N = Stream.Read(Header, sizeof Header);
  if (N < 4 || std::string_view(Header, 4) != "BDOC") Stream.Seek(Start, TSeekOrigin::soBeginning);
  InternalLoadFromOLEStream(Stream);
}

void TMSWBaseDocument::LoadFromFile(const std::string& AFileName) {
  if (!FileExists(AFileName)) throw Exception(FormatMessage(strFileNotFound, AFileName));
}

bool TMSWBaseDocument::IsPasswordProtected() { return false; }

void TMSWBaseDocument::Execute() {
  if (OnBeforeExecute) OnBeforeExecute(this);
  LoadFromFile(FFileName);
  if (OnAfterExecute) OnAfterExecute(this);
}

namespace {
const char16_t kProductName[] = u"Norvask Word Document Parser";

void AppendInt(WideString& S, long long V) { S += AsciiToWide(std::to_string(V)); }
}  // namespace

WideString TMSWBaseDocument::GetTextStart() {
  WideString Result;
  if (FTextFormating == tfRTF) {
    Result += u"{\\rtf1\\ansi\\ansicpg";
    AppendInt(Result, AnsiCodePage());
    Result += u"\\uc1\r\n{\\*\\generator ";
    Result += kProductName;
    Result += u";}{\\info{\\operator ";
    Result += kProductName;
    Result += u"}{\\*\\company Norvask Software}{\\creatim\\";
    TDateTimeParts P = DecodeDateTime(Now());
    Result += u"yr";
    AppendInt(Result, P.Year);
    Result += u"\\mo";
    AppendInt(Result, P.Month);
    Result += u"\\dy";
    AppendInt(Result, P.Day);
    if (P.Hour != 0 || P.Minute != 0 || P.Second != 0 || P.Msec != 0) {
      Result += u"\\hr";
      AppendInt(Result, P.Hour);
      Result += u"\\min";
      AppendInt(Result, P.Minute);
    }
    Result += u"}{\\title ";
    Result += kProductName;
    Result += u"}}\r\n";
  } else if (FTextFormating == tfHTML) {
    Result += u"<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\"\r\ncontent=\"text/html; charset=windows-";
    AppendInt(Result, AnsiCodePage());
    Result += u"\">\r\n<meta name=\"GENERATOR\" content=\"";
    Result += kProductName;
    Result += u"\">\r\n<title>";
    Result += kProductName;
    Result += u"</title>\r\n</head>\r\n\r\n<body bgcolor=\"#FFFFFF\">\r\n";
  }
  if (OnBeforeText) OnBeforeText(this, Result);
  return Result;
}

WideString TMSWBaseDocument::GetTextFinish() {
  WideString Result;
  if (FTextFormating == tfRTF) Result = u"\r\n}";
  else if (FTextFormating == tfHTML) Result = u"\r\n</body>\r\n</html>";
  if (OnAfterText) OnAfterText(this, Result);
  return Result;
}

WideString TMSWBaseDocument::Escape(std::u16string_view Text) const {
  switch (FTextFormating) {
    case tfHTML: return EscapeHTML(Text);
    case tfRTF: return EscapeRTF(Text);
    default: return WideString(Text);
  }
}

std::string GetHTMLFontSize(int Size) {
  if (Size >= 6 && Size <= 7) return "1";
  if (Size >= 8 && Size <= 9) return "2";
  if (Size >= 14 && Size <= 17) return "4";
  if (Size >= 18 && Size <= 23) return "5";
  if (Size >= 24 && Size <= 35) return "6";
  return "-1";
}

}  // namespace docsift
