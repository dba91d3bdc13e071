// Builders for small WordPerfect and Write files made in code.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace docsift::test {

// A WordPerfect 6 document: the 24-byte header, an optional index with
// font descriptor packets, and the document area built with the helpers.
struct TWP6Builder {
  std::string Body;             // the document area
  std::vector<std::string> Fonts;  // font descriptor packets (type 85) by name
  uint16_t EncryptionPosition = 0;
  uint8_t MajorVersion = 2;
  uint32_t ExtraDocumentEnd = 0;  // DocumentEnd beyond the file's size
  // Further index packets (type, data), numbered after the fonts.
  std::vector<std::pair<uint8_t, std::string>> Packets;
  uint32_t LastPacketExtraSize = 0;  // the last packet's size runs this far past its data
  bool PacketsAfterBody = false;     // the packets' data after the document area

  // Adds a packet and returns its number (set Fonts first).
  uint16_t AddPacket(uint8_t Type, std::string Data);
  // A general-text packet (note, header, footer text) holding a document
  // area; returns its number.
  uint16_t AddTextPacket(std::string_view DocumentArea);
  // One field of the document summary packet: length, tag, 2 bytes, the
  // name, then the value as WordPerfect characters of set 0 (or Raw as is).
  static std::string SummaryField(uint16_t Tag, std::string_view Value, std::string_view Raw = {});

  // ASCII text; spaces become the soft-space code 0x80.
  TWP6Builder& Text(std::string_view S);
  TWP6Builder& Byte(uint8_t B) { Body.push_back(static_cast<char>(B)); return *this; }
  TWP6Builder& HardReturn() { return Byte(0xCC); }
  TWP6Builder& ExtendedChar(uint8_t Set, uint8_t Number, uint8_t Close = 0xF0);
  TWP6Builder& AttributeOn(uint8_t A);
  TWP6Builder& AttributeOff(uint8_t A);
  TWP6Builder& Undo(uint8_t Type);
  // A variable-length group: code, subgroup, size, flags 0, the size of
  // the non-deletable data, then Data.
  TWP6Builder& Group(uint8_t Code, uint8_t Sub, std::string_view Data);
  TWP6Builder& Justification(uint8_t J);
  TWP6Builder& FontChange(uint16_t FontNumber, uint16_t PointSize50ths);
  // A variable-length group naming packet PID in its prefix-ID list.
  TWP6Builder& GroupWithPacket(uint8_t Code, uint8_t Sub, uint16_t PID, std::string_view Data = {});
  // A note: its on group naming packet PID, the mark, its off group.
  TWP6Builder& Note(bool Endnote, uint16_t PID, std::string_view Mark);
  // A header (Sub 0, 1) or footer (Sub 2, 3) naming packet PID.
  TWP6Builder& HeaderFooter(uint8_t Sub, uint16_t PID) { return GroupWithPacket(0xD6, Sub, PID, std::string(1, '\x01')); }
  std::string Build() const;
};

// A WordPerfect 5.x document: 16-byte header, then the document area.
std::string BuildWP5(std::string_view DocumentArea);

// A Write document of paragraphs; each paragraph's text should end with
// CR LF. Optional character runs (length in bytes and the property block
// from its length byte on) and paragraph property blocks.
struct TWriteBuilder {
  struct TRun {
    uint32_t Length;
    std::string Chp;  // property block, empty = defaults
  };
  std::vector<std::string> Paragraphs;
  std::vector<std::string> ParagraphProps;  // per paragraph, empty = defaults
  std::vector<TRun> Runs;                   // empty = one run with defaults
  std::vector<std::string> Fonts;
  std::string StyleSheet;  // non-empty: a Word for DOS file (pnMac 0)
  std::string Build() const;
};
// A paragraph property block marking a running head (header/footer).
std::string WritePapRunningHead();
// A character property block with the given font, size (half points) and
// bold flag, and a position byte.
std::string WriteChp(int Font, int Size, bool Bold, int Position = 0);

}  // namespace docsift::test
