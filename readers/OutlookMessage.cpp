#include "readers/OutlookMessage.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "archive/DetectProbe.h"
#include "archive/OleStorage.h"
#include "archive/OleWriter.h"
#include "framework/ByteOrder.h"
#include "framework/DateTime.h"
#include "framework/Exception.h"
#include "framework/MSW_Sum.h"
#include "output/ReaderOutput.h"
#include "readers/MailBody.h"

namespace docsift {

namespace {

constexpr uint16_t kPtUnicode = 0x001F, kPtString8 = 0x001E, kPtBinary = 0x0102, kPtObject = 0x000D;

std::string StreamName(uint16_t Id, uint16_t Type) {
  char B[40];
  std::snprintf(B, sizeof B, "__substg1.0_%04X%04X", Id, Type);
  return B;
}

uint32_t Le32(std::string_view D, size_t At) {
  return At + 4 <= D.size() ? static_cast<uint32_t>(static_cast<uint8_t>(D[At])) |
                                  static_cast<uint32_t>(static_cast<uint8_t>(D[At + 1])) << 8 |
                                  static_cast<uint32_t>(static_cast<uint8_t>(D[At + 2])) << 16 |
                                  static_cast<uint32_t>(static_cast<uint8_t>(D[At + 3])) << 24
                            : 0;
}

// The fixed-size properties of one object (message, recipient, attachment):
// the 8-byte value of each property id in "__properties_version1.0".
class TFixedProperties {
public:
  // Entries of 16 bytes follow a header: 32 bytes for a message file, 24
  // for an attached message, 8 for recipients and attachments.
  TFixedProperties(const TOleStorage& S, size_t Header) : FHeader(Header) {
    if (std::optional<std::string> D = S.ReadStream("__properties_version1.0")) FData = std::move(*D);
  }
  std::optional<uint64_t> Get(uint16_t Id) const {
    for (size_t At = FHeader; At + 16 <= FData.size(); At += 16) {
      uint32_t Tag = Le32(FData, At);
      if ((Tag >> 16) == Id) return static_cast<uint64_t>(Le32(FData, At + 8)) | static_cast<uint64_t>(Le32(FData, At + 12)) << 32;
    }
    return std::nullopt;
  }

private:
  std::string FData;
  size_t FHeader = 32;
};

class TProps {
public:
  TProps(const TOleStorage& S, size_t Header) : FStorage(S), FFixed(S, Header) {
    if (auto Cp = FFixed.Get(0x3FFD)) FCodePage = static_cast<int>(*Cp);
    else if (auto Cp2 = FFixed.Get(0x3FDE)) FCodePage = static_cast<int>(*Cp2);
    if (FCodePage && !IsCodePageSupported(FCodePage)) FCodePage = 0;
  }
  WideString String(uint16_t Id) const {
    if (auto U = FStorage.ReadStream(StreamName(Id, kPtUnicode))) {
      WideString W(U->size() / 2, u'\0');
      for (size_t I = 0; I < W.size(); ++I)
        W[I] = static_cast<char16_t>(static_cast<uint8_t>((*U)[2 * I]) | static_cast<uint8_t>((*U)[2 * I + 1]) << 8);
      while (!W.empty() && W.back() == 0) W.pop_back();
      return W;
    }
    if (auto A = FStorage.ReadStream(StreamName(Id, kPtString8))) {
      while (!A->empty() && A->back() == 0) A->pop_back();
      return CodePageToWide(*A, FCodePage);
    }
    return {};
  }
  std::optional<std::string> Binary(uint16_t Id) const { return FStorage.ReadStream(StreamName(Id, kPtBinary)); }
  std::optional<uint64_t> Fixed(uint16_t Id) const { return FFixed.Get(Id); }
  int CodePage() const { return FCodePage; }

private:
  const TOleStorage& FStorage;
  TFixedProperties FFixed;
  int FCodePage = 0;
};

bool StartsWith(const std::string& S, std::string_view P) { return S.compare(0, P.size(), P) == 0; }

// FILETIME (100 ns since 1601) to seconds since 1970.
bool FileTimeToUnix(uint64_t Ft, int64_t& Unix) {
  if (Ft == 0) return false;
  Unix = static_cast<int64_t>(Ft / 10000000ull) - 11644473600ll;
  return Unix > 0 && Unix < 253402300800ll;
}

}  // namespace

int TOutlookMessage::DetectSignature(TDetectProbe& Probe) {
  if (!Probe.IsStorage()) return 0;
  TOleStorage* S = Probe.Storage();
  if (!S || !S->StreamExists("__properties_version1.0")) return 0;
  for (const char* Name : {"__substg1.0_0037001F", "__substg1.0_0037001E", "__substg1.0_001A001F",
                           "__substg1.0_001A001E", "__substg1.0_1000001F", "__substg1.0_1000001E"})
    if (S->StreamExists(Name)) return 3;
  return 0;
}

void TOutlookMessage::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  FSummaryInformation.Clear();
}

std::string TOutlookMessage::DecompressRtf(std::string_view Data, size_t MaxSize) {
  static const char kPrebuf[] =
      "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
      "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
      "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
  if (Data.size() < 16) throw Exception("compressed RTF body: no header");
  uint32_t CompSize = Le32(Data, 0), RawSize = Le32(Data, 4), Magic = Le32(Data, 8);
  std::string_view Body = Data.substr(16, std::min<size_t>(Data.size() - 16, CompSize >= 12 ? CompSize - 12 : 0));
  if (Magic == 0x414C454D) return std::string(Body.substr(0, std::min<size_t>({Body.size(), RawSize, MaxSize})));
  if (Magic != 0x75465A4C) throw Exception("compressed RTF body: unknown compression");
  char Dict[4096] = {};
  const size_t PrebufSize = sizeof kPrebuf - 1;
  std::copy(kPrebuf, kPrebuf + PrebufSize, Dict);
  size_t Write = PrebufSize;
  std::string Out;
  Out.reserve(std::min<size_t>({RawSize, MaxSize, Body.size() * 8 + 64}));
  size_t I = 0;
  while (I < Body.size() && Out.size() < MaxSize) {
    uint8_t Control = static_cast<uint8_t>(Body[I++]);
    for (int Bit = 0; Bit < 8 && I < Body.size() && Out.size() < MaxSize; ++Bit) {
      if (Control & (1 << Bit)) {
        if (I + 2 > Body.size()) return Out;
        uint16_t Ref = static_cast<uint16_t>(static_cast<uint8_t>(Body[I]) << 8 | static_cast<uint8_t>(Body[I + 1]));
        I += 2;
        size_t Offset = Ref >> 4, Length = (Ref & 0xF) + 2;
        if (Offset == Write % 4096) return Out;  // the end mark
        for (size_t K = 0; K < Length && Out.size() < MaxSize; ++K) {
          char C = Dict[(Offset + K) % 4096];
          Out.push_back(C);
          Dict[Write++ % 4096] = C;
        }
      } else {
        char C = Body[I++];
        Out.push_back(C);
        Dict[Write++ % 4096] = C;
      }
    }
  }
  return Out;
}

void TOutlookMessage::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  std::string Holder;
  std::string_view Data = StreamRest(Stream, Holder);
  std::unique_ptr<TOleStorage> Own;
  const TOleStorage* Root = &StorageOver(DetectProbe(), Data, Own);
  for (const std::string& W : Root->Warnings()) AddWarning(W);
  // A message file has its named-property map; an attached message written
  // out as a file of its own has not (and the shorter header).
  TProps P(*Root, Root->OpenStorage("__nameid_version1.0") ? 32 : 24);

  WideString Subject = P.String(0x0037);
  FSummaryInformation.Title = Subject;
  WideString SenderName = P.String(0x0C1A), SenderMail = P.String(0x5D01);
  if (SenderMail.empty()) SenderMail = P.String(0x5D02);
  if (SenderMail.empty()) SenderMail = P.String(0x0C1F);
  if (SenderMail.empty()) SenderMail = P.String(0x0065);
  // An Exchange (X.500) address is no mail address: the name alone then.
  if (SenderMail.size() > 3 && SenderMail[0] == '/' && (SenderMail[1] | 0x20) == 'o' && SenderMail[2] == '=')
    SenderMail.clear();
  WideString From = SenderName;
  if (!SenderMail.empty() && SenderMail != SenderName)
    From += (From.empty() ? u"" : u" ") + (u"<" + SenderMail + u">");
  FSummaryInformation.Author = From;
  if (!From.empty()) FMoreProperties.emplace_back("from", WideToUtf8(From));
  WideString To = P.String(0x0E04), Cc = P.String(0x0E03);
  if (!To.empty()) FMoreProperties.emplace_back("to", WideToUtf8(To));
  if (!Cc.empty()) FMoreProperties.emplace_back("cc", WideToUtf8(Cc));
  int64_t Unix;
  std::optional<uint64_t> Sent = P.Fixed(0x0039);
  if (!Sent) Sent = P.Fixed(0x0E06);
  if (Sent && FileTimeToUnix(*Sent, Unix)) {
    FSummaryInformation.Created = UnixToUtcDateTime(Unix);
    FMoreProperties.emplace_back("date", DateTimeToISO8601(UnixToUtcDateTime(Unix)) + "Z");
  }
  WideString Id = P.String(0x1035);
  if (!Id.empty()) FMoreProperties.emplace_back("message_id", WideToUtf8(Id));

  // The body: plain text, else HTML, else the compressed RTF.
  TReaderOutput Output(*this, [this](TDocumentPart P) -> TWideStrings* { return P == dpBody ? FText.get() : nullptr; });
  std::vector<std::string> Warnings;
  WideString Plain = P.String(0x1000);
  if (!Plain.empty()) {
    WritePlainBody(Plain, Output, &IsCancelExtract);
  } else if (auto Html = P.Binary(0x1013)) {
    WriteHtmlBody(*Html, P.CodePage(), Output, Warnings);
  } else if (WideString HtmlText = P.String(0x1013); !HtmlText.empty()) {
    WriteHtmlBody(HtmlText, Output, Warnings);
  } else if (auto Rtf = P.Binary(0x1009)) {
    try {
      WriteRtfBody(DecompressRtf(*Rtf, 64u << 20), Output, Warnings);
    } catch (const Exception& E) {
      Warnings.push_back(E.what());
    }
  }
  Output.Finish();
  for (const std::string& W : Warnings) AddWarning(W);
  if (EmbeddedHandler()) ReadAttachments(*Root);
}

void TOutlookMessage::ReadAttachments(const TOleStorage& Root) {
  TEmbeddedHandler& Handler = *EmbeddedHandler();
  std::vector<std::string> Names;
  for (const TStorageElement& E : Root.Elements())
    if (E.Type == setStorage && StartsWith(E.NameUtf8(), "__attach_version1.0_#")) Names.push_back(E.NameUtf8());
  std::sort(Names.begin(), Names.end());
  int N = 0;
  for (const std::string& Name : Names) {
    std::unique_ptr<TOleStorage> A = Root.OpenStorage(Name);
    if (!A) continue;
    ++N;
    TProps P(*A, 8);
    WideString File = P.String(0x3707);
    if (File.empty()) File = P.String(0x3704);
    if (File.empty()) File = P.String(0x3001);
    std::string Mime = WideToUtf8(P.String(0x370E));
    std::string Path = "attachment-" + std::to_string(N) + "/";
    if (auto Data = P.Binary(0x3701)) {
      if (!Handler.Add({Path + (File.empty() ? std::string("attachment.bin") : WideToUtf8(File)), *Data, Mime})) return;
      continue;
    }
    // An attached message or an OLE object: a storage, handed on as a
    // compound file of its own.
    std::unique_ptr<TOleStorage> Object = A->OpenStorage(StreamName(0x3701, kPtObject));
    if (!Object) continue;
    std::optional<std::string> Bytes = StorageToCompoundFile(*Object, Handler.BytesLeft());
    if (!Bytes) {
      if (!Handler.Add({Path + "object", {}, "", Handler.BytesLeft() + 1})) return;
      continue;
    }
    bool IsMessage = Object->StreamExists("__properties_version1.0") && Object->StreamExists("__substg1.0_0037001F");
    IsMessage = IsMessage || (Object->StreamExists("__properties_version1.0") && Object->StreamExists("__substg1.0_0037001E"));
    std::string Label = File.empty() ? std::string(IsMessage ? "message" : "object") : WideToUtf8(File);
    if (IsMessage && Label.size() < 4) Label += ".msg";
    else if (IsMessage && Label.compare(Label.size() - 4, 4, ".msg") != 0) Label += ".msg";
    if (!Handler.Add({Path + Label, *Bytes, IsMessage ? "application/vnd.ms-outlook" : Mime})) return;
  }
}

}  // namespace docsift
