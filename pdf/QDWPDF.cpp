#include "pdf/QDWPDF.h"

#include <algorithm>

#include "output/ReaderOutput.h"
#include "pdf/PDFEmbedded.h"
#include "pdf/PDFFilters.h"
#include "pdf/PDFRegions.h"

namespace docsift {

const char* const strPDFNotValid = "This is not valid PDF-document";

TQDPDFReader::TQDPDFReader(TComponent* AOwner, TPDFLimits Limits)
    : TMSWBaseDocument(AOwner),
      FFile(Limits),
      FFonts(std::make_unique<TQDPDFFonts>()),
      FPages(std::make_unique<TQDPDFPages>()),
      FSummaryInformation(std::make_unique<TQDWordSummaryInformation>()) {}

TQDPDFReader::~TQDPDFReader() = default;

void TQDPDFReader::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  RootTag.clear();
  InfoTag.clear();
  EncryptTag.clear();
  FDocID.clear();
  FFirstID.clear();
  FFile.SetSecurity(nullptr, -1);
  FEncryption.reset();
  if (FPages) FPages->Clear();
  if (FFonts) FFonts->Clear();
  if (FSummaryInformation) FSummaryInformation->Clear();
  for (TWideStrings* L : {&FHeaders, &FFooters, &FFootnotes, &FEndnotes}) L->Clear();
}

std::vector<TNamedTextList> TQDPDFReader::SecondaryTexts() const {
  return {{"footnotes", &FFootnotes}, {"endnotes", &FEndnotes}, {"headers", &FHeaders}, {"footers", &FFooters}};
}

void TQDPDFReader::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  Stream.SetPosition(0);
  LoadFromStream(Stream);
}

void TQDPDFReader::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  StartCrossRef = 0;
  Stream.SetPosition(0);
  FFile.SetBudget(&Budget());
  FFile.Load(Stream.ReadToEnd());
  FVersion = FFile.Version();

  auto RefText = [](const TPDFObject& O) { return O.IsRef() ? std::to_string(O.AsRef().Num) : ByteString(); };
  // Copies: resolving may rebuild the table and with it the trailer.
  const TPDFDict Trailer = FFile.Trailer();
  EncryptTag = RefText(Trailer.Get("Encrypt"));
  const TPDFObject IDs = FFile.Resolve(Trailer.Get("ID"));
  const TPDFArray& ID = IDs.AsArray();
  for (size_t I = 0; I < ID.size(); ++I) {
    ByteString S = FFile.Resolve(ID[I]).AsString();
    if (I == 0) FFirstID = S;
    FDocID += S;
  }

  ParseEncryption(&Stream);
  FFile.CheckCatalog();
  RootTag = RefText(FFile.Trailer().Get("Root"));
  InfoTag = RefText(FFile.Trailer().Get("Info"));

  const bool WantText = FParseItems.Contains(wpiText);
  if (WantText) {
    TPDFObject Catalog = FFile.Catalog();
    if (Catalog.IsDict()) ProcessPages(&Stream, Catalog);
  }
  ProcessMetaData(&Stream);
  AddPDFAttachments(*this, FFile);
  if (WantText) ReportText();
}

void TQDPDFReader::ReportText() {
  TQDPDFRegionTexts Regions = ClassifyTextLines(*FPages);
  TReaderOutput Output(*this, [this](TDocumentPart Part) -> TWideStrings* {
    switch (Part) {
      case dpBody: return FText.get();
      case dpHeaders: return &FHeaders;
      case dpFooters: return &FFooters;
      case dpFootnotes: return &FFootnotes;
      case dpEndnotes: return &FEndnotes;
      default: return nullptr;
    }
  });
  TDocumentSink& Sink = Output;
  auto Paragraph = [&](std::u16string_view Text) {
    Sink.BeginParagraph();
    Sink.Text(Text);
    Sink.EndParagraph();
  };
  for (int I = 0; I < FPages->Count() && !IsCancelExtract; ++I) {
    const int Number = I + 1;
    if (Number < FFirstPage || (FLastPage > 0 && Number > FLastPage)) continue;
    Sink.BeginPage(Number);
    for (const TQDPDFTextLine& L : FPages->Items(I)->TextLines())
      if (L.Role == lrBody) Paragraph(L.Text);
  }
  auto Part = [&](TDocumentPart P, const std::vector<WideString>& Texts) {
    if (Texts.empty() || IsCancelExtract) return;
    Sink.BeginPart(P);
    for (const WideString& S : Texts) Paragraph(S);
  };
  Part(dpFootnotes, Regions.Footnotes);
  Part(dpEndnotes, Regions.Endnotes);
  Part(dpHeaders, Regions.Headers);
  Part(dpFooters, Regions.Footers);
  Output.Finish();
}

void TQDPDFReader::ParseEncryption(TStream*) {
  const TPDFObject E = FFile.Trailer().Get("Encrypt");
  if (E.IsNull()) return;
  TPDFObject D = FFile.Resolve(E);
  if (!D.IsDict()) throw EPDFError(strPDFEncryptionNotSupported);
  FEncryption = CreatePDFSecurityHandler(FFile, D.AsDict());
  if (!FEncryption->CheckAuthentication(FFirstID, FPassword)) throw EPDFPasswordError(strPDFPasswordNotValid);
  FFile.SetSecurity(FEncryption.get(), E.IsRef() ? E.AsRef().Num : -1);
}

ByteString TQDPDFReader::GetBodyByRefNo(TStream*, int ObjNo) {
  const TQDPDFXRef* E = FFile.XRefs().GetItem(ObjNo);
  if (!E || E->Kind() == xrkFree) return ByteString();
  if (E->Kind() == xrkUnCompressed) return FFile.GetRawObjectBytes(ObjNo);
  TPDFObject O = FFile.GetObject(ObjNo);
  return std::to_string(ObjNo) + " 0 obj\n" + O.ToString() + "\nendobj\n";
}

ByteString TQDPDFReader::GetDoubleBracketValue(TStream*, const ByteString& Key, const ByteString& Data) {
  size_t P = Data.find(Key);
  if (P == ByteString::npos) return ByteString();
  TPDFParser Parser(Data, P + Key.size());
  TPDFObject O;
  try {
    Parser.ParseObject(O);
  } catch (const EPDFError&) {
    return ByteString();
  }
  O = FFile.Resolve(O);
  return O.IsDict() ? O.ToString() : ByteString();
}

namespace {
// Parses raw object text: "N G obj ... endobj", or a bare dictionary
// (with its stream). Owner gives the number to use without a header.
TPDFObject ParseBody(TPDFFile& File, const ByteString& Body, int ObjNo) {
  TPDFParser P(Body);
  int Num = 0, Gen = 0;
  TPDFObject O;
  auto Length = [&File](TPDFRef R) {
    TPDFObject L = File.GetObject(R.Num);
    return L.IsInteger() ? L.AsInt() : int64_t{-1};
  };
  try {
    if (P.ParseIndirect(Num, Gen, O, Length)) return O;
    const TQDPDFXRef* E = File.XRefs().GetItem(ObjNo);
    ByteString Text = std::to_string(std::max(ObjNo, 0)) + " " + std::to_string(E ? E->Gen() : 0) + " obj\n" + Body;
    TPDFParser Q(Text);
    if (Q.ParseIndirect(Num, Gen, O, Length)) return O;
  } catch (const EPDFError&) {
  }
  return TPDFObject();
}

ByteString LowerName(const std::string& Name) {
  ByteString R = "/";
  for (char C : Name) R.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(C))));
  return R;
}

// The filter's full name from a lower-case list entry ("/fl" or "/flatedecode").
std::string FilterFromLower(std::string_view Lower) {
  if (!Lower.empty() && Lower[0] == '/') Lower.remove_prefix(1);
  static const char* const Names[] = {"FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode",
                                      "Fl", "LZW", "AHx", "A85", "RL", "Crypt", "DCTDecode", "JPXDecode"};
  for (const char* N : Names)
    if (LowerName(N).substr(1) == Lower) return PDFCanonicalFilterName(N);
  return std::string(Lower);
}
}  // namespace

void TQDPDFReader::GetFilterContent(TStream*, const ByteString& ABody, ByteString& AFilter, int& ALength,
                                    int& ALength1) {
  AFilter.clear();
  ALength = ALength1 = 0;
  TPDFObject O = ParseBody(FFile, ABody, 0);
  const TPDFDict& D = O.AsDict();
  TPDFObject F = FFile.Get(D, "Filter");
  if (F.IsName()) AFilter = LowerName(F.AsString());
  for (const TPDFObject& N : F.AsArray()) AFilter += (AFilter.empty() ? "" : " ") + LowerName(FFile.Resolve(N).AsString());
  ALength = static_cast<int>(std::clamp<int64_t>(FFile.Get(D, "Length").AsInt(0), 0, INT32_MAX));
  ALength1 = static_cast<int>(std::clamp<int64_t>(FFile.Get(D, "Length1").AsInt(0), 0, INT32_MAX));
}

ByteString TQDPDFReader::GetStreamContent(const ByteString& AFilter, const ByteString& ABody, int PackedSize,
                                          int& UnpackedSize, int ObjNo) {
  TPDFObject O = ParseBody(FFile, ABody, ObjNo);
  if (!O.IsStream()) return ByteString();
  // The filters named by AFilter replace the body's own list.
  TPDFDict D;
  TPDFArray Names;
  size_t P = 0;
  while ((P = AFilter.find('/', P)) != ByteString::npos) {
    size_t E = AFilter.find_first_of(" \r\n\t/", P + 1);
    Names.push_back(TPDFObject::MakeName(FilterFromLower(AFilter.substr(P + 1, E == ByteString::npos ? E : E - P - 1))));
    P = E == ByteString::npos ? AFilter.size() : E;
  }
  for (const auto& [K, V] : O.AsDict().Entries())
    if (K != "Filter" || AFilter.empty()) D.Add(K, V);
  if (!AFilter.empty()) D.Add("Filter", TPDFObject::MakeArray(std::move(Names)));
  TPDFObject S = TPDFObject::MakeStream(std::move(D), O.StreamData(), O.StreamOffset(), O.StreamOwner());
  ByteString R = FFile.DecodeStream(S);
  UnpackedSize = static_cast<int>(std::min<size_t>(R.size(), INT32_MAX));
  (void)PackedSize;
  return R;
}

ByteString TQDPDFReader::DecodeContentByFilter(const ByteString& AFilter, const ByteString& AData, int PackedSize,
                                               int& UnpackedSize, int Columns, int Predictor) {
  std::string Name = FilterFromLower(LowerCase(AFilter));
  std::string_view In = AData;
  if (PackedSize > 0 && static_cast<size_t>(PackedSize) < In.size()) In = In.substr(0, static_cast<size_t>(PackedSize));
  TPDFDecodeParms Parms;
  if (Predictor > 0) Parms.Predictor = Predictor;
  if (Columns > 0) Parms.Columns = Columns;
  int64_t Cap = FFile.Limits().MaxDecodedSize;
  if (Name == "LZWDecode" && UnpackedSize > 0) Cap = std::min<int64_t>(Cap, UnpackedSize);
  ByteString R = PDFDecodeFilter(Name, In, Parms, Cap);
  if (PDFIsKnownFilter(Name)) UnpackedSize = static_cast<int>(std::min<size_t>(R.size(), INT32_MAX));
  return R;
}

void TQDPDFReader::ProcessMetaData(TStream*) {
  if (!FParseItems.Contains(wpiSummaryInformation)) return;
  TQDWordSummaryInformation& S = *FSummaryInformation;
  S.FormatVersion = AsciiToWide(FVersion);
  S.Encrypted = FEncryption != nullptr;
  TPDFObject Lang = FFile.Get(FFile.Catalog().AsDict(), "Lang");
  if (Lang.IsString()) S.Language = PDFTextToWide(Lang.AsString());
  TPDFObject Info = FFile.Info();
  if (!Info.IsDict()) return;
  const TPDFDict& D = Info.AsDict();
  auto Text = [&](const char* Key) {
    TPDFObject V = FFile.Get(D, Key);
    if (V.IsName()) return PDFTextToWide(V.AsString());
    return V.IsString() ? PDFTextToWide(V.AsString()) : WideString();
  };
  S.Title = Text("Title");
  S.Author = Text("Author");
  S.Subject = Text("Subject");
  S.Keywords = Text("Keywords");
  S.AppName = Text("Producer");
  S.Created = PDFDateToDateTime(FFile.Get(D, "CreationDate").AsString());
  S.LastSaved = PDFDateToDateTime(FFile.Get(D, "ModDate").AsString());
}

}  // namespace docsift
