/*
 * Reads binary Excel workbooks, from BIFF2 to BIFF8. The input is either a bare record stream or
 * the Workbook or Book stream of an OLE storage, and the cells, headers, footers and notes go to
 * the spreadsheet output. LoadFromStream finds the stream and the summary property sets, then
 * ReadWorkbook walks the globals records (code page, date mode, formats, XF table, sheet list,
 * shared strings) into a TBook. After that, ReadSheet reads each listed worksheet from its BOF
 * position. A FILEPASS record makes Decrypt point the TBook's stream at a decrypted copy, so every
 * later record and sheet is read from that copy. BIFF2-4 files keep their one sheet's formats and
 * XFs inline, so ReadSheet alone reads them.
 */
#include "readers/MSExcel.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "archive/DetectProbe.h"
#include "archive/OleStorage.h"
#include "framework/ByteOrder.h"
#include "framework/MSWordCnst.h"
#include "framework/MSW_Sum.h"
#include "framework/QDWCrypt.h"
#include "word/MSWordCrypt.h"

namespace docsift {

namespace {

using le::Get16;
using le::Get32;
using le::Get8;

// The %s receives FFileName each time the stream turns out not to be a workbook.
const char* const kNotWorkbook = "File %s is not a valid Excel workbook";

// Bytes Pos.. of a record (at most N), empty when the record is shorter.
std::string_view Slice(std::string_view D, size_t Pos, size_t N = std::string_view::npos) {
  // substr clamps N to what remains, so a length field larger than the record gives the rest: with
  // D of 5 bytes, Pos 3 and N 10, the result is 2 bytes.
  return Pos >= D.size() ? std::string_view() : D.substr(Pos, N);
}

// Record types.
enum : uint16_t {
  rtFormula2 = 0x0006,
  rtEOF = 0x000A,
  rtNote = 0x001C,
  rtFormat2 = 0x001E,
  rtDateMode = 0x0022,
  rtFilePass = 0x002F,
  rtContinue = 0x003C,
  rtCodePage = 0x0042,
  rtHeader = 0x0014,
  rtFooter = 0x0015,
  rtBoundSheet = 0x0085,
  rtMulRK = 0x00BD,
  rtRString = 0x00D6,
  rtXF = 0x00E0,
  rtInterfaceHdr = 0x00E1,
  rtSST = 0x00FC,
  rtLabelSST = 0x00FD,
  rtRRDHead = 0x0138,
  rtUsrExcl = 0x0194,
  rtFileLock = 0x0195,
  rtRRDInfo = 0x0196,
  rtTXO = 0x01B6,
  rtNumber = 0x0203,
  rtLabel = 0x0204,
  rtBoolErr = 0x0205,
  rtFormula3 = 0x0206,
  rtString = 0x0207,
  rtRK = 0x027E,
  rtFormula4 = 0x0406,
  rtFormat = 0x041E,
  rtBOF8 = 0x0809,
  // BIFF2 cells
  rtInteger2 = 0x0002,
  rtNumber2 = 0x0003,
  rtLabel2 = 0x0004,
  rtBoolErr2 = 0x0005,
  rtString2 = 0x0007,
  rtXF2 = 0x0043,
  rtXF3 = 0x0243,
  rtXF4 = 0x0443,
};

// The first three are the BIFF2, 3 and 4 BOFs. For 0x0809, ReadWorkbook tells BIFF5 from BIFF8 by
// the version field.
bool IsBOF(uint16_t Type) { return Type == 0x0009 || Type == 0x0209 || Type == 0x0409 || Type == rtBOF8; }

// Custom format ids of BIFF2-4 files (formats numbered by their order in
// the file) start here, clear of the built-in ones.
constexpr int kOldFormatBase = 100000;

// Pos is kept so that Decrypt can address a record's data as Pos + 4 within the whole stream.
struct TRecord {
  uint16_t Type = 0;
  std::string_view Data;
  size_t Pos = 0;  // of the header
};

// Records from a position; a record cut by the end of the stream gives what
// is there.
class TRecordReader {
public:
  // The reader only views S, so the bytes must outlive it.
  TRecordReader(std::string_view S, size_t Pos) : FS(S), FPos(Pos) {}
  // A header is a 16-bit type and a 16-bit length. The length is clamped to what is left: Len 100
  // with 30 bytes left gives 30 bytes of Data and leaves FPos at the end, so the next call returns
  // false.
  bool Next(TRecord& R) {
    // Testing FPos > size first keeps the subtraction from wrapping when a reader is started past
    // the end, for example at a sheet position taken from the file.
    if (FPos > FS.size() || FS.size() - FPos < 4) return false;
    R.Pos = FPos;
    R.Type = Get16(FS, FPos);
    size_t Len = Get16(FS, FPos + 2);
    size_t Avail = FS.size() - FPos - 4;
    R.Data = FS.substr(FPos + 4, std::min(Len, Avail));
    FPos += 4 + std::min(Len, Avail);
    return true;
  }
  // The next record's type without reading it (0 at the end).
  uint16_t PeekType() const { return FPos <= FS.size() && FS.size() - FPos >= 4 ? Get16(FS, FPos) : 0; }
  // This is the offset of the next header. ReadWorkbook rebuilds its reader here after decryption.
  size_t Pos() const { return FPos; }

private:
  std::string_view FS;
  size_t FPos;
};

// A run of record data continued over CONTINUE records. Characters of a
// string that cross into a continuation restart with a flag byte there.
class TContinued {
public:
  // Pieces are views read in the order they were added; their bytes must outlive this object.
  void Add(std::string_view Piece) { FPieces.push_back(Piece); }
  // Exhausted and empty pieces are skipped silently. Only Chars reads the flag byte that starts a
  // continuation.
  bool Byte(uint8_t& B) {
    while (FI < FPieces.size() && FOff >= FPieces[FI].size()) ++FI, FOff = 0;
    if (FI >= FPieces.size()) return false;
    B = static_cast<uint8_t>(FPieces[FI][FOff++]);
    return true;
  }
  // Little-endian, and a value may straddle two pieces.
  bool U16(uint16_t& V) {
    uint8_t A, B;
    if (!Byte(A) || !Byte(B)) return false;
    V = static_cast<uint16_t>(A | (B << 8));
    return true;
  }
  bool U32(uint32_t& V) {
    uint16_t A, B;
    if (!U16(A) || !U16(B)) return false;
    V = A | (static_cast<uint32_t>(B) << 16);
    return true;
  }
  // Stops quietly at the end of the data when N is larger than what is left.
  void Skip(uint64_t N) {
    while (N > 0 && FI < FPieces.size()) {
      size_t Left = FPieces[FI].size() - FOff;
      if (N < Left) {
        FOff += static_cast<size_t>(N);
        return;
      }
      N -= Left;
      ++FI;
      FOff = 0;
    }
  }
  // Count characters, 16-bit when High (else 8-bit, the low byte of
  // UTF-16). False when the data ended first (Out holds what was there).
  bool Chars(uint32_t Count, bool High, WideString& Out) {
    // When a piece runs out in the middle of the string, the first byte of the next piece is a
    // flag whose bit 0 sets the width for the rest. For example, 5 characters with 3 in the first
    // piece and a continuation flagged 0x01 read the last 2 as 4 bytes.
    while (Count > 0) {
      if (FI < FPieces.size() && FOff >= FPieces[FI].size()) {
        ++FI;
        FOff = 0;
        if (FI >= FPieces.size()) return false;
        // An empty continuation is passed over without taking a flag from it.
        if (FPieces[FI].empty()) continue;
        High = (static_cast<uint8_t>(FPieces[FI][FOff++]) & 1) != 0;
        continue;
      }
      if (FI >= FPieces.size()) return false;
      std::string_view P = FPieces[FI].substr(FOff);
      size_t Unit = High ? 2 : 1;
      size_t N = std::min<size_t>(Count, P.size() / Unit);
      // The odd byte of a 16-bit character split at a piece end is dropped, and the width is then
      // taken from the next piece's flag.
      if (N == 0) {  // half a character at the end of a piece
        FOff = FPieces[FI].size();
        continue;
      }
      for (size_t K = 0; K < N; ++K)
        Out.push_back(High ? static_cast<char16_t>(Get16(P, K * 2)) : static_cast<char16_t>(static_cast<uint8_t>(P[K])));
      FOff += N * Unit;
      Count -= static_cast<uint32_t>(N);
    }
    return true;
  }
  // Exhausted pieces are skipped first, so trailing empty pieces count as the end.
  bool AtEnd() {
    while (FI < FPieces.size() && FOff >= FPieces[FI].size()) ++FI, FOff = 0;
    return FI >= FPieces.size();
  }

private:
  std::vector<std::string_view> FPieces;
  size_t FI = 0, FOff = 0;
};

// A BIFF8 unicode string: character count (LenBytes 1 or 2), flags, the
// optional run and extension sizes, the characters; the runs and extension
// are skipped. False when cut short.
bool ReadUnicodeString(TContinued& C, int LenBytes, WideString& Out) {
  // The count is read first, then a flag byte. Flag 0x08 adds a 16-bit run count (4 bytes per run,
  // skipped after the text), and 0x04 adds a 32-bit extension size, also skipped.
  uint32_t Count = 0;
  if (LenBytes == 1) {
    uint8_t B;
    if (!C.Byte(B)) return false;
    Count = B;
  } else {
    uint16_t W;
    if (!C.U16(W)) return false;
    Count = W;
  }
  uint8_t Flags;
  if (!C.Byte(Flags)) return false;
  uint16_t Runs = 0;
  uint32_t Ext = 0;
  if ((Flags & 0x08) && !C.U16(Runs)) return false;
  if ((Flags & 0x04) && !C.U32(Ext)) return false;
  if (!C.Chars(Count, (Flags & 0x01) != 0, Out)) return false;
  C.Skip(uint64_t(Runs) * 4);
  C.Skip(Ext);
  return true;
}

// With bit 1 set, the upper 30 bits are a signed integer, and the arithmetic shift keeps the sign.
// Otherwise they are the high bits of a double whose low 32 bits are zero. Bit 0 divides the
// result by 100. Example: 0x192 (402) has bit 1 set and bit 0 clear, giving 402 >> 2 = 100; 0x193
// gives 1.0.
double DecodeRK(uint32_t RK) {
  double V;
  if (RK & 2) {
    V = static_cast<double>(static_cast<int32_t>(RK) >> 2);
  } else {
    uint64_t Bits = static_cast<uint64_t>(RK & 0xFFFFFFFCu) << 32;
    std::memcpy(&V, &Bits, 8);
  }
  if (RK & 1) V /= 100;
  return V;
}

// Eight little-endian bytes reinterpreted as an IEEE double.
double GetDouble(std::string_view D, size_t Off) {
  uint64_t Bits = le::Get64(D, Off);
  double V;
  std::memcpy(&V, &Bits, 8);
  return V;
}

// Any code not listed gives the generic text.
WideString ErrorText(uint8_t Code) {
  switch (Code) {
    case 0x00: return u"#NULL!";
    case 0x07: return u"#DIV/0!";
    case 0x0F: return u"#VALUE!";
    case 0x17: return u"#REF!";
    case 0x1D: return u"#NAME?";
    case 0x24: return u"#NUM!";
    case 0x2A: return u"#N/A";
    default: return u"#ERR!";
  }
}

// Excel's code page numbers: 0x8000 is the Mac Roman character set, 0x8001
// Windows Latin; 1200 marks UTF-16 (no 8-bit text).
int ExcelCodePage(uint16_t V) {
  if (V == 0x8000) return 10000;
  // A missing value (0) and 1200 both fall back to 1252, so 8-bit text of BIFF5 and earlier files
  // still decodes. Other values are used as Windows code page numbers unchanged.
  if (V == 0x8001 || V == 1200 || V == 0) return 1252;
  if (V == 367) return 20127;
  return V;
}

// XOR obfuscation (method 1): the key and verifier of a password, and the
// 16-byte array that masks the data.
const uint16_t kInitialCode[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                   0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
// XorKey walks this table downward from index 104, seven entries per password byte, so 15 bytes
// use all 105 entries.
const uint16_t kXorMatrix[105] = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
    0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
    0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
    0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
    0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
    0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
    0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
const uint8_t kPadArray[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80, 0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

// The password as Excel hashes it: each character's low byte (or high byte
// when the low one is zero), at most 15.
std::string XorPasswordBytes(const std::string& Utf8) {
  // The result is capped at 15 bytes, since XorKey indexes kInitialCode by length - 1 and XorArray
  // pads up to 15.
  std::string B;
  for (char16_t C : Utf8ToWide(Utf8)) {
    if (B.size() == 15) break;
    uint8_t Low = C & 0xFF;
    B.push_back(static_cast<char>(Low ? Low : C >> 8));
  }
  return B;
}

// Starts from kInitialCode for the length, then reads bytes from last to first. Each byte's bits 6
// down to 0 select whether the current table entry is XORed in, so the last byte uses entries
// 104..98.
uint16_t XorKey(const std::string& P) {
  if (P.empty()) return 0;
  uint16_t Key = kInitialCode[P.size() - 1];
  size_t Element = 0x68;
  for (size_t I = P.size(); I-- > 0;) {
    uint8_t Char = static_cast<uint8_t>(P[I]);
    for (int Bit = 0; Bit < 7; ++Bit) {
      if (Char & 0x40) Key ^= kXorMatrix[Element];
      Char = static_cast<uint8_t>(Char << 1);
      --Element;
    }
  }
  return Key;
}

// A 15-bit rotate left, then an XOR with each byte, last to first. A final rotate is followed by
// an XOR with the length and the constant.
uint16_t XorVerifier(const std::string& P) {
  uint16_t V = 0;
  for (size_t I = P.size(); I-- > 0;) {
    V = static_cast<uint16_t>((((V >> 14) & 1) | ((V << 1) & 0x7FFF)) ^ static_cast<uint8_t>(P[I]));
  }
  V = static_cast<uint16_t>((((V >> 14) & 1) | ((V << 1) & 0x7FFF)) ^ P.size() ^ 0xCE4B);
  return V;
}

// XOR, then rotate right by one bit.
uint8_t XorRor(uint8_t A, uint8_t B) {
  uint8_t V = A ^ B;
  return static_cast<uint8_t>((V >> 1) | (V << 7));
}

// Builds the 16-byte mask from the password bytes followed by pad bytes. Each byte is masked with
// the key's low byte at even positions and its high byte at odd ones. For length 3: A[3] is pad 0
// (high), A[2] to A[0] are the password, and the pad loop fills A[15] down to A[4] from pads 12
// down to 1.
std::string XorArray(const std::string& P, uint16_t Key) {
  std::string A(16, '\0');
  const uint8_t High = static_cast<uint8_t>(Key >> 8), Low = static_cast<uint8_t>(Key & 0xFF);
  size_t Index = P.size();
  if (Index % 2 == 1) {
    A[Index] = static_cast<char>(XorRor(kPadArray[0], High));
    --Index;
    A[Index] = static_cast<char>(XorRor(static_cast<uint8_t>(P[P.size() - 1]), Low));
  }
  while (Index > 0) {
    --Index;
    A[Index] = static_cast<char>(XorRor(static_cast<uint8_t>(P[Index]), High));
    --Index;
    A[Index] = static_cast<char>(XorRor(static_cast<uint8_t>(P[Index]), Low));
  }
  size_t Pad = 15 - P.size();
  Index = 15;
  while (Pad > 0) {
    A[Index--] = static_cast<char>(XorRor(kPadArray[Pad--], High));
    A[Index--] = static_cast<char>(XorRor(kPadArray[Pad], Low));
    if (Pad == 0) break;
    --Pad;
  }
  return A;
}

}  // namespace

// The state of one workbook read, shared by ReadWorkbook, Decrypt and ReadSheet.
struct TMSExcelDocument::TBook {
  std::string_view Stream;  // the workbook stream (decrypted once FILEPASS is met)
  // Stream views this string after decryption, so it must stay alive for as long as Stream is
  // read.
  std::string Decrypted;    // the decrypted copy Stream then views
  int Biff = 8;        // 2..5 or 8
  // Used for 8-bit text until a CODEPAGE record changes it.
  int CodePage = 1252;
  // Indexed by XF number, holding a format id. For BIFF2-4 the id is kOldFormatBase plus the
  // inline format index. The table is capped at 65536 entries.
  std::vector<int> XfFormats;
  int OldFormats = 0;  // BIFF2-4 FORMAT records met
  // The shared string table; LABELSST cells index into it.
  std::vector<WideString> Strings;
  // Header and footer texts already emitted, so the same text is output once however many sheets
  // repeat it.
  std::unordered_set<std::u16string> Headers, Footers;
};

TMSExcelDocument::TMSExcelDocument(TComponent* AOwner) : TSpreadsheetDocument(AOwner) {}
TMSExcelDocument::~TMSExcelDocument() = default;

// Gives 3 for a storage holding a Workbook or Book stream. Gives 2 for bare bytes that start with
// a BOF record of length 4..32, and needs at least 8 head bytes for that.
int TMSExcelDocument::DetectSignature(TDetectProbe& Probe) {
  if (Probe.IsStorage()) {
    TOleStorage* Storage = Probe.Storage();
    return Storage && (Storage->StreamExists("Workbook") || Storage->StreamExists("Book")) ? 3 : 0;
  }
  std::string_view D = Probe.Head(16);
  if (D.size() < 8) return 0;
  uint16_t Type = Get16(D, 0), Len = Get16(D, 2);
  return IsBOF(Type) && Len >= 4 && Len <= 32 ? 2 : 0;
}

// SetFileName comes before reading so that error messages can name the file.
void TMSExcelDocument::LoadFromFile(const std::string& AFileName) {
  TSpreadsheetDocument::LoadFromFile(AFileName);
  SetFileName(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TMSExcelDocument::InternalLoadFromOLEStream(TStream& Stream) { LoadFromStream(Stream); }

// Bytes that are not an OLE storage must start with a BOF record and are read as a bare record
// stream.
void TMSExcelDocument::LoadFromStream(TStream& Stream) {
  TSpreadsheetDocument::LoadFromStream(Stream);
  BeginOutput();
  std::string Holder;
  // Holder owns the bytes when the stream cannot be viewed in place. Bytes views one or the other.
  const std::string_view Bytes = StreamRest(Stream, Holder);
  if (!TOleStorage::IsStorageData(Bytes)) {
    if (Bytes.size() < 8 || !IsBOF(Get16(Bytes, 0))) throw Exception(FormatMessage(kNotWorkbook, FFileName));
    ReadWorkbook(Bytes);
    FinishOutput();
    return;
  }
  std::unique_ptr<TOleStorage> Own;
  const TOleStorage* Storage = nullptr;
  try {
    // Errors while parsing the storage are reported with the same not-a-workbook message.
    Storage = &StorageOver(DetectProbe(), Bytes, Own);
  } catch (const EOleStorageError&) {
    throw Exception(FormatMessage(kNotWorkbook, FFileName));
  }
  for (const std::string& W : Storage->Warnings()) AddWarning(W);
  // A view of the file's bytes where the stream's sectors follow one
  // another (as writers lay them out), else a copy.
  std::unique_ptr<TMemoryStream> Book = Storage->OpenStreamView("Workbook");
  // The Workbook stream is preferred, and Book is tried only when it is absent.
  if (!Book) Book = Storage->OpenStreamView("Book");
  if (!Book) throw Exception(FormatMessage(kNotWorkbook, FFileName));
  // Property sets are read only when summary information is asked for. The document summary set is
  // read second, into the same object.
  if (FParseItems.Contains(wpiSummaryInformation)) {
    if (auto S = Storage->ReadStream(u"\x05SummaryInformation")) ReadPropertySet(*S, false, *FSummaryInformation);
    if (auto S = Storage->ReadStream(u"\x05" u"DocumentSummaryInformation"))
      ReadPropertySet(*S, true, *FSummaryInformation);
  }
  ReadWorkbook(Book->Bytes());
  FinishOutput();
}

void TMSExcelDocument::ReadWorkbook(std::string_view Stream) {
  TBook Book;
  Book.Stream = Stream;
  TRecord R;
  TRecordReader First(Book.Stream, 0);
  if (!First.Next(R) || !IsBOF(R.Type)) throw Exception(FormatMessage(kNotWorkbook, FFileName));
  // The BOF data holds the version and the kind of substream that follows.
  uint16_t Version = Get16(R.Data, 0), Kind = Get16(R.Data, 2);
  // Example: type 0x0809 with version 0x0500 is BIFF5, and any other version with that type is
  // treated as BIFF8.
  if (R.Type == 0x0009) Book.Biff = 2;
  else if (R.Type == 0x0209) Book.Biff = 3;
  else if (R.Type == 0x0409) Book.Biff = 4;
  else Book.Biff = Version == 0x0500 ? 5 : 8;
  // For BIFF5 and later, any other substream kind is read as one sheet starting at offset 0.
  if (Book.Biff >= 5 && Kind != 0x0005 && Kind != 0x0100) {
    // A single worksheet stream without globals.
    ReadSheet(Book, 0, u"Sheet1");
    // Returning here skips the globals loop, so the sheet list, shared strings and decryption are
    // never read.
    return;
  }
  if (Book.Biff < 5) {
    // Excel 2-4: one worksheet, formats and styles inline.
    if (Kind == 0x0100) {
      AddWarning("Excel 4 workbooks with several sheets are not read");
      return;
    }
    // The globals loop is skipped here too: ReadSheet picks up the inline formats, XFs and code
    // page itself.
    ReadSheet(Book, 0, u"Sheet1");
    return;
  }

  struct TSheetEntry {
    uint32_t Pos;
    uint8_t State, Type;
    WideString Name;
  };
  std::vector<TSheetEntry> Sheets;
  // Starts right after the first BOF.
  TRecordReader Rd(Book.Stream, First.Pos());
  bool Ended = false;
  while (!Ended && Rd.Next(R)) {
    // A cancel returns before any sheet is read.
    if (IsCancelExtract) return;
    switch (R.Type) {
      case rtEOF: Ended = true; break;
      case rtFilePass:
        // Decrypt points Book.Stream at a new buffer, so the reader is rebuilt at the same
        // position. Records before FILEPASS are the same in both copies.
        Decrypt(Book, R.Data, Rd.Pos());
        Rd = TRecordReader(Book.Stream, Rd.Pos());
        break;
      case rtCodePage: Book.CodePage = ExcelCodePage(Get16(R.Data, 0)); break;
      case rtDateMode: FFormats.SetDate1904(Get16(R.Data, 0) == 1); break;
      case rtFormat: {
        // The minimum sizes are id, count and flags (5 bytes) for BIFF8, and id and length byte (3
        // bytes) otherwise.
        if (R.Data.size() < (Book.Biff == 8 ? 5u : 3u)) break;  // cut short: no code to keep
        int Id = Get16(R.Data, 0);
        WideString Code;
        if (Book.Biff == 8) {
          TContinued C;
          C.Add(Slice(R.Data, 2));
          ReadUnicodeString(C, 2, Code);
        } else {
          // The length byte may exceed the record; Slice then gives what is there.
          uint8_t N = Get8(R.Data, 2);
          Code = CodePageToWide(Slice(R.Data, 3, N), Book.CodePage);
        }
        FFormats.SetCustom(Id, Code);
        break;
      }
      case rtXF:
        // The format index is at offset 2 of each XF. The position in this vector is the XF number
        // that cells refer to.
        if (Book.XfFormats.size() < 65536) Book.XfFormats.push_back(Get16(R.Data, 2));
        break;
      case rtBoundSheet: {
        // The sheet list is capped at 65536 entries.
        if (Sheets.size() >= 65536) break;
        // The stream offset of the sheet's BOF, its visibility (low 2 bits, 0 meaning visible),
        // then its type.
        TSheetEntry S{Get32(R.Data, 0), static_cast<uint8_t>(Get8(R.Data, 4) & 3), Get8(R.Data, 5), {}};
        if (Book.Biff == 8) {
          TContinued C;
          C.Add(Slice(R.Data, 6));
          ReadUnicodeString(C, 1, S.Name);
        } else {
          // BIFF5 names are a length byte at 6 followed by 8-bit text in the workbook's code page.
          S.Name = CodePageToWide(Slice(R.Data, 7, Get8(R.Data, 6)), Book.CodePage);
        }
        Sheets.push_back(std::move(S));
        break;
      }
      case rtSST: {
        TContinued C;
        // The first 8 bytes are skipped. All CONTINUE records are gathered before parsing, so
        // strings that cross them are read with their flag bytes.
        C.Add(Slice(R.Data, 8));
        while (Rd.PeekType() == rtContinue && Rd.Next(R)) C.Add(R.Data);
        bool Stopped = false;
        while (!C.AtEnd() && !Stopped) {
          WideString S;
          bool Whole = ReadUnicodeString(C, 2, S);
          // Each string is charged to the budget. Once a charge fails, nothing more is stored, and
          // LABELSST indices past the end are dropped by the check in ReadSheet.
          if (!Budget().Charge(wkDecoded, S.size() * sizeof(char16_t) + sizeof(WideString))) Stopped = true;
          else Book.Strings.push_back(std::move(S));
          // A string cut short by the end of the data is kept as far as it goes, and reading
          // stops.
          if (!Whole) break;
        }
        break;
      }
      default: break;
    }
  }

  // Offsets of sheets already read, so two entries with one position give one sheet.
  std::unordered_set<uint32_t> Done;
  for (const TSheetEntry& S : Sheets) {
    if (IsCancelExtract) break;
    // Sheets with a non-zero state are hidden and are read only when IncludeHidden allows it.
    if (S.State != 0 && !IncludeHidden()) continue;
    if (S.Type != 0) {
      const char* What = S.Type == 2 ? "chart sheet" : S.Type == 1 ? "macro sheet" : "module";
      AddWarning(std::string("the ") + What + " " + WideToUtf8(S.Name) + " holds no cells: it was skipped");
      continue;
    }
    if (!Done.insert(S.Pos).second) continue;  // two entries for one sheet
    TRecord B;
    TRecordReader At(Book.Stream, S.Pos);
    // The offset comes from the file, so it is checked to hold a BOF before the sheet is read.
    if (S.Pos >= Book.Stream.size() || !At.Next(B) || !IsBOF(B.Type)) {
      AddWarning("the sheet " + WideToUtf8(S.Name) + " is not where the workbook says: it was skipped");
      continue;
    }
    ReadSheet(Book, S.Pos, S.Name);
  }
}

void TMSExcelDocument::Decrypt(TBook& Book, std::string_view FilePass, size_t After) {
  std::string_view S = Book.Stream;
  const bool Biff8 = Book.Biff == 8;
  const uint16_t Kind = Biff8 ? Get16(FilePass, 0) : 0;
  // A fixed password is tried first, then the caller's password when one was given and differs
  // from it.
  std::vector<std::string> Passwords{"VelvetSweatshop"};
  if (FHasPassword && FPassword != "VelvetSweatshop") Passwords.push_back(FPassword);

  // The clear copy: record headers and a few records stay as stored.
  // Decode(Data, Skip, Len, Out): bytes Skip..Len of the record data that
  // starts at Data.
  auto Apply = [&](const std::function<void(size_t Data, size_t Skip, size_t Len, std::string& Out)>& Decode) {
    // Copies the whole stream and decodes the data of each record from After onward in place.
    // Headers, BOFs and the listed records stay as stored, and bytes before After are untouched.
    // Book.Stream then views the copy.
    std::string Plain(S);
    TRecordReader Rd(S, After);
    TRecord R;
    while (Rd.Next(R)) {
      if (IsBOF(R.Type) || R.Type == rtFilePass || R.Type == rtUsrExcl || R.Type == rtFileLock ||
          R.Type == rtInterfaceHdr || R.Type == rtRRDInfo || R.Type == rtRRDHead)
        continue;
      // A sheet's stream position is in the clear.
      size_t Skip = R.Type == rtBoundSheet ? std::min<size_t>(4, R.Data.size()) : 0;
      Decode(R.Pos + 4, Skip, R.Data.size(), Plain);
    }
    Book.Decrypted = std::move(Plain);
    Book.Stream = Book.Decrypted;
  };

  // Init takes the FILEPASS data after the 2-byte type. Only if every password is unsupported is
  // the scheme reported unsupported; a supported scheme with no matching password is a password
  // error.
  if (Biff8 && Kind == 1) {
    TWordRC4Decryptor D;
    bool Ok = false, Supported = false;
    for (const std::string& P : Passwords) {
      TWordCryptResult Res = D.Init(FilePass.substr(2), P);
      if (Res != TWordCryptResult::wcUnsupported) Supported = true;
      if (Res == TWordCryptResult::wcOk) {
        Ok = true;
        break;
      }
    }
    if (!Supported) throw Exception("the workbook is encrypted in a way that is not supported");
    if (!Ok) throw EPasswordError(strEFileIsPasswordProtected);
    // The key stream runs over the whole stream by position, a new key
    // every 1024 bytes.
    constexpr size_t kBlock = 1024;
    std::string Key;
    size_t KeyBlock = SIZE_MAX;
    TRC4Context Ctx;
    uint8_t Stream[kBlock];
    Apply([&](size_t Pos, size_t Skip, size_t Len, std::string& Out) {
      for (size_t I = Skip; I < Len;) {
        // The key stream is positioned by absolute stream offset. For example, At 2050 gives block
        // 2 at byte 2, so bytes 2 onward of block 2's key stream are used.
        size_t At = Pos + I, Block = At / kBlock, InBlock = At % kBlock;
        // The key for a block is made by encrypting 1024 zero bytes. It is cached across calls, so
        // consecutive records in the same block do not rebuild it.
        if (Block != KeyBlock) {
          Key = D.BlockKey(static_cast<uint32_t>(Block));
          RC4Init(Ctx, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
          uint8_t Zero[kBlock] = {};
          RC4Crypt(Ctx, Zero, Stream, kBlock);
          KeyBlock = Block;
        }
        // N stops at the block end, so a record that crosses a boundary switches keys partway
        // through.
        size_t N = std::min(Len - I, kBlock - InBlock);
        for (size_t K = 0; K < N; ++K) Out[At + K] = static_cast<char>(Out[At + K] ^ Stream[InBlock + K]);
        I += N;
      }
    });
    return;
  }
  // BIFF5 and earlier always land here, because Kind is set to 0 when the file is not BIFF8.
  if (Kind == 0) {
    // XOR obfuscation: key and verifier follow (after the type in BIFF8).
    std::string_view X = Biff8 ? Slice(FilePass, 2) : FilePass;
    // The stored key and verifier are compared with those computed from each password; both must
    // match.
    uint16_t StoredKey = Get16(X, 0), StoredVerifier = Get16(X, 2);
    std::string Array;
    for (const std::string& P : Passwords) {
      std::string B = XorPasswordBytes(P);
      if (B.empty()) continue;
      uint16_t Key = XorKey(B);
      if (Key == StoredKey && XorVerifier(B) == StoredVerifier) {
        Array = XorArray(B, Key);
        break;
      }
    }
    if (Array.empty()) throw EPasswordError(strEFileIsPasswordProtected);
    Apply([&](size_t Pos, size_t Skip, size_t Len, std::string& Out) {
      // The mask index of a record's first byte is its end position.
      size_t Index = (Pos + Len + Skip) % 16;
      for (size_t K = Skip; K < Len; ++K) {
        uint8_t V = static_cast<uint8_t>(Out[Pos + K]);
        V = static_cast<uint8_t>(V ^ static_cast<uint8_t>(Array[Index]));
        // After the XOR, each byte is rotated left by 3 bits.
        V = static_cast<uint8_t>((V >> 5) | (V << 3));
        Out[Pos + K] = static_cast<char>(V);
        Index = (Index + 1) % 16;
      }
    });
    return;
  }
  // Any other FILEPASS kind, and BIFF8 kinds other than 0 and 1, are refused.
  throw Exception("the workbook is encrypted in a way that is not supported");
}

void TMSExcelDocument::ReadSheet(TBook& Book, size_t Pos, std::u16string_view Name) {
  TRecordReader Rd(Book.Stream, Pos);
  TRecord R;
  // Without a BOF at Pos the sheet is not begun, so nothing is emitted for it.
  if (!Rd.Next(R) || !IsBOF(R.Type)) return;
  BeginSheet(Name);
  const bool Biff8 = Book.Biff == 8;
  // An XF number past the table falls back to format 0.
  auto Number = [&](uint32_t Xf, double V) {
    int Id = Xf < Book.XfFormats.size() ? Book.XfFormats[Xf] : 0;
    return FFormats.Format(Id, V);
  };
  auto Text8 = [&](std::string_view B) { return CodePageToWide(B, Book.CodePage); };
  // A string of a cell record from Off: BIFF8 unicode, else 8-bit with a
  // LenBytes count.
  auto CellString = [&](std::string_view D, size_t Off, int LenBytes) {
    // An offset past the record gives an empty string.
    WideString S;
    if (Off > D.size()) return S;
    if (Biff8) {
      TContinued C;
      C.Add(D.substr(Off));
      ReadUnicodeString(C, LenBytes, S);
    } else {
      // In BIFF2-5 the count is 1 or 2 bytes, and the text is 8-bit in the current code page.
      size_t N = LenBytes == 1 ? Get8(D, Off) : Get16(D, Off);
      S = Text8(Slice(D, Off + LenBytes, N));
    }
    return S;
  };
  // The header or footer code is turned into text with the sheet and file names. Empty results and
  // texts already seen are not emitted.
  auto HeaderFooter = [&](std::string_view D, bool Header) {
    if (D.empty()) return;
    WideString Code = CellString(D, 0, Biff8 ? 2 : 1);
    WideString Text = HeaderFooterText(Code, Name, Utf8ToWide(FFileName));
    if (!Text.empty() && (Header ? Book.Headers : Book.Footers).insert(Text).second)
      AddSecondary(Header ? dpHeaders : dpFooters, Text);
  };
  // The XF of BIFF2 cells is in their attribute bytes: the number format
  // index in the second.
  auto OldFormat = [&](std::string_view D) {
    // The low 6 bits of attribute byte 5 select the inline format, and the value is the double at
    // offset 7.
    return FFormats.Format(kOldFormatBase + (Get8(D, 5) & 0x3F), GetDouble(D, 7));
  };
  // A string-valued FORMULA record leaves its cell here until a STRING record brings the text.
  bool PendingString = false;
  uint32_t PendRow = 0, PendCol = 0;
  // The nesting of BOF/EOF pairs inside the sheet. Records read while it is above 0 are ignored.
  int Depth = 0;
  WideString Note;
  uint32_t NoteLeft = 0;
  while (Rd.Next(R)) {
    // Each record read is work: sheets whose positions overlap cannot make
    // the reading quadratic beyond the budget.
    if (IsCancelExtract || !Budget().Charge(wkOperators, 1)) break;
    // Row, column and XF are read from every record, but only the cell cases below use them.
    std::string_view D = R.Data;
    if (IsBOF(R.Type)) {
      ++Depth;  // an embedded chart: its records are not the sheet's
      continue;
    }
    if (R.Type == rtEOF) {
      // The EOF at depth 0 ends the sheet.
      if (Depth == 0) break;
      --Depth;
      continue;
    }
    if (Depth > 0) continue;
    uint32_t Row = Get16(D, 0), Col = Get16(D, 2), Xf = Get16(D, 4);
    // Any other record between a FORMULA and its STRING drops the pending cell.
    if (R.Type != rtString && R.Type != rtString2 && R.Type != rtContinue) PendingString = false;
    switch (R.Type) {
      case rtLabelSST: {
        uint32_t I = Get32(D, 6);
        // An index past the table, for example one beyond what the budget let be stored, adds no
        // cell.
        if (D.size() >= 10 && I < Book.Strings.size()) AddCell(Row, Col, Book.Strings[I]);
        break;
      }
      case rtLabel:
      case rtRString:
        // The text starts at 6 with a 2-byte count, so 8 bytes is the minimum.
        if (D.size() >= 8) AddCell(Row, Col, CellString(D, 6, 2));
        break;
      case rtNumber:
        // The double at offset 6 needs 14 bytes.
        if (D.size() >= 14) AddCell(Row, Col, Number(Xf, GetDouble(D, 6)));
        break;
      case rtRK:
        if (D.size() >= 10) AddCell(Row, Col, Number(Xf, DecodeRK(Get32(D, 6))));
        break;
      case rtMulRK: {
        // row, first column, (xf, rk) pairs, last column
        size_t N = D.size() >= 6 ? (D.size() - 6) / 6 : 0;
        // With N = (size - 6) / 6, a 24-byte record gives 3 pairs, filling Col, Col + 1 and Col +
        // 2.
        for (size_t K = 0; K < N; ++K)
          AddCell(Row, Col + static_cast<uint32_t>(K), Number(Get16(D, 4 + K * 6), DecodeRK(Get32(D, 6 + K * 6))));
        break;
      }
      case rtBoolErr:
        // Byte 6 holds the value and byte 7 says whether it is an error code or a boolean.
        if (D.size() >= 8) AddCell(Row, Col, Get8(D, 7) ? ErrorText(Get8(D, 6)) : Get8(D, 6) ? u"TRUE" : u"FALSE");
        break;
      case rtFormula2:
      case rtFormula3:
      case rtFormula4: {
        // BIFF2 cells have 3 attribute bytes instead of the XF index.
        size_t Res = R.Type == rtFormula2 && Book.Biff == 2 ? 7 : 6;
        // The cached result takes 8 bytes. When its last two bytes are not 0xFFFF, it is a double.
        if (D.size() < Res + 8) break;
        if (Get16(D, Res + 6) != 0xFFFF) {
          // BIFF2 formulas keep their attributes where OldFormat reads them, with the result at 7.
          AddCell(Row, Col, Book.Biff == 2 ? OldFormat(D) : Number(Xf, GetDouble(D, Res)));
          break;
        }
        uint8_t Type = Get8(D, Res);
        // Type 0 means the text follows in a STRING record; 1 is a boolean and 2 an error, both at
        // Res + 2. Any other type adds no cell.
        if (Type == 0) {
          PendingString = true;  // the text follows in a STRING record
          PendRow = Row;
          PendCol = Col;
        } else if (Type == 1) {
          AddCell(Row, Col, Get8(D, Res + 2) ? u"TRUE" : u"FALSE");
        } else if (Type == 2) {
          AddCell(Row, Col, ErrorText(Get8(D, Res + 2)));
        }
        break;
      }
      case rtString:
      case rtString2:
        if (PendingString) {
          AddCell(PendRow, PendCol, CellString(D, 0, R.Type == rtString2 ? 1 : 2));
          PendingString = false;
        }
        break;
      // Excel 2 cells
      case rtInteger2:
        // The 16-bit value at offset 7 is formatted with format 0. These record types are read
        // only in BIFF2 files.
        if (Book.Biff == 2 && D.size() >= 9) AddCell(Row, Col, FFormats.Format(0, Get16(D, 7)));
        break;
      case rtNumber2:
        if (Book.Biff == 2 && D.size() >= 15) AddCell(Row, Col, OldFormat(D));
        break;
      case rtLabel2:
        // The length byte is at 7 and the text at 8; substr clamps a length larger than the
        // record.
        if (Book.Biff == 2 && D.size() >= 8) AddCell(Row, Col, Text8(D.substr(8, Get8(D, 7))));
        break;
      case rtBoolErr2:
        if (Book.Biff == 2 && D.size() >= 9)
          AddCell(Row, Col, Get8(D, 8) ? ErrorText(Get8(D, 7)) : Get8(D, 7) ? u"TRUE" : u"FALSE");
        break;
      // Formats and styles of Excel 2-4 files come with the sheet.
      case rtFormat2:
      case rtFormat:
        if (Book.Biff < 5) {
          // BIFF4 FORMAT records have 2 bytes before the length byte. Ids follow the order of the
          // records: the third one gets kOldFormatBase + 2.
          size_t Off = R.Type == rtFormat && Book.Biff == 4 ? 2 : 0;
          FFormats.SetCustom(kOldFormatBase + Book.OldFormats++, Text8(Slice(D, Off + 1, Get8(D, Off))));
        }
        break;
      case rtXF3:
      case rtXF4:
        // The format index is the byte at offset 1 of these XF records.
        if (Book.Biff < 5 && Book.XfFormats.size() < 65536) Book.XfFormats.push_back(kOldFormatBase + Get8(D, 1));
        break;
      // A code page record inside the sheet applies to the records after it.
      case rtCodePage: Book.CodePage = ExcelCodePage(Get16(D, 0)); break;
      case rtDateMode: FFormats.SetDate1904(Get16(D, 0) == 1); break;
      case rtHeader: HeaderFooter(D, true); break;
      case rtFooter: HeaderFooter(D, false); break;
      case rtTXO:
        // The text of a note or text box is in the CONTINUE records that follow.
        NoteLeft = Biff8 ? Get16(D, 10) : 0;
        // The character count is at offset 10 in BIFF8; otherwise it is 0, and no CONTINUE record
        // is read.
        Note.clear();
        while (NoteLeft > 0 && Rd.PeekType() == rtContinue && Rd.Next(R)) {
          TContinued C;
          C.Add(Slice(R.Data, 1));
          size_t Before = Note.size();
          bool High = Get8(R.Data, 0) & 1;
          // Each CONTINUE starts with a width flag. At most NoteLeft characters are taken, limited
          // by the piece's size.
          C.Chars(std::min<uint32_t>(NoteLeft, static_cast<uint32_t>(R.Data.size())), High, Note);
          NoteLeft -= std::min<uint32_t>(NoteLeft, static_cast<uint32_t>(Note.size() - Before));
          // A piece that adds nothing ends the loop.
          if (Note.size() == Before) break;
        }
        // Line breaks become spaces so the comment stays on one line.
        for (char16_t& C : Note)
          if (C == u'\n' || C == u'\r') C = u' ';
        AddSecondary(dpComments, Note);
        break;
      case rtNote:
        if (!Biff8 && D.size() >= 6) {
          // Excel 5 notes: the text in the record (continued with row 0xFFFF).
          WideString T = Text8(Slice(D, 6, Get16(D, 4)));
          // The length is at offset 4 and the text starts at 6, in the current code page. Line
          // breaks become spaces here too.
          for (char16_t& C : T)
            if (C == u'\n' || C == u'\r') C = u' ';
          AddSecondary(dpComments, T);
        }
        break;
      default: break;
    }
  }
  // Also reached after a cancel or a refused budget charge, so a begun sheet is always closed.
  EndSheet();
}

}  // namespace docsift
