#include "archive/Embeddings.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "archive/OleStorage.h"
#include "archive/OleWriter.h"
#include "archive/QDWZipFile.h"
#include "archive/ZipWriter.h"
#include "framework/Exception.h"
#include "framework/MSWBase.h"

namespace docsift {

namespace {

uint32_t Le32(std::string_view D, size_t At) {
  if (At + 4 > D.size()) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>(D[At])) | static_cast<uint32_t>(static_cast<uint8_t>(D[At + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(D[At + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(D[At + 3])) << 24;
}

// A zero-terminated 8-bit string at At; At moves past it.
bool ZString(std::string_view D, size_t& At, std::string& Out) {
  size_t End = D.find('\0', At);
  if (End == std::string_view::npos || End - At > 4096) return false;
  Out.assign(D.substr(At, End - At));
  At = End + 1;
  return true;
}

std::string BaseName(const std::string& Path) {
  size_t Slash = Path.find_last_of("/\\");
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// 8-bit names from packages are ANSI; the host wants UTF-8.
std::string AnsiToUtf8(const std::string& S) { return IsValidUtf8(S) ? S : WideToUtf8(CodePageToWide(S)); }

// The value of attribute Name in the element text Tag, or "".
std::string Attribute(std::string_view Tag, std::string_view Name) {
  for (size_t P = Tag.find(Name); P != std::string_view::npos; P = Tag.find(Name, P + 1)) {
    size_t Q = P + Name.size();
    while (Q < Tag.size() && Tag[Q] == ' ') ++Q;
    if (Q >= Tag.size() || Tag[Q] != '=') continue;
    ++Q;
    while (Q < Tag.size() && Tag[Q] == ' ') ++Q;
    if (Q >= Tag.size() || (Tag[Q] != '"' && Tag[Q] != '\'')) continue;
    size_t End = Tag.find(Tag[Q], Q + 1);
    if (End == std::string_view::npos) return {};
    return std::string(Tag.substr(Q + 1, End - Q - 1));
  }
  return {};
}

}  // namespace

bool ParseOle10Native(std::string_view Stream, std::string& Name, std::string_view& Data) {
  // Size, type 2, label, original path, reserved, temporary path, data.
  uint32_t Total = Le32(Stream, 0);
  std::string_view D = Stream.substr(4, std::min<size_t>(Total, Stream.size() - std::min<size_t>(4, Stream.size())));
  if (D.size() < 2 || static_cast<uint8_t>(D[0]) != 2 || D[1] != 0) return false;
  size_t At = 2;
  std::string Label, Path, Temp;
  if (!ZString(D, At, Label) || !ZString(D, At, Path)) return false;
  At += 4;  // reserved
  uint32_t TempLen = Le32(D, At);
  At += 4;
  if (At > D.size() || TempLen > D.size() - At) return false;
  At += TempLen;
  uint32_t Size = Le32(D, At);
  At += 4;
  if (At > D.size() || Size > D.size() - At) return false;
  Data = D.substr(At, Size);
  Name = AnsiToUtf8(!Label.empty() ? Label : BaseName(Path));
  return true;
}

bool AddOleObject(TMSWBaseDocument& Doc, const TOleStorage& Object, const std::string& Name) {
  TEmbeddedHandler* H = Doc.EmbeddedHandler();
  if (!H) return true;
  if (auto Native = Object.ReadStream(u"\x01Ole10Native")) {
    std::string File;
    std::string_view Data;
    if (ParseOle10Native(*Native, File, Data)) return H->Add({File.empty() ? Name : File, Data, ""});
    // Other classes keep their native data after its size.
    std::string_view Raw = std::string_view(*Native).substr(std::min<size_t>(4, Native->size()));
    return H->Add({Name, Raw.substr(0, std::min<size_t>(Raw.size(), Le32(*Native, 0))), ""});
  }
  for (const char* Stream : {"Package", "CONTENTS", "Contents"})
    if (auto Data = Object.ReadStream(Stream)) return H->Add({Name, *Data, ""});
  // The object is a document in its own right (a workbook, a presentation,
  // a Word document): its storage as a compound file.
  std::optional<std::string> File = StorageToCompoundFile(Object, H->BytesLeft());
  if (!File) return H->Add({Name, {}, "", H->BytesLeft() + 1});
  return H->Add({Name, *File, ""});
}

bool AddEmbeddedPart(TMSWBaseDocument& Doc, const std::string& Name, std::string_view Data) {
  TEmbeddedHandler* H = Doc.EmbeddedHandler();
  if (!H) return true;
  if (TOleStorage::IsStorageData(Data)) {
    std::unique_ptr<TOleStorage> S;
    try {
      S = TOleStorage::OpenView(Data);
    } catch (const Exception& E) {
      Doc.AddWarning("the embedded object " + Name + " is damaged: " + E.what());
      return true;
    }
    return AddOleObject(Doc, *S, Name);
  }
  return H->Add({Name, Data, ""});
}

void AddPackageEmbeddings(TMSWBaseDocument& Doc, const TZipArchive& Zip) {
  if (!Doc.EmbeddedHandler()) return;
  for (int I = 0; I < Zip.Count(); ++I) {
    const std::string& Name = Zip.Files().Items(I).FileName();
    size_t Folder = Name.find("embeddings/");
    if (Folder == std::string::npos || (Folder != 0 && Name[Folder - 1] != '/') || Name.back() == '/') continue;
    std::string Data;
    try {
      bool Cut = false;
      Data = Zip.GetUncompressed(I, &Cut);
      if (Cut) Doc.AddWarning(TZipArchive::CutWarning(Name));
    } catch (const Exception& E) {
      Doc.AddWarning("the embedded object " + Name + " was not read: " + E.what());
      continue;
    }
    if (!AddEmbeddedPart(Doc, Name, Data)) return;
  }
}

void AddOpenDocumentObjects(TMSWBaseDocument& Doc, const TZipArchive& Zip) {
  if (!Doc.EmbeddedHandler()) return;
  // The manifest names each object folder's media type.
  std::map<std::string, std::string> Types;
  std::string Manifest;
  try {
    Manifest = Zip.DecompressFileName("META-INF/manifest.xml");
  } catch (const Exception&) {
  }
  for (size_t P = Manifest.find("file-entry"); P != std::string::npos; P = Manifest.find("file-entry", P + 1)) {
    size_t End = Manifest.find('>', P);
    std::string_view Tag = std::string_view(Manifest).substr(P, End == std::string::npos ? std::string::npos : End - P);
    std::string Path = Attribute(Tag, "full-path");
    if (!Path.empty()) Types[Path] = Attribute(Tag, "media-type");
  }
  // Object folders: "Object 1/content.xml" and the like, in member order.
  std::vector<std::string> Folders;
  for (int I = 0; I < Zip.Count(); ++I) {
    const std::string& Name = Zip.Files().Items(I).FileName();
    if (Name.rfind("Object", 0) != 0 || Name.rfind("ObjectReplacements", 0) == 0) continue;
    size_t Slash = Name.find('/');
    if (Slash == std::string::npos) {
      // An OLE object stored as one member.
      try {
        std::string Data = Zip.GetUncompressed(I);
        if (TOleStorage::IsStorageData(Data) && !AddEmbeddedPart(Doc, Name, Data)) return;
      } catch (const Exception&) {
      }
      continue;
    }
    std::string Folder = Name.substr(0, Slash + 1);
    if (std::find(Folders.begin(), Folders.end(), Folder) == Folders.end()) Folders.push_back(Folder);
  }
  for (const std::string& Folder : Folders) {
    std::string Type = Types.count(Folder) ? Types[Folder] : std::string();
    if (Type.empty()) continue;
    std::vector<std::pair<std::string, std::string>> Members = {{"mimetype", Type}};
    for (int I = 0; I < Zip.Count(); ++I) {
      const std::string& Name = Zip.Files().Items(I).FileName();
      if (Name.size() <= Folder.size() || Name.compare(0, Folder.size(), Folder) != 0 || Name.back() == '/') continue;
      try {
        Members.emplace_back(Name.substr(Folder.size()), Zip.GetUncompressed(I));
      } catch (const Exception&) {
      }
    }
    if (!Doc.EmbeddedHandler()->Add({Folder.substr(0, Folder.size() - 1), BuildStoredZip(Members), Type})) return;
  }
}

void AddObjectPool(TMSWBaseDocument& Doc, const TOleStorage& Root) {
  if (!Doc.EmbeddedHandler()) return;
  std::unique_ptr<TOleStorage> Pool = Root.OpenStorage("ObjectPool");
  if (!Pool) return;
  for (const TStorageElement& E : Pool->Elements()) {
    if (E.Type != setStorage) continue;
    std::unique_ptr<TOleStorage> Object = Pool->OpenStorage(E.Name);
    if (Object && !AddOleObject(Doc, *Object, "ObjectPool/" + E.NameUtf8())) return;
  }
}

}  // namespace docsift
