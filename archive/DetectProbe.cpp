#include "archive/DetectProbe.h"

#include "archive/QDWZipFile.h"
#include "framework/ByteOrder.h"
#include "archive/OleStorage.h"

namespace docsift {

namespace {
std::string Trimmed(std::string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
  return std::string(S.substr(B, E - B));
}

char LowerAscii(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; }

bool EndsNoCase(std::string_view S, std::string_view Suffix) {
  if (S.size() < Suffix.size()) return false;
  S = S.substr(S.size() - Suffix.size());
  for (size_t I = 0; I < S.size(); ++I)
    if (LowerAscii(S[I]) != LowerAscii(Suffix[I])) return false;
  return true;
}

std::string LowerExtension(std::string_view FileName) {
  size_t Slash = FileName.find_last_of('/');
  size_t Dot = FileName.find_last_of('.');
  if (Dot == std::string_view::npos || (Slash != std::string_view::npos && Dot < Slash)) return "";
  std::string Ext(FileName.substr(Dot + 1));
  for (char& C : Ext) C = LowerAscii(C);
  return Ext;
}
}  // namespace

bool LooksLikeZip(std::string_view Data) {
  if (Data.size() < 22) return false;
  if (Data[0] == 'P' && Data[1] == 'K' && ((Data[2] == 3 && Data[3] == 4) || (Data[2] == 5 && Data[3] == 6)))
    return true;
  // A damaged first header: the end-of-central-directory record (within
  // the last 64 KiB + 22 bytes, where its comment leaves it) still says ZIP.
  size_t From = Data.size() > 65557 ? Data.size() - 65557 : 0;
  return Data.substr(From).rfind(std::string_view("PK\x05\x06", 4)) != std::string_view::npos;
}

TDetectProbe::TDetectProbe(std::string_view Data, std::string_view FileName)
    : FData(Data),
      FExtension(LowerExtension(FileName)),
      FIsZip(false),
      FIsStorage(TOleStorage::IsStorageData(Data)) {
  // A compound file can end with a ZIP end record of a package it holds.
  FIsZip = !FIsStorage && LooksLikeZip(Data);
}

TDetectProbe::~TDetectProbe() = default;

const TZipArchive* TDetectProbe::Zip() {
  if (!FZipTried && FIsZip) {
    FZipTried = true;
    ++FOpens;
    auto Z = std::make_unique<TZipArchive>();
    try {
      Z->LoadFromView(FData);
      FZip = std::move(Z);
    } catch (const Exception&) {
      FZipError = std::current_exception();
    }
  }
  return FZip.get();
}

std::string TDetectProbe::ZipMimeType() {
  if (!FIsZip) return {};
  std::string_view D = FData;
  if (D.size() >= 38 && D[2] == 3 && le::Get16(D, 8) == 0) {
    size_t NameLen = le::Get16(D, 26), ExtraLen = le::Get16(D, 28);
    uint32_t Size = le::Get32(D, 18);
    if (NameLen == 8 && D.substr(30, 8) == "mimetype" && Size <= 256 && 30 + NameLen + ExtraLen + Size <= D.size())
      return Trimmed(D.substr(30 + NameLen + ExtraLen, Size));
  }
  const TZipArchive* Z = Zip();
  if (!Z) return {};
  int Index = Z->GetIndexByFileName("mimetype");
  if (Index < 0 || Z->Files().Items(Index).UncompressedSize() > 256) return {};
  try {
    return Trimmed(Z->GetUncompressed(Index));
  } catch (const Exception&) {
    return {};
  }
}

bool TDetectProbe::ZipHasMember(std::string_view Name) {
  const TZipArchive* Z = Zip();
  return Z && Z->GetIndexByFileName(Name) >= 0;
}

std::string TDetectProbe::ZipFindMemberBySuffix(std::string_view Suffix) {
  const TZipArchive* Z = Zip();
  if (!Z) return {};
  for (int I = 0; I < Z->Count(); ++I) {
    const ByteString& Name = Z->Files().Items(I).FileName();
    if (EndsNoCase(Name, Suffix)) return Name;
  }
  return {};
}

TOleStorage* TDetectProbe::Storage() {
  if (!FStorageTried && FIsStorage) {
    FStorageTried = true;
    ++FOpens;
    try {
      FStorage = TOleStorage::OpenView(FData);
    } catch (const Exception&) {
      FStorageError = std::current_exception();
    }
  }
  return FStorage.get();
}

bool TDetectProbe::Same(std::string_view Data) const {
  return Data.size() == FData.size() && (Data.data() == FData.data() || Data == FData);
}

TZipArchive* TDetectProbe::ZipFor(std::string_view Data) {
  if (!FIsZip || !Same(Data)) return nullptr;
  Zip();
  if (FZip) return FZip.get();
  if (FZipError) std::rethrow_exception(FZipError);
  return nullptr;
}

TOleStorage* TDetectProbe::StorageFor(std::string_view Data) {
  if (!FIsStorage || !Same(Data)) return nullptr;
  if (TOleStorage* S = Storage()) return S;
  if (FStorageError) std::rethrow_exception(FStorageError);
  return nullptr;
}

TZipArchive& ZipOver(TDetectProbe* Probe, std::string_view Data, TZipArchive& Own) {
  if (Probe)
    if (TZipArchive* Z = Probe->ZipFor(Data)) return *Z;
  Own.LoadFromView(Data);
  return Own;
}

TOleStorage& StorageOver(TDetectProbe* Probe, std::string_view Data, std::unique_ptr<TOleStorage>& Own) {
  if (Probe)
    if (TOleStorage* S = Probe->StorageFor(Data)) return *S;
  Own = TOleStorage::OpenView(Data);
  return *Own;
}

}  // namespace docsift
