// VBA macro projects: the PROJECT stream, the dir stream that lists the
// modules (name, stream, source offset, code page) and the compressed
// module sources.
#include <algorithm>

#include "framework/ByteOrder.h"
#include "word/MSWord.h"

namespace docsift {

namespace {

using le::Get16;
using le::Get32;
WideString Utf16(std::string_view B) {
  WideString W(B.size() / 2, u'\0');
  for (size_t K = 0; K < W.size(); ++K) W[K] = static_cast<char16_t>(Get16(B, K * 2));
  return W;
}
bool SameName(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() && WideCompareText(A, B) == 0;
}
}  // namespace

std::string DecompressVBA(std::string_view D) {
  std::string Out;
  if (D.empty() || D[0] != 1) return Out;
  size_t P = 1;
  while (P + 2 <= D.size()) {
    const size_t ChunkStart = P;
    const uint16_t Header = Get16(D, P);
    P += 2;
    const size_t ChunkEnd = std::min(D.size(), ChunkStart + (Header & 0x0FFF) + 3);
    const size_t OutStart = Out.size();
    if ((Header & 0x8000) == 0) {
      // A raw chunk: 4096 bytes as they are.
      size_t N = std::min<size_t>(4096, D.size() - P);
      Out.append(D.substr(P, N));
      P += 4096;
      continue;
    }
    while (P < ChunkEnd) {
      const uint8_t Flags = static_cast<uint8_t>(D[P++]);
      for (int Bit = 0; Bit < 8 && P < ChunkEnd; ++Bit) {
        if (((Flags >> Bit) & 1) == 0) {
          Out.push_back(D[P++]);
          continue;
        }
        if (P + 2 > ChunkEnd) return Out;
        const uint16_t Token = Get16(D, P);
        P += 2;
        // The offset takes as many bits as the position within the chunk
        // needs (at least 4); the length the rest.
        const size_t Diff = Out.size() - OutStart;
        unsigned BitCount = 4;
        while (BitCount < 12 && (size_t(1) << BitCount) < Diff) ++BitCount;
        const size_t Length = (Token & (0xFFFFu >> BitCount)) + 3;
        const size_t Offset = (Token >> (16 - BitCount)) + 1;
        if (Offset > Diff) return Out;  // reaches before the chunk: damaged
        for (size_t K = 0; K < Length && Out.size() - OutStart < 4096; ++K) Out.push_back(Out[Out.size() - Offset]);
      }
    }
    P = ChunkEnd;
  }
  return Out;
}

void TMSCustomWordDocument::ReadVBADir(std::string_view Compressed) {
  const std::string Dir = DecompressVBA(Compressed);
  std::string_view D = Dir;
  int CodePage = 0;
  TVBAProjectItem* Current = nullptr;
  size_t P = 0;
  while (P + 6 <= D.size()) {
    const uint16_t Id = Get16(D, P);
    uint32_t Size = Get32(D, P + 2);
    P += 6;
    // PROJECTVERSION says 4 bytes but holds 6.
    if (Id == 0x0009) Size = 6;
    if (Size > D.size() - P) break;
    std::string_view V = D.substr(P, Size);
    P += Size;
    switch (Id) {
      case 0x0003:  // PROJECTCODEPAGE
        CodePage = Get16(V, 0);
        if (!IsCodePageSupported(CodePage)) CodePage = 0;
        break;
      case 0x0019: {  // MODULENAME starts a module
        auto Item = std::make_unique<TVBAProjectItem>();
        Item->ModuleName = CodePageToWide(V, CodePage);
        Item->CodePage = CodePage;
        Current = Item.get();
        VBAProjectItems.push_back(std::move(Item));
        break;
      }
      case 0x0047:  // MODULENAMEUNICODE
        if (Current && !V.empty()) Current->ModuleName = Utf16(V);
        break;
      case 0x001A:  // MODULESTREAMNAME
        if (Current) Current->StreamName = CodePageToWide(V, CodePage);
        break;
      case 0x0032:  // its Unicode form
        if (Current && !V.empty()) Current->StreamName = Utf16(V);
        break;
      case 0x001C:  // MODULEDOCSTRING
        if (Current) Current->ModuleID = CodePageToWide(V, CodePage);
        break;
      case 0x0031:  // MODULEOFFSET
        if (Current) Current->Offset = Get32(V, 0);
        break;
      case 0x002B:  // module terminator
        Current = nullptr;
        break;
      default:
        break;
    }
    if (Id == 0x0010) break;  // end of the dir stream
  }
}

void TMSCustomWordDocument::LoadVBA(const TOleStorage& Storage) {
  for (const TStorageElement& E : Storage.Elements()) {
    if (E.Type == setStorage) {
      if (auto Sub = Storage.OpenStorage(E.Name)) LoadVBA(*Sub);
    } else if (E.Name == u"PROJECT") {
      if (auto Data = Storage.ReadStream(E.Name)) FVBAProject = *Data;
    } else if (E.Name == u"dir") {
      if (auto Data = Storage.ReadStream(E.Name)) ReadVBADir(*Data);
    }
  }
}

void TMSCustomWordDocument::DecompressMacros(const TOleStorage& Storage) {
  for (const TStorageElement& E : Storage.Elements()) {
    if (E.Type == setStorage) {
      if (auto Sub = Storage.OpenStorage(E.Name)) DecompressMacros(*Sub);
      continue;
    }
    TVBAProjectItem* Item = nullptr;
    for (const auto& I : VBAProjectItems) {
      if (SameName(I->StreamName.empty() ? I->ModuleName : I->StreamName, E.Name)) {
        Item = I.get();
        break;
      }
    }
    if (!Item) continue;
    Item->Body.clear();
    auto Data = Storage.ReadStream(E.Name);
    if (!Data || Item->Offset >= Data->size()) continue;
    Item->Body = DecompressVBA(std::string_view(*Data).substr(Item->Offset));
  }
}

void TMSCustomWordDocument::AddMacroText() {
  const WideString Line = u"'===================================";
  for (const auto& Item : VBAProjectItems) {
    if (Item->Body.empty()) continue;
    TMSWBaseDocument::AddText(Line, FMacroText.get());
    TMSWBaseDocument::AddText(u"'  Macro(s) from " + Escape(Item->ModuleName), FMacroText.get());
    TMSWBaseDocument::AddText(Line, FMacroText.get());
    TMSWBaseDocument::AddText(Escape(CodePageToWide(Item->Body, Item->CodePage)) + u"\r\n", FMacroText.get());
  }
}

}  // namespace docsift
