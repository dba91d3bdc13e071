#include "readers/MobiReader.h"

#include <algorithm>
#include <cstring>

#include "framework/ByteOrder.h"
#include "framework/DateTime.h"
#include "framework/DRMError.h"
#include "framework/Exception.h"
#include "readers/HTMLReader.h"
#include "readers/MSPalmDoc.h"
#include "output/ReaderOutput.h"

namespace docsift {

using be::Get16;
using be::Get32;

namespace {

constexpr uint32_t kNullIndex = 0xFFFFFFFF;
constexpr int kMaxPhraseDepth = 32;

uint8_t Byte(std::string_view D, size_t I) { return I < D.size() ? static_cast<uint8_t>(D[I]) : 0; }

// A forward variable-width integer (7 bits a byte, the last byte flagged);
// Used gives the bytes taken.
uint32_t ForwardInt(std::string_view D, size_t Pos, size_t& Used) {
  uint32_t V = 0;
  Used = 0;
  while (Pos + Used < D.size() && Used < 4) {
    uint8_t B = Byte(D, Pos + Used);
    ++Used;
    V = (V << 7) | (B & 0x7F);
    if (B & 0x80) break;
  }
  if (Used == 0) Used = 1;  // nothing there: move on
  return V;
}

// The records of the database: views of the bytes.
std::vector<std::string_view> Records(std::string_view Data) {
  uint16_t Count = Get16(Data, 76);
  std::vector<std::string_view> R;
  R.reserve(Count);
  for (uint32_t K = 0; K < Count; ++K) {
    size_t Start = Get32(Data, 78 + 8 * K);
    size_t End = K + 1 < Count ? Get32(Data, 78 + 8 * (K + 1)) : Data.size();
    Start = std::min(Start, Data.size());
    End = std::clamp(End, Start, Data.size());
    R.push_back(Data.substr(Start, End - Start));
  }
  return R;
}

// One index (INDX header record and its entry records): entry names and
// their tags' values.
struct TIndexEntry {
  std::string Name;
  std::vector<std::pair<uint8_t, std::vector<uint32_t>>> Tags;
  const std::vector<uint32_t>* Tag(uint8_t T) const {
    for (const auto& P : Tags)
      if (P.first == T) return &P.second;
    return nullptr;
  }
};

std::vector<TIndexEntry> ReadIndex(const std::vector<std::string_view>& Recs, size_t First) {
  std::vector<TIndexEntry> Out;
  if (First >= Recs.size()) return Out;
  std::string_view H = Recs[First];
  if (H.substr(0, 4) != "INDX") return Out;
  uint32_t RecCount = Get32(H, 24);
  uint32_t TagxPos = Get32(H, 180);
  std::string_view Tagx = TagxPos < H.size() ? H.substr(TagxPos) : std::string_view();
  if (Tagx.substr(0, 4) != "TAGX") return Out;
  uint32_t TagxLen = std::min<uint32_t>(Get32(Tagx, 4), static_cast<uint32_t>(Tagx.size()));
  uint32_t ControlBytes = std::min<uint32_t>(Get32(Tagx, 8), 8);
  struct TTagX {
    uint8_t Tag, Values, Mask, Eof;
  };
  std::vector<TTagX> TagXs;
  for (uint32_t I = 12; I + 4 <= TagxLen && TagXs.size() < 64; I += 4)
    TagXs.push_back({Byte(Tagx, I), Byte(Tagx, I + 1), Byte(Tagx, I + 2), Byte(Tagx, I + 3)});
  for (size_t R = First + 1; R <= First + RecCount && R < Recs.size() && Out.size() < 1000000; ++R) {
    std::string_view D = Recs[R];
    if (D.substr(0, 4) != "INDX") continue;
    uint32_t Idxt = Get32(D, 20);
    uint32_t Count = std::min<uint32_t>(Get32(D, 24), 65536);
    if (Idxt >= D.size()) continue;
    std::vector<size_t> Pos;
    for (uint32_t J = 0; J < Count && Idxt + 4 + 2 * J + 2 <= D.size(); ++J) Pos.push_back(Get16(D, Idxt + 4 + 2 * J));
    Pos.push_back(Idxt);
    for (size_t J = 0; J + 1 < Pos.size(); ++J) {
      size_t S = Pos[J], E = std::min<size_t>(Pos[J + 1], D.size());
      if (S >= E) continue;
      TIndexEntry Entry;
      size_t NameLen = Byte(D, S);
      Entry.Name = std::string(D.substr(std::min(S + 1, D.size()), NameLen));
      size_t P = S + 1 + NameLen;
      if (P + ControlBytes > E) {
        Out.push_back(std::move(Entry));
        continue;
      }
      std::string_view Control = D.substr(P, ControlBytes);
      P += ControlBytes;
      struct TPending {
        uint8_t Tag, Values;
        uint32_t Count, Bytes;
      };
      std::vector<TPending> Pending;
      size_t CB = 0;
      for (const TTagX& X : TagXs) {
        if (X.Eof == 1) {
          ++CB;
          continue;
        }
        if (CB >= Control.size() || X.Mask == 0) continue;
        uint8_t V = static_cast<uint8_t>(Byte(Control, CB) & X.Mask);
        if (V == 0) continue;
        if (V == X.Mask && __builtin_popcount(X.Mask) > 1) {
          size_t Used;
          uint32_t Bytes = ForwardInt(D.substr(0, E), P, Used);
          P += Used;
          Pending.push_back({X.Tag, X.Values, 0, Bytes});
        } else {
          uint8_t M = X.Mask;
          while ((M & 1) == 0) {
            M >>= 1;
            V >>= 1;
          }
          Pending.push_back({X.Tag, X.Values, V, 0});
        }
      }
      for (const TPending& T : Pending) {
        std::vector<uint32_t> Values;
        if (T.Count > 0) {
          uint32_t N = std::min<uint32_t>(T.Count * std::max<uint32_t>(T.Values, 1), 256);
          for (uint32_t K = 0; K < N && P < E; ++K) {
            size_t Used;
            Values.push_back(ForwardInt(D.substr(0, E), P, Used));
            P += Used;
          }
        } else {
          size_t Taken = 0;
          while (Taken < T.Bytes && P < E && Values.size() < 256) {
            size_t Used;
            Values.push_back(ForwardInt(D.substr(0, E), P, Used));
            P += Used;
            Taken += Used;
          }
        }
        Entry.Tags.emplace_back(T.Tag, std::move(Values));
      }
      Out.push_back(std::move(Entry));
    }
  }
  return Out;
}

// A KF8 book's text flow with each skeleton's fragments put back at their
// insert positions; fragments that point outside the text are left out
// (Damaged is set).
std::string AssembleKF8(std::string_view Text, const std::vector<TIndexEntry>& Skeletons,
                        const std::vector<TIndexEntry>& Fragments, bool& Damaged) {
  std::string Out;
  size_t Frag = 0;
  for (const TIndexEntry& Skel : Skeletons) {
    const auto* Count = Skel.Tag(1);
    const auto* Span = Skel.Tag(6);
    if (!Count || Count->empty() || !Span || Span->size() < 2) {
      Damaged = true;
      continue;
    }
    size_t SkelPos = (*Span)[0], SkelLen = (*Span)[1];
    if (SkelPos > Text.size() || SkelLen > Text.size() - SkelPos) {
      Damaged = true;
      continue;
    }
    std::string Skeleton(Text.substr(SkelPos, SkelLen));
    size_t Base = SkelPos + SkelLen;
    for (uint32_t I = 0; I < (*Count)[0] && Frag < Fragments.size(); ++I, ++Frag) {
      const TIndexEntry& F = Fragments[Frag];
      const auto* FSpan = F.Tag(6);
      size_t Insert = 0;
      bool Number = !F.Name.empty();
      for (char C : F.Name) {
        if (C < '0' || C > '9') Number = false;
        else Insert = std::min<size_t>(Insert * 10 + static_cast<size_t>(C - '0'), SIZE_MAX / 16);
      }
      size_t Length = FSpan && FSpan->size() >= 2 ? (*FSpan)[1] : 0;
      if (!Number || Insert < SkelPos || Insert - SkelPos > Skeleton.size() || Base > Text.size() ||
          Length > Text.size() - Base) {
        Damaged = true;
        continue;
      }
      Skeleton.insert(Insert - SkelPos, Text.substr(Base, Length));
      Base += Length;
    }
    Out += Skeleton;
    Out.push_back('\n');
  }
  return Out;
}

}  // namespace

// ---- HUFF/CDIC ----

THuffCdicReader::THuffCdicReader(std::string_view Huff, const std::vector<std::string_view>& Cdics) {
  if (Huff.size() < 24 || Huff.substr(0, 8) != std::string_view("HUFF\0\0\0\x18", 8))
    throw Exception("damaged Huffman table in the book");
  uint32_t Off1 = Get32(Huff, 8), Off2 = Get32(Huff, 12);
  if (Off1 > Huff.size() || Huff.size() - Off1 < 1024 || Off2 > Huff.size() || Huff.size() - Off2 < 256)
    throw Exception("damaged Huffman table in the book");
  for (int I = 0; I < 256; ++I) {
    uint32_t V = Get32(Huff, Off1 + 4 * I);
    uint8_t Len = V & 0x1F;
    if (Len == 0) Len = 1;
    FDict1[I] = {Len, (V & 0x80) != 0, static_cast<uint32_t>((((uint64_t(V >> 8) + 1) << (32 - Len)) - 1))};
  }
  FMinCode[0] = 0;
  FMaxCode[0] = 0xFFFFFFFFull;
  for (int Len = 1; Len <= 32; ++Len) {
    uint64_t Min = Get32(Huff, Off2 + 8 * (Len - 1)), Max = Get32(Huff, Off2 + 8 * (Len - 1) + 4);
    FMinCode[Len] = Min << (32 - Len);
    FMaxCode[Len] = ((Max + 1) << (32 - Len)) - 1;
  }
  for (std::string_view C : Cdics) {
    if (C.size() < 16 || C.substr(0, 8) != std::string_view("CDIC\0\0\0\x10", 8))
      throw Exception("damaged Huffman dictionary in the book");
    uint32_t Phrases = Get32(C, 8), Bits = std::min<uint32_t>(Get32(C, 12), 31);
    uint64_t N = std::min<uint64_t>(uint64_t(1) << Bits, Phrases > FPhrases.size() ? Phrases - FPhrases.size() : 0);
    N = std::min<uint64_t>(N, (C.size() - 16) / 2);
    for (uint64_t K = 0; K < N; ++K) {
      size_t Off = 16 + Get16(C, 16 + 2 * K);
      uint16_t Len = Get16(C, Off);
      size_t From = std::min(Off + 2, C.size());
      std::string_view Raw = C.substr(From, std::min<size_t>(Len & 0x7FFF, C.size() - From));
      bool Stored = (Len & 0x8000) != 0;
      FPhrases.push_back({Raw, {}, static_cast<uint8_t>(Stored ? 2 : 0), Stored});
    }
  }
}

std::string THuffCdicReader::Unpack(std::string_view Data, TWorkBudget* Budget) {
  std::string Out;
  UnpackInto(Data, Out, 0, Budget);
  return Out;
}

void THuffCdicReader::UnpackInto(std::string_view Data, std::string& Out, int Depth, TWorkBudget* Budget) {
  if (Depth > kMaxPhraseDepth) return;
  int64_t BitsLeft = static_cast<int64_t>(Data.size()) * 8;
  auto Word = [&](size_t Pos) {
    uint64_t X = 0;
    for (size_t K = 0; K < 8; ++K) X = (X << 8) | Byte(Data, Pos + K);
    return X;
  };
  size_t Pos = 0;
  uint64_t X = Word(0);
  int N = 32;
  while (true) {
    if (N <= 0) {
      Pos += 4;
      X = Word(Pos);
      N += 32;
    }
    uint32_t Code = static_cast<uint32_t>((X >> N) & 0xFFFFFFFFu);
    TCode C = FDict1[Code >> 24];
    uint32_t Len = C.Length;
    uint64_t Max = C.MaxCode;
    if (!C.Terminal) {
      while (Len < 32 && Code < FMinCode[Len]) ++Len;
      Max = FMaxCode[Len];
    }
    N -= static_cast<int>(Len);
    BitsLeft -= Len;
    if (BitsLeft < 0) break;
    uint64_t R = (Max - Code) >> (32 - Len);
    if (R >= FPhrases.size()) break;  // a code with no phrase: damaged data
    TPhrase& P = FPhrases[R];
    if (P.State == 0 && !P.Stored) {
      P.State = 1;
      std::string Expanded;
      UnpackInto(P.Raw, Expanded, Depth + 1, Budget);
      P.Expanded = std::move(Expanded);
      P.State = 2;
    } else if (P.State == 1) {
      break;  // a phrase that contains itself
    }
    // Stored phrases are their raw bytes; compressed ones were expanded.
    std::string_view Piece = P.Stored ? P.Raw : std::string_view(P.Expanded);
    if (Budget && !Budget->Charge(wkDecoded, Piece.size())) break;
    Out.append(Piece);
  }
}

size_t MobiTrailingSize(std::string_view Record, uint16_t Flags) {
  size_t Size = Record.size();
  size_t Num = 0;
  for (uint16_t F = Flags >> 1; F != 0; F >>= 1) {
    if (!(F & 1)) continue;
    // A backward variable-width size at the end of what is left.
    size_t End = Size - std::min(Num, Size);
    uint32_t V = 0;
    int Shift = 0;
    for (size_t K = End; K > 0 && Shift < 28; --K) {
      uint8_t B = Byte(Record, K - 1);
      V |= static_cast<uint32_t>(B & 0x7F) << Shift;
      Shift += 7;
      if (B & 0x80) break;
    }
    Num += V;
    if (Num >= Size) return Size;
  }
  if (Flags & 1) {
    if (Num < Size) Num += (Byte(Record, Size - Num - 1) & 3) + 1;
  }
  return std::min(Num, Size);
}

// ---- the book ----

int TMobiBook::DetectSignature(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  if (Data.size() < 86) return 0;
  return Data.substr(60, 8) == "BOOKMOBI" ? 3 : 0;
}

void TMobiBook::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  FSummary.Clear();
  FHtml.clear();
  FLanguage.clear();
  FIsbn.clear();
  for (auto& L : FParts) L->Clear();
}

std::vector<TNamedTextList> TMobiBook::SecondaryTexts() const {
  return {{"footnotes", FParts[0].get()}, {"endnotes", FParts[1].get()}};
}

void TMobiBook::LoadFromFile(const std::string& AFileName) {
  TMSWBaseDocument::LoadFromFile(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TMobiBook::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  std::string Owned;
  std::string_view Data = StreamBytes(Stream, Owned);
  {
    TDetectProbe Probe(Data);
    if (DetectSignature(Probe) == 0) throw Exception("Not a Mobipocket book.");
  }
  std::vector<std::string_view> Recs = Records(Data);
  if (Recs.empty() || Recs[0].size() < 16) throw Exception("damaged book: no header record");

  // The header record of the part read: a combined file's KF8 part when it
  // has one, else the first.
  auto HeaderAt = [&](size_t Base) -> std::string_view { return Base < Recs.size() ? Recs[Base] : std::string_view(); };
  std::string_view R0 = Recs[0];
  size_t Base = 0;
  uint32_t Encoding = Get32(R0, 28);
  auto ReadExth = [&](std::string_view Rec, bool Properties) -> uint32_t {
    uint32_t Boundary = kNullIndex;
    if (Rec.substr(16, 4) != "MOBI" || !(Get32(Rec, 128) & 0x40)) return Boundary;
    size_t P = 16 + static_cast<size_t>(Get32(Rec, 20));
    if (P > Rec.size() || Rec.substr(P, 4) != "EXTH") return Boundary;
    uint32_t Count = Get32(Rec, P + 8);
    size_t Q = P + 12;
    int CP = Get32(Rec, 28) == 65001 ? 65001 : 1252;
    for (uint32_t K = 0; K < Count && K < 10000 && Q + 8 <= Rec.size(); ++K) {
      uint32_t Type = Get32(Rec, Q), Len = Get32(Rec, Q + 4);
      if (Len < 8 || Len > Rec.size() - Q) break;
      std::string_view V = Rec.substr(Q + 8, Len - 8);
      Q += Len;
      if (Type == 121 && V.size() >= 4) Boundary = Get32(V, 0);
      if (!Properties) continue;
      WideString S = CodePageToWide(V, CP);
      auto Join = [&](WideString& Field) {
        if (!Field.empty()) Field += u"; ";
        Field += S;
      };
      switch (Type) {
        case 100: Join(FSummary.Author); break;
        case 101: FSummary.Company = S; break;
        case 103: FSummary.Comments = S; break;
        case 104: FIsbn = S; break;
        case 105: Join(FSummary.Subject); break;
        case 106: {
          std::string D = WideToUtf8(S);
          int Y = 0, Mo = 0, Dy = 0;
          if (std::sscanf(D.c_str(), "%d-%d-%d", &Y, &Mo, &Dy) >= 1 && Y > 1600 && Y < 10000)
            FSummary.Created = EncodeDateTime(Y, Mo >= 1 && Mo <= 12 ? Mo : 1, Dy >= 1 && Dy <= 31 ? Dy : 1);
          break;
        }
        case 108: if (FSummary.LastAuthor.empty()) FSummary.LastAuthor = S; break;
        case 503: FSummary.Title = S; break;
        case 524: FLanguage = S; break;
        default: break;
      }
    }
    return Boundary;
  };
  if (R0.substr(16, 4) != "MOBI") throw Exception("damaged book: no MOBI header");
  bool WantProps = FParseItems.Contains(wpiSummaryInformation);
  uint32_t Boundary = ReadExth(R0, WantProps);
  if (WantProps && FSummary.Title.empty()) {
    uint32_t NameOff = Get32(R0, 84), NameLen = Get32(R0, 88);
    if (NameOff < R0.size()) FSummary.Title = CodePageToWide(R0.substr(NameOff, NameLen), Encoding == 65001 ? 65001 : 1252);
    if (FSummary.Title.empty()) {
      std::string_view Name = Data.substr(0, 32);
      FSummary.Title = CodePageToWide(Name.substr(0, Name.find('\0')), 1252);
    }
  }
  if (Get16(R0, 12) != 0) throw EDRMProtected();
  if (Boundary != kNullIndex && Boundary > 0 && Boundary < Recs.size() && HeaderAt(Boundary).substr(16, 4) == "MOBI") {
    Base = Boundary;
    if (Get16(Recs[Base], 12) != 0) throw EDRMProtected();
  }
  std::string_view H = Recs[Base];
  Encoding = Get32(H, 28);
  const uint16_t Compression = Get16(H, 0);
  const uint32_t TextLength = Get32(H, 4);
  const uint16_t TextRecords = Get16(H, 8);
  const uint32_t HeaderLen = Get32(H, 20);
  const uint32_t Version = Get32(H, 36);
  const uint16_t ExtraFlags = HeaderLen >= 0xE4 ? Get16(H, 242) : 0;
  if (!FParseItems.Contains(wpiText)) return;

  std::unique_ptr<THuffCdicReader> Huff;
  if (Compression == 17480) {
    uint32_t HuffRec = Get32(H, 112), HuffCount = Get32(H, 116);
    size_t First = Base + HuffRec;
    if (HuffRec == 0 || HuffCount == 0 || First >= Recs.size()) throw Exception("damaged book: no Huffman tables");
    std::vector<std::string_view> Cdics;
    for (size_t K = First + 1; K < First + HuffCount && K < Recs.size(); ++K) Cdics.push_back(Recs[K]);
    Huff = std::make_unique<THuffCdicReader>(Recs[First], Cdics);
  } else if (Compression != 1 && Compression != 2) {
    throw Exception("unknown compression in the book (" + std::to_string(Compression) + ")");
  }

  std::string Raw;
  bool Cut = false;
  for (size_t K = 1; K <= TextRecords && !Cut; ++K) {
    if (Base + K >= Recs.size()) {
      AddWarning("the book's text records end early");
      break;
    }
    std::string_view Rec = Recs[Base + K];
    Rec.remove_suffix(MobiTrailingSize(Rec, ExtraFlags));
    std::string Text;
    if (Compression == 2) Text = TPalmDocFile::DecompressText(Rec, 4096);
    else if (Huff) Text = Huff->Unpack(Rec, &Budget());
    else Text.assign(Rec);
    if (!Budget().Charge(wkDecoded, Text.size())) Cut = true;
    Raw += Text;
    if (Budget().Exhausted(wkDecoded)) Cut = true;
  }
  if (TextLength > 0 && Raw.size() > TextLength) Raw.resize(TextLength);

  // KF8: the text flow (the first of the flow table), its skeletons with
  // their fragments.
  if (Version >= 8) {
    uint32_t FdstRec = Get32(H, 192);
    if (FdstRec != kNullIndex && Base + FdstRec < Recs.size()) {
      std::string_view Fdst = Recs[Base + FdstRec];
      if (Fdst.substr(0, 4) == "FDST" && Get32(Fdst, 8) > 0) {
        size_t Start = Get32(Fdst, 12), End = Get32(Fdst, 16);
        if (Start <= End && End <= Raw.size()) Raw = Raw.substr(Start, End - Start);
      }
    }
    uint32_t FragIdx = Get32(H, 248), SkelIdx = Get32(H, 252);
    if (FragIdx != kNullIndex && SkelIdx != kNullIndex) {
      std::vector<TIndexEntry> Skeletons = ReadIndex(Recs, Base + SkelIdx);
      std::vector<TIndexEntry> Fragments = ReadIndex(Recs, Base + FragIdx);
      if (!Skeletons.empty()) {
        bool Damaged = false;
        std::string Assembled = AssembleKF8(Raw, Skeletons, Fragments, Damaged);
        if (Damaged) AddWarning("the book's fragment table points outside its text: some text is left out");
        if (!Assembled.empty() || Damaged) Raw = std::move(Assembled);
      }
    }
  }
  FHtml = std::move(Raw);

  TReaderOutput Output(*this, [this](TDocumentPart P) -> TWideStrings* {
    switch (P) {
      case dpBody: return FText.get();
      case dpFootnotes: return FParts[0].get();
      case dpEndnotes: return FParts[1].get();
      default: return nullptr;
    }
  });
  THTMLReadResult R = ReadHTML(FHtml, Output, nullptr, Encoding == 65001 ? 65001 : 1252);
  Output.Finish();
  for (const std::string& W : R.Warnings) AddWarning(W);
}

}  // namespace docsift
