#include "batch/Wire.h"

#include <cstring>
#include <type_traits>

namespace docsift {

namespace {

// Lists are read element by element and every element takes at least one
// byte, so a huge declared count ends at the end of the input.
constexpr uint8_t kExtractionTag = 0xE7;

}  // namespace

void TWireWriter::Var(uint64_t V) {
  while (V >= 0x80) {
    FOut.push_back(static_cast<char>((V & 0x7F) | 0x80));
    V >>= 7;
  }
  FOut.push_back(static_cast<char>(V));
}

void TWireWriter::F64(double V) {
  char B[8];
  std::memcpy(B, &V, 8);
  FOut.append(B, 8);
}

void TWireWriter::Str(std::string_view S) {
  Var(S.size());
  FOut.append(S.data(), S.size());
}

void TWireWriter::WStr(const std::u16string& S) {
  Var(S.size());
  size_t At = FOut.size();
  FOut.resize(At + S.size() * 2);
  std::memcpy(FOut.data() + At, S.data(), S.size() * 2);
}

bool TWireReader::U8(uint8_t& V) {
  if (FPos >= FIn.size()) return false;
  V = static_cast<uint8_t>(FIn[FPos++]);
  return true;
}

bool TWireReader::Var(uint64_t& V) {
  V = 0;
  for (int Shift = 0; Shift < 64; Shift += 7) {
    if (FPos >= FIn.size()) return false;
    auto B = static_cast<uint8_t>(FIn[FPos++]);
    if (Shift == 63 && B > 1) return false;
    V |= static_cast<uint64_t>(B & 0x7F) << Shift;
    if (!(B & 0x80)) return true;
  }
  return false;
}

bool TWireReader::Int(int64_t& V) {
  uint64_t U;
  if (!Var(U)) return false;
  V = static_cast<int64_t>((U >> 1) ^ (~(U & 1) + 1));
  return true;
}

bool TWireReader::Int32(int32_t& V) {
  int64_t W;
  if (!Int(W) || W < INT32_MIN || W > INT32_MAX) return false;
  V = static_cast<int32_t>(W);
  return true;
}

bool TWireReader::Bool(bool& V) {
  uint8_t B;
  if (!U8(B) || B > 1) return false;
  V = B != 0;
  return true;
}

bool TWireReader::F64(double& V) {
  if (FIn.size() - FPos < 8) return false;
  std::memcpy(&V, FIn.data() + FPos, 8);
  FPos += 8;
  return true;
}

bool TWireReader::View(std::string_view& S) {
  uint64_t N;
  if (!Var(N) || N > FIn.size() - FPos) return false;
  S = FIn.substr(FPos, N);
  FPos += N;
  return true;
}

bool TWireReader::Str(std::string& S) {
  std::string_view V;
  if (!View(V)) return false;
  S.assign(V);
  return true;
}

bool TWireReader::WStr(std::u16string& S) {
  uint64_t N;
  if (!Var(N) || N > (FIn.size() - FPos) / 2) return false;
  S.resize(N);
  std::memcpy(S.data(), FIn.data() + FPos, N * 2);
  FPos += N * 2;
  return true;
}

void WriteExtractOptions(TWireWriter& W, const TExtractOptions& O) {
  W.U8(static_cast<uint8_t>(O.Form));
  W.Bool(O.BodyOnly);
  W.Int(O.MaxLength);
  W.Var(O.Passwords.size());
  for (const std::string& P : O.Passwords) W.Str(P);
  W.Bool(O.IncludeHidden);
  W.Bool(O.IncludeVBA);
  W.Int(O.AnsiCodePage);
  W.Str(O.Reader);
  W.Str(O.FileName);
  W.Var(O.Limits.MaxDecoded);
  W.Var(O.Limits.MaxOperators);
  W.Var(O.Limits.MaxKeptText);
  W.Int(O.FirstPage);
  W.Int(O.LastPage);
  W.Bool(O.Embedded);
  W.Bool(O.KeepEmbeddedBytes);
  W.Bool(O.HashEmbedded);
  W.Int(O.EmbeddedLimits.MaxDepth);
  W.Var(O.EmbeddedLimits.MaxDocuments);
  W.Var(O.EmbeddedLimits.MaxBytes);
  W.F64(O.EmbeddedLimits.Seconds);
  W.Var(O.EmbeddedLimits.MaxDocumentBytes);
}

bool ReadExtractOptions(TWireReader& R, TExtractOptions& O) {
  uint8_t Form;
  uint64_t Count;
  int32_t CodePage;
  if (!R.U8(Form) || Form > ofBlocks || !R.Bool(O.BodyOnly) || !R.Int32(O.MaxLength) || !R.Var(Count)) return false;
  O.Form = static_cast<TOutputForm>(Form);
  O.Passwords.clear();
  for (uint64_t I = 0; I < Count; ++I) {
    std::string P;
    if (!R.Str(P)) return false;
    O.Passwords.push_back(std::move(P));
  }
  if (!R.Bool(O.IncludeHidden) || !R.Bool(O.IncludeVBA) || !R.Int32(CodePage) || !R.Str(O.Reader) ||
      !R.Str(O.FileName) || !R.Var(O.Limits.MaxDecoded) || !R.Var(O.Limits.MaxOperators) ||
      !R.Var(O.Limits.MaxKeptText) || !R.Int32(O.FirstPage) || !R.Int32(O.LastPage))
    return false;
  O.AnsiCodePage = CodePage;
  int32_t Depth;
  uint64_t Documents;
  if (!R.Bool(O.Embedded) || !R.Bool(O.KeepEmbeddedBytes) || !R.Bool(O.HashEmbedded) || !R.Int32(Depth) || !R.Var(Documents) ||
      Documents > UINT32_MAX || !R.Var(O.EmbeddedLimits.MaxBytes) || !R.F64(O.EmbeddedLimits.Seconds) ||
      !R.Var(O.EmbeddedLimits.MaxDocumentBytes))
    return false;
  O.EmbeddedLimits.MaxDepth = Depth;
  O.EmbeddedLimits.MaxDocuments = static_cast<uint32_t>(Documents);
  return true;
}

void WriteExtraction(TWireWriter& W, const TExtraction& E) {
  W.U8(kExtractionTag);
  W.Str(E.FileName);
  W.Str(E.Reader);
  W.Str(E.MimeType);
  W.U8(static_cast<uint8_t>(E.Status));
  W.Str(E.Message);
  W.Var(E.Warnings.size());
  for (const std::string& S : E.Warnings) W.Str(S);
  W.Str(E.Text);
  W.Var(E.Parts.size());
  for (const TExtractedPart& P : E.Parts) {
    W.Str(P.Name);
    W.Str(P.Text);
  }
  W.Bool(E.HasProperties);
  if (E.HasProperties) {
    E.Properties.ForEachField([&](const char*, const auto& Value) {
      using T = std::decay_t<decltype(Value)>;
      if constexpr (std::is_same_v<T, WideString>) W.WStr(Value);
      else if constexpr (std::is_same_v<T, bool>) W.Bool(Value);
      else if constexpr (std::is_same_v<T, double>) W.F64(Value);
      else W.Int(Value);
    });
  }
  W.Int(E.Pages);
  W.Var(E.Size);
  W.Var(E.MoreProperties.size());
  for (const auto& P : E.MoreProperties) {
    W.Str(P.first);
    W.Str(P.second);
  }
  W.Var(E.Embedded.size());
  for (const TEmbeddedDocument& D : E.Embedded) {
    W.Str(D.Path);
    W.Str(D.Parent);
    W.Str(D.Name);
    W.Int(D.Depth);
    W.Str(D.Sha256);
    W.Str(D.Bytes);
    WriteExtraction(W, D.Doc);
  }
}

namespace {
bool ReadExtractionAt(TWireReader& R, TExtraction& E, bool Nested);
}

bool ReadExtraction(TWireReader& R, TExtraction& E) { return ReadExtractionAt(R, E, false); }

namespace {
// Embedded documents are one list on the input's extraction: a nested one
// that claims its own is malformed (and recursion stays one level deep).
bool ReadExtractionAt(TWireReader& R, TExtraction& E, bool Nested) {
  uint8_t Tag, Status;
  uint64_t Count;
  if (!R.U8(Tag) || Tag != kExtractionTag || !R.Str(E.FileName) || !R.Str(E.Reader) || !R.Str(E.MimeType) ||
      !R.U8(Status) || Status > esError || !R.Str(E.Message) || !R.Var(Count))
    return false;
  E.Status = static_cast<TExtractStatus>(Status);
  E.Warnings.clear();
  for (uint64_t I = 0; I < Count; ++I) {
    std::string S;
    if (!R.Str(S)) return false;
    E.Warnings.push_back(std::move(S));
  }
  if (!R.Str(E.Text) || !R.Var(Count)) return false;
  E.Parts.clear();
  for (uint64_t I = 0; I < Count; ++I) {
    TExtractedPart P;
    if (!R.Str(P.Name) || !R.Str(P.Text)) return false;
    E.Parts.push_back(std::move(P));
  }
  if (!R.Bool(E.HasProperties)) return false;
  E.Properties.Clear();
  if (E.HasProperties) {
    bool Ok = true;
    // The visitor hands out const references; the record itself is ours.
    E.Properties.ForEachField([&](const char*, const auto& Field) {
      using T = std::decay_t<decltype(Field)>;
      T& Value = const_cast<T&>(Field);
      if (!Ok) return;
      if constexpr (std::is_same_v<T, WideString>) Ok = R.WStr(Value);
      else if constexpr (std::is_same_v<T, bool>) Ok = R.Bool(Value);
      else if constexpr (std::is_same_v<T, double>) Ok = R.F64(Value);
      else Ok = R.Int32(Value);
    });
    if (!Ok) return false;
  }
  if (!R.Int32(E.Pages) || !R.Var(E.Size) || !R.Var(Count)) return false;
  E.MoreProperties.clear();
  for (uint64_t I = 0; I < Count; ++I) {
    std::string Name, Value;
    if (!R.Str(Name) || !R.Str(Value)) return false;
    E.MoreProperties.emplace_back(std::move(Name), std::move(Value));
  }
  if (!R.Var(Count) || (Nested && Count)) return false;
  E.Embedded.clear();
  for (uint64_t I = 0; I < Count; ++I) {
    TEmbeddedDocument D;
    int32_t Depth;
    if (!R.Str(D.Path) || !R.Str(D.Parent) || !R.Str(D.Name) || !R.Int32(Depth) || !R.Str(D.Sha256) ||
        !R.Str(D.Bytes) || !ReadExtractionAt(R, D.Doc, true))
      return false;
    D.Depth = Depth;
    E.Embedded.push_back(std::move(D));
  }
  return true;
}
}  // namespace

void EncodeExtraction(std::string& Out, const TExtraction& E) {
  size_t Size = 64 + E.FileName.size() + E.Text.size();
  for (const TExtractedPart& P : E.Parts) Size += P.Name.size() + P.Text.size() + 8;
  for (const TEmbeddedDocument& D : E.Embedded) Size += D.Path.size() + D.Bytes.size() + D.Doc.Text.size() + 128;
  Out.reserve(Out.size() + Size);
  TWireWriter W(Out);
  WriteExtraction(W, E);
}

bool DecodeExtraction(std::string_view Data, TExtraction& E) {
  TWireReader R(Data);
  return ReadExtraction(R, E) && R.AtEnd();
}

}  // namespace docsift
