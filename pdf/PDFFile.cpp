#include "pdf/PDFFile.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "pdf/PDFFilters.h"

namespace docsift {

namespace {
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

bool StartsWithNoCase(std::string_view D, size_t Pos, std::string_view What) {
  if (Pos > D.size() || D.size() - Pos < What.size()) return false;
  for (size_t I = 0; I < What.size(); ++I)
    if (std::tolower(static_cast<unsigned char>(D[Pos + I])) != What[I]) return false;
  return true;
}

// Marks an object as being loaded for the lifetime of the guard.
class TLoadingGuard {
public:
  TLoadingGuard(std::vector<uint8_t>& Flags, int Num) : FFlags(Flags), FNum(static_cast<size_t>(Num)) {
    if (FFlags.size() <= FNum) FFlags.resize(FNum + 1, 0);
    FFlags[FNum] = 1;
  }
  ~TLoadingGuard() {
    if (FNum < FFlags.size()) FFlags[FNum] = 0;
  }

private:
  std::vector<uint8_t>& FFlags;
  size_t FNum;
};
}  // namespace

TPDFFile::TPDFFile(TPDFLimits Limits) : FLimits(Limits) {}

void TPDFFile::Load(ByteString Bytes) {
  FBytes = std::move(Bytes);
  FVersion = "1.0";
  FHeaderOffset = 0;
  FOffsetBias = 0;
  FTrailer = TPDFDict();
  FTrailerKeys.clear();
  FReadXRefStreams.clear();
  FXRefs.Clear();
  FRepaired = FInRepair = false;
  FSecurity = nullptr;
  FEncryptObj = -1;
  FCache.clear();
  FLoading.clear();
  FLoadDepth = 0;
  FObjectStreams.clear();
  FObjectStreamBytes = 0;
  FSortedOffsets.clear();
  FRepairObjectStreams.clear();
  FEndstreamCache = {};

  // The header may follow some junk, but only within the first 1024 bytes.
  std::string_view D(FBytes);
  size_t Limit = std::min<size_t>(D.size(), 1024);
  size_t Header = std::string_view::npos;
  for (size_t I = 0; I + 5 <= D.size() && I < Limit; ++I)
    if (D[I] == '%' && StartsWithNoCase(D, I, "%pdf-")) {
      Header = I;
      break;
    }
  if (Header == std::string_view::npos) throw EPDFError("This is not valid PDF-document");
  FHeaderOffset = Header;
  std::string V;
  for (size_t I = Header + 5; I < D.size() && I < Header + 9; ++I) {
    char C = D[I];
    if (!IsDigit(C) && C != '.') break;
    V.push_back(C);
  }
  FVersion = V;

  bool Ok = false;
  try {
    Ok = ReadXRefChain();
  } catch (const EPDFError&) {
    Ok = false;
  }
  if (!Ok || !FTrailer.Has("Root")) Repair();
}

bool TPDFFile::ReadXRefChain() {
  std::string_view D(FBytes);
  size_t P = D.rfind("startxref");
  if (P == std::string_view::npos) return false;
  TPDFLexer L(D, P + 9);
  TPDFToken T;
  if (!L.Next(T) || T.Kind != TPDFTokenKind::Integer) return false;
  int64_t Offset = T.Int;
  std::unordered_set<int64_t> Visited;
  bool Any = false;
  for (int Sections = 0; Offset >= 0 && Sections < FLimits.MaxXRefSections; ++Sections) {
    if (!Visited.insert(Offset).second) break;  // a /Prev cycle
    TPDFDict Section;
    // A section that cannot be read leaves the table incomplete: rebuild.
    if (!ReadXRefSection(Offset, Section)) return false;
    Any = true;
    MergeTrailer(Section);
    const TPDFObject& Prev = Section.Get("Prev");
    Offset = Prev.IsNumber() ? Prev.AsInt() : -1;
  }
  return Any;
}

bool TPDFFile::ReadXRefSection(int64_t Offset, TPDFDict& SectionTrailer) {
  std::string_view D(FBytes);
  int64_t Biases[2] = {0, static_cast<int64_t>(FHeaderOffset)};
  for (int B = 0; B < (FHeaderOffset ? 2 : 1); ++B) {
    int64_t Pos = Offset + Biases[B];
    if (Pos < 0 || Pos >= static_cast<int64_t>(D.size())) continue;
    TPDFLexer L(D, static_cast<size_t>(Pos));
    L.SkipWhite();
    size_t P = L.Position();
    int64_t SaveBias = FOffsetBias;
    FOffsetBias = Biases[B];
    if (D.substr(P, 4) == "xref") {
      if (ReadClassicTable(P + 4, SectionTrailer)) {
        // A hybrid file: the table's trailer also names a cross-reference
        // stream that lists the objects kept in object streams.
        // Each stream is read once: every section of a chain may name the
        // same one, and reading it again adds nothing (older sections only
        // fill gaps) but would cost its whole decoding each time.
        const TPDFObject& Stm = SectionTrailer.Get("XRefStm");
        if (Stm.IsInteger() && Stm.AsInt() >= 0 && Stm.AsInt() + FOffsetBias < static_cast<int64_t>(D.size()) &&
            FReadXRefStreams.insert(Stm.AsInt() + FOffsetBias).second)
          ReadXRefStream(static_cast<size_t>(Stm.AsInt() + FOffsetBias), nullptr);
        return true;
      }
    } else if (P < D.size() && IsDigit(D[P])) {
      if (ReadXRefStream(P, &SectionTrailer)) return true;
    }
    FOffsetBias = SaveBias;
  }
  return false;
}

bool TPDFFile::ReadClassicTable(size_t Pos, TPDFDict& SectionTrailer) {
  std::string_view D(FBytes);
  TPDFLexer L(D, Pos);
  TPDFToken A, B, C;
  int64_t Next = 0;
  bool FirstOfSubsection = false;
  while (L.Next(A)) {
    if (A.Is("trailer")) {
      TPDFParser P(D, L.Position(), FLimits.MaxNesting);
      TPDFObject T;
      if (!P.ParseObject(T) || !T.IsDict()) return false;
      SectionTrailer = T.AsDict();
      return true;
    }
    if (A.Kind != TPDFTokenKind::Integer || !L.Next(B) || B.Kind != TPDFTokenKind::Integer) return false;
    size_t Save = L.Position();
    if (L.Next(C) && C.Kind == TPDFTokenKind::Keyword && (C.Text == "n" || C.Text == "f")) {
      // Some writers number the first subsection from 1 although it starts
      // with the entry of object 0 (offset 0, generation 65535, free).
      if (FirstOfSubsection && Next == 1 && C.Text == "f" && A.Int == 0 && B.Int >= 65535) Next = 0;
      FirstOfSubsection = false;
      int64_t Num = Next++;
      if (C.Text == "n" && A.Int > 0 && Num > 0) SetEntry(Num, xrkUnCompressed, A.Int, B.Int);
    } else {
      // A subsection header: first object number and count.
      L.SetPosition(Save);
      if (A.Int < 0 || B.Int < 0) return false;
      Next = A.Int;
      FirstOfSubsection = true;
    }
  }
  return false;  // no trailer
}

bool TPDFFile::ReadXRefStream(size_t Pos, TPDFDict* SectionTrailer) {
  int Num, Gen;
  TPDFObject O;
  if (!ParseAt(static_cast<int64_t>(Pos), Num, Gen, O) || !O.IsStream()) return false;
  const TPDFDict& Dict = O.AsDict();
  const TPDFArray& WArr = Dict.Get("W").AsArray();
  if (WArr.size() < 3) return false;
  int W[3];
  for (int I = 0; I < 3; ++I) {
    int64_t V = WArr[static_cast<size_t>(I)].AsInt(-1);
    if (V < 0 || V > 8) return false;
    W[I] = static_cast<int>(V);
  }
  const size_t Row = static_cast<size_t>(W[0] + W[1] + W[2]);
  if (Row == 0) return false;
  ByteString Data = DecodeStream(O);
  const int64_t Size = Dict.Get("Size").AsInt(0);
  std::vector<int64_t> Index;
  for (const TPDFObject& I : Dict.Get("Index").AsArray()) Index.push_back(I.AsInt(0));
  if (Index.size() < 2) Index = {0, Size};
  const auto* U = reinterpret_cast<const uint8_t*>(Data.data());
  size_t P = 0;
  auto Field = [&](int Width, int64_t Default) {
    if (Width == 0) return Default;
    uint64_t V = 0;
    for (int K = 0; K < Width; ++K) V = (V << 8) | U[P++];
    return static_cast<int64_t>(V & INT64_MAX);
  };
  for (size_t I = 0; I + 1 < Index.size(); I += 2) {
    int64_t First = Index[I], Count = Index[I + 1];
    for (int64_t K = 0; K < Count && P + Row <= Data.size(); ++K) {
      // Without a type field every row is an object in use (type 1).
      int64_t Type = Field(W[0], 1);
      int64_t F2 = Field(W[1], 0);
      int64_t F3 = Field(W[2], 0);
      if (Type == 1) SetEntry(First + K, xrkUnCompressed, F2, F3);
      else if (Type == 2) SetEntry(First + K, xrkCompressed, F2, F3);
    }
  }
  if (SectionTrailer) *SectionTrailer = Dict;
  return true;
}

int64_t TPDFFile::ObjectNumberCap() const {
  // Object numbers are bounded by the file's size: a table (or an object
  // stream) that claims far more objects than the file can hold is not
  // believed. The table is a vector indexed by number.
  return std::min<int64_t>(FLimits.MaxObjectNumber, static_cast<int64_t>(FBytes.size() / 2) + 65536);
}

void TPDFFile::SetEntry(int64_t Num, TQDPDFXRefKind Kind, int64_t Field2, int64_t Field3) {
  const int64_t Cap = ObjectNumberCap();
  if (Num <= 0 || Num >= Cap) return;
  TQDPDFXRef* E = FXRefs.AddItem(static_cast<int>(Num));
  if (E->Kind() != xrkFree) return;  // set by a newer section
  if (Kind == xrkUnCompressed) {
    if (Field2 <= 0) return;
    E->SetKind(xrkUnCompressed);
    E->SetOffset(Field2 + FOffsetBias);
    E->SetGen(static_cast<int32_t>(std::clamp<int64_t>(Field3, 0, 65535)));
  } else if (Kind == xrkCompressed) {
    if (Field2 <= 0 || Field2 >= Cap || Field2 == Num) return;
    E->SetKind(xrkCompressed);
    E->SetObjNumber(static_cast<int32_t>(Field2));
    E->SetOffset(Field3);
    E->SetGen(0);
  }
  FSortedOffsets.clear();
}

void TPDFFile::MergeTrailer(const TPDFDict& D) {
  // The keys present are kept in a set beside the trailer: damaged files
  // may hold hundreds of thousands of keys or trailers, and a lookup per
  // key would be quadratic.
  for (const auto& [Key, Value] : D.Entries())
    if (FTrailerKeys.insert(Key).second) FTrailer.Add(Key, Value);
}

bool TPDFFile::ParseAt(int64_t Offset, int& Num, int& Gen, TPDFObject& Out) {
  if (Offset < 0 || Offset >= static_cast<int64_t>(FBytes.size())) return false;
  TPDFParser P(FBytes, static_cast<size_t>(Offset), FLimits.MaxNesting);
  P.SetEndstreamCache(&FEndstreamCache);
  try {
    return P.ParseIndirect(Num, Gen, Out, [this](TPDFRef R) { return ResolveLength(R); });
  } catch (const EPDFError&) {
    return false;
  }
}

int64_t TPDFFile::ResolveLength(TPDFRef Ref) {
  TPDFObject L = LoadObject(Ref.Num, false);
  return L.IsInteger() && L.AsInt() >= 0 ? L.AsInt() : -1;
}

void TPDFFile::SetSecurity(TPDFSecurityHandler* Handler, int EncryptObj) {
  FSecurity = Handler;
  FEncryptObj = EncryptObj;
  FCache.clear();
  FObjectStreams.clear();
  FObjectStreamBytes = 0;
  if (FRepaired) RegisterRepairedObjectStreams();
}

TPDFObject TPDFFile::GetObject(int Num) { return LoadObject(Num, true); }

TPDFObject TPDFFile::LoadObject(int Num, bool AllowRepair) {
  if (Num <= 0) return TPDFObject();
  auto It = FCache.find(Num);
  if (It != FCache.end()) return It->second;
  if (static_cast<size_t>(Num) < FLoading.size() && FLoading[static_cast<size_t>(Num)]) return TPDFObject();  // cycle
  // Distinct objects can still chain loads without a cycle (each stream's
  // length in the next object stream): the chain is cut, not the stack.
  if (FLoadDepth >= FLimits.MaxLoadDepth) return TPDFObject();
  struct TDepth {
    int& D;
    explicit TDepth(int& V) : D(V) { ++D; }
    ~TDepth() { --D; }
  } Depth(FLoadDepth);
  const TQDPDFXRef* E = FXRefs.GetItem(Num);
  if (!E || E->Kind() == xrkFree) {
    // An object the table does not know: the table may be incomplete.
    if (!E && AllowRepair && !FRepaired && !FInRepair) {
      Repair();
      return LoadObject(Num, false);
    }
    return TPDFObject();
  }
  // Copy the entry: loading may rebuild the table.
  const TQDPDFXRefKind Kind = E->Kind();
  const int64_t Offset = E->Offset();
  const int32_t StreamNum = E->ObjNumber();
  TPDFObject Result;
  bool Ok = false;
  int Gen = 0;
  {
    TLoadingGuard Guard(FLoading, Num);
    if (Kind == xrkUnCompressed) {
      int N;
      Ok = ParseAt(Offset, N, Gen, Result) && N == Num;
    } else {
      Ok = LoadFromObjectStream(StreamNum, static_cast<int>(std::clamp<int64_t>(Offset, -1, INT32_MAX)), Num, Result);
    }
  }
  if (!Ok) {
    if (AllowRepair && !FRepaired && !FInRepair) {
      Repair();
      return LoadObject(Num, false);
    }
    return TPDFObject();
  }
  if (Kind == xrkUnCompressed && FSecurity && !IsExemptFromDecryption(Result, Num))
    Result = DecryptStrings(Result, {Num, Gen}, 0);
  // A bounded cache: objects used again soon (fonts, resources, the page
  // tree) stay; a document's thousands of others do not pile up.
  if (Result.StreamData().size() > FLimits.MaxCachedStreamSize) return Result;
  if (FCache.size() >= FLimits.MaxCachedObjects) FCache.clear();
  FCache.emplace(Num, Result);
  return Result;
}

bool TPDFFile::IsExemptFromDecryption(const TPDFObject& O, int Num) const {
  if (Num == FEncryptObj) return true;
  const TPDFObject& Type = O.AsDict().Get("Type");
  if (Type.IsName("XRef")) return true;
  if (O.IsStream() && Type.IsName("Metadata") && FSecurity && !FSecurity->EncryptsMetadata()) return true;
  return false;
}

TPDFObject TPDFFile::DecryptStrings(const TPDFObject& O, TPDFRef Ref, int Depth) {
  if (Depth > FLimits.MaxNesting) return O;
  switch (O.Kind()) {
    case TPDFKind::String:
      return TPDFObject::MakeString(FSecurity->DecryptString(O.AsString(), Ref), O.IsHexString());
    case TPDFKind::Array: {
      TPDFArray Items;
      Items.reserve(O.AsArray().size());
      for (const TPDFObject& I : O.AsArray()) Items.push_back(DecryptStrings(I, Ref, Depth + 1));
      return TPDFObject::MakeArray(std::move(Items));
    }
    case TPDFKind::Dict:
    case TPDFKind::Stream: {
      TPDFDict D;
      for (const auto& [K, V] : O.AsDict().Entries()) D.Add(K, DecryptStrings(V, Ref, Depth + 1));
      if (O.IsStream()) return TPDFObject::MakeStream(std::move(D), O.StreamData(), O.StreamOffset(), O.StreamOwner());
      return TPDFObject::MakeDict(std::move(D));
    }
    default:
      return O;
  }
}

TPDFFile::TObjectStream* TPDFFile::GetObjectStream(int Num) {
  auto It = FObjectStreams.find(Num);
  if (It != FObjectStreams.end()) return &It->second;
  // Too deep to load the stream now: nothing is remembered, so that a
  // later, shallower request still reads it.
  if (FLoadDepth >= FLimits.MaxLoadDepth) return nullptr;
  // An invalid entry goes in first so that a stream reached again while it
  // is being decoded ends the cycle. The stream itself is built aside: the
  // loads below may drop decoded streams from the map.
  FObjectStreams.emplace(Num, TObjectStream());
  TObjectStream S;
  const TQDPDFXRef* E = FXRefs.GetItem(Num);
  if (E && E->Kind() == xrkUnCompressed) {  // object streams are never inside others
    TPDFObject O = LoadObject(Num, false);
    if (O.IsStream()) {
      const TPDFDict& D = O.AsDict();
      int64_t N = D.Get("N").AsInt(0), First = D.Get("First").AsInt(-1);
      S.Data = DecodeStream(O);
      if (N > 0 && First >= 0 && First <= static_cast<int64_t>(S.Data.size())) {
        N = std::min<int64_t>(N, FLimits.MaxObjectStreamMembers);
        S.First = static_cast<size_t>(First);
        TPDFLexer L(std::string_view(S.Data).substr(0, S.First));
        TPDFToken A, B;
        for (int64_t I = 0; I < N; ++I) {
          if (!L.Next(A) || !L.Next(B) || A.Kind != TPDFTokenKind::Integer || B.Kind != TPDFTokenKind::Integer) break;
          if (A.Int < 0 || A.Int > INT32_MAX || B.Int < 0) continue;
          S.Members.emplace_back(static_cast<int>(A.Int), static_cast<size_t>(B.Int));
        }
        S.Valid = true;
      }
    }
  }
  if (!S.Valid) S.Data.clear();
  // Decoded object streams stay for the members read later, within a
  // budget: each may decode to the filter limit (compression bombs), and a
  // file can hold thousands. Over budget the others are dropped and
  // decoded again when asked for.
  const size_t Budget = static_cast<size_t>(std::max<int64_t>(FLimits.MaxDecodedSize, 1 << 20));
  if (FObjectStreamBytes + S.Data.size() > Budget) {
    for (auto I = FObjectStreams.begin(); I != FObjectStreams.end();)
      if (I->second.Valid) I = FObjectStreams.erase(I);
      else ++I;
    FObjectStreamBytes = 0;
  }
  FObjectStreamBytes += S.Data.size();
  TObjectStream& Slot = FObjectStreams[Num];
  Slot = std::move(S);
  return &Slot;
}

bool TPDFFile::LoadFromObjectStream(int StreamNum, int Index, int Num, TPDFObject& Out) {
  if (StreamNum == Num) return false;
  TObjectStream* S = GetObjectStream(StreamNum);
  if (!S || !S->Valid) return false;
  size_t Offset = SIZE_MAX;
  if (Index >= 0 && static_cast<size_t>(Index) < S->Members.size() && S->Members[static_cast<size_t>(Index)].first == Num)
    Offset = S->Members[static_cast<size_t>(Index)].second;
  else
    for (const auto& [MemberNum, MemberOffset] : S->Members)
      if (MemberNum == Num) {
        Offset = MemberOffset;
        break;
      }
  if (Offset == SIZE_MAX || Offset > S->Data.size() - S->First) return false;
  TPDFParser P(S->Data, S->First + Offset, FLimits.MaxNesting);
  try {
    P.ParseObject(Out);
  } catch (const EPDFError&) {
    Out = TPDFObject();
  }
  return true;
}

TPDFObject TPDFFile::Resolve(const TPDFObject& Obj) {
  TPDFObject O = Obj;
  for (int I = 0; I < FLimits.MaxReferenceChain && O.IsRef(); ++I) O = GetObject(O.AsRef().Num);
  return O.IsRef() ? TPDFObject() : O;
}

TPDFObject TPDFFile::Get(const TPDFDict& Dict, std::string_view Key) { return Resolve(Dict.Get(Key)); }

TPDFObject TPDFFile::Catalog() { return Get(FTrailer, "Root"); }

TPDFObject TPDFFile::Info() { return Get(FTrailer, "Info"); }

TPDFObject TPDFFile::PageTreeRoot() {
  TPDFObject C = Catalog();
  return Get(C.AsDict(), "Pages");
}

bool TPDFFile::TrailerLeadsToCatalog() {
  TPDFObject C = Catalog();
  return C.IsDict() && (C.AsDict().Get("Type").IsName("Catalog") || C.AsDict().Has("Pages"));
}

void TPDFFile::CheckCatalog() {
  if (!TrailerLeadsToCatalog() && !FRepaired) Repair();
}

int64_t TPDFFile::DecodeCap() const {
  int64_t Cap = FLimits.MaxDecodedSize < 0 ? INT64_MAX : FLimits.MaxDecodedSize;
  return FBudget ? static_cast<int64_t>(FBudget->DecodeCap(static_cast<uint64_t>(Cap))) : Cap;
}

ByteString TPDFFile::RawStreamData(const TPDFObject& Stream, std::vector<std::string>& Names,
                                   std::vector<TPDFObject>& ParmList) {
  const TPDFDict& D = Stream.AsDict();
  ByteString Data = Stream.StreamData();
  TPDFObject Filter = Get(D, "Filter");
  TPDFObject Parms = Get(D, "DecodeParms");
  if (Parms.IsNull()) Parms = Get(D, "DP");
  if (Filter.IsName()) {
    Names.push_back(PDFCanonicalFilterName(Filter.AsString()));
    ParmList.push_back(Parms.IsArray() && !Parms.AsArray().empty() ? Resolve(Parms.AsArray()[0]) : Parms);
  } else if (Filter.IsArray()) {
    const TPDFArray& FA = Filter.AsArray();
    for (size_t I = 0; I < FA.size() && I < 32; ++I) {
      Names.push_back(PDFCanonicalFilterName(Resolve(FA[I]).AsString()));
      if (Parms.IsArray()) ParmList.push_back(I < Parms.AsArray().size() ? Resolve(Parms.AsArray()[I]) : TPDFObject());
      else ParmList.push_back(I == 0 ? Parms : TPDFObject());
    }
  }
  TPDFRef Owner = Stream.StreamOwner();
  if (FSecurity && !IsExemptFromDecryption(Stream, Owner.Num)) {
    // A stream may name its own crypt filter; /Identity means clear text.
    std::string CryptFilter;
    if (!Names.empty() && Names[0] == "Crypt") {
      const TPDFObject& N = ParmList[0].AsDict().Get("Name");
      CryptFilter = N.IsName() ? N.AsString() : "Identity";
    }
    if (CryptFilter != "Identity") Data = FSecurity->DecryptStream(Data, Owner, CryptFilter);
  }
  return Data;
}

void TPDFFile::DecodeStreamChunks(const TPDFObject& Stream, size_t ChunkSize,
                                  const std::function<bool(std::string_view)>& OnChunk) {
  if (!Stream.IsStream()) return;
  std::vector<std::string> Names;
  std::vector<TPDFObject> ParmList;
  ByteString Data = RawStreamData(Stream, Names, ParmList);
  std::vector<size_t> Decoders;
  for (size_t I = 0; I < Names.size(); ++I)
    if (Names[I] != "Crypt") Decoders.push_back(I);
  // Flate alone (no predictor) inflates piece by piece; other chains are
  // decoded whole.
  if (Decoders.size() != 1 || Names[Decoders[0]] != "FlateDecode" ||
      TPDFDecodeParms::FromDict(ParmList[Decoders[0]].AsDict()).Predictor >= 2) {
    ByteString All = DecodeStream(Stream);
    OnChunk(All);
    return;
  }
  const int64_t Cap = DecodeCap();
  size_t Produced = 0;
  if (Cap > 0) {
    Produced = PDFFlateDecodeChunks(Data, Cap, ChunkSize, [&](std::string_view Chunk) {
      if (FBudget) FBudget->ChargeDecoded(Chunk.size(), false);
      return OnChunk(Chunk);
    });
  }
  if (FBudget && Cap < FLimits.MaxDecodedSize && static_cast<int64_t>(Produced) >= Cap) FBudget->ChargeDecoded(0, true);
}

ByteString TPDFFile::DecodeStream(const TPDFObject& Stream, bool* Damaged) {
  if (Damaged) *Damaged = false;
  if (!Stream.IsStream()) return ByteString();
  std::vector<std::string> Names;
  std::vector<TPDFObject> ParmList;
  ByteString Data = RawStreamData(Stream, Names, ParmList);
  // Every decoded byte counts against the document's budget: a stream
  // referenced many times is paid for each time it is decoded.
  const int64_t Cap = DecodeCap();
  const bool BudgetCap = Cap < FLimits.MaxDecodedSize;
  bool Decoded = false;
  for (size_t I = 0; I < Names.size(); ++I) {
    if (Names[I] == "Crypt") continue;
    if (!PDFIsKnownFilter(Names[I])) break;  // image codecs: leave their data
    if (Cap <= 0) {
      Data.clear();
      break;
    }
    bool Dmg = false;
    Data = PDFDecodeFilter(Names[I], Data, TPDFDecodeParms::FromDict(ParmList[I].AsDict()), Cap, &Dmg);
    Decoded = true;
    if (Dmg && Damaged) *Damaged = true;
  }
  if (FBudget && (Decoded || (Cap <= 0 && !Names.empty())))
    FBudget->ChargeDecoded(Data.size(), BudgetCap && static_cast<int64_t>(Data.size()) >= Cap);
  return Data;
}

ByteString TPDFFile::GetRawObjectBytes(int Num) {
  int64_t Offset = FXRefs.GetOffsetForXRef(Num);
  if (Offset < 0 || Offset >= static_cast<int64_t>(FBytes.size())) return ByteString();
  if (FSortedOffsets.empty()) {
    for (const TQDPDFXRef& E : FXRefs.Items())
      if (E.Kind() == xrkUnCompressed) FSortedOffsets.push_back(E.Offset());
    std::sort(FSortedOffsets.begin(), FSortedOffsets.end());
    FSortedOffsets.erase(std::unique(FSortedOffsets.begin(), FSortedOffsets.end()), FSortedOffsets.end());
  }
  auto It = std::upper_bound(FSortedOffsets.begin(), FSortedOffsets.end(), Offset);
  int64_t End = It == FSortedOffsets.end() ? static_cast<int64_t>(FBytes.size())
                                           : std::min<int64_t>(*It, static_cast<int64_t>(FBytes.size()));
  return FBytes.substr(static_cast<size_t>(Offset), static_cast<size_t>(End - Offset));
}

}  // namespace docsift
