/*
 * Decodes PDF stream filters: Flate through zlib (whole or in pieces, with a raw-deflate retry),
 * LZW through one core shared by the PDF decoder and the TIFF and GIF buffer decoders, ASCIIHex,
 * ASCII85 and RunLength, plus the PNG and TIFF predictors. Every decoder takes a MaxOut cap, where
 * a negative value means no cap. PDFDecodeFilter turns abbreviated names into full ones, runs the
 * matching decoder and applies the predictor only after Flate and LZW. Any other filter name
 * returns its input unchanged.
 */
#include "pdf/PDFFilters.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace docsift {

TPDFDecodeParms TPDFDecodeParms::FromDict(const TPDFDict& D) {
  TPDFDecodeParms P;
  // Values that are not numbers or fall outside [Lo, Hi] fall back to the default rather than
  // being clamped: /Colors 0 gives 1, and /Predictor 300 gives 1.
  auto Int = [&](const char* Key, int Default, int Lo, int Hi) {
    const TPDFObject& O = D.Get(Key);
    if (!O.IsNumber()) return Default;
    int64_t V = O.AsInt();
    return V < Lo || V > Hi ? Default : static_cast<int>(V);
  };
  P.Predictor = Int("Predictor", 1, 0, 255);
  P.Colors = Int("Colors", 1, 1, 256);
  P.BitsPerComponent = Int("BitsPerComponent", 8, 1, 16);
  P.Columns = Int("Columns", 1, 1, 1 << 24);
  P.EarlyChange = Int("EarlyChange", 1, 0, 1);
  return P;
}

// Only these abbreviations are mapped. Full names and unknown names come back as given.
std::string PDFCanonicalFilterName(std::string_view Name) {
  if (Name == "Fl") return "FlateDecode";
  if (Name == "LZW") return "LZWDecode";
  if (Name == "AHx") return "ASCIIHexDecode";
  if (Name == "A85") return "ASCII85Decode";
  if (Name == "RL") return "RunLengthDecode";
  if (Name == "CCF") return "CCITTFaxDecode";
  if (Name == "DCT") return "DCTDecode";
  return std::string(Name);
}

// These are exactly the filters PDFDecodeFilter decodes. The DCT and CCITT fax names are not among
// them, and their data passes through unchanged.
bool PDFIsKnownFilter(std::string_view N) {
  return N == "FlateDecode" || N == "LZWDecode" || N == "ASCIIHexDecode" || N == "ASCII85Decode" ||
         N == "RunLengthDecode";
}

namespace {
// A negative MaxOut becomes SIZE_MAX, so "no cap" needs no separate branch in the decoders.
size_t CapOf(int64_t MaxOut) { return MaxOut < 0 ? SIZE_MAX : static_cast<size_t>(MaxOut); }

// Inflates with the given window bits, handing the output on in pieces of
// at most ChunkSize bytes (up to Cap in all); returns the zlib status at the
// end. *Produced counts the bytes handed on; OnChunk returning false stops.
int InflateChunks(std::string_view In, int WindowBits, size_t Cap, size_t ChunkSize,
                  const std::function<bool(std::string_view)>& OnChunk, size_t* Produced) {
  z_stream Z{};
  if (inflateInit2(&Z, WindowBits) != Z_OK) return Z_MEM_ERROR;
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = static_cast<uInt>(std::min<size_t>(In.size(), UINT32_MAX));
  // The piece buffer starts near what the input suggests and grows up to
  // ChunkSize: small streams cost no large buffer.
  ChunkSize = std::max<size_t>(ChunkSize, 1);
  // Four times the input, at least 64 KiB, and never more than ChunkSize. With 1000 input bytes,
  // ChunkSize 1 MiB gives a 65536-byte buffer, and ChunkSize 4096 gives 4096.
  ByteString Buf(std::min(ChunkSize, std::max<size_t>(In.size() * 4, 65536)), '\0');
  size_t Fill = 0, Total = 0;
  int Status = Z_OK;
  bool Go = true;
  // The loop ends when zlib reports the stream end or an error, when the cap is reached, or when
  // OnChunk asks to stop.
  while (Status == Z_OK && Total + Fill < Cap && Go) {
    Z.next_out = reinterpret_cast<Bytef*>(Buf.data() + Fill);
    Z.avail_out = static_cast<uInt>(std::min<size_t>(Buf.size() - Fill, UINT32_MAX));
    uInt Before = Z.avail_out;
    Status = inflate(&Z, Z_NO_FLUSH);
    size_t Got = Before - Z.avail_out;
    // Output beyond the cap is dropped, so Total + Fill never passes Cap. With Cap 100, Total 0,
    // Fill 90 and Got 30, Fill becomes 100.
    Fill += std::min(Got, Cap - Total - Fill);
    // Z_BUF_ERROR with no output means zlib can make no more progress. When some output came, it
    // is treated as Z_OK so the loop goes on.
    if (Status == Z_BUF_ERROR && Got == 0) break;  // input used up without an end marker
    if (Status == Z_BUF_ERROR) Status = Z_OK;
    // A full buffer that is still below ChunkSize is doubled and keeps its bytes rather than being
    // handed on. Only a buffer full at ChunkSize, or one that reaches the cap, goes to OnChunk.
    if (Fill == Buf.size() && Buf.size() < ChunkSize && Total + Fill < Cap) {
      Buf.resize(std::min(ChunkSize, Buf.size() * 2));
    } else if (Fill == Buf.size() || Total + Fill >= Cap) {
      Go = OnChunk(std::string_view(Buf.data(), Fill));
      Total += Fill;
      Fill = 0;
    }
  }
  // The last partial piece is handed on. A stop request always leaves Fill at zero, so nothing is
  // sent after OnChunk returns false.
  if (Fill > 0 && Go) OnChunk(std::string_view(Buf.data(), Fill));
  Total += Fill;
  inflateEnd(&Z);
  if (Produced) *Produced = Total;
  return Status;
}

// Collects the whole output into Out in 64 KiB pieces.
int Inflate(std::string_view In, int WindowBits, size_t Cap, ByteString& Out) {
  return InflateChunks(In, WindowBits, Cap, 65536, [&](std::string_view C) {
    Out.append(C);
    return true;
  }, nullptr);
}
}  // namespace

size_t PDFFlateDecodeChunks(std::string_view In, int64_t MaxOut, size_t ChunkSize,
                            const std::function<bool(std::string_view)>& OnChunk, bool* Damaged) {
  size_t Cap = CapOf(MaxOut), Produced = 0;
  int Status = InflateChunks(In, 15, Cap, ChunkSize, OnChunk, &Produced);
  // Window bits 15 expect a zlib header and -15 read raw deflate. The retry happens only when the
  // first try failed with nothing produced, so OnChunk never receives output from both tries.
  if (Status == Z_DATA_ERROR && Produced == 0) Status = InflateChunks(In, -15, Cap, ChunkSize, OnChunk, &Produced);
  // Not damaged when the stream ended cleanly, or when the cap cut it off while zlib still
  // reported Z_OK.
  if (Damaged) *Damaged = Status != Z_STREAM_END && !(Status == Z_OK && Produced >= Cap);
  return Produced;
}

ByteString PDFFlateDecode(std::string_view In, int64_t MaxOut, bool* Damaged) {
  size_t Cap = CapOf(MaxOut);
  ByteString Out;
  int Status = Inflate(In, 15, Cap, Out);
  if (Status == Z_DATA_ERROR && Out.empty()) {
    // No zlib header (some writers store raw deflate data).
    Out.clear();
    Status = Inflate(In, -15, Cap, Out);
  }
  if (Damaged) *Damaged = Status != Z_STREAM_END && !(Status == Z_OK && Out.size() >= Cap);
  return Out;
}

namespace {
// The LZW string table and bit reader shared by both variants. Put(Byte)
// stores one output byte and returns false when the output is full.
// Returns the number of input bytes consumed.
template <typename TPut>
size_t LZWCore(const uint8_t* In, size_t InSize, bool MsbFirst, int EarlyChange, TPut&& Put) {
  // Code C stands for the string of Prefix[C] followed by Suffix[C]. 0xFFFF marks the 256
  // single-byte roots. First caches each string's first byte, so the code-equals-Next case needs
  // no walk.
  uint16_t Prefix[4096];
  uint8_t Suffix[4096];
  uint8_t First[4096];  // first byte of each code's string
  uint8_t Stack[4097];
  for (int I = 0; I < 256; ++I) {
    Prefix[I] = 0xFFFF;
    Suffix[I] = First[I] = static_cast<uint8_t>(I);
  }
  // GIF tables hold at most 4095 entries and widen on the entry just added.
  const int TableMax = MsbFirst ? 4096 : 4095;
  size_t Pos = 0;
  int Width = 9, Next = 258, Prev = -1;
  uint32_t Bits = 0;
  int BitCount = 0;
  for (;;) {
    // MSB-first mode shifts each byte in at the bottom and reads codes from the top. LSB-first
    // mode places each byte above the pending bits and reads codes from the bottom.
    while (BitCount < Width && Pos < InSize) {
      if (MsbFirst) Bits = (Bits << 8) | In[Pos++];
      else Bits |= static_cast<uint32_t>(In[Pos++]) << BitCount;
      BitCount += 8;
    }
    // Fewer bits are left than one code needs, so decoding ends without an end-of-data code.
    if (BitCount < Width) break;
    int Code;
    if (MsbFirst) {
      Code = static_cast<int>((Bits >> (BitCount - Width)) & ((1u << Width) - 1));
    } else {
      Code = static_cast<int>(Bits & ((1u << Width) - 1));
      Bits >>= Width;
    }
    BitCount -= Width;
    if (Code == 257) break;
    if (Code == 256) {
      Width = 9;
      Next = 258;
      Prev = -1;
      continue;
    }
    // After a clear, the first code must be a literal. Other codes are skipped until one arrives.
    if (Prev < 0) {
      if (Code > 255) continue;  // no string to extend yet
      if (!Put(static_cast<uint8_t>(Code))) break;
      Prev = Code;
      continue;
    }
    // Codes beyond Next, or equal to Next once the table is full, are skipped with no output and
    // Prev left unchanged.
    if (Code > Next || (Code == Next && Next >= TableMax)) continue;
    // The string is built backwards on the stack: for the code being
    // defined it is the previous string followed by its own first byte.
    int Len = 0;
    // The string for Code == Next is Prev's string plus Prev's first byte. The stack is reversed,
    // so pushing that byte first puts it last.
    if (Code == Next) Stack[Len++] = First[Prev];
    int C = Code == Next ? Prev : Code;
    // Len < 4097 bounds the walk to the stack size.
    while (C != 0xFFFF && Len < 4097) {
      Stack[Len++] = Suffix[C];
      C = Prefix[C];
    }
    bool Full = false;
    for (int K = Len - 1; K >= 0; --K)
      if (!Put(Stack[K])) {
        Full = true;
        break;
      }
    if (Full) break;
    // The new entry is Prev's string followed by the first byte of the current string. That byte
    // is Stack[Len - 1] because the stack is reversed.
    if (Next < TableMax) {
      Prefix[Next] = static_cast<uint16_t>(Prev);
      Suffix[Next] = Stack[Len - 1];
      First[Next] = First[Prev];
      if (MsbFirst) {
        ++Next;
        // With EarlyChange 1, the width grows when Next reaches 511, one code early. With
        // EarlyChange 0, Next must reach 512 before codes are read with 10 bits.
        if (Next + EarlyChange >= (1 << Width) && Width < 12) ++Width;
      } else {
        // In the GIF variant, adding entry 511 (2^9 - 1) switches to 10-bit codes.
        if (Next == (1 << Width) - 1 && Width < 12) ++Width;
        ++Next;
      }
    }
    Prev = Code;
  }
  // Bytes already pulled into the bit buffer but not decoded still count as consumed.
  return Pos;
}

void LZWToBuffer(const uint8_t*& Source, uint8_t*& Dest, int PackedSize, int UnpackedSize, bool MsbFirst,
                 int EarlyChange) {
  // Non-positive sizes do nothing and leave both pointers as they were.
  if (PackedSize <= 0 || UnpackedSize <= 0) return;
  uint8_t* Out = Dest;
  uint8_t* const OutEnd = Dest + UnpackedSize;
  size_t Used = LZWCore(Source, static_cast<size_t>(PackedSize), MsbFirst, EarlyChange, [&](uint8_t B) {
    if (Out == OutEnd) return false;
    *Out++ = B;
    return true;
  });
  // Source moves past the consumed input and Dest to the end of the written output, so callers can
  // continue from there.
  Source += Used;
  Dest = Out;
}
}  // namespace

void TQDWLZWDecoder::DecodeTIFF(const uint8_t*& Source, uint8_t*& Dest, int PackedSize, int UnpackedSize,
                                int EarlyChange) {
  LZWToBuffer(Source, Dest, PackedSize, UnpackedSize, true, EarlyChange);
}

void TQDWLZWDecoder::DecodeGIF(const uint8_t*& Source, uint8_t*& Dest, int PackedSize, int UnpackedSize) {
  LZWToBuffer(Source, Dest, PackedSize, UnpackedSize, false, 0);
}

ByteString PDFLZWDecode(std::string_view In, int EarlyChange, int64_t MaxOut) {
  size_t Cap = CapOf(MaxOut);
  ByteString Out;
  Out.reserve(std::min(In.size() * 3, Cap));
  LZWCore(reinterpret_cast<const uint8_t*>(In.data()), In.size(), true, EarlyChange, [&](uint8_t B) {
    // Returning false stops LZWCore at the cap.
    if (Out.size() >= Cap) return false;
    Out.push_back(static_cast<char>(B));
    return true;
  });
  return Out;
}

// ASCII white space and NUL are skipped, and '>' ends the data. Any other non-hex byte throws
// EPDFError carrying its 1-based position.
ByteString PDFASCIIHexDecode(std::string_view In, int64_t MaxOut) {
  size_t Cap = CapOf(MaxOut);
  ByteString Out;
  Out.reserve(std::min(In.size() / 2 + 1, Cap));
  int High = -1;
  for (size_t I = 0; I < In.size() && Out.size() < Cap; ++I) {
    unsigned char C = static_cast<unsigned char>(In[I]);
    int V;
    if (C >= '0' && C <= '9') V = C - '0';
    else if (C >= 'a' && C <= 'f') V = C - 'a' + 10;
    else if (C >= 'A' && C <= 'F') V = C - 'A' + 10;
    else if (C == '>') break;
    else if (C == 0 || C == 9 || C == 10 || C == 12 || C == 13 || C == 32) continue;
    else throw EPDFError(std::to_string(I + 1));
    if (High < 0) {
      High = V;
    } else {
      Out.push_back(static_cast<char>(High * 16 + V));
      High = -1;
    }
  }
  // An odd final digit is padded with zero: "A>" gives 0xA0.
  if (High >= 0 && Out.size() < Cap) Out.push_back(static_cast<char>(High * 16));
  return Out;
}

ByteString PDFASCII85Decode(std::string_view In, int64_t MaxOut) {
  size_t Cap = CapOf(MaxOut);
  ByteString Out;
  Out.reserve(std::min(In.size() / 5 * 4 + 4, Cap));
  uint64_t Group = 0;
  int N = 0;
  auto Flush = [&](int Count) {
    // Writes the top Count bytes of the 32-bit group, most significant first.
    for (int K = 0; K < Count && Out.size() < Cap; ++K) Out.push_back(static_cast<char>((Group >> (24 - 8 * K)) & 0xFF));
  };
  size_t I = 0;
  // An optional "<~" prefix (PostScript style) is skipped.
  if (In.size() >= 2 && In[0] == '<' && In[1] == '~') I = 2;
  for (; I < In.size() && Out.size() < Cap; ++I) {
    unsigned char C = static_cast<unsigned char>(In[I]);
    if (C == '~') break;
    // 'z' stands for four zero bytes, but only at the start of a group. Elsewhere it falls through
    // to the range check and counts as a digit.
    if (C == 'z' && N == 0) {
      Group = 0;
      Flush(4);
      continue;
    }
    if (C < '!' || C > 'u') continue;  // white space and stray bytes
    Group = Group * 85 + (C - '!');
    if (++N == 5) {
      // Five digits can exceed 2^32 - 1 ("uuuuu" is 85^5 - 1), and only the low 32 bits are kept.
      Group &= 0xFFFFFFFFu;
      Flush(4);
      Group = 0;
      N = 0;
    }
  }
  // A partial group of N digits is padded with 'u' (84) and yields N - 1 bytes. A single leftover
  // digit yields nothing.
  if (N >= 2) {
    for (int K = N; K < 5; ++K) Group = Group * 85 + 84;
    Group &= 0xFFFFFFFFu;
    Flush(N - 1);
  }
  return Out;
}

ByteString PDFRunLengthDecode(std::string_view In, int64_t MaxOut) {
  size_t Cap = CapOf(MaxOut);
  ByteString Out;
  size_t I = 0;
  // A length byte L below 128 copies L + 1 literal bytes, L above 128 repeats the next byte 257 -
  // L times (254 gives 3 copies), and 128 ends the data.
  while (I < In.size() && Out.size() < Cap) {
    unsigned L = static_cast<unsigned char>(In[I++]);
    if (L == 128) break;
    if (L < 128) {
      size_t Count = std::min<size_t>(L + 1, In.size() - I);
      Count = std::min(Count, Cap - Out.size());
      Out.append(In.substr(I, Count));
      I += L + 1;
    } else {
      if (I >= In.size()) break;
      Out.append(std::min<size_t>(257 - L, Cap - Out.size()), In[I++]);
    }
  }
  return Out;
}

namespace {
// Returns whichever of A (left), B (up) and C (upper-left) lies nearest to A + B - C, with ties
// going to A, then B. For A=10, B=20, C=5: P=25, PA=15, PB=5, PC=20, giving B.
int Paeth(int A, int B, int C) {
  int P = A + B - C;
  int PA = std::abs(P - A), PB = std::abs(P - B), PC = std::abs(P - C);
  if (PA <= PB && PA <= PC) return A;
  return PB <= PC ? B : C;
}

// Each row starts with a tag byte choosing its own filter, so /Predictor values from 10 upward are
// all handled alike. Tags 0 and above 4 leave bytes unchanged, Bpp is the distance in bytes to the
// left neighbour, and a short last row is decoded as far as it goes.
ByteString PNGPredictor(const ByteString& In, size_t RowBytes, size_t Bpp) {
  ByteString Out;
  Out.reserve(In.size());
  // A row longer than the data is cut at its end: the row buffers follow
  // the data, not a width the file claims (up to a gigabyte).
  const size_t Width = std::min(RowBytes, In.size());
  std::vector<uint8_t> Prev(Width, 0), Row(Width, 0);
  size_t I = 0;
  while (I < In.size()) {
    int Tag = static_cast<unsigned char>(In[I++]);
    size_t Len = std::min(Width, In.size() - I);
    for (size_t K = 0; K < Len; ++K) {
      int X = static_cast<unsigned char>(In[I + K]);
      int Left = K >= Bpp ? Row[K - Bpp] : 0;
      int Up = Prev[K];
      int UpLeft = K >= Bpp ? Prev[K - Bpp] : 0;
      switch (Tag) {
        case 1: X += Left; break;
        case 2: X += Up; break;
        case 3: X += (Left + Up) / 2; break;
        case 4: X += Paeth(Left, Up, UpLeft); break;
        default: break;
      }
      // Sums wrap modulo 256.
      Row[K] = static_cast<uint8_t>(X);
    }
    Out.append(reinterpret_cast<const char*>(Row.data()), Len);
    I += Len;
    std::swap(Prev, Row);
    std::fill(Row.begin(), Row.end(), 0);
  }
  return Out;
}

// TIFF predictor 2: every component is the difference to the same
// component of the pixel on its left.
ByteString TIFFPredictor(ByteString Data, const TPDFDecodeParms& P, size_t RowBytes) {
  // Works in place, row by row. Depth 16 treats components as big-endian byte pairs, and depths 1,
  // 2 and 4 read and write packed samples, highest bits first. Other depths are left unchanged,
  // and all sums wrap.
  const int Colors = P.Colors, Bpc = P.BitsPerComponent;
  auto* D = reinterpret_cast<uint8_t*>(Data.data());
  for (size_t RowStart = 0; RowStart < Data.size(); RowStart += RowBytes) {
    size_t Len = std::min(RowBytes, Data.size() - RowStart);
    uint8_t* R = D + RowStart;
    if (Bpc == 8) {
      for (size_t K = static_cast<size_t>(Colors); K < Len; ++K) R[K] = static_cast<uint8_t>(R[K] + R[K - Colors]);
    } else if (Bpc == 16) {
      size_t Step = 2 * static_cast<size_t>(Colors);
      for (size_t K = Step; K + 1 < Len; K += 2) {
        unsigned V = ((R[K] << 8) | R[K + 1]) + ((R[K - Step] << 8) | R[K - Step + 1]);
        R[K] = static_cast<uint8_t>(V >> 8);
        R[K + 1] = static_cast<uint8_t>(V);
      }
    } else if (Bpc == 1 || Bpc == 2 || Bpc == 4) {
      const unsigned Mask = (1u << Bpc) - 1;
      // The count includes padding bits at the row's end: depth 4 with a 3-byte row gives 6
      // samples.
      size_t Count = Len * 8 / static_cast<size_t>(Bpc);
      auto Get = [&](size_t Idx) { return (R[Idx * Bpc / 8] >> (8 - Bpc - (Idx * Bpc) % 8)) & Mask; };
      auto Set = [&](size_t Idx, unsigned V) {
        int Shift = 8 - Bpc - static_cast<int>((Idx * Bpc) % 8);
        uint8_t& B = R[Idx * Bpc / 8];
        B = static_cast<uint8_t>((B & ~(Mask << Shift)) | ((V & Mask) << Shift));
      };
      for (size_t K = static_cast<size_t>(Colors); K < Count; ++K) Set(K, Get(K) + Get(K - Colors));
    }
  }
  return Data;
}
}  // namespace

ByteString PDFApplyPredictor(ByteString Data, const TPDFDecodeParms& P) {
  if (P.Predictor < 2) return Data;
  // RowBytes rounds bits up to whole bytes: Colors 3, depth 8 and Columns 100 give 300 bytes per
  // row and a Bpp of 3. Sub-byte pixels get a Bpp of 1.
  uint64_t BitsPerPixel = static_cast<uint64_t>(P.Colors) * static_cast<uint64_t>(P.BitsPerComponent);
  uint64_t RowBytes = (BitsPerPixel * static_cast<uint64_t>(P.Columns) + 7) / 8;
  // Rows of zero bytes or above 1 GiB leave the data as is, as do predictor values 3 to 9.
  if (RowBytes == 0 || RowBytes > (1u << 30)) return Data;
  size_t Bpp = static_cast<size_t>(std::max<uint64_t>(1, (BitsPerPixel + 7) / 8));
  if (P.Predictor == 2) return TIFFPredictor(std::move(Data), P, static_cast<size_t>(RowBytes));
  if (P.Predictor >= 10) return PNGPredictor(Data, static_cast<size_t>(RowBytes), Bpp);
  return Data;
}

ByteString PDFDecodeFilter(std::string_view Name, std::string_view Data, const TPDFDecodeParms& P, int64_t MaxOut,
                           bool* Damaged) {
  std::string N = PDFCanonicalFilterName(Name);
  // Predictors follow only Flate and LZW. Damaged is set only by Flate and is left untouched for
  // every other filter.
  if (N == "FlateDecode") return PDFApplyPredictor(PDFFlateDecode(Data, MaxOut, Damaged), P);
  if (N == "LZWDecode") return PDFApplyPredictor(PDFLZWDecode(Data, P.EarlyChange, MaxOut), P);
  if (N == "ASCIIHexDecode") return PDFASCIIHexDecode(Data, MaxOut);
  if (N == "ASCII85Decode") return PDFASCII85Decode(Data, MaxOut);
  if (N == "RunLengthDecode") return PDFRunLengthDecode(Data, MaxOut);
  return ByteString(Data);
}

}  // namespace docsift
