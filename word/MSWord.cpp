#include "word/MSWord.h"

#include <algorithm>
#include <cstring>

#include "archive/DetectProbe.h"
#include "archive/Embeddings.h"
#include "framework/ByteOrder.h"
#include "framework/Markup.h"
#include "framework/MSWordCnst.h"
#include "output/ReaderOutput.h"
#include "word/MSWordCrypt.h"
#include "xml/XMLEventReader.h"

namespace docsift {

namespace {

using le::Get16;
using le::Get32;
using le::Get8;


constexpr uint32_t kCompressed = 0x40000000;
// Fields nested deeper than this are taken as plain text.
constexpr size_t kMaxFieldDepth = 64;

}  // namespace

// ---- TMSCustomWordDocument ----

TMSCustomWordDocument::TMSCustomWordDocument(TComponent* AOwner)
    : TMSWBaseDocument(AOwner),
      FMacroText(std::make_unique<TWideStrings>()),
      FFootNoteText(std::make_unique<TWideStrings>()),
      FHeaderText(std::make_unique<TWideStrings>()),
      FFooterText(std::make_unique<TWideStrings>()),
      FAnnotationText(std::make_unique<TWideStrings>()),
      FEndNoteText(std::make_unique<TWideStrings>()),
      FTextBoxText(std::make_unique<TWideStrings>()),
      FSummaryInformation(std::make_unique<TQDWordSummaryInformation>()) {}

TMSCustomWordDocument::~TMSCustomWordDocument() { ClearVBAProjectItems(); }

void TMSCustomWordDocument::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  for (auto* L : {&FMacroText, &FFootNoteText, &FHeaderText, &FFooterText, &FAnnotationText, &FEndNoteText,
                  &FTextBoxText})
    if (*L) (*L)->Clear();
  // Macros of the previous document must not survive a new load.
  ClearVBAProjectItems();
  FVBAProject.clear();
}

void TMSCustomWordDocument::ClearVBAProjectItems() { VBAProjectItems.clear(); }

std::vector<TNamedTextList> TMSCustomWordDocument::SecondaryTexts() const {
  return {{"footnotes", FFootNoteText.get()}, {"endnotes", FEndNoteText.get()},
          {"headers", FHeaderText.get()},     {"footers", FFooterText.get()},
          {"annotations", FAnnotationText.get()}, {"text_boxes", FTextBoxText.get()},
          {"macros", FMacroText.get()}};
}

int TMSCustomWordDocument::ReadPropertySet(std::string_view Data, bool IsDocSummary,
                                            TQDWordSummaryInformation& Info) {
  // Header: byte order, version, system, class id, section count; then the
  // first section's format id and offset (at 44).
  if (Data.size() < 48 || Get16(Data, 0) != 0xFFFE) return 0;
  uint32_t S = Get32(Data, 44);
  if (S > Data.size() || Data.size() - S < 8) return 0;
  uint32_t Count = Get32(Data, S + 4);
  Count = std::min<uint32_t>(Count, static_cast<uint32_t>((Data.size() - S - 8) / 8));

  enum { kNone, kString, kInt, kTime };
  auto Kind = [IsDocSummary](uint32_t Id) {
    if (IsDocSummary) {
      if (Id == 2 || Id == 3 || Id == 14 || Id == 15) return kString;
      if ((Id >= 4 && Id <= 10) || Id == 17) return kInt;
      return kNone;
    }
    if ((Id >= 2 && Id <= 9) || Id == 18) return kString;
    if (Id >= 14 && Id <= 16) return kInt;
    if (Id >= 10 && Id <= 13) return kTime;
    return kNone;
  };
  // The set's code page (property 1, a 16-bit integer) decodes its 8-bit
  // strings; without it the ANSI code page does.
  int CodePage = 0;
  for (uint32_t I = 0; I < Count; ++I) {
    size_t Entry = S + 8 + size_t(I) * 8;
    if (Get32(Data, Entry) != 1) continue;
    size_t V = size_t(S) + Get32(Data, Entry + 4);
    if (Get16(Data, V) == 2 && V + 6 <= Data.size()) CodePage = Get16(Data, V + 4);
  }
  if (CodePage != 0 && CodePage != 1200 && !IsCodePageSupported(CodePage)) CodePage = 0;

  auto Utf16 = [](std::string_view B) {
    WideString W;
    W.reserve(B.size() / 2);
    for (size_t K = 0; K + 1 < B.size(); K += 2) {
      char16_t C = static_cast<char16_t>(static_cast<uint8_t>(B[K]) | (static_cast<uint8_t>(B[K + 1]) << 8));
      if (C == 0) break;
      W.push_back(C);
    }
    return W;
  };
  for (uint32_t I = 0; I < Count; ++I) {
    size_t Entry = S + 8 + size_t(I) * 8;
    uint32_t Id = Get32(Data, Entry);
    uint64_t V = uint64_t(S) + Get32(Data, Entry + 4);
    if (V + 4 > Data.size()) continue;
    uint16_t Type = Get16(Data, V);
    std::string_view Rest = Data.substr(static_cast<size_t>(V) + 4);
    int K = Kind(Id);
    if (Type == 3 && K == kInt && Rest.size() >= 4) {
      Info.ParseProperty(Id, Rest.substr(0, 4), IsDocSummary);
    } else if (Type == 64 && K == kTime && Rest.size() >= 8) {
      Info.ParseProperty(Id, Rest.substr(0, 8), IsDocSummary);
    } else if ((Type == 30 || Type == 31) && K == kString && Rest.size() >= 4) {
      uint32_t N = Get32(Rest, 0);
      std::string_view Bytes = Rest.substr(4);
      if (Type == 31) {
        Bytes = Bytes.substr(0, std::min<size_t>(Bytes.size(), size_t(N) * 2));
        Info.SetStringProperty(Id, IsDocSummary, Utf16(Bytes));
      } else {
        Bytes = Bytes.substr(0, std::min<size_t>(Bytes.size(), N));
        if (CodePage == 1200) Info.SetStringProperty(Id, IsDocSummary, Utf16(Bytes));
        else Info.ParseProperty(Id, Bytes, IsDocSummary, CodePage);
      }
    }
  }
  return CodePage;
}

// ---- TMSWordDocument ----

TMSWordDocument::TMSWordDocument(TComponent* AOwner) : TMSCustomWordDocument(AOwner) {}

void TMSWordDocument::ClearInternalLists() {
  TMSCustomWordDocument::ClearInternalLists();
  FFields.clear();
  FLastFieldCode.clear();
  intFieldCodeLen = 0;
}

bool TMSWordDocument::IsPlainWordSignature(uint16_t wIdent) {
  return wIdent == 0x6031 || wIdent == 0xA59B || wIdent == 0xA5DB || wIdent == 0xBE31 || wIdent == 0xBE32;
}

int TMSWordDocument::DetectSignature(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  if (Probe.IsStorage()) {
    TOleStorage* Storage = Probe.Storage();
    return Storage && Storage->StreamExists("WordDocument") ? 3 : 0;
  }
  if (IsWordMLData(Data)) return 2;
  if (Data.size() < 32) return 0;
  uint16_t W = Get16(Data, 0);
  // Word for Windows 1 and 2; the others are shared with Write and DOS Word.
  if (W == 0xA59B || W == 0xA5DB) return 2;
  return IsPlainWordSignature(W) ? 1 : 0;
}

void TMSWordDocument::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  std::string Saved = FFileName;
  FFileName = AFileName;  // for the messages
  try {
    LoadFromStream(Stream);
  } catch (...) {
    FFileName = Saved;
    throw;
  }
  FFileName = Saved;
}

void TMSWordDocument::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  FSummaryInformation->Clear();
  FIB = TFIB();
  CLX = TCLX();
  FDoc = FTable = {};
  FPropertyCodePage = 0;
  int64_t Start = Stream.Position();
  // Memory and file streams already hold the bytes: read them in place.
  std::string Copy;
  const std::string_view Data = StreamRest(Stream, Copy);
  if (TOleStorage::IsStorageData(Data)) {
    std::unique_ptr<TOleStorage> Own;
    const TOleStorage& Storage = StorageOver(DetectProbe(), Data, Own);
    LoadIStorage(Storage);
    for (const std::string& W : Storage.Warnings()) AddWarning(W);
    AddObjectPool(*this, Storage);
    return;
  }
  if (IsWordMLData(Data)) {
    ReadWordML(Data);
    return;
  }
  // A plain file: only the old Word signatures are read.
  if (Data.size() < 4 || !IsPlainWordSignature(Get16(Data, 0)))
    throw Exception(FormatMessage(strFileIsNotWord, FFileName));
  Stream.Seek(Start, TSeekOrigin::soBeginning);
  auto Plain = TMemoryStream::View(Data);
  ReadDocFromStream(*Plain, nullptr);
}

void TMSWordDocument::LoadIStorage(const TOleStorage& Storage) {
  FSummaryInformation->Clear();
  FPropertyCodePage = 0;
  std::vector<TStorageElement> Elements = Storage.Elements();
  // The property sets first: older documents name their 8-bit code page
  // only there.
  for (const TStorageElement& E : Elements) {
    if (E.Type != setStream || E.Name.size() < 2) continue;
    std::u16string_view Bare = std::u16string_view(E.Name).substr(1);
    bool Sum = Bare == u"SummaryInformation", DocSum = Bare == u"DocumentSummaryInformation";
    if (!Sum && !DocSum) continue;
    auto Data = Storage.ReadStream(E.Name);
    if (!Data) continue;
    TQDWordSummaryInformation Scratch;
    bool Keep = FParseItems.Contains(wpiSummaryInformation);
    int Cp = ReadPropertySet(*Data, DocSum, Keep ? *FSummaryInformation : Scratch);
    if (Sum && Cp) FPropertyCodePage = Cp;
  }
  for (const TStorageElement& E : Elements) {
    if (E.Type == setStorage) {
      if (E.Name == u"Macros" && FParseItems.Contains(wpiVBA)) {
        if (auto Macros = Storage.OpenStorage(E.Name)) {
          LoadVBA(*Macros);
          DecompressMacros(*Macros);
          AddMacroText();
        }
      }
      continue;
    }
    if (E.Name == u"WordDocument") {
      if (E.Size == 0) continue;
      // Both streams are read in place where the file lays them out in one
      // piece (views of the storage's bytes, valid during this call).
      auto Doc = Storage.OpenStreamView(E.Name);
      if (!Doc) continue;
      // The FIB says which table stream holds the piece table; a file
      // that lacks it may still have the other one.
      bool One = (Get8(Doc->Bytes(), 11) & 0x02) != 0;
      auto Table = Storage.OpenStreamView(One ? "1Table" : "0Table");
      if (!Table) Table = Storage.OpenStreamView(One ? "0Table" : "1Table");
      ReadDocFromStream(*Doc, Table.get());
    }
  }
}

void TMSWordDocument::ReadFIB(TStream& Stream) {
  FIB = TFIB();
  Stream.Seek(0, TSeekOrigin::soBeginning);
  if (auto* M = dynamic_cast<TMemoryStream*>(&Stream)) {
    FDoc = M->Bytes();
  } else {
    FDocCopy = Stream.ReadToEnd();
    FDoc = FDocCopy;
  }
  std::string_view D = FDoc;
  if (D.size() < 32) throw Exception(FormatMessage(strFileIsNotWord, FFileName));
  FIB.wIdent = Get16(D, 0);
  FIB.Version = Get16(D, 2);
  const uint16_t nFib = FIB.Version;
  if (FIB.wIdent == 0x37FE) FDocVersion = 5;
  else if (nFib < 101) FDocVersion = 2;
  else if (nFib == 101) FDocVersion = 6;
  else if (nFib == 103) FDocVersion = 0;
  else if (nFib == 104) FDocVersion = 7;
  else FDocVersion = 8;

  // The base is the same in every layout.
  FIB.nProduct = Get16(D, 4);
  FIB.lID = Get16(D, 6);
  FIB.pnNext = Get16(D, 8);
  FIB.Flag = Get8(D, 10);
  FIB.Encryption = Get8(D, 11);
  FIB.nFibBack = Get16(D, 12);
  FIB.lKey = Get32(D, 14);
  FIB.envr = Get8(D, 18);
  FIB.fMac = Get8(D, 19);
  FIB.chse = Get16(D, 20);
  FIB.chsTables = Get16(D, 22);
  FIB.fcMin = Get32(D, 24);
  FIB.fcMac = Get32(D, 28);

  auto Pair = [&](size_t Off, uint32_t& Fc, uint32_t& Lcb, bool ShortLcb = false) {
    Fc = Get32(D, Off);
    Lcb = ShortLcb ? Get16(D, Off + 4) : Get32(D, Off + 4);
  };
  if (FDocVersion == 0 || FDocVersion == 8) {
    // Word 97: three variable-length arrays follow the base, each with its
    // count; the fields sit at fixed indexes within them.
    FIB.csw = Get16(D, 32);
    size_t RgW = 34;
    FIB.lidFE = FIB.csw > 13 ? Get16(D, RgW + 13 * 2) : 0;
    size_t Cslw = RgW + size_t(FIB.csw) * 2;
    FIB.cslw = Get16(D, Cslw);
    size_t RgLw = Cslw + 2;
    auto Lw = [&](size_t I) { return I < FIB.cslw ? static_cast<int32_t>(Get32(D, RgLw + I * 4)) : 0; };
    FIB.cbMac = static_cast<uint32_t>(Lw(0));
    FIB.ccpText = Lw(3);
    FIB.ccpFtn = Lw(4);
    FIB.ccpHdr = Lw(5);
    FIB.ccpMcr = Lw(6);
    FIB.ccpAtn = Lw(7);
    FIB.ccpEdn = Lw(8);
    FIB.ccpTxbx = Lw(9);
    FIB.ccpHdrTxbx = Lw(10);
    size_t CbRg = RgLw + size_t(FIB.cslw) * 4;
    FIB.cbRgFcLcb = Get16(D, CbRg);
    size_t Rg = CbRg + 2;
    auto FcLcb = [&](size_t I, uint32_t& Fc, uint32_t& Lcb) {
      if (I < FIB.cbRgFcLcb) Pair(Rg + I * 8, Fc, Lcb);
    };
    FcLcb(1, FIB.fcStshf, FIB.lcbStshf);
    FcLcb(2, FIB.fcPlcffndRef, FIB.lcbPlcffndRef);
    FcLcb(4, FIB.fcPlcfandRef, FIB.lcbPlcfandRef);
    FcLcb(6, FIB.fcPlcfsed, FIB.lcbPlcfsed);
    FcLcb(11, FIB.fcPlcfhdd, FIB.lcbPlcfhdd);
    FcLcb(12, FIB.fcPlcfbteChpx, FIB.lcbPlcfbteChpx);
    FcLcb(13, FIB.fcPlcfbtePapx, FIB.lcbPlcfbtePapx);
    FcLcb(15, FIB.fcSttbfffn, FIB.lcbSttbfffn);
    FcLcb(20, FIB.fcPlcffldMcr, FIB.lcbPlcffldMcr);
    FcLcb(33, FIB.fcClx, FIB.lcbClx);
    FcLcb(46, FIB.fcPlcfendRef, FIB.lcbPlcfendRef);
    FcLcb(73, FIB.fcPlfLst, FIB.lcbPlfLst);
    FcLcb(74, FIB.fcPlfLfo, FIB.lcbPlfLfo);
    FcLcb(54, FIB.fcPlcfwkb, FIB.lcbPlcfwkb);
  } else if (FDocVersion == 2) {
    FIB.ccpText = static_cast<int32_t>(Get32(D, 52));
    FIB.ccpFtn = static_cast<int32_t>(Get32(D, 56));
    FIB.ccpHdr = static_cast<int32_t>(Get32(D, 60));
    FIB.ccpMcr = static_cast<int32_t>(Get32(D, 64));
    FIB.ccpAtn = static_cast<int32_t>(Get32(D, 68));
    Pair(94, FIB.fcStshf, FIB.lcbStshf, true);
    Pair(124, FIB.fcPlcfsed, FIB.lcbPlcfsed, true);
    Pair(154, FIB.fcPlcfbteChpx, FIB.lcbPlcfbteChpx, true);
    Pair(160, FIB.fcPlcfbtePapx, FIB.lcbPlcfbtePapx, true);
    Pair(202, FIB.fcPlcffldMcr, FIB.lcbPlcffldMcr, true);
    Pair(280, FIB.fcClx, FIB.lcbClx, true);
  } else {
    FIB.csw = 14;
    FIB.ccpText = static_cast<int32_t>(Get32(D, 52));
    FIB.ccpFtn = static_cast<int32_t>(Get32(D, 56));
    FIB.ccpHdr = static_cast<int32_t>(Get32(D, 60));
    FIB.ccpMcr = static_cast<int32_t>(Get32(D, 64));
    FIB.ccpAtn = static_cast<int32_t>(Get32(D, 68));
    FIB.ccpEdn = static_cast<int32_t>(Get32(D, 72));
    FIB.ccpTxbx = static_cast<int32_t>(Get32(D, 76));
    FIB.ccpHdrTxbx = static_cast<int32_t>(Get32(D, 80));
    Pair(96, FIB.fcStshf, FIB.lcbStshf);
    Pair(104, FIB.fcPlcffndRef, FIB.lcbPlcffndRef);
    Pair(120, FIB.fcPlcfandRef, FIB.lcbPlcfandRef);
    Pair(136, FIB.fcPlcfsed, FIB.lcbPlcfsed);
    Pair(176, FIB.fcPlcfhdd, FIB.lcbPlcfhdd);
    Pair(184, FIB.fcPlcfbteChpx, FIB.lcbPlcfbteChpx);
    Pair(192, FIB.fcPlcfbtePapx, FIB.lcbPlcfbtePapx);
    Pair(208, FIB.fcSttbfffn, FIB.lcbSttbfffn);
    Pair(248, FIB.fcPlcffldMcr, FIB.lcbPlcffldMcr);
    Pair(352, FIB.fcClx, FIB.lcbClx);
  }
}

void TMSWordDocument::ReadDocFromStream(TStream& Stream, TStream* TableStream) {
  // The stream views end with this call.
  struct TReset {
    TMSWordDocument& D;
    ~TReset() {
      D.FDoc = D.FTable = {};
      D.FDocCopy.clear();
      D.FDocCopy.shrink_to_fit();
      D.FTableCopy.clear();
      D.FTableCopy.shrink_to_fit();
      D.FPapxPages.clear();
      D.wvCHPX_pn_previous = 0;
      D.wvCHPX_FKP_previous = TCHPX_FKP();
      D.FCharRuns.clear();
    }
  } Reset{*this};
  ReadFIB(Stream);
  TStream* Doc = &Stream;
  std::unique_ptr<TMemoryStream> PlainDoc, PlainTable;
  if (IsPasswordProtected()) {
    DecryptStreams(TableStream, PlainDoc, PlainTable);
    Doc = PlainDoc.get();
    TableStream = PlainTable.get();
    // The FIB past its clear base was encrypted too.
    ReadFIB(*Doc);
  }
  if (FParseItems.Contains(wpiSummaryInformation)) {
    // The document's language and the version of the format that wrote it.
    FSummaryInformation->Language = AsciiToWide(LanguageIdToTag(FIB.lID));
    static const char* const Versions[] = {"8.0", "2.0", "6.0", "7.0", "8.0"};
    const int V = FDocVersion == 2 ? 1 : FDocVersion == 6 ? 2 : FDocVersion == 7 ? 3 : 4;
    FSummaryInformation->FormatVersion = AsciiToWide(Versions[V]);
  }
  if (!FParseItems.Contains(wpiText)) return;
  ReadCLX(TableStream);
  ReadSimpleText(*Doc);
}

void TMSWordDocument::DecryptStreams(TStream* TableStream, std::unique_ptr<TMemoryStream>& Doc,
                                     std::unique_ptr<TMemoryStream>& Table) {
  // Only Word 97 and later encrypt with RC4 (older versions and the XOR
  // obfuscation are refused), and only with the password the host gave.
  if (!FHasPassword || !IsWord97() || IsObfuscated() || !TableStream || FDoc.size() < TWordRC4Decryptor::kClearFibBytes)
    throw EPasswordError(strEFileIsPasswordProtected);
  TableStream->Seek(0, TSeekOrigin::soBeginning);
  std::string TableBytes;
  if (auto* M = dynamic_cast<TMemoryStream*>(TableStream)) TableBytes = std::string(M->Bytes());
  else TableBytes = TableStream->ReadToEnd();
  // The encryption header: the first lKey bytes of the table stream.
  if (FIB.lKey == 0 || FIB.lKey > TableBytes.size()) throw EPasswordError(strEFileIsPasswordProtected);
  TWordRC4Decryptor Decryptor;
  if (Decryptor.Init(std::string_view(TableBytes).substr(0, FIB.lKey), FPassword) != TWordCryptResult::wcOk)
    throw EPasswordError(strEFileIsPasswordProtected);
  std::string DocBytes(FDoc);
  Decryptor.DecryptStream(DocBytes);
  // The FIB base was written in the clear over its share of the key stream.
  DocBytes.replace(0, TWordRC4Decryptor::kClearFibBytes, FDoc.substr(0, TWordRC4Decryptor::kClearFibBytes));
  // The table stream from its start: the clear header becomes noise that
  // the reading never looks at.
  Decryptor.DecryptStream(TableBytes);
  Doc = std::make_unique<TMemoryStream>(std::move(DocBytes));
  Table = std::make_unique<TMemoryStream>(std::move(TableBytes));
}

void TMSWordDocument::ReadCLX(TStream* TableStream) {
  CLX = TCLX();
  FTable = {};
  // Word 97 keeps the piece table in the table stream; older versions in
  // the document stream itself.
  const bool W97 = IsWord97();
  // Some Far East Word 95 files store 16-bit text: their text span holds
  // two bytes per character.
  uint64_t Total = 0;
  for (int32_t C : {FIB.ccpText, FIB.ccpFtn, FIB.ccpHdr, FIB.ccpMcr, FIB.ccpAtn, FIB.ccpEdn, FIB.ccpTxbx,
                    FIB.ccpHdrTxbx})
    Total += static_cast<uint64_t>(std::max(C, 0));
  const uint64_t Span = FIB.fcMac > FIB.fcMin ? FIB.fcMac - FIB.fcMin : 0;
  FWideOld = !W97 && FDocVersion != 2 && Total > 16 && Span * 20 >= Total * 2 * 19;
  std::string_view T;
  if (W97) {
    if (TableStream) {
      TableStream->Seek(0, TSeekOrigin::soBeginning);
      if (auto* M = dynamic_cast<TMemoryStream*>(TableStream)) {
        FTable = M->Bytes();
      } else {
        FTableCopy = TableStream->ReadToEnd();
        FTable = FTableCopy;
      }
    }
    T = FTable;
  } else {
    T = FDoc;
  }
  size_t P = FIB.fcClx;
  const size_t End = FIB.lcbClx > 0 && P <= T.size() ? std::min<size_t>(T.size(), P + size_t(FIB.lcbClx)) : 0;
  bool Valid = false;
  while (P < End) {
    uint8_t Clxt = Get8(T, P++);
    if (Clxt == 1) {
      // Property lists: a count and that many bytes (Word 2 counts in one byte).
      size_t Cb = FDocVersion == 2 ? Get8(T, P) : Get16(T, P);
      P += FDocVersion == 2 ? 1 : 2;
      if (P + Cb > End) break;
      CLX.cbGrpprl.push_back(TCLXItem{static_cast<uint16_t>(Cb), std::string(T.substr(P, Cb))});
      ++CLX.grpprlCount;
      P += Cb;
      continue;
    }
    if (Clxt != 2) break;
    uint32_t Lcb = Get32(T, P);
    P += 4;
    if (Lcb < 4 || Lcb > End - std::min(P, End)) break;
    // n + 1 CPs and n descriptors of 8 bytes; any piece count the stream
    // can hold is used.
    uint32_t N = (Lcb - 4) / 12;
    CLX.Pos.resize(N + 1);
    CLX.pcd.resize(N);
    for (uint32_t K = 0; K <= N; ++K) CLX.Pos[K] = Get32(T, P + K * 4);
    size_t Pd = P + (size_t(N) + 1) * 4;
    for (uint32_t K = 0; K < N; ++K) {
      size_t O = Pd + size_t(K) * 8;
      CLX.pcd[K].Para = Get8(T, O);
      CLX.pcd[K].fn = Get8(T, O + 1);
      CLX.pcd[K].fc = Get32(T, O + 2);
      CLX.pcd[K].prm.Value = Get16(T, O + 6);
    }
    CLX.noPCD = N;
    Valid = N > 0;
    break;
  }
  if (!Valid) {
    // One piece over the whole text span. Word 97 text without a piece
    // table is taken as 16-bit when its byte span is twice its characters.
    CLX.pcd.clear();
    CLX.Pos.clear();
    uint32_t Bytes = FIB.fcMac > FIB.fcMin ? FIB.fcMac - FIB.fcMin : 0;
    uint64_t Chars = 0;
    for (int32_t C : {FIB.ccpText, FIB.ccpFtn, FIB.ccpHdr, FIB.ccpMcr, FIB.ccpAtn, FIB.ccpEdn, FIB.ccpTxbx,
                      FIB.ccpHdrTxbx})
      Chars += static_cast<uint64_t>(std::max(C, 0));
    bool Wide = (W97 && Chars > 0 && Bytes >= 2 * Chars) || FWideOld;
    TPCD Piece;
    Piece.fc = Wide || !W97 ? FIB.fcMin : ((FIB.fcMin & ~kCompressed) * 2) | kCompressed;
    CLX.pcd.push_back(Piece);
    CLX.Pos = {0, Wide ? Bytes / 2 : Bytes};
    CLX.noPCD = 1;
  }
}

uint32_t TMSWordDocument::GetNormFC(uint32_t fc, int& Compressed) {
  bool C = (fc & kCompressed) != 0;
  if (Compressed != 0) Compressed = C ? 1 : 0;
  return C ? (fc & ~kCompressed) >> 1 : fc;
}

int TMSWordDocument::GetPieceFromCP(uint32_t cp) const {
  // Pieces are in CP order: binary search for the last start <= cp.
  if (CLX.noPCD == 0) return -1;
  auto It = std::upper_bound(CLX.Pos.begin(), CLX.Pos.begin() + CLX.noPCD, cp);
  if (It == CLX.Pos.begin()) return -1;
  int K = static_cast<int>(It - CLX.Pos.begin()) - 1;
  return cp < CLX.Pos[size_t(K) + 1] ? K : -1;
}

int64_t TMSWordDocument::ConvertCPToFC(uint32_t cp) const {
  if (CLX.noPCD == 0) return -1;
  int K = GetPieceFromCP(cp);
  if (K < 0) K = static_cast<int>(CLX.noPCD) - 1;
  int Compressed = 1;
  uint32_t Fc = GetNormFC(CLX.pcd[size_t(K)].fc, Compressed);
  bool Narrow = IsWord97() ? Compressed == 1 : PiecesAre8Bit();
  if (!IsWord97()) Fc = CLX.pcd[size_t(K)].fc;
  int64_t Delta = int64_t(cp) - int64_t(CLX.Pos[size_t(K)]);
  return int64_t(Fc) + (Narrow ? Delta : 2 * Delta);
}

int TMSWordDocument::GetPieceBoundsFC(uint32_t& fc, uint32_t& fcEnd, uint32_t Index) const {
  if (Index >= CLX.noPCD) return -1;
  int Compressed = 1;
  fc = GetNormFC(CLX.pcd[Index].fc, Compressed);
  if (!IsWord97()) {
    fc = CLX.pcd[Index].fc;
    Compressed = PiecesAre8Bit() ? 1 : 0;
  }
  uint32_t Len = CLX.Pos[Index + 1] >= CLX.Pos[Index] ? CLX.Pos[Index + 1] - CLX.Pos[Index] : 0;
  fcEnd = fc + (Compressed ? Len : 2 * Len);
  return Compressed;
}

uint16_t TMSWordDocument::DocLangToCodePage() {
  uint16_t L = IsFarEastDocument() && FIB.lidFE != 0 ? FIB.lidFE : FIB.lID;
  if (OnGetDefaultLanguage) OnGetDefaultLanguage(this, L);
  const uint8_t P = static_cast<uint8_t>(L & 0xFF);
  auto In = [](int V, std::initializer_list<int> Set) { return std::find(Set.begin(), Set.end(), V) != Set.end(); };
  if (In(P, {5, 14, 21, 24, 27, 36})) return 1250;
  if (In(P, {2, 25, 28, 34, 35, 47}) || In(L, {3098, 2092, 2115})) return 1251;
  if (In(P, {3, 6, 7, 9, 10, 11, 12, 15, 16, 19, 20, 22, 23, 29, 33, 45, 54, 56, 62, 65}) || In(L, {1050, 2074}))
    return 1252;
  if (P == 8) return 1253;
  if (P == 31) return 1254;
  if (In(P, {37, 38, 39})) return 1257;
  if (P == 13) return 1255;
  if (P == 1) return 1256;
  if (P == 4) return In(L, {1028, 3076}) ? 950 : L == 2052 ? 936 : 0;
  if (P == 17) return 932;
  if (P == 18) return L == 2066 ? 1361 : L == 1042 ? 949 : 0;
  return L == 1054 ? 874 : 0;
}

WideString TMSWordDocument::ReadCPRange(uint32_t CpStart, uint32_t CpEnd, bool KeepPositions) {
  WideString Out;
  if (CpEnd <= CpStart || CLX.noPCD == 0) return Out;
  std::string_view D = FDoc;
  // 8-bit pieces of Word 97 files hold Windows-1252 text; older versions
  // write the code page of the document's language.
  const int CodePage = IsWord97() ? 1252 : FCodePage;
  int K = GetPieceFromCP(CpStart);
  if (K < 0) K = 0;
  for (uint32_t I = static_cast<uint32_t>(K); I < CLX.noPCD && !IsCancelExtract; ++I) {
    uint32_t P0 = CLX.Pos[I], P1 = CLX.Pos[I + 1];
    if (P1 <= P0) continue;
    if (P0 >= CpEnd) break;
    uint32_t S = std::max(P0, CpStart), E = std::min(P1, CpEnd);
    if (S >= E) continue;
    uint32_t Fc, FcEnd;
    int Narrow = GetPieceBoundsFC(Fc, FcEnd, I);
    const uint64_t Width = Narrow ? 1 : 2;
    uint64_t From = uint64_t(Fc) + (S - P0) * Width;
    uint64_t Len = uint64_t(E - S) * Width;
    // A single piece made up from the FIB ends with the stream.
    if (CLX.noPCD == 1 && From + Len > D.size() && From <= D.size()) Len = D.size() - From;
    if (From > D.size() || From + Len > D.size()) throw Exception(strPieceOutOfRange);
    std::string_view Bytes = D.substr(static_cast<size_t>(From), static_cast<size_t>(Len));
    const size_t Base = Out.size();
    if (Narrow) {
      if (Out.empty()) Out = CodePageToWide(Bytes, CodePage);
      else Out += CodePageToWide(Bytes, CodePage);
    } else {
      Out.resize(Base + Bytes.size() / 2);
      for (size_t J = 0; J < Bytes.size() / 2; ++J)
        Out[Base + J] = static_cast<char16_t>(static_cast<uint8_t>(Bytes[2 * J]) |
                                              (static_cast<uint8_t>(Bytes[2 * J + 1]) << 8));
    }
    // Characters map to bytes one to one (or two to one) unless a
    // double-byte code page decoded the piece: hidden runs are then kept.
    if (Out.size() - Base == Bytes.size() / Width) FilterRuns(Out, Base, From, Bytes.size(), Width, KeepPositions);
  }
  return Out;
}

int TMSWordDocument::FontTableCodePage() const {
  if (FDocVersion == 2 || IsWord97()) return 0;
  std::string_view D = FDoc;
  if (FIB.lcbSttbfffn < 2 || FIB.fcSttbfffn >= D.size()) return 0;
  std::string_view T = D.substr(FIB.fcSttbfffn, std::min<size_t>(FIB.lcbSttbfffn, D.size() - FIB.fcSttbfffn));
  // A 16-bit total length, then font records: size - 1, flags, weight (2),
  // character set, alternate-name index, name.
  size_t End = std::min<size_t>(Get16(T, 0), T.size());
  for (size_t P = 2; P + 4 < End;) {
    size_t Cb = size_t(Get8(T, P)) + 1;
    switch (Get8(T, P + 4)) {
      case 161: return 1253;
      case 162: return 1254;
      case 163: return 1258;
      case 177: return 1255;
      case 178: return 1256;
      case 186: return 1257;
      case 204: return 1251;
      case 238: return 1250;
      case 222: return 874;
      default: break;
    }
    P += Cb;
  }
  return 0;
}

bool TMSWordDocument::MostlyUpperHalf() const {
  // Words of three or more upper-half bytes and no ASCII letter are rare in
  // Western text (accents sit inside Latin words) and the rule in Cyrillic
  // or Greek text; they decide when they outnumber the mixed words.
  size_t Pure = 0, Mixed = 0;
  std::string_view D = FDoc;
  for (uint32_t K = 0; K < CLX.noPCD; ++K) {
    uint32_t Fc, FcEnd;
    if (GetPieceBoundsFC(Fc, FcEnd, K) != 1 || Fc >= D.size()) continue;
    size_t High = 0, Latin = 0;
    auto EndWord = [&] {
      if (High >= 3 && Latin == 0) ++Pure;
      else if (High > 0 && Latin > 0) ++Mixed;
      High = Latin = 0;
    };
    for (unsigned char C : D.substr(Fc, std::min<size_t>(FcEnd, D.size()) - Fc)) {
      if (C >= 0xC0) ++High;
      else if ((C | 0x20) >= 'a' && (C | 0x20) <= 'z') ++Latin;
      else EndWord();
    }
    EndWord();
  }
  return Pure > 0 && Pure >= Mixed;
}

void TMSWordDocument::ReadSimpleText(TStream& Stream) {
  const int RunFonts = ReadCharacterRuns();
  FCodePage = DocLangToCodePage();
  // Word 6/95 write 8-bit text in the code page of its fonts. When the
  // language says Western (or nothing), the character sets of the fonts the
  // text's upper-half bytes are set in decide, then the code page the
  // property set names, then a non-Western font of the table when the text
  // reads as a non-Latin script.
  if ((FCodePage == 0 || FCodePage == 1252) && !IsWord97()) {
    if (RunFonts != 0) {
      FCodePage = static_cast<uint16_t>(RunFonts);
    } else if (FPropertyCodePage >= 1250 && FPropertyCodePage <= 1258 && FPropertyCodePage != 1252) {
      FCodePage = static_cast<uint16_t>(FPropertyCodePage);
    } else if (int Fonts = FontTableCodePage(); Fonts != 0 && MostlyUpperHalf()) {
      FCodePage = static_cast<uint16_t>(Fonts);
    }
  }
  // The stories go through the structure sink: the plain lines into the
  // lists, the events to the host's sink.
  ReportStories();
}

// ---- Special characters and fields ----

bool TMSWordDocument::FireSysChar(TQDWordSysChar Kind, char16_t Ch, std::u16string_view Default, WideString& Result) {
  if (!OnConvertSysChar) return false;
  Result.assign(Default);
  OnConvertSysChar(this, Kind, WideString(1, Ch), Result);
  return true;
}

WideString& TMSWordDocument::Target(WideString& Out) {
  return FFields.empty() ? Out : FFields.back().Result;
}

WideString TMSWordDocument::ProcessSysCharacter(char16_t Ch, bool IsLast, char16_t& NextCh) {
  WideString R;
  std::u16string_view Default;
  TQDWordSysChar Kind = scUnknown;
  bool Event = true;
  switch (Ch) {
    case 0: return R;
    case 7:
      if (!IsLast && NextCh == 7) {
        Default = FTextFormating == tfPlainText ? u"\r" : FTextFormating == tfRTF ? u"\r\n\\par " : u"<br>\r\n";
        Kind = scRowEnd;
        NextCh = 10;
      } else {
        Default = u" ";
        Kind = scColumnEnd;
      }
      break;
    case 9: Default = u"\t"; break;
    case 10: Default = u"\n"; Event = false; break;
    case 11: case 12: case 14:
      Default = FTextFormating == tfHTML ? u"<br>\r\n" : FTextFormating == tfRTF ? u"\r\n\\par " : u"\r\n";
      break;
    case 13:
      Default = FTextFormating == tfHTML ? u"<p></p>\r\n" : FTextFormating == tfRTF ? u"\r\n\\par " : u"\r\n";
      Kind = scParagraphEnd;
      break;
    case 30: Default = u"\u2011"; Event = false; break;
    default:
      if (Ch < 32) break;  // object anchors, note references, separators: no text
      Event = false;
      Default = std::u16string_view(&Ch, 1);
      break;
  }
  if (!Event || !FireSysChar(Kind, Ch, Default, R)) R.assign(Default);
  return R;
}

WideString TMSWordDocument::EqFieldBase(std::u16string_view Code) {
  // The last argument of the first group is the base text.
  WideString Base;
  auto Blank = [](char16_t C) { return C <= u' '; };
  while (!Code.empty() && Blank(Code.front())) Code.remove_prefix(1);
  if (Code.size() <= 2 || (Code[0] | 0x20) != u'e' || (Code[1] | 0x20) != u'q' || !Blank(Code[2])) return Base;
  size_t Open = Code.find(u'(');
  if (Open == std::u16string_view::npos) return Base;
  int Depth = 0;
  size_t ArgStart = Open + 1, Close = Code.size();
  for (size_t I = Open; I < Code.size(); ++I) {
    if (Code[I] == u'(') ++Depth;
    else if (Code[I] == u')' && --Depth == 0) { Close = I; break; }
    else if (Code[I] == u',' && Depth == 1) ArgStart = I + 1;
  }
  for (size_t I = ArgStart; I < Close; ++I) {
    if (Code[I] == u'\\') {  // a switch: skip its name
      while (I + 1 < Close && Code[I + 1] != u' ' && Code[I + 1] != u'(' && Code[I + 1] != u'\\') ++I;
      continue;
    }
    if (Code[I] != u'(' && Code[I] != u')') Base.push_back(Code[I]);
  }
  return Base;
}

void TMSWordDocument::FieldEnd(WideString& Out) {
  TField F = std::move(FFields.back());
  FFields.pop_back();
  WideString Ignored;
  FireSysChar(scFieldEnd, 21, u"", Ignored);
  WideString& Dest = Target(Out);
  if (!Ignored.empty()) Dest += Ignored;
  // The field's keyword: its code with surrounding blanks removed.
  WideString Code = F.Code;
  auto Blank = [](char16_t C) { return C <= u' '; };
  while (!Code.empty() && Blank(Code.back())) Code.pop_back();
  size_t Lead = 0;
  while (Lead < Code.size() && Blank(Code[Lead])) ++Lead;
  Code.erase(0, Lead);
  // EQ fields (phonetic guides, fractions) keep their text in the code.
  if (!F.InResult && F.Result.empty()) {
    WideString Base = EqFieldBase(Code);
    if (FTextFormating == tfPlainText) F.Result = Base;
    else if (FTextFormating == tfRTF) AppendEscapedRTF(F.Result, Base);
    else AppendEscapedHTML(F.Result, Base);
  }
  if (!OnConvertSysChar) {
    Dest += F.Result;
    return;
  }
  static const struct {
    const char16_t* Key;
    TQDWordSysChar Kind;
  } kKeywords[] = {{u"TIME", scTime},          {u"\\\\@", scDateTimePicture}, {u"HYPERLINK", scHyperlink},
                   {u"TOC", scTOC},            {u"\\\\o", scTOC_From_Range},  {u"PAGEREF", scPage},
                   {u"PAGE", scPage},          {u"NUMPAGES", scNumPages},     {u"EMBED", scEmbed},
                   {u"EDITTIME", scEditTime},  {u"SPEICHERDAT", scSpeicherdat}, {u"DATEINAME", scDateIName},
                   {u"ADVANCE", scFieldAttributes}, {u"SEQ TEXT_BOX", scTextField}, {u"*", scUnknown},
                   {u"INCLUDEPICTURE", scIncludePicture}};
  // The keyword is the code up to its first switch.
  size_t Switch = Code.find(u" \\");
  WideString Keyword = Switch == WideString::npos ? Code : Code.substr(0, Switch);
  while (!Keyword.empty() && Blank(Keyword.back())) Keyword.pop_back();
  WideString Upper = Keyword;
  for (char16_t& C : Upper)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - 32);
  TQDWordSysChar Kind = scUnknown;
  for (const auto& K : kKeywords) {
    std::u16string_view Key(K.Key);
    if (Upper.compare(0, Key.size(), Key) == 0) {
      Kind = K.Kind;
      break;
    }
  }
  WideString Result = F.Result;
  OnConvertSysChar(this, Kind, Keyword, Result);
  Dest += Result;
}

void TMSWordDocument::FlushOpenFields(WideString& Out) {
  // A story that ends inside fields: their results so far, and the code of
  // a field that never reached its separator (a stray field-begin mark must
  // not swallow text).
  while (!FFields.empty()) {
    TField F = std::move(FFields.back());
    FFields.pop_back();
    WideString& Dest = Target(Out);
    if (F.InResult) {
      Dest += F.Result;
    } else {
      if (FTextFormating == tfPlainText) Dest += F.Code;
      else if (FTextFormating == tfRTF) AppendEscapedRTF(Dest, F.Code);
      else AppendEscapedHTML(Dest, F.Code);
      Dest += F.Result;
    }
  }
}

void TMSWordDocument::AppendConverted(WideString& Out, std::u16string_view Text) {
  const size_t N = Text.size();
  WideString Special;
  size_t I = 0;
  char16_t Pending = 0;  // a character changed by the previous one (row end)
  bool HasPending = false;
  while (I < N) {
    char16_t Ch = HasPending ? Pending : Text[I];
    HasPending = false;
    // Inside a field code every character but the field marks is code.
    if (!FFields.empty() && !FFields.back().InResult && Ch != 19 && Ch != 20 && Ch != 21) {
      size_t J = I;
      while (J < N && Text[J] != 19 && Text[J] != 20 && Text[J] != 21) ++J;
      FFields.back().Code.append(Text.substr(I, J - I));
      I = J;
      continue;
    }
    if (Ch == 19) {
      WideString Ev;
      if (FireSysChar(scFieldBegin, Ch, u"", Ev) && !Ev.empty()) Target(Out) += Ev;
      if (FFields.size() < kMaxFieldDepth) FFields.push_back(TField());
      ++I;
      continue;
    }
    if (Ch == 20) {
      WideString Ev;
      if (FireSysChar(scFieldMiddle, Ch, u"", Ev) && !Ev.empty()) Target(Out) += Ev;
      if (!FFields.empty()) FFields.back().InResult = true;
      ++I;
      continue;
    }
    if (Ch == 21) {
      if (!FFields.empty()) FieldEnd(Out);
      ++I;
      continue;
    }
    WideString& Dest = Target(Out);
    if (Ch >= 32 && Ch != 0xFFFF) {
      // A run of ordinary characters, escaped for RTF and HTML.
      size_t J = I + 1;
      while (J < N && Text[J] >= 32) ++J;
      std::u16string_view Run = Text.substr(I, J - I);
      if (FTextFormating == tfPlainText) Dest.append(Run);
      else if (FTextFormating == tfRTF) AppendEscapedRTF(Dest, Run);
      else AppendEscapedHTML(Dest, Run);
      I = J;
      continue;
    }
    char16_t Next = I + 1 < N ? Text[I + 1] : 0;
    char16_t Orig = Next;
    Special = ProcessSysCharacter(Ch, I + 1 >= N, Next);
    Dest += Special;
    ++I;
    if (I < N && Next != Orig) {
      Pending = Next;
      HasPending = true;
    }
  }
}

void TMSWordDocument::AddText(const WideString& Text, TWideStrings* Strings) {
  if (!Strings) return;
  if (FLinesFromSink) {
    TMSCustomWordDocument::AddText(Text, Strings);
    return;
  }
  if (!FConvertSysCharacters) {
    Strings->Add(Text);
    return;
  }
  WideString Out;
  Out.reserve(Text.size() + Text.size() / 8 + 32);
  FFields.clear();
  AppendConverted(Out, Text);
  FlushOpenFields(Out);
  // Without a length limit the inherited operation only appends: hand the
  // text over without a copy.
  if (FMaxTextLength > 0) TMSCustomWordDocument::AddText(Out, Strings);
  else Strings->Add(std::move(Out));
}

// ---- Word 2003 XML ----

bool TMSWordDocument::IsWordMLData(std::string_view Data) {
  std::string_view Head = Data.substr(0, 4096);
  size_t P = Head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  return P != std::string_view::npos && Head.substr(P, 5) == "<?xml" &&
         Head.find("<w:wordDocument") != std::string_view::npos;
}

namespace {

// The events of a Word 2003 XML document into the text of its stories in
// Word's own control characters (paragraph 13, cell 7, tab 9, line break
// 11, field marks 19/20/21).
class TWordMLParser : public TXMLEventReader {
public:
  WideString Body, Notes, EndNotes, Headers, Footers;

  TWordMLParser(TMSWBaseDocument& Doc, bool KeepHidden) : FDoc(Doc), FKeepHidden(KeepHidden) {}
  void Parse(std::string_view Xml) { ParseEvents(Xml, &FDoc); }

private:
  struct TOpen {
    std::u16string_view Name;  // one of the names below, or empty
    WideString* Out;           // the story being written when it opened
  };

  // The elements that matter, as views of static names (the engine's name
  // views end with their event).
  static std::u16string_view Known(std::u16string_view Name) {
    static const std::u16string_view Names[] = {u"w:body", u"w:footnote", u"w:endnote", u"w:hdr", u"w:ftr", u"w:r",
                                                u"w:t",    u"w:instrText", u"w:p",     u"w:tc",  u"w:tr"};
    for (std::u16string_view N : Names)
      if (N == Name) return N;
    return {};
  }

  WideString* Story(std::u16string_view Name) {
    if (Name == u"w:body") return &Body;
    if (Name == u"w:footnote") return &Notes;
    if (Name == u"w:endnote") return &EndNotes;
    if (Name == u"w:hdr") return &Headers;
    if (Name == u"w:ftr") return &Footers;
    return nullptr;
  }

  void OnTag(std::u16string_view Name, std::u16string_view Attrs, bool& Accept) override {
    if (Name.substr(0, 3) == u"!--") {  // comments hold no text
      Accept = false;
      return;
    }
    if (Name == u"![CDATA[") {  // its content went to OnCData
      Accept = false;
      return;
    }
    std::u16string_view Known = TWordMLParser::Known(Name);
    FOpen.push_back({Known, FOut});
    if (WideString* S = Story(Known)) {
      FOut = S;
      return;
    }
    if (!FOut) return;
    if (Known == u"w:r") {
      FInRun = true;
      FHidden = false;
    } else if (Name == u"w:vanish" && FInRun) {
      WideString V = GetXMLAttribute(Attrs, u"w:val");
      FHidden = !(V == u"off" || V == u"0" || V == u"false");
    } else if (Name == u"w:tab" && FInRun) {
      FOut->push_back(9);
    } else if ((Name == u"w:br" || Name == u"w:cr") && FInRun) {
      FOut->push_back(11);
    } else if (Name == u"w:fldChar") {
      WideString Type = GetXMLAttribute(Attrs, u"w:fldCharType");
      if (Type == u"begin") FOut->push_back(19);
      else if (Type == u"separate") FOut->push_back(20);
      else if (Type == u"end") FOut->push_back(21);
    }
  }

  void OnText(std::u16string_view Text) override {
    if (FOut && InText() && (!FHidden || FKeepHidden)) AppendHTMLDecoded(*FOut, Text);
  }
  void OnCData(std::u16string_view Text) override {
    if (FOut && InText() && (!FHidden || FKeepHidden)) *FOut += Text;
  }

  void OnEnd() override {
    if (FOpen.empty()) return;
    TOpen Closed = FOpen.back();
    FOpen.pop_back();
    WideString* Out = FOut;
    FOut = Closed.Out;  // a story ends: back to the one around it
    if (!Out || Story(Closed.Name)) return;
    if (Closed.Name == u"w:r") {
      FInRun = false;
      FHidden = false;
    } else if (Closed.Name == u"w:p") {
      Out->push_back(13);
    } else if (Closed.Name == u"w:tc" || Closed.Name == u"w:tr") {
      Out->push_back(7);  // a cell's end; at a row's end, the row's
    }
  }

  // Inside a w:t or w:instrText element, whose character data is text.
  bool InText() const {
    return !FOpen.empty() && (FOpen.back().Name == u"w:t" || FOpen.back().Name == u"w:instrText");
  }
  bool Cancelled() const override { return FDoc.IsCancelExtract; }
  bool HasOpenElements() const override { return !FOpen.empty(); }

  TMSWBaseDocument& FDoc;
  const bool FKeepHidden;
  std::vector<TOpen> FOpen;
  WideString* FOut = nullptr;  // the story being written, or none (outside the body and the stories)
  bool FInRun = false, FHidden = false;
};

}  // namespace

void TMSWordDocument::ReadWordML(std::string_view Data) {
  FDocVersion = 8;
  if (!FParseItems.Contains(wpiText)) return;
  // Notes, headers and footers go to their lists; the text is converted
  // like the binary format's text.
  TWordMLParser Parser(*this, FParseItems.Contains(wpiHiddenText));
  Parser.Parse(Data);
  ReportTexts({{dpBody, &Parser.Body}, {dpHeaders, &Parser.Headers}, {dpFooters, &Parser.Footers},
               {dpFootnotes, &Parser.Notes}, {dpEndnotes, &Parser.EndNotes}});
}

}  // namespace docsift
