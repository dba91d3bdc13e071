// Stream filters of PDF files: Flate (zlib), LZW, ASCIIHex, ASCII85 and
// RunLength, with the PNG and TIFF predictors. Each decoder makes one pass
// over its input and stops at the output cap it is given; image codecs
// (DCT, JPX, JBIG2, CCITT) are not decoded: their data is returned as is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pdf/PDFObjects.h"

namespace docsift {

// /DecodeParms of one filter (defaults as the PDF standard gives them).
struct TPDFDecodeParms {
  int Predictor = 1;
  int Colors = 1;
  int BitsPerComponent = 8;
  int Columns = 1;
  int EarlyChange = 1;
  // Reads the parameters of a /DecodeParms dictionary (references must be
  // resolved by the caller).
  static TPDFDecodeParms FromDict(const TPDFDict& D);
};

// The full filter name for the abbreviations of inline images and of some
// writers ("Fl" gives "FlateDecode", "AHx" gives "ASCIIHexDecode", ...).
std::string PDFCanonicalFilterName(std::string_view Name);
// True for filters this reader decodes (full names).
bool PDFIsKnownFilter(std::string_view CanonicalName);

// zlib data (a raw deflate stream is accepted too). Damaged data yields
// the bytes inflated before the damage and sets *Damaged.
ByteString PDFFlateDecode(std::string_view In, int64_t MaxOut, bool* Damaged = nullptr);
// The same, handed on in pieces of ChunkSize bytes (the last may be
// shorter) while OnChunk returns true; the whole output is never held.
// Returns the bytes handed on.
size_t PDFFlateDecodeChunks(std::string_view In, int64_t MaxOut, size_t ChunkSize,
                            const std::function<bool(std::string_view)>& OnChunk, bool* Damaged = nullptr);
// LZW as PDF writes it (most significant bit first, codes 256 clear and
// 257 end); EarlyChange 1 widens codes one code early (the default).
ByteString PDFLZWDecode(std::string_view In, int EarlyChange, int64_t MaxOut);
// Hex digit pairs up to '>'; white space skipped, an odd last digit is
// completed with 0. A character that is neither raises EPDFError whose
// message is the byte's position counted from 1.
ByteString PDFASCIIHexDecode(std::string_view In, int64_t MaxOut);
// Base-85 groups with "z" for four zero bytes, up to "~>".
ByteString PDFASCII85Decode(std::string_view In, int64_t MaxOut);
// Length byte 0..127: copy n+1 bytes; 129..255: repeat the next byte
// 257-n times; 128 ends the data.
ByteString PDFRunLengthDecode(std::string_view In, int64_t MaxOut);
// Undoes a predictor: 2 (TIFF) or 10..15 (PNG row tags); others leave the
// data unchanged.
ByteString PDFApplyPredictor(ByteString Data, const TPDFDecodeParms& P);

// One filter by (possibly abbreviated) name. Filters that are not decoded
// return the data unchanged.
ByteString PDFDecodeFilter(std::string_view Name, std::string_view Data, const TPDFDecodeParms& P, int64_t MaxOut,
                           bool* Damaged = nullptr);

// The LZW decoder as a small class: the string table and the bit buffer
// live in the calls' locals. Both variants decode at most UnpackedSize
// bytes from PackedSize bytes and advance Source and Dest past what they
// read and wrote.
class TQDWLZWDecoder {
public:
  // PDF and TIFF variant: bits most significant first, EarlyChange as
  // /EarlyChange gives it (1 by default).
  void DecodeTIFF(const uint8_t*& Source, uint8_t*& Dest, int PackedSize, int UnpackedSize, int EarlyChange = 1);
  // GIF variant: bits least significant first, no early change.
  void DecodeGIF(const uint8_t*& Source, uint8_t*& Dest, int PackedSize, int UnpackedSize);
};

}  // namespace docsift
