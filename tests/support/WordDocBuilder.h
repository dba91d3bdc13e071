// Builds small Word binary documents for tests: a Word 97 (or Word 6/95)
// WordDocument stream with its FIB, text pieces (8-bit or 16-bit), story
// lengths and flags, its table stream, OLE property sets, all wrapped in a
// compound file; and plain Word 2 files.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace docsift::test {

// One property of an OLE property set: id, type (3 = 32-bit integer,
// 30 = 8-bit string, 31 = UTF-16 string, 64 = file time, 2 = 16-bit) and
// the value bytes as stored after the type (counts included).
struct TProperty {
  uint32_t Id;
  uint16_t Type;
  std::string Value;
  static TProperty Int(uint32_t Id, int32_t V);
  static TProperty Str(uint32_t Id, const std::string& Bytes);       // type 30, bytes as given
  static TProperty WStr(uint32_t Id, const std::u16string& Text);    // type 31
  static TProperty Time(uint32_t Id, uint64_t FileTime);             // type 64
  static TProperty CodePage(uint16_t Cp);                            // id 1, type 2
};
// A property-set stream with one section.
std::string MakePropertySet(const std::vector<TProperty>& Props);

class TWordDocBuilder {
public:
  // nFib: 193 (Word 97+ layout) or 101/104 (Word 6/95 layout).
  explicit TWordDocBuilder(uint16_t nFib = 193) : FnFib(nFib) {}
  // Appends a piece: 8-bit (Windows-1252, or the document's code page for
  // Word 6/95) or 16-bit UTF-16LE text.
  TWordDocBuilder& Piece(const std::u16string& Text, bool EightBit = true);
  // Character counts of the stories after the main text (the main text is
  // whatever the pieces hold minus these).
  TWordDocBuilder& Stories(int32_t Ftn, int32_t Hdr = 0, int32_t Atn = 0, int32_t Edn = 0, int32_t Txbx = 0,
                           int32_t HdrTxbx = 0);
  TWordDocBuilder& Language(uint16_t Lid) { FLid = Lid; return *this; }
  TWordDocBuilder& Flags(uint8_t Flag, uint8_t Encryption) { FFlag = Flag; FEncryption = Encryption; return *this; }
  // Word 97: name of the table stream ("1Table" sets FIB bit 1, "0Table" clears it).
  TWordDocBuilder& TableName(const std::string& Name) { FTableName = Name; return *this; }
  TWordDocBuilder& Summary(const std::string& Stream) { FSummary = Stream; return *this; }
  TWordDocBuilder& DocSummary(const std::string& Stream) { FDocSummary = Stream; return *this; }
  // Footnote reference CPs (main text positions of character 2).
  TWordDocBuilder& FootnoteRefs(const std::vector<uint32_t>& Cps) { FFtnRefs = Cps; return *this; }
  // The font table: each font's name and character set (0 ANSI, 238
  // Central European, 204 Cyrillic...).
  TWordDocBuilder& Fonts(const std::vector<std::pair<std::string, uint8_t>>& Fonts) { FFonts = Fonts; return *this; }
  // Character runs from CP 0 on, each a character count and its property
  // modifiers as stored (Word 97: 16-bit opcodes; Word 6/95: 8-bit), in one
  // character page named by the bin table.
  TWordDocBuilder& CharRuns(const std::vector<std::pair<uint32_t, std::string>>& Runs) { FCharRuns = Runs; return *this; }
  // Replaces the piece table bytes after building (for damaged tables).
  TWordDocBuilder& RawClx(const std::string& Clx) { FRawClx = Clx; FHasRawClx = true; return *this; }
  // Word 97: paragraph i of the text (ended by CR) is in a list at level
  // Levels[i] (-1: not in a list). One list: even levels numbered "1.",
  // odd levels lettered "a)", each followed by a tab. -2: in the list
  // through its paragraph style (style 1, at level 0). -3: in the
  // built-in style "heading 2" (style 2). -4: outline level 2 set on the
  // paragraph itself.
  TWordDocBuilder& ListLevels(const std::vector<int>& Levels) { FListLevels = Levels; return *this; }
  // Word 6/95: the style sheet, style i being Styles6[i]: its built-in
  // identifier (1-9 the headings, 0x0FFE a style of the user's), base
  // style (0x0FFF none), name and paragraph property modifiers as stored
  // (one-byte opcodes); style 0 is "Normal" when the list is empty.
  struct TStyle6 {
    uint16_t Sti = 0x0FFE;
    uint16_t Base = 0x0FFF;
    std::string Name;
    std::string Grpprl;
  };
  TWordDocBuilder& Styles6(const std::vector<TStyle6>& Styles) { FStyles6 = Styles; return *this; }
  // Word 6/95: paragraph i of the text (ended by a paragraph or cell mark)
  // gets the style and property modifiers Paragraphs6[i], in one page of
  // paragraph runs named by the bin table. Paragraphs after the list have
  // style 0 and no modifiers.
  TWordDocBuilder& Paragraphs6(const std::vector<std::pair<uint16_t, std::string>>& Paras) {
    FParas6 = Paras;
    return *this;
  }
  // Word 97: password encryption. The encryption header (RC4 version 1.1,
  // or RC4 CryptoAPI 4.2 with KeyBits 40..128) goes to the start of the
  // table stream (its size in lKey, the fEncrypted bit set), and the
  // WordDocument and table streams are RC4-encrypted in 512-byte blocks,
  // the FIB's first 68 bytes left in the clear. EditHeader, when given,
  // changes the header bytes before they are stored (damaged headers);
  // LKey overrides the header size written into the FIB.
  enum class TCipher { RC4, CryptoAPI };
  TWordDocBuilder& Encrypt(TCipher Cipher, const std::string& Password, uint32_t KeyBits = 128) {
    FEncrypt = true;
    FCipher = Cipher;
    FPassword = Password;
    FKeyBits = KeyBits;
    return *this;
  }
  TWordDocBuilder& EditHeader(std::function<void(std::string&)> Edit) { FEditHeader = std::move(Edit); return *this; }
  TWordDocBuilder& LKey(uint32_t Size) { FLKey = Size; FHasLKey = true; return *this; }
  // Extra streams or storages of the compound file ("Macros/VBA/dir").
  TWordDocBuilder& Extra(const std::string& Path, const std::string& Data);

  std::string WordDocumentStream() const;
  std::string TableStream() const;
  std::string Build() const;  // the compound file

private:
  struct TPiece {
    std::u16string Text;
    bool EightBit;
  };
  void Layout(std::string& Doc, std::string& Table) const;
  // The encryption header and the key of each 512-byte block.
  std::string EncryptionHeader() const;
  std::string BlockKey(uint32_t Block) const;
  void EncryptStream(std::string& Data) const;
  uint16_t FnFib;
  std::vector<TPiece> FPieces;
  int32_t FStory[6] = {0, 0, 0, 0, 0, 0};
  uint16_t FLid = 0x0409;
  uint8_t FFlag = 0, FEncryption = 0;
  std::string FTableName = "1Table";
  std::string FSummary, FDocSummary, FRawClx;
  bool FHasRawClx = false;
  std::vector<uint32_t> FFtnRefs;
  std::vector<int> FListLevels;
  std::vector<std::pair<std::string, uint8_t>> FFonts;
  std::vector<std::pair<uint32_t, std::string>> FCharRuns;
  std::vector<TStyle6> FStyles6;
  std::vector<std::pair<uint16_t, std::string>> FParas6;
  std::vector<std::pair<std::string, std::string>> FExtra;
  bool FEncrypt = false, FHasLKey = false;
  TCipher FCipher = TCipher::RC4;
  std::string FPassword;
  uint32_t FKeyBits = 128, FLKey = 0;
  std::function<void(std::string&)> FEditHeader;
};

// Word 6/95 paragraph property modifiers as stored: a one-byte one
// (numbering level 13: 1-9 outline, 10 numbered, 11 bulleted; in table 24;
// row end 25), and the numbering descriptor (12) with its number format
// (0 decimal, 1/2 upper/lower Roman, 3/4 upper/lower letter, 23 bullet,
// 255 none), texts before and after the number (8-bit), start, font and
// whether the levels above are shown; Size cuts the descriptor (damage).
std::string Word6Sprm(uint8_t Sprm, uint8_t Value);
std::string Word6Anld(uint8_t Nfc, const std::string& Before, const std::string& After, uint16_t StartAt = 1,
                      uint16_t Font = 0, bool ShowPrevious = false, size_t Size = 52);

// VBA compressed container of Data: literal tokens only in compressed
// chunks, or raw chunks with Raw (each chunk then holds 4096 bytes).
std::string VBACompress(const std::string& Data, bool Raw = false);
// A VBA project's dir stream (compressed) listing modules: name, stream
// name and source offset, with the project code page.
struct TVBAModule {
  std::string Name, Stream;
  uint32_t Offset = 0;
};
std::string MakeVBADir(const std::vector<TVBAModule>& Modules, uint16_t CodePage = 1252);

// A plain (non-compound) Word for Windows 2 file holding 8-bit text.
std::string MakeWord2File(const std::string& Text, uint16_t wIdent = 0xA5DB);

}  // namespace docsift::test
