// PDF objects as values: null, booleans, numbers, strings, names, arrays,
// dictionaries, indirect references and streams. Objects are immutable once
// parsed; arrays, dictionaries and streams share their contents, so copying
// an object is cheap.
//
// Reading values never fails: asking an object for a kind it is not gives
// the kind's empty value (0, "", an empty array or dictionary), which is how
// absent optional parts are treated everywhere in the PDF reader.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Exception.h"

namespace docsift {

using ByteString = std::string;

// Raised for PDF data that cannot be read at all (bad header, broken
// structure that repair could not mend, unsupported encryption).
class EPDFError : public Exception {
public:
  using Exception::Exception;
};
// The document's password does not open it.
class EPDFPasswordError : public EPDFError, public EPasswordFailure {
public:
  using EPDFError::EPDFError;
};

enum class TPDFKind : uint8_t { Null, Bool, Integer, Real, String, Name, Array, Dict, Ref, Stream };

// An indirect reference "Num Gen R".
struct TPDFRef {
  int32_t Num = 0;
  int32_t Gen = 0;
  friend bool operator==(TPDFRef A, TPDFRef B) { return A.Num == B.Num && A.Gen == B.Gen; }
};

class TPDFObject;
class TPDFDict;
using TPDFArray = std::vector<TPDFObject>;

class TPDFObject {
public:
  TPDFObject() = default;  // null

  static TPDFObject MakeBool(bool V);
  static TPDFObject MakeInteger(int64_t V);
  static TPDFObject MakeReal(double V);
  // String bytes (escapes already resolved, hex already converted).
  static TPDFObject MakeString(ByteString Bytes, bool IsHex = false);
  // Name without its leading '/', #xx escapes already resolved.
  static TPDFObject MakeName(ByteString Name);
  static TPDFObject MakeArray(TPDFArray Items);
  static TPDFObject MakeDict(TPDFDict Dict);
  static TPDFObject MakeRef(TPDFRef Ref);
  // A stream: its dictionary and its raw bytes as stored in the file (still
  // encrypted and encoded). FileOffset is where the bytes start (-1 unknown).
  // Owner is the indirect object that holds the stream (its number and
  // generation key the decryption).
  static TPDFObject MakeStream(TPDFDict Dict, ByteString RawData, int64_t FileOffset = -1, TPDFRef Owner = {});

  TPDFKind Kind() const { return FKind; }
  bool IsNull() const { return FKind == TPDFKind::Null; }
  bool IsBool() const { return FKind == TPDFKind::Bool; }
  bool IsInteger() const { return FKind == TPDFKind::Integer; }
  bool IsNumber() const { return FKind == TPDFKind::Integer || FKind == TPDFKind::Real; }
  bool IsString() const { return FKind == TPDFKind::String; }
  bool IsName() const { return FKind == TPDFKind::Name; }
  bool IsName(std::string_view Name) const { return FKind == TPDFKind::Name && FStr == Name; }
  bool IsArray() const { return FKind == TPDFKind::Array; }
  // True for dictionaries and for streams (whose dictionary AsDict gives).
  bool IsDict() const { return FKind == TPDFKind::Dict || FKind == TPDFKind::Stream; }
  bool IsRef() const { return FKind == TPDFKind::Ref; }
  bool IsStream() const { return FKind == TPDFKind::Stream; }

  bool AsBool(bool Default = false) const { return FKind == TPDFKind::Bool ? FInt != 0 : Default; }
  // Integers as they are; reals rounded toward zero (clamped to the range).
  int64_t AsInt(int64_t Default = 0) const;
  double AsNumber(double Default = 0) const;
  // String bytes for strings, the name (without '/') for names, else "".
  const ByteString& AsString() const;
  // The array's items; an empty array for other kinds.
  const TPDFArray& AsArray() const;
  // The dictionary of a dictionary or a stream; an empty one otherwise.
  const TPDFDict& AsDict() const;
  TPDFRef AsRef() const { return FKind == TPDFKind::Ref ? TPDFRef{FRefParts[0], FRefParts[1]} : TPDFRef{}; }
  // A string written in hexadecimal form (<...>).
  bool IsHexString() const { return FKind == TPDFKind::String && FHex; }

  // Streams: the raw bytes as stored in the file, and where they start.
  const ByteString& StreamData() const;
  int64_t StreamOffset() const;
  TPDFRef StreamOwner() const;

  // The object written back in PDF syntax (for diagnostics and tests).
  ByteString ToString() const;

private:
  struct TPayload;  // array, dictionary or stream contents (shared)
  TPDFKind FKind = TPDFKind::Null;
  bool FHex = false;
  union {
    int64_t FInt = 0;  // bool, integer
    double FReal;
    int32_t FRefParts[2];  // number, generation
  };
  ByteString FStr;  // string bytes or name (short ones need no allocation)
  std::shared_ptr<const TPayload> FPayload;
};

// A dictionary: keys (names without '/') in file order. Lookups are linear,
// which is fastest for the small dictionaries PDF files hold; a key written
// twice keeps its first value.
class TPDFDict {
public:
  using TEntry = std::pair<ByteString, TPDFObject>;
  void Add(ByteString Key, TPDFObject Value);
  // The value of Key, or nullptr when absent. References are not resolved:
  // use TPDFFile::Get / Resolve for that.
  const TPDFObject* Find(std::string_view Key) const;
  // The value of Key, or a null object.
  const TPDFObject& Get(std::string_view Key) const;
  bool Has(std::string_view Key) const { return Find(Key) != nullptr; }
  const std::vector<TEntry>& Entries() const { return FEntries; }
  size_t Count() const { return FEntries.size(); }
  bool Empty() const { return FEntries.empty(); }

private:
  std::vector<TEntry> FEntries;
};

// The shared null object (returned for absent values).
const TPDFObject& PDFNull();

}  // namespace docsift
