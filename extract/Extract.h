// One call from a file or a block of bytes to a document's text, parts and
// properties: detection, reading, the output form and the status, with every
// setting passed per call (no process-wide state is read or changed, so
// calls on several threads do not interfere).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/MSW_Sum.h"
#include "framework/WorkBudget.h"
#include "output/TextWriter.h"

namespace docsift {

// How a document was read.
enum TExtractStatus {
  esOk,           // read completely, it has text
  esPartial,      // text was read, with warnings (damage recovered, a limit reached)
  esEmpty,        // read completely, the document holds no text
  esEncrypted,    // a password is needed, or the given ones are wrong
  esUnsupported,  // not a format docsift reads
  esDamaged,      // a readable format, but nothing could be read
  esTimeout,      // stopped by a time limit (set by hosts that run documents in workers)
  esCrashed,      // the reading process died (set by hosts that run documents in workers)
  esOutOfMemory,  // memory ran out
  esError         // the input could not be opened or read (missing file, I/O error)
};

// Lower-case name of a status ("ok", "partial", ..., "out-of-memory").
const char* ExtractStatusName(TExtractStatus Status);
// The status named Name; false when no status has that name.
bool ExtractStatusFromName(std::string_view Name, TExtractStatus& Status);

// Limits on the documents inside a document, counted across the whole tree
// of one input. Reaching one stops there with a warning on the input's
// extraction; what was read is kept.
struct TEmbeddedLimits {
  int MaxDepth = 10;              // levels of documents inside documents
  uint32_t MaxDocuments = 10000;  // embedded documents in all
  uint64_t MaxBytes = 0;          // bytes of embedded documents and what they decode;
                                  // 0 = max(1 GiB, 100 x the input size)
  double Seconds = 0;             // no embedded document is started after this; 0 = no limit
  uint64_t MaxDocumentBytes = 256ull << 20;  // the most one embedded document may hold in memory
  static constexpr uint64_t kBytesFloor = 1ull << 30;
  static constexpr uint64_t kBytesFactor = 100;
};

struct TExtractOptions {
  TOutputForm Form = ofPlain;     // plain, RTF, HTML, Markdown or JSON blocks (output/TextWriter.h)
  bool BodyOnly = false;          // the main text only: no notes, headers, comments, ...
  int32_t MaxLength = 0;          // characters of text, 0 = no limit
  // Pages to read, first page 1 (0 = from the first, to the last). Only
  // formats that know pages take a range: for others, giving one is an
  // error (status unsupported), since their whole text is not what was asked.
  int32_t FirstPage = 0, LastPage = 0;
  std::vector<std::string> Passwords;  // tried in turn; empty: none given ("" is a password)
  bool IncludeHidden = false;     // hidden text where the format marks it
  bool IncludeVBA = false;        // macro source of Word documents
  int AnsiCodePage = 0;           // 8-bit text that names no code page; 0 = the library default
  std::string Reader;             // a reader name to use instead of detection
  std::string FileName;           // name used for detection by extension and messages (bytes input)
  TWorkLimits Limits;             // the work one document may cost (0 = the default of each limit)
  bool Embedded = true;           // read the documents inside the document (TExtraction::Embedded)
  bool KeepEmbeddedBytes = false; // and keep their bytes (TEmbeddedDocument::Bytes)
  bool HashEmbedded = true;       // and hash them (TEmbeddedDocument::Sha256; empty when off)
  TEmbeddedLimits EmbeddedLimits;
};

// A secondary part of a document: "footnotes", "headers", ...
struct TExtractedPart {
  std::string Name;
  std::string Text;  // UTF-8, in the chosen form
};

struct TEmbeddedDocument;

struct TExtraction {
  std::string FileName;      // the path or name hint
  std::string Reader;        // reader name ("docx"); empty when none was found
  std::string MimeType;      // of the detected format
  TExtractStatus Status = esError;
  std::string Message;       // why it failed (empty on success)
  std::vector<std::string> Warnings;
  std::string Text;          // the body, UTF-8, in the chosen form
  std::vector<TExtractedPart> Parts;  // non-empty secondary parts, unless BodyOnly
  bool HasProperties = false;
  // The summary properties, dates in UTC; the MIME type, the encryption
  // flag and the page count (where the format knows pages) filled in.
  TQDWordSummaryInformation Properties;
  int32_t Pages = 0;         // where the format knows pages
  uint64_t Size = 0;         // bytes of the input
  // Properties beyond the summary record (e-mail "to", "cc", "date",
  // "message_id", ...): UTF-8 name/value pairs.
  std::vector<std::pair<std::string, std::string>> MoreProperties;
  // The documents inside this one, the whole tree in document order (a
  // document before those it holds); filled for the input's extraction only.
  std::vector<TEmbeddedDocument> Embedded;

  // ok, partial and empty: the document was read.
  bool Succeeded() const { return Status == esOk || Status == esPartial || Status == esEmpty; }
};

// A page range as users write it: "A-B", "A-" (to the last page) or "A",
// first page 1, into First and Last (0 = to the last); false when Text is
// not one (B before A, a page 0, other characters).
bool ParsePageRange(std::string_view Text, int32_t& First, int32_t& Last);

// A document inside the input: where it is, what it is and what was read.
struct TEmbeddedDocument {
  // "report.docx/word/embeddings/Sheet1.xlsx": the input's name, then the
  // name of each document on the way in; Parent is the holder's path.
  std::string Path, Parent;
  std::string Name;     // its name inside the holder (a member path, a file name)
  int Depth = 1;        // 1 = inside the input
  std::string Sha256;   // of its bytes, lower-case hex
  std::string Bytes;    // its bytes, when KeepEmbeddedBytes was set
  TExtraction Doc;      // Doc.FileName = Name; Size, Reader, MimeType, Status, Text, ...
};

// Never throws for a document's faults: every failure is a status with a message.
TExtraction Extract(const std::string& Path, const TExtractOptions& Options = {});
TExtraction ExtractBytes(std::string_view Data, const TExtractOptions& Options = {});

// The library's version ("0.2.0").
const char* Version();

}  // namespace docsift
