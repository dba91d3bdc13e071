// A loaded PDF file: its bytes (read once), the cross-reference table,
// the trailer, and object access by number with a cache.
//
// How to use it (the page, font and metadata code all work this way):
//   TPDFFile& F = Reader.File();
//   TPDFObject Catalog = F.Catalog();                 // trailer /Root, resolved
//   TPDFObject Pages = F.Get(Catalog.AsDict(), "Pages");  // a dictionary value, references followed
//   TPDFObject Obj = F.GetObject(12);                  // object 12 (null when absent)
//   TPDFObject Any = F.Resolve(Value);                 // follows "N G R" (bounded)
//   ByteString Data = F.DecodeStream(StreamObj);       // decrypted and decoded stream bytes
//
// Cross-reference data is read newest first along /Prev (classic tables,
// cross-reference streams and hybrid files). When it is missing, damaged or
// does not lead to the catalog, the file is scanned for "N G obj" headers
// and trailers and the table is rebuilt. Every loop is bounded (TPDFLimits).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/WorkBudget.h"
#include "pdf/PDFObjects.h"
#include "pdf/PDFParser.h"
#include "pdf/PDFXRef.h"

namespace docsift {

// Decryption of strings and streams, supplied by the security handler.
class TPDFSecurityHandler {
public:
  virtual ~TPDFSecurityHandler() = default;
  // A string of object Obj (not called for the encryption dictionary or
  // cross-reference streams).
  virtual ByteString DecryptString(const ByteString& Data, TPDFRef Obj) = 0;
  // The raw data of a stream of object Obj. CryptFilter is the name of a
  // /Crypt filter the stream names itself ("" for the document default).
  virtual ByteString DecryptStream(const ByteString& Data, TPDFRef Obj, const std::string& CryptFilter) = 0;
  // False when metadata streams are stored in clear (/EncryptMetadata false).
  virtual bool EncryptsMetadata() const { return true; }
};

class TPDFFile {
public:
  explicit TPDFFile(TPDFLimits Limits = {});

  // Reads the header (accepted anywhere in the first 1024 bytes, any case)
  // and the cross-reference data. Raises EPDFError("This is not valid
  // PDF-document") without a header; damaged structure is repaired.
  void Load(ByteString Bytes);
  // Makes sure the trailer's /Root leads to a dictionary; rebuilds the
  // table by scanning when it does not. Call once the security handler (if
  // any) is in place, since the catalog may live in an encrypted stream.
  void CheckCatalog();
  // Installs the handler that decrypts strings and streams (nullptr: none);
  // EncryptObj is the number of the encryption dictionary, never decrypted.
  // Objects cached so far are dropped.
  void SetSecurity(TPDFSecurityHandler* Handler, int EncryptObj);
  TPDFSecurityHandler* Security() const { return FSecurity; }

  const ByteString& Bytes() const { return FBytes; }
  // Version text of the header ("1.7"); offset of "%PDF-" in the file.
  const std::string& Version() const { return FVersion; }
  size_t HeaderOffset() const { return FHeaderOffset; }
  // The merged trailer (newest value of every key).
  const TPDFDict& Trailer() const { return FTrailer; }
  TQDPDFXRefList& XRefs() { return FXRefs; }
  const TQDPDFXRefList& XRefs() const { return FXRefs; }
  // True when the table was rebuilt by scanning the file.
  bool Repaired() const { return FRepaired; }
  const TPDFLimits& Limits() const { return FLimits; }

  // Object Num's value (strings decrypted), or null when absent.
  TPDFObject GetObject(int Num);
  // Follows references until a direct object (at most MaxReferenceChain).
  TPDFObject Resolve(const TPDFObject& Obj);
  // Dict[Key], references followed; null when absent.
  TPDFObject Get(const TPDFDict& Dict, std::string_view Key);
  // The catalog (/Root) and document information (/Info) dictionaries.
  TPDFObject Catalog();
  TPDFObject Info();
  // The page tree root: the catalog's /Pages.
  TPDFObject PageTreeRoot();

  // The stream's data decrypted and run through its filter chain. Filters
  // that are not decoded (images) stop the chain and leave their input.
  // Damaged Flate data gives what inflated before the damage (*Damaged is
  // set). The output is capped at Limits().MaxDecodedSize and by what the
  // work budget (SetBudget) has left; decoded bytes are charged to it.
  ByteString DecodeStream(const TPDFObject& Stream, bool* Damaged = nullptr);
  // The same, handed on in pieces of ChunkSize bytes while OnChunk returns
  // true (Flate data is inflated piece by piece and never held whole; other
  // filter chains come as one piece).
  void DecodeStreamChunks(const TPDFObject& Stream, size_t ChunkSize,
                          const std::function<bool(std::string_view)>& OnChunk);
  // The document budget decoding is charged to (nullptr: none).
  void SetBudget(TWorkBudget* Value) { FBudget = Value; }
  TWorkBudget* Budget() const { return FBudget; }

  // The raw bytes of object Num in the file, from its header up to the
  // next object's offset (for a member of an object stream: that stream
  // object's bytes). Empty when absent. Costs O(log n).
  ByteString GetRawObjectBytes(int Num);

private:
  bool ReadXRefChain();
  bool ReadXRefSection(int64_t Offset, TPDFDict& SectionTrailer);
  bool ReadClassicTable(size_t Pos, TPDFDict& SectionTrailer);
  bool ReadXRefStream(size_t Pos, TPDFDict* SectionTrailer);
  void SetEntry(int64_t Num, TQDPDFXRefKind Kind, int64_t Field2, int64_t Field3);
  int64_t ObjectNumberCap() const;
  void MergeTrailer(const TPDFDict& D);
  void Repair();
  bool TrailerLeadsToCatalog();
  // Parses the object at a file offset; false when no "N G obj" is there.
  bool ParseAt(int64_t Offset, int& Num, int& Gen, TPDFObject& Out);
  TPDFObject LoadObject(int Num, bool AllowRepair);
  bool LoadFromObjectStream(int StreamNum, int Index, int Num, TPDFObject& Out);
  // After a rebuild: registers the members of the object streams found.
  void RegisterRepairedObjectStreams();
  TPDFObject DecryptStrings(const TPDFObject& O, TPDFRef Ref, int Depth);
  bool IsExemptFromDecryption(const TPDFObject& O, int Num) const;
  int64_t ResolveLength(TPDFRef Ref);

  struct TObjectStream {
    ByteString Data;
    size_t First = 0;
    std::vector<std::pair<int, size_t>> Members;  // object number, offset after /First
    bool Valid = false;
  };
  TObjectStream* GetObjectStream(int Num);

  TPDFLimits FLimits;
  TWorkBudget* FBudget = nullptr;
  // The output cap of the next decoding: the per-stream limit, or what is
  // left of the budget when that is less.
  int64_t DecodeCap() const;
  // A stream's bytes as stored, decrypted, with its filter chain.
  ByteString RawStreamData(const TPDFObject& Stream, std::vector<std::string>& Names,
                           std::vector<TPDFObject>& ParmList);
  ByteString FBytes;
  std::string FVersion = "1.0";
  size_t FHeaderOffset = 0;
  int64_t FOffsetBias = 0;  // added to table offsets (files with bytes before the header)
  TPDFDict FTrailer;
  std::unordered_set<std::string> FTrailerKeys;  // the keys of FTrailer
  std::unordered_set<int64_t> FReadXRefStreams;  // hybrid files: /XRefStm offsets already read
  TQDPDFXRefList FXRefs;
  bool FRepaired = false;
  bool FInRepair = false;
  TPDFSecurityHandler* FSecurity = nullptr;
  int FEncryptObj = -1;
  std::unordered_map<int, TPDFObject> FCache;
  std::vector<uint8_t> FLoading;  // objects being loaded (cycle guard)
  int FLoadDepth = 0;             // LoadObject calls in progress
  std::unordered_map<int, TObjectStream> FObjectStreams;
  size_t FObjectStreamBytes = 0;  // decoded data held by FObjectStreams
  std::vector<int64_t> FSortedOffsets;  // built on first raw lookup
  std::vector<int> FRepairObjectStreams;  // object streams found by the rebuild, in file order
  int FRepairCatalog = 0;                 // last catalog found by the rebuild
  TPDFParser::TEndstreamCache FEndstreamCache;
};

}  // namespace docsift
