#include "readers/MSPalmDoc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/MSWordCnst.h"

namespace docsift {

namespace {
constexpr size_t kHeaderSize = 78;
constexpr uint8_t kPeanutKey = 0xA5;

bool TypeIs(const TPDBHeader& H, const char* Type, const char* Creator) {
  return std::memcmp(H.PDBType, Type, 4) == 0 && std::memcmp(H.Creator, Creator, 4) == 0;
}

TPDBHeader ReadHeader(TStream& S) {
  TPDBHeader H;
  S.ReadBuffer(H.Name, 32);
  H.Attributes = S.ReadU16BE();
  H.Version = S.ReadU16BE();
  H.CreateTime = S.ReadU32BE();
  H.ModifyTime = S.ReadU32BE();
  H.BackupTime = S.ReadU32BE();
  H.ModificationNumber = S.ReadU32BE();
  H.AppInfoIDc = S.ReadU32BE();
  H.SortInfoID = S.ReadU32BE();
  S.ReadBuffer(H.PDBType, 4);
  S.ReadBuffer(H.Creator, 4);
  H.IDSeed = S.ReadU32BE();
  H.NextRecordList = S.ReadU32BE();
  H.NumRecords = S.ReadU16BE();
  return H;
}

}  // namespace

bool TPalmDocFile::IsPeanutFile() const { return TypeIs(Header, "PNRD", "PPRS"); }

int TPalmDocFile::DetectSignature(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  if (Data.size() < kHeaderSize) return 0;
  std::string_view Sig = Data.substr(60, 8);
  return Sig == "TEXtREAd" || Sig == "PNRDPPRS" ? 3 : 0;
}

std::string TPalmDocFile::DecompressText(std::string_view Source, uint16_t Capacity) {
  std::string Out;
  Out.reserve(Capacity);
  const auto* P = reinterpret_cast<const uint8_t*>(Source.data());
  size_t N = Source.size();
  for (size_t I = 0; I < N; ++I) {
    uint8_t B = P[I];
    if (B == 0) {
      Out.push_back(' ');
    } else if (B <= 8) {
      size_t Count = std::min<size_t>(B, N - I - 1);
      Out.append(Source.substr(I + 1, Count));
      I += Count;
    } else if (B <= 0x7F) {
      Out.push_back(static_cast<char>(B));
    } else if (B <= 0xBF) {
      if (I + 1 >= N) break;  // a pair cut off at the end of the record
      unsigned V = (B << 8) | P[++I];
      size_t Distance = (V & 0x3FFF) >> 3;
      size_t Length = (V & 7) + 3;
      // A distance reaching before the start of the output (or zero) has no
      // sound meaning: those positions copy nothing.
      for (size_t K = 0; K < Length; ++K) {
        if (Distance == 0 || Distance > Out.size()) continue;
        Out.push_back(Out[Out.size() - Distance]);
      }
    } else {
      Out.push_back(' ');
      Out.push_back(static_cast<char>(B ^ 0x80));
    }
  }
  return Out;
}

void TPalmDocFile::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  FSummaryInformation.Clear();
}

void TPalmDocFile::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TPalmDocFile::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  Header = TPDBHeader();
  Record0 = TPDB_DocRecord0();
  Stream.SetPosition(0);
  Header = ReadHeader(Stream);
  bool Peanut = IsPeanutFile();
  if (!TypeIs(Header, "TEXt", "REAd") && !Peanut) throw Exception("Not valid PalmDoc text file.");
  if (FParseItems.Contains(wpiSummaryInformation)) {
    std::string_view Name(Header.Name, sizeof Header.Name);
    Name = Name.substr(0, Name.find('\0'));
    FSummaryInformation.Title = CodePageToWide(Name, GuessCodePage(Name));
  }

  const int64_t StreamSize = Stream.Size();
  const uint32_t RecordCount = Header.NumRecords;
  // The record list: one 8-byte entry per record, read once.
  std::vector<uint32_t> Offsets(RecordCount);
  for (uint32_t K = 0; K < RecordCount; ++K) {
    Stream.SetPosition(static_cast<int64_t>(kHeaderSize) + 8 * K);
    Offsets[K] = Stream.ReadU32BE();
  }
  int TextRecords = static_cast<int>(RecordCount) - 1;
  uint16_t Capacity;
  if (RecordCount == 0) throw EReadError("Stream read error");
  Stream.SetPosition(Offsets[0]);
  if (Peanut) {
    uint8_t Rec[116];
    Stream.ReadBuffer(Rec, sizeof Rec);
    Record0.Version = static_cast<uint16_t>((Rec[0] << 8) | Rec[1]);
    Record0.NumRecords = static_cast<uint16_t>((Rec[8] << 8) | Rec[9]);
    TextRecords = std::min<int>(TextRecords, static_cast<int>(Record0.NumRecords) - 1);
    Capacity = 4096;
    Record0.RecSize = Capacity;
  } else {
    Record0.Version = Stream.ReadU16BE();
    Record0.spare = Stream.ReadU16BE();
    Record0.DocSize = Stream.ReadU32BE();
    Record0.NumRecords = Stream.ReadU16BE();
    Record0.RecSize = Stream.ReadU16BE();
    Record0.Position = Stream.ReadU32BE();
    Capacity = Record0.RecSize;
    // Records after the text ones (bookmarks, images) are not text.
    if (Record0.NumRecords > 0) TextRecords = std::min<int>(TextRecords, Record0.NumRecords);
  }
  if (!FParseItems.Contains(wpiText)) return;

  // Decode all records first: lines may run across record boundaries, and
  // the book declares no encoding, so it is guessed from the whole text
  // (UTF-8, the ANSI code page, or another 8-bit code page).
  // Records lie one after the other: a record list whose offsets go back
  // (0, end, 0, end, ...) would otherwise read the whole file once per
  // record, so a record never starts before the end of the one read last.
  // Every record's bytes, as decoded, are charged to the document's budget.
  std::string All;
  int64_t PrevEnd = 0;
  TWorkBudget& Work = Budget();
  for (int K = 1; K <= TextRecords; ++K) {
    if (Work.Exhausted(wkDecoded)) {
      Work.Reach(wkDecoded);  // records are left unread: a warning
      break;
    }
    int64_t Start = std::max<int64_t>(Offsets[static_cast<size_t>(K)], PrevEnd);
    int64_t End = K + 1 < static_cast<int>(RecordCount) ? Offsets[static_cast<size_t>(K) + 1] : StreamSize;
    Start = std::min(Start, StreamSize);
    End = std::clamp(End, Start, StreamSize);
    PrevEnd = End;
    Stream.SetPosition(Start);
    std::string Rec = Stream.ReadBytes(static_cast<size_t>(End - Start));
    if (Peanut)
      for (char& C : Rec) C = static_cast<char>(C ^ kPeanutKey);
    if (Record0.Version == 2) Rec = DecompressText(Rec, Capacity);
    Work.ChargeDecoded(Rec.size(), false);
    All += Rec;
  }
  const int CodePage = GuessCodePage(All);

  AddText(GetTextStart(), FText.get());
  // One element per line; CR LF, CR and LF all end a line.
  size_t LineStart = 0;
  for (size_t I = 0; I <= All.size() && !IsCancelExtract; ++I) {
    if (I < All.size() && All[I] != '\n' && All[I] != '\r') continue;
    if (I == All.size() && LineStart == I) break;
    WideString Line = CodePageToWide(std::string_view(All).substr(LineStart, I - LineStart), CodePage);
    if (FTextFormating == tfHTML) AddText(u"<p>" + Escape(Line) + u"</p>", FText.get());
    else if (FTextFormating == tfRTF) AddText(Escape(Line) + u"\\par", FText.get());
    else AddText(Line, FText.get());
    if (I + 1 < All.size() && All[I] == '\r' && All[I + 1] == '\n') ++I;
    LineStart = I + 1;
  }
  AddText(GetTextFinish(), FText.get());
}

}  // namespace docsift
