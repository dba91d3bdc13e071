// A compact binary encoding of extractions and their settings, for passing
// them between the processes of a worker pool: unsigned LEB128 integers,
// zig-zag signed integers, length-prefixed strings (UTF-16 strings as their
// code units). Reading is bounded by the input: a short or malformed input
// makes the reader fail, never read past the end.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/Extract.h"

namespace docsift {

class TWireWriter {
public:
  explicit TWireWriter(std::string& Out) : FOut(Out) {}
  void U8(uint8_t V) { FOut.push_back(static_cast<char>(V)); }
  void Var(uint64_t V);
  void Int(int64_t V) { Var((static_cast<uint64_t>(V) << 1) ^ static_cast<uint64_t>(V >> 63)); }
  void Bool(bool V) { U8(V ? 1 : 0); }
  void F64(double V);
  void Str(std::string_view S);
  void WStr(const std::u16string& S);

private:
  std::string& FOut;
};

class TWireReader {
public:
  explicit TWireReader(std::string_view In) : FIn(In) {}
  bool U8(uint8_t& V);
  bool Var(uint64_t& V);
  bool Int(int64_t& V);
  bool Bool(bool& V);
  bool F64(double& V);
  bool Str(std::string& S);
  // A view into the input (valid while the input is).
  bool View(std::string_view& S);
  bool WStr(std::u16string& S);
  // Integers that must fit a narrower type.
  bool Int32(int32_t& V);
  bool AtEnd() const { return FPos == FIn.size(); }
  size_t Position() const { return FPos; }

private:
  std::string_view FIn;
  size_t FPos = 0;
};

void WriteExtractOptions(TWireWriter& W, const TExtractOptions& O);
bool ReadExtractOptions(TWireReader& R, TExtractOptions& O);
void WriteExtraction(TWireWriter& W, const TExtraction& E);
bool ReadExtraction(TWireReader& R, TExtraction& E);

// A whole buffer holding one extraction; false when Data is not exactly one.
void EncodeExtraction(std::string& Out, const TExtraction& E);
bool DecodeExtraction(std::string_view Data, TExtraction& E);

}  // namespace docsift
