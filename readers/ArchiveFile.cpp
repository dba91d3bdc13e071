#include "readers/ArchiveFile.h"

#include <algorithm>
#include <memory>

#include "archive/DetectProbe.h"
#include "archive/QDWZipFile.h"
#include "framework/Exception.h"

#ifdef DOCSIFT_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace docsift {

namespace {

#ifdef DOCSIFT_HAVE_LIBARCHIVE
std::string ErrorText(archive* A, const char* Default) {
  const char* S = archive_error_string(A);
  return S ? S : Default;
}
#endif

bool StartsWith(std::string_view Data, std::string_view Magic) { return Data.substr(0, Magic.size()) == Magic; }

// The name a compressed single file had: "report.pdf.gz" -> "report.pdf".
std::string StripCompressionSuffix(const std::string& FileName) {
  size_t Slash = FileName.find_last_of("/\\");
  std::string Base = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
  for (const char* Ext : {".gz", ".bz2", ".xz", ".z", ".gzip"}) {
    std::string_view E(Ext);
    if (Base.size() > E.size()) {
      std::string Tail = Base.substr(Base.size() - E.size());
      std::transform(Tail.begin(), Tail.end(), Tail.begin(), [](unsigned char C) { return std::tolower(C); });
      if (Tail == E) return Base.substr(0, Base.size() - E.size());
    }
  }
  return Base.empty() ? std::string("data") : Base;
}

}  // namespace

bool TArchiveFile::HasLibArchive() {
#ifdef DOCSIFT_HAVE_LIBARCHIVE
  return true;
#else
  return false;
#endif
}

int TArchiveFile::DetectZip(TDetectProbe& Probe) {
  if (!Probe.IsZip()) return 0;
  if (Probe.Extension() == "zip") return 1;
  // A file named as a package format is that format, damaged or not: its
  // reader says what is wrong with it.
  static const char* const kPackages[] = {"docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm", "pptx",
                                          "pptm", "potx", "ppsx", "odt",  "ott",  "ods",  "ots",  "odp",  "otp",
                                          "odg",  "epub", "fb2",  "fbz"};
  for (const char* Ext : kPackages)
    if (Probe.Extension() == Ext) return 0;
  // Packages of other formats (Office Open XML, OpenDocument, EPUB) are
  // documents, not archives, even when no reader here takes them.
  if (Probe.ZipHasMember("[Content_Types].xml") || !Probe.ZipMimeType().empty() ||
      Probe.ZipHasMember("META-INF/container.xml") || Probe.ZipHasMember("META-INF/manifest.xml"))
    return 0;
  return 1;
}

int TArchiveFile::DetectTar(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  return HasLibArchive() && Data.size() >= 262 && Data.substr(257, 5) == "ustar" ? 3 : 0;
}
int TArchiveFile::DetectGzip(TDetectProbe& Probe) {
  return HasLibArchive() && StartsWith(Probe.Data(), "\x1F\x8B\x08") ? 3 : 0;
}
int TArchiveFile::DetectBzip2(TDetectProbe& Probe) {
  std::string_view D = Probe.Data();
  return HasLibArchive() && D.size() >= 10 && StartsWith(D, "BZh") && D[3] >= '1' && D[3] <= '9' &&
                 D.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"
             ? 3
             : 0;
}
int TArchiveFile::DetectXz(TDetectProbe& Probe) {
  return HasLibArchive() && StartsWith(Probe.Data(), std::string_view("\xFD" "7zXZ\0", 6)) ? 3 : 0;
}
int TArchiveFile::Detect7z(TDetectProbe& Probe) {
  return HasLibArchive() && StartsWith(Probe.Data(), "7z\xBC\xAF\x27\x1C") ? 3 : 0;
}

void TArchiveFile::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  std::string Holder;
  std::string_view Data = StreamRest(Stream, Holder);
  // Without a handler nobody wants the members: there is nothing to read.
  if (!EmbeddedHandler()) return;
  if (LooksLikeZip(Data))
    ReadZip(Data);
  else
    ReadOther(Data);
}

void TArchiveFile::ReadZip(std::string_view Data) {
  TEmbeddedHandler& Handler = *EmbeddedHandler();
  TZipArchive Own;
  TZipArchive& Zip = ZipOver(DetectProbe(), Data, Own);
  if (Zip.Recovered()) AddWarning(TZipArchive::RecoveredWarning());
  // The tree's byte limit governs members (each is a document of its own,
  // with its own budget); the archive only caps what one member may claim.
  for (int I = 0; I < Zip.Count(); ++I) {
    const TLocalFile& F = Zip.Files().Items(I);
    const std::string& Name = F.FileName();
    if (Name.empty() || Name.back() == '/' || Name.back() == '\\') continue;  // a folder
    uint64_t Declared = F.UncompressedSize();
    uint64_t Left = Handler.BytesLeft();
    if (Declared > Left) {
      if (!Handler.Add({Name, {}, "", Declared})) return;
      continue;
    }
    Zip.SetMaxUncompressedSize(std::min<uint64_t>(Left, 1ull << 30));
    bool Cut = false;
    std::string Content;
    try {
      Content = Zip.GetUncompressed(I, &Cut);
    } catch (const EZipFileError& E) {
      AddWarning(std::string("the member ") + Name + " was not read: " + E.what());
      continue;
    }
    if (Cut) AddWarning(TZipArchive::CutWarning(Name));
    if (!Handler.Add({Name, Content, ""})) return;
  }
}

#ifdef DOCSIFT_HAVE_LIBARCHIVE
void TArchiveFile::ReadOther(std::string_view Data) {
  TEmbeddedHandler& Handler = *EmbeddedHandler();
  std::unique_ptr<archive, int (*)(archive*)> A(archive_read_new(), archive_read_free);
  if (!A) throw Exception("out of memory for the archive reader");
  archive_read_support_filter_all(A.get());
  archive_read_support_format_all(A.get());
  // A compressed single file (report.pdf.gz) has no archive format inside.
  archive_read_support_format_raw(A.get());
  if (archive_read_open_memory(A.get(), Data.data(), Data.size()) != ARCHIVE_OK)
    throw Exception(std::string("not a readable archive: ") + ErrorText(A.get(), "unknown format"));
  archive_entry* Entry = nullptr;
  std::string Content;
  bool Raw = false;
  // Entries and blocks are bounded by the input: a damaged header ends the
  // walk with a warning, and every block read charges the tree's limit.
  for (int Count = 0;; ++Count) {
    int Rc = archive_read_next_header(A.get(), &Entry);
    if (Rc == ARCHIVE_EOF) break;
    if (Rc == ARCHIVE_FATAL || (Rc != ARCHIVE_OK && Rc != ARCHIVE_WARN)) {
      if (Count == 0) throw Exception(std::string("not a readable archive: ") + ErrorText(A.get(), ""));
      AddWarning(std::string("the archive is damaged after its member ") + std::to_string(Count) + ": " +
                 ErrorText(A.get(), "unreadable header"));
      break;
    }
    Raw = archive_format(A.get()) == ARCHIVE_FORMAT_RAW;
    if (archive_entry_filetype(Entry) != AE_IFREG) continue;
    const char* Path = archive_entry_pathname_utf8(Entry);
    if (!Path) Path = archive_entry_pathname(Entry);
    std::string Name = Raw ? StripCompressionSuffix(FileName()) : std::string(Path ? Path : "");
    if (archive_entry_is_encrypted(Entry)) {
      AddWarning("the member " + Name + " is encrypted: not read");
      continue;
    }
    uint64_t Left = Handler.BytesLeft();
    if (archive_entry_size_is_set(Entry) && static_cast<uint64_t>(archive_entry_size(Entry)) > Left) {
      if (!Handler.Add({Name, {}, "", static_cast<uint64_t>(archive_entry_size(Entry))})) return;
      continue;
    }
    Content.clear();
    char Block[65536];
    bool Damaged = false, Over = false;
    for (;;) {
      la_ssize_t N = archive_read_data(A.get(), Block, sizeof Block);
      if (N == 0) break;
      if (N < 0) {
        Damaged = N != ARCHIVE_WARN;
        if (Damaged) break;
        continue;
      }
      if (Content.size() + static_cast<uint64_t>(N) > Left) {
        Over = true;
        break;
      }
      Content.append(Block, static_cast<size_t>(N));
    }
    if (Over) {
      if (!Handler.Add({Name, {}, "", Left + 1})) return;
      continue;
    }
    if (Damaged) AddWarning("the member " + Name + " is cut short or damaged: " +
                            ErrorText(A.get(), "read error"));
    if (!Handler.Add({Name, Content, ""})) return;
    if (Damaged) break;
  }
}
#else
void TArchiveFile::ReadOther(std::string_view) {
  throw Exception("this build reads ZIP archives only (built without libarchive)");
}
#endif

}  // namespace docsift
