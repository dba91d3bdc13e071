// WordPerfect documents. WordPerfect 6 to 9 files (header FF 57 50 43,
// major version 2) are read with their index of header packets and the font
// descriptors in it; the document area is interpreted byte by byte: bytes
// 33..126 are text, bytes 1..32 stand for common multinational characters,
// bytes from 128 up are function codes (single bytes, variable-length groups
// 0xD0..0xEF and fixed-length groups 0xF0..0xFE). The same header with major
// version 0 marks WordPerfect 5.x, whose function codes differ; files
// without a header are tried as WordPerfect 4.2. A document may also come
// inside a compound file, in the stream "PerfectOffice_MAIN".
//
// Beyond the body: the document summary packet of the index (descriptive
// name, subject, author, typist, abstract, keywords, dates) fills the
// summary record; footnotes, endnotes, headers and footers are secondary
// text lists. WordPerfect 6 keeps their text in packets of the index that
// the note and header groups of the document area name by packet number;
// WordPerfect 5 keeps it inside the groups themselves. The note mark (the
// number shown in the body) is left out of the body.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

struct TWPDFileHeader {
  uint8_t Ident[4] = {};
  uint32_t DocumentPointerPosition = 0;
  uint8_t ProductID = 0;
  uint8_t FileType = 0;
  uint8_t MajorVersion = 0;
  uint8_t MinorVersion = 0;
  uint16_t EncryptionPosition = 0;
  uint16_t IndexHeaderPosition = 0;
  uint32_t Reserved = 0;
  uint32_t DocumentEnd = 0;
};

struct TWPDIndexItem {
  uint8_t Flags = 0;  // bit 0: the packet has children
  uint8_t PacketType = 0;
  uint16_t UseCount = 0;
  uint16_t HiddenCount = 0;
  uint32_t DataPacketSize = 0;
  uint32_t DataPointer = 0;
};

struct TWPDHeaderPacket {
  uint16_t PID = 0;  // 1-based number of the index item
  uint8_t PacketType = 0;
  int32_t PacketPosition = 0;
  bool HasChildren = false;
};
using THeaderPacketList = std::vector<TWPDHeaderPacket>;

struct TWPDFontDescriptor {
  uint16_t PacketID = 0;
  uint16_t CharacterWidth = 0, AscenderHeight = 0, xHeight = 0, DescenderHeight = 0, ItalicsAdjust = 0;
  uint8_t PrimaryFamilyId = 0, PrimaryFamilyMemberId = 0, ScriptingSystem = 0, PrimaryCharacterSet = 0, Width = 0,
          Weight = 0, Attributes = 0, GeneralCharacteristics = 0, Classification = 0, FillByte = 0, FontType = 0,
          FontSourceFileType = 0;
  WideString FontName;
};
using TWPDFontDescriptorList = std::vector<TWPDFontDescriptor>;

class TOleStorage;

class TWordPerfectFile : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;

  void ClearInternalLists() override;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  bool IsPasswordProtected() override;
  TQDWordSummaryInformation* SummaryInfo() override { return &FSummary; }
  // "footnotes", "endnotes", "headers" and "footers": one element per note
  // or running head, in plain text.
  std::vector<TNamedTextList> SecondaryTexts() const override;
  TWideStrings& FootnoteText() { return FFootnotes; }
  TWideStrings& EndnoteText() { return FEndnotes; }
  TWideStrings& HeaderText() { return FHeaders; }
  TWideStrings& FooterText() { return FFooters; }

  // Reads the document stream "PerfectOffice_MAIN" of a compound file; a
  // compound file without it gives no text.
  void LoadIStorage(const TOleStorage& Storage);
  // Parses one WordPerfect document stream from its start.
  void ReadDocFromStream(TStream& Stream);
  // Handles one function code of a WordPerfect 6 document area whose code
  // byte has just been read; may read further bytes.
  WideString ProcessSysCharacter(TStream& Stream, uint8_t Code);
  void ParseFontDescriptor(TStream& Stream, uint16_t PacketID, uint32_t DataPointer, uint32_t DataPacketSize);

  // 3 for the WordPerfect header or a compound file holding a WordPerfect
  // document, 1 for a file that passes the
  // WordPerfect 4.2 structure check, else 0.
  static int DetectSignature(TDetectProbe& Probe);
  static int DetectSignature(std::string_view Data) {
    TDetectProbe Probe(Data);
    return DetectSignature(Probe);
  }
  // True when the bytes have the structure of a WordPerfect 4.2 document:
  // every function group closes with its own code byte.
  static bool IsWP42Document(std::string_view Data);

  TWPDFileHeader Header;
  THeaderPacketList HeaderPacketList;
  TWPDFontDescriptorList FontDescriptorList;
  bool ParagraphChanged = false;
  bool UndoOn = false;
  bool FontChanged = false;
  std::string LastJustify;  // current HTML justification ("left", "justify", ...)

private:
  void ReadWP6Document(TStream& Stream);
  // Interprets the WordPerfect 6 document area Data[From, To) into Out
  // until Limit characters; a group cut off by the end ends it.
  void InterpretWP6(std::string_view Data, size_t From, size_t To, WideString& Out, size_t Limit);
  // The WordPerfect 6 document summary packet of the index.
  void ReadWP6Summary();
  // The text of the general-text packet PID (a note, header or footer) in
  // plain text, read once; empty when it was read before or is missing.
  WideString ReadWP6SubDocument(uint16_t PID, const char* What);
  void ReadWP5Document(TStream& Stream);
  void InterpretWP5(std::string_view Data, size_t From, size_t To, WideString& Out, size_t Limit);
  // A WordPerfect 5 note (0xD6) or header/footer (0xD5) group
  // Data[Start, Last): its text to the secondary lists.
  void ReadWP5SubDocument(std::string_view Data, size_t Start, size_t Last);
  // Adds the plain text of a note or running head to List (trimmed; empty
  // texts are left out).
  void AddPartText(WideString Text, TWideStrings& List);
  void ReadWP42Document(TStream& Stream);
  void ReadIndex(TStream& Stream);
  // Output pieces shared by every version.
  WideString ParagraphEnd();
  WideString LineBreak() const;
  WideString PageBreak() const;
  WideString TabChar() const;
  // Document text in the output form's escaping.
  void AppendEscaped(WideString& Out, std::u16string_view S) const;
  WideString AttributeOn(uint8_t Attribute);
  WideString AttributeOff(uint8_t Attribute);
  WideString SetJustification(uint8_t Justification);
  WideString SetFont(uint16_t FontNumber, uint16_t Size);
  WideString CloseOpenElements();
  WideString CloseInline(size_t Keep);
  WideString ReopenInline(size_t From);
  void Finish(WideString& Out);

  // HTML elements open in the text: the justification division, then the
  // font element and attribute elements in the order they were opened.
  std::vector<std::string> FInlineTags;  // closing names: "font", "b", "i", ...
  std::vector<WideString> FInlineOpen;   // the opening markup of each

  TQDWordSummaryInformation FSummary;
  TWideStrings FFootnotes, FEndnotes, FHeaders, FFooters;
  // WordPerfect 6: the file's bytes and its index items (item PID at
  // FIndex[PID - 1]) while a document is read, and which packets were read.
  std::string_view FFile;
  std::vector<TWPDIndexItem> FIndex;
  std::vector<bool> FPacketRead;
  // Inside a note's mark in the body (between the note's on and off
  // groups): its characters are the number shown, left out.
  bool FInNoteMark = false;
  uint16_t FNotePID = 0;
  bool FNoteIsEndnote = false;
  // Nesting of sub-documents being read (notes inside notes are not read).
  int FSubDepth = 0;
};

}  // namespace docsift
