// ZIP archives (read only): the central directory, the local headers and the
// member data of single-volume archives whose members are stored (method 0)
// or deflated (method 8). No ZIP64, no encryption, no multi-disk archives.
//
// Usage (the package readers):
//
//   TZipArchive Zip;
//   Zip.LoadFromStream(Stream);                        // reads the whole archive once
//   ByteString Xml = Zip.DecompressFileName("word/document.xml");  // "" when absent
//   TZipMemberReader Part(Zip, Zip.FindFile("word/document.xml"), &Cut);  // or piece by piece
//
// Loading keeps the archive's bytes in memory; entries refer to their member
// data inside that buffer. Content is inflated on request (not cached) and
// checked against the member's CRC-32, whole or as it is read
// (TZipMemberReader: a large part costs time, not memory).
//
// Hostile archives: every offset, length and count is checked against the
// data. A member's uncompressed size is capped by MaxUncompressedSize
// (default 1 GiB) and inflation never produces more than the declared size,
// so a zip bomb cannot exhaust memory; with a work budget (SetBudget) the
// members of one document share one total. Failures raise EZipFileError (or its
// subclass EZipFileCRCError), both derived from docsift::Exception.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/ByteSource.h"
#include "framework/Classes.h"
#include "framework/CodePage.h"
#include "framework/Exception.h"
#include "framework/Component.h"
#include "framework/WorkBudget.h"

namespace docsift {

// A member that cannot be extracted: unsupported compression method,
// encrypted member, corrupt deflate data, size over the limit.
class EZipFileError : public Exception {
public:
  using Exception::Exception;
};

// The content of a deflated member does not match its CRC-32:
// "CRC Error in \"<name>\"."
class EZipFileCRCError : public EZipFileError {
public:
  using EZipFileError::EZipFileError;
};

// The part shared by the local and the central file header (26 bytes).
struct TCommonFileHeader {
  uint16_t VersionNeededToExtract = 0;
  uint16_t GeneralPurposeBitFlag = 0;
  uint16_t CompressionMethod = 0;  // 0 stored, 8 deflated
  uint32_t LastModFileTimeDate = 0;
  uint32_t Crc32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FilenameLength = 0;
  uint16_t ExtraFieldLength = 0;
};

// The end-of-central-directory record (22 bytes plus the archive comment).
struct TEndOfCentralDir {
  uint32_t EndOfCentralDirSignature = 0;
  uint16_t NumberOfThisDisk = 0;
  uint16_t NumberOfTheDiskWithTheStart = 0;
  uint16_t TotalNumberOfEntriesOnThisDisk = 0;
  uint16_t TotalNumberOfEntries = 0;
  uint32_t SizeOfTheCentralDirectory = 0;
  uint32_t OffsetOfStartOfCentralDirectory = 0;
  uint16_t ZipfileCommentLength = 0;
};

class TLocalFiles;

// One archive entry: its central-directory record and, when the local header
// was found, the local header and a view of the member's raw data.
class TLocalFile {
public:
  // Copies every field of another entry (the data view included).
  void Assign(const TLocalFile& Source) { *this = Source; }

  uint32_t LocalFileHeaderSignature() const { return FLocalFileHeaderSignature; }
  const TCommonFileHeader& CommonFileHeader() const { return FCommonFileHeader; }
  // The name used for lookups and listings (the local header's name, or the
  // central one when the local header could not be read). Raw bytes: UTF-8
  // when the archive says so, else usually code page 437 or ASCII.
  const ByteString& FileName() const { return FFileName; }
  const ByteString& ExtraField() const { return FExtraField; }
  // The raw member data as stored (a view into the archive's buffer).
  std::string_view CompressedData() const { return FCompressedData; }
  uint32_t CentralFileHeaderSignature() const { return FCentralFileHeaderSignature; }
  uint16_t CentralVersionMadeBy() const { return FCentralVersionMadeBy; }
  const TCommonFileHeader& CentralCommonFileHeader() const { return FCentralCommonFileHeader; }
  uint16_t CentralFileCommentLength() const { return FCentralFileCommentLength; }
  uint16_t CentralDiskNumberStart() const { return FCentralDiskNumberStart; }
  uint16_t CentralInternalFileAttributes() const { return FCentralInternalFileAttributes; }
  uint32_t CentralExternalFileAttributes() const { return FCentralExternalFileAttributes; }
  uint32_t CentralRelativeOffsetOfLocalHeader() const { return FCentralRelativeOffsetOfLocalHeader; }
  const ByteString& CentralFileName() const { return FCentralFileName; }
  const ByteString& CentralExtraField() const { return FCentralExtraField; }
  const ByteString& CentralFileComment() const { return FCentralFileComment; }
  bool HeaderRead() const { return FHeaderRead; }

  // The size the content should have: the central size, or the local one
  // when the central directory was not available.
  uint32_t UncompressedSize() const;
  uint16_t CompressionMethod() const;
  uint32_t Crc32() const;

private:
  friend class TZipArchive;
  friend class TZipMemberReader;
  uint32_t FLocalFileHeaderSignature = 0;
  TCommonFileHeader FCommonFileHeader;
  ByteString FFileName;
  ByteString FExtraField;
  std::string_view FCompressedData;
  uint32_t FCentralFileHeaderSignature = 0;
  uint16_t FCentralVersionMadeBy = 0;
  TCommonFileHeader FCentralCommonFileHeader;
  uint16_t FCentralFileCommentLength = 0;
  uint16_t FCentralDiskNumberStart = 0;
  uint16_t FCentralInternalFileAttributes = 0;
  uint32_t FCentralExternalFileAttributes = 0;
  uint32_t FCentralRelativeOffsetOfLocalHeader = 0;
  ByteString FCentralFileName;
  ByteString FCentralExtraField;
  ByteString FCentralFileComment;
  bool FHeaderRead = false;
  bool FHasCentral = false;
};

// The entries of an archive, in central-directory order.
class TLocalFiles {
public:
  explicit TLocalFiles(TComponent* AControl) : FControl(AControl) {}
  int Count() const { return static_cast<int>(FItems.size()); }
  // Index must be 0 <= Index < Count (EListError otherwise).
  const TLocalFile& Items(int Index) const;
  void SetItems(int Index, const TLocalFile& Value);
  TLocalFile& Add();
  void Clear() { FItems.clear(); }
  TComponent* OwnerControl() const { return FControl; }

private:
  TComponent* FControl;
  std::vector<TLocalFile> FItems;
};

class TZipArchive;

// One member's content, inflated piece by piece as it is read, with the
// checks of TZipArchive::GetUncompressed: the declared size and the
// archive's size cap bound it, the document's work budget is charged per
// piece (once it is spent the member ends there, unchecked, and the budget
// reports the limit) and the CRC-32 is checked at the end. Raises
// EZipFileError at construction for an encrypted member, an unsupported
// method or a member over the size limit. Damage found while reading
// (corrupt data, an early end, a wrong CRC) raises from ReadSome, or, with
// Cut given, ends the content there and sets *Cut.
class TZipMemberReader : public TByteSource {
public:
  TZipMemberReader(const TZipArchive& Zip, int Index, bool* Cut = nullptr);
  ~TZipMemberReader() override;
  TZipMemberReader(const TZipMemberReader&) = delete;
  TZipMemberReader& operator=(const TZipMemberReader&) = delete;

  size_t ReadSome(char* Buffer, size_t Size) override;
  // True once the content has ended (its checks are done).
  bool Finished() const { return FFinished; }
  // A starting buffer size for a caller that collects the whole content.
  size_t SizeHint() const;
  // The most the content can still come to (0 once finished).
  uint64_t Room() const;

private:
  struct TInflater;
  size_t ReadStored(char* Buffer, size_t Size);
  size_t ReadDeflated(char* Buffer, size_t Size);
  void Finish(int Rc);
  void Damage(const std::string& Message, bool CrcError);

  const TZipArchive& FZip;
  const TLocalFile& FFile;
  TWorkBudget* FBudget;
  bool* FCut;
  std::string_view FData;  // compressed data not yet taken
  uint64_t FLimit = 0;     // output bound (declared size, ratio, size cap)
  uint64_t FProduced = 0;
  uint32_t FCrc = 0;
  bool FStored = false;
  bool FSizeUnknown = false;
  bool FFinished = false;
  TInflater* FInflater = nullptr;
};

class TZipArchive : public TComponent {
public:
  explicit TZipArchive(TComponent* AOwner = nullptr);

  // Reads the archive from the stream's current position to its end (the
  // archive's offsets count from that position). Raises EZipFileError when
  // the data holds neither an end-of-central-directory record nor a local
  // header; a damaged central directory falls back to walking the local
  // headers from the start.
  void LoadFromStream(TStream& ZipFileStream);
  void LoadFromFile(const std::string& FileName);
  // Same, over bytes the archive copies.
  void LoadFromBytes(std::string Data);
  // Same, over bytes the caller keeps alive and unchanged while the archive
  // and the views it hands out are used.
  void LoadFromView(std::string_view Data);
  // Archives loaded on the calling thread so far (how often a document's
  // container was parsed; each load counts, failed ones too).
  static uint64_t LoadsOnThisThread();

  int Count() const { return FFiles.Count(); }
  int GetCount() const { return Count(); }
  const TLocalFiles& Files() const { return FFiles; }
  const TEndOfCentralDir& EndOfCentralDirectory() const { return FEndOfCentralDirectory; }
  const ByteString& ZipFileComment() const { return FZipFileComment; }

  // Appends every entry's FileName, in entry order (the list is not cleared).
  void GetFileNames(std::vector<ByteString>& lstFiles) const;
  // Index of the first entry whose name equals AFileName ignoring ASCII
  // case, or -1.
  int GetIndexByFileName(std::string_view AFileName) const;
  // The entry's content. Raises Exception("Index out of range.") for a bad
  // index, EZipFileError for an unsupported method or a member over the
  // size limit, EZipFileCRCError when a deflated member fails its CRC.
  // With Cut given, deflated data that ends early, is corrupt or fails its
  // CRC gives what could be inflated and sets *Cut instead of raising.
  ByteString GetUncompressed(int Index, bool* Cut = nullptr) const;
  ByteString Uncompressed(int Index) const { return GetUncompressed(Index); }
  // The content of the entry named AFileName (looked up as given, then with
  // "/" replaced by "\"), or "" when there is no such entry.
  ByteString DecompressFileName(std::string_view AFileName, bool* Cut = nullptr) const;

  // True when the central directory was missing or unusable and the
  // entries were found by walking the local headers (a truncated or
  // damaged archive); RecoveredWarning() says so for a document's warnings.
  bool Recovered() const { return FRecovered; }
  static const char* RecoveredWarning() {
    return "the archive is cut short or damaged: its members were found by their local headers";
  }
  // The warning for a member read with Cut set.
  static std::string CutWarning(std::string_view Member) {
    return "the member " + std::string(Member) + " is cut short or damaged: its text is incomplete";
  }
  // The warning for an XML member that is not empty but holds no markup.
  static std::string NoMarkupWarning(std::string_view Member) {
    return "the member " + std::string(Member) + " holds no XML: it is damaged";
  }
  bool HasFile(std::string_view AFileName) const { return FindFile(AFileName) >= 0; }
  // Index of the entry named AFileName (looked up as given, then with "/"
  // replaced by "\"), or -1.
  int FindFile(std::string_view AFileName) const;

  // Largest uncompressed size accepted for one member (bytes).
  uint64_t MaxUncompressedSize() const { return FMaxUncompressedSize; }
  void SetMaxUncompressedSize(uint64_t Value) { FMaxUncompressedSize = Value; }

  // The document budget members are charged to (nullptr: none). Once it
  // has no decoded bytes left, a member comes out cut (its CRC is then not
  // checked) or empty, and the budget reports the limit.
  void SetBudget(TWorkBudget* Value) { FBudget = Value; }
  TWorkBudget* Budget() const { return FBudget; }

  // CRC-32 (IEEE 802.3, reflected 0xEDB88320), as stored in ZIP headers.
  static uint32_t CRC32(std::string_view Data, uint32_t Crc = 0);

private:
  friend class TZipMemberReader;
  void Parse();
  bool ReadCentralDirectory(size_t EocdPos);
  void ScanLocalHeaders();
  bool ReadLocalHeader(TLocalFile& F, size_t Pos);
  void BuildIndex();

  TLocalFiles FFiles;
  TEndOfCentralDir FEndOfCentralDirectory;
  ByteString FZipFileComment;
  std::string FOwned;     // the bytes, when the archive holds a copy
  std::string_view FData;  // what is read: FOwned or the caller's bytes
  uint64_t FMaxUncompressedSize = uint64_t(1) << 30;
  TWorkBudget* FBudget = nullptr;
  std::unordered_map<std::string, int> FIndex;  // lower-case name -> first entry
  bool FRecovered = false;
};

}  // namespace docsift
