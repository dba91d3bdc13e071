// Word binary documents (.doc, .dot): Word 2 plain files and the compound
// files of Word 6, Word 95 and Word 97 and later.
//
// TMSCustomWordDocument is the common base of the Word readers (this one and
// the DOCX reader): the secondary text lists, the summary record and the VBA
// project items. TMSWordDocument reads the file information block, the piece
// table and the text stories of a Word binary document.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/DocumentSink.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "archive/OleStorage.h"
#include "word/MSW_Hdr.h"

namespace docsift {

// One VBA module of a document's macro project.
struct TVBAProjectItem {
  WideString Entry;       // a reference record of _VBA_PROJECT
  WideString ModuleName;  // also the name of the module's stream
  WideString ModuleID;
  uint32_t Offset = 0;    // compressed source offset in the module stream
  std::string Body;       // the decompressed source (bytes in CodePage)
  WideString StreamName;  // the module's stream when it differs from its name
  int CodePage = 0;       // the project's code page (0 = ANSI)
};

// Decompresses a VBA compressed container (signature byte 1, then chunks
// of at most 4096 bytes, compressed or raw). Damage ends the output early.
std::string DecompressVBA(std::string_view Data);
using TVBAProjectItems = std::vector<std::unique_ptr<TVBAProjectItem>>;

class TMSCustomWordDocument : public TMSWBaseDocument {
public:
  explicit TMSCustomWordDocument(TComponent* AOwner = nullptr);
  ~TMSCustomWordDocument() override;

  void ClearInternalLists() override;

  TQDWordSummaryInformation& SummaryInformation() { return *FSummaryInformation; }
  void SetSummaryInformation(const TQDWordSummaryInformation& Value) { FSummaryInformation->Assign(&Value); }
  TQDWordSummaryInformation* SummaryInfo() override { return FSummaryInformation.get(); }
  std::vector<TNamedTextList> SecondaryTexts() const override;

  TWideStrings& MacroText() { return *FMacroText; }
  TWideStrings& FootNoteText() { return *FFootNoteText; }
  TWideStrings& HeaderText() { return *FHeaderText; }
  TWideStrings& FooterText() { return *FFooterText; }
  void SetFooterText(const TWideStrings& Value) { *FFooterText = Value; }
  TWideStrings& AnnotationText() { return *FAnnotationText; }
  TWideStrings& EndNoteText() { return *FEndNoteText; }
  TWideStrings& TextBoxText() { return *FTextBoxText; }
  const std::string& VBAProject() const { return FVBAProject; }
  const std::string& VBAMacroSource() const { return FVBAMacroSource; }

  TVBAProjectItems VBAProjectItems;
  void ClearVBAProjectItems();

  // Macro storage walk: the PROJECT stream into VBAProject and, from each
  // project's dir stream, one item per module; then each module's source
  // decompressed into its item; then the sources added to MacroText.
  void LoadVBA(const TOleStorage& Storage);
  void DecompressMacros(const TOleStorage& Storage);
  void AddMacroText();
  // Reads a VBA project's dir stream (compressed) into items.
  void ReadVBADir(std::string_view Compressed);

  // Reads one OLE property-set stream (SummaryInformation, or with
  // IsDocSummary DocumentSummaryInformation) into Info: strings in the set's
  // own code page (property 1) or as UTF-16 (type 31), integers and file
  // times. Malformed sets give what could be read before the damage.
  // Returns the set's code page (0 when it names none).
  static int ReadPropertySet(std::string_view Data, bool IsDocSummary, TQDWordSummaryInformation& Info);

protected:
  std::unique_ptr<TWideStrings> FMacroText, FFootNoteText, FHeaderText, FFooterText, FAnnotationText, FEndNoteText,
      FTextBoxText;
  std::unique_ptr<TQDWordSummaryInformation> FSummaryInformation;
  std::string FVBAProject;
  std::string FVBAMacroSource;
};

using TMSWordGetDefaultLanguage = std::function<void(TObject* Sender, uint16_t& DocLang)>;

class TMSWordDocument : public TMSCustomWordDocument {
public:
  explicit TMSWordDocument(TComponent* AOwner = nullptr);

  void ClearInternalLists() override;
  void AddText(const WideString& Text, TWideStrings* Strings) override;
  void LoadFromStream(TStream& Stream) override;
  void LoadFromFile(const std::string& AFileName) override;
  bool IsPasswordProtected() override { return (FIB.Encryption & 0x01) != 0; }
  bool LocalPropertyDates() const override { return true; }
  bool ReportsStructure() const override { return true; }
  // Password of an encrypted Word 97+ document (RC4 or RC4 CryptoAPI).
  // Without one an encrypted document is refused.
  void SetDocumentPassword(const std::string& Password) override {
    FPassword = Password;
    FHasPassword = true;
  }
  // XOR obfuscation (bit 7 of Encryption, with bit 0).
  bool IsObfuscated() const { return (FIB.Encryption & 0x80) != 0; }

  bool IsComplexDocument() const { return (FIB.Flag & 0x04) != 0; }
  bool IsUseTableStream() const { return (FIB.Encryption & 0x02) != 0; }
  bool IsFarEastDocument() const { return (FIB.Encryption & 0x40) != 0; }

  int32_t DocVersion() const { return FDocVersion; }
  void SetDocVersion(int32_t Value) { FDocVersion = Value; }
  TMSWordGetDefaultLanguage OnGetDefaultLanguage;

  // Reading steps of one document.
  void LoadIStorage(const TOleStorage& Storage);
  void ReadDocFromStream(TStream& Stream, TStream* TableStream);
  void ReadFIB(TStream& Stream);
  // Reads the piece table of the stream that holds it (the table stream for
  // Word 97 and later, the document stream itself for older versions).
  void ReadCLX(TStream* TableStream);
  // Reads the main text into Text, framed by the prologue and epilogue.
  void ReadSimpleText(TStream& Stream);
  void ReadComplexText(TStream& Stream) {}

  // Piece-table queries.
  static uint32_t GetNormFC(uint32_t fc, int& Compressed);
  int GetPieceFromCP(uint32_t cp) const;
  int64_t ConvertCPToFC(uint32_t cp) const;
  int GetPieceBoundsFC(uint32_t& fc, uint32_t& fcEnd, uint32_t Index) const;
  // Code page of 8-bit text from the document language (0 = ANSI code page).
  uint16_t DocLangToCodePage();
  // The text of the character positions [CpStart, CpEnd) through the pieces.
  WideString ReadCPRange(uint32_t CpStart, uint32_t CpEnd, bool KeepPositions = false);

  // The replacement of one special character (used by AddText).
  WideString ProcessSysCharacter(char16_t Ch, bool IsLast, char16_t& NextCh);

  // Paragraph-property pages: the bin table (FCs and page numbers) and one
  // page parsed (cached by page number). nullptr for a page outside the
  // stream.
  void BTE_PLCF(std::string_view Table, bool IsShort, uint32_t lcb, uint32_t fc, uint32_t& Count,
                std::vector<uint32_t>& FCs, std::vector<uint32_t>& PNs) const;
  const TPAPX_FKP* GetPAPX_FKP(uint32_t PN);
  // Character-property pages of the document stream (the last one cached).
  const TCHPX_FKP* GetCHPX_FKP(uint32_t PN);
  // The section table: Count sections, Count + 1 CPs and their descriptors.
  static void SED_PLCF(std::string_view Table, std::vector<TSED>& SEDs, uint32_t lcb, uint32_t fc, uint32_t& Count,
                       std::vector<uint32_t>& CPs);
  // The page of the first bin-table interval holding fc (the last page
  // when none does).
  static void BTE_FromFC(uint32_t& PN, uint32_t fc, uint32_t Count, const std::vector<uint32_t>& FCs,
                         const std::vector<uint32_t>& PNs);
  // The bin-table interval holding fc (the last one when none does).
  static void GetIntervalBounds(uint32_t& fcFirst, uint32_t& fcLim, uint32_t Count, const std::vector<uint32_t>& FCs,
                                uint32_t fc);
  // The smallest i in 1..crun with rgfc[i] = fc; 1 when there is none.
  static uint32_t GetIndexFCInFKP_PAPX(const std::vector<uint32_t>& rgfc, uint32_t crun, uint32_t fc);
  // Record-walk hook: no effect.
  void HandleElement(TMSWRecordKind Kind, const TPAPX* PAP, uint32_t Value) {}

  // 3 for a compound file holding a WordDocument stream, 2 for an old plain
  // Word signature, else 0.
  static int DetectSignature(TDetectProbe& Probe);
  static int DetectSignature(std::string_view Data) {
    TDetectProbe Probe(Data);
    return DetectSignature(Probe);
  }
  static bool IsPlainWordSignature(uint16_t wIdent);
  // Word 2003 XML documents (often saved with a .doc name).
  static bool IsWordMLData(std::string_view Data);
  void ReadWordML(std::string_view Data);

  TFIB FIB;
  TCLX CLX;

  // List tables (Word 97 and later): a level's start, number format (nfc),
  // what follows the number and its text (characters 0-8 stand for level
  // numbers); lists, overrides and the numbering state of each list.
  struct TListLevel {
    int32_t StartAt = 1;
    uint8_t nfc = 0;
    uint8_t Follow = 0;  // 0 tab, 1 space, 2 nothing
    WideString Text;
  };
  struct TListDef {
    uint32_t lsid = 0;
    std::array<TListLevel, 9> Levels;
  };
  struct TListOverride {
    uint32_t lsid = 0;
    std::array<int32_t, 9> StartAt;  // -1: the list's own
    std::array<bool, 9> HasLevel{};
    std::array<TListLevel, 9> Levels;
  };
  struct TListState {
    std::array<int32_t, 9> Num{};
    std::array<bool, 9> Started{};
  };
  // A paragraph style's list (override index, level) and heading level
  // (built-in heading or title style, else its outline level; 0 none),
  // inherited from its base styles.
  // Word 6/95: the style's automatic numbering (numbering level, -1 none
  // set; the numbering descriptor as stored, empty none set).
  struct TParagraphStyle {
    int Ilfo = -1, Ilvl = 0, Heading = 0;
    int AnmLevel = -1;
    std::string Anld;
  };
  // Word 6/95 automatic numbering as counted so far: the outline levels
  // (1-9) count on through the document, a simple list (numbered or
  // bulleted) until a paragraph outside it.
  struct TAutoNumbering {
    std::array<int32_t, 10> Num{};
    std::array<bool, 10> Started{};
    std::array<uint8_t, 10> Nfc{};
    int32_t ListNum = 0;
    int ListKind = 0;  // 0 none open, 10 numbered, 11 bulleted
  };
  // What a story's paragraph is: where its mark is (an index into the
  // story's text), its heading level (0 none), its list item (level 1-9,
  // 0 none; numbered or not; the marker as shown), table flags.
  struct TParagraphInfo {
    uint32_t End = 0;
    int Heading = 0;
    int ListLevel = 0;
    bool Ordered = false;
    WideString Marker;
    bool HasProperties = false;  // the paragraph pages were read for it
    bool InTable = false, RowEnd = false;
  };
  // Word 97 and later: pieces flag 8-bit text with bit 30 of their fc.
  bool IsWord97() const { return FDocVersion == 0 || FDocVersion == 8; }
  // Word 6 and Word 95 (and the Word 6 layout of version 5).
  bool IsWord6() const { return FDocVersion == 5 || FDocVersion == 6 || FDocVersion == 7; }
  // Older versions: every piece at a plain byte offset, 8-bit text (or, in
  // some Far East Word 95 files, 16-bit text throughout).
  bool PiecesAre8Bit() const { return !IsWord97() && !FWideOld; }

protected:
  struct TField {
    WideString Code;    // characters between field begin and separator
    WideString Result;  // converted output of the result part
    bool InResult = false;
  };
  void AppendConverted(WideString& Out, std::u16string_view Text);
  WideString& Target(WideString& Out);
  void FieldEnd(WideString& Out);
  // The base text an EQ field shows (phonetic guides, fractions): the
  // last argument of its first group; empty for other fields.
  static WideString EqFieldBase(std::u16string_view Code);
  void FlushOpenFields(WideString& Out);
  bool FireSysChar(TQDWordSysChar Kind, char16_t Ch, std::u16string_view Default, WideString& Result);

  // The list tables (once per document) and the paragraph styles.
  void ReadLists();
  std::vector<TParagraphStyle> ParagraphStyles() const;
  // The paragraphs of a story's text (read with positions kept) that
  // starts at CpBase: every mark (CR, or a cell mark) with what its
  // properties say. List numbers count on across calls.
  std::vector<TParagraphInfo> ReadParagraphs(const WideString& Text, uint32_t CpBase);
  // Word 6/95: a paragraph's automatic number (numbering level and
  // descriptor) as shown, counted on from the paragraphs before it.
  void AutoNumber(TParagraphInfo& P, int Level, std::string_view Anld);
  // Reports the stories as structure (the main text, then each secondary
  // story as its part).
  class TStoryWriter;
  void ReportStories();
  // Texts of Word's characters (paragraph and cell marks, fields) without
  // positions in a document (Word XML), each as its part.
  void ReportTexts(const std::vector<std::pair<TDocumentPart, const WideString*>>& Texts);
  // The code page of the first font of a non-Western character set in the
  // font table of a Word 6/95 document (0 when there is none).
  int FontTableCodePage() const;
  // The character set of each font of the font table, by font index.
  std::vector<uint8_t> FontCharsets() const;
  // Reads the character property pages: the byte ranges of hidden and
  // deleted text (FCharRuns) and, for Word 6/95, the code page of the fonts
  // that the upper-half bytes of the text are set in (0 when they do not
  // point to one non-Western code page).
  int ReadCharacterRuns();
  // Text of pieces that is hidden (and not asked for) or deleted: removed,
  // or with KeepPositions set to kDropped so that CP positions stay valid.
  void FilterRuns(WideString& Out, size_t Base, uint64_t From, uint64_t Len, uint64_t Width, bool KeepPositions) const;
  static constexpr char16_t kDropped = 0xFFFF;
  // True when most letters of the 8-bit text are upper-half bytes (the
  // text is in a non-Latin script).
  bool MostlyUpperHalf() const;
  void ReadHeaderStories(TStoryWriter& W, uint32_t Start, uint32_t Count, bool Footers);
  // Checks the password of an encrypted document against the encryption
  // header at the start of the table stream and decrypts the document and
  // table streams into Doc and Table; raises the password message when the
  // document cannot be decrypted.
  void DecryptStreams(TStream* TableStream, std::unique_ptr<TMemoryStream>& Doc,
                      std::unique_ptr<TMemoryStream>& Table);

  int32_t FDocVersion = 0;
  bool FWideOld = false;
  std::string FPassword;
  bool FHasPassword = false;
  int FPropertyCodePage = 0;  // code page named by the summary property set
  // The WordDocument stream (or the plain file) and the table stream the
  // piece table came from: views of the memory streams being read (valid
  // only while ReadDocFromStream runs) or of the copies below.
  std::string_view FDoc, FTable;
  std::string FDocCopy, FTableCopy;
  std::vector<TField> FFields;
  std::vector<std::pair<uint32_t, TPAPX_FKP>> FPapxPages;  // parsed pages by page number
  uint32_t wvCHPX_pn_previous = 0;
  TCHPX_FKP wvCHPX_FKP_previous;
  uint16_t FCodePage = 0;
  // Byte ranges of the WordDocument stream whose characters are hidden or
  // deleted revisions, in stream order, not overlapping.
  struct TCharRun {
    uint32_t Fc0, Fc1;
    bool Hidden, Deleted;
  };
  std::vector<TCharRun> FCharRuns;
  // Byte ranges of the WordDocument stream with inline styles (a
  // combination of TInlineStyle), in stream order, not overlapping.
  struct TStyleRun {
    uint32_t Fc0, Fc1;
    uint8_t Styles;
  };
  std::vector<TStyleRun> FStyleRuns;
  static constexpr size_t kMaxStyleRuns = 1 << 20;
  // The inline styles of a story's characters from StoryCp on, Length of
  // them: (index, styles) where the styles change.
  std::vector<std::pair<uint32_t, uint8_t>> StyleChanges(uint32_t StoryCp, uint32_t Length) const;
  std::vector<TListDef> FLists;
  std::vector<TListOverride> FLfos;
  std::vector<int> FListOfLfo;
  std::vector<TListState> FListStates;
  std::vector<TParagraphStyle> FStyles;
  TAutoNumbering FAutoNumbering;
  std::vector<uint8_t> FFontCharsets;  // Word 6/95: each font's character set
  bool FLinesFromSink = false;  // AddText takes finished lines as they are
  // Where the lines of each part go.
  TWideStrings* ListOfPart(TDocumentPart Part) const;
  WideString FLastFieldCode;
  int32_t intFieldCodeLen = 0;
};

}  // namespace docsift
