// The PDF reader component. A load runs: header and version, the
// cross-reference data newest first (repaired by scanning when damaged),
// the security handler when the trailer names /Encrypt, the page walk, the
// document information, and finally the text: prologue, every page's text,
// epilogue.
//
// The object layer behind it is TPDFFile (pdf/PDFFile.h): File() gives the
// catalog, objects by number, dictionary values and decoded streams. The
// text-based operations below (GetTagValue, GetBodyByRefNo, ...) are kept
// for callers that work on raw object text.
#pragma once
#include <memory>
#include <string>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"
#include "pdf/PDFFile.h"
#include "pdf/PDFPages.h"
#include "pdf/PDFSecurity.h"
#include "pdf/PDFStrings.h"
#include "pdf/PDFXRef.h"

namespace docsift {

extern const char* const strPDFNotValid;  // "This is not valid PDF-document"

class TQDPDFReader : public TMSWBaseDocument {
public:
  explicit TQDPDFReader(TComponent* AOwner = nullptr, TPDFLimits Limits = {});
  ~TQDPDFReader() override;

  void ClearInternalLists() override;
  void LoadFromStream(TStream& Stream) override;
  void LoadFromFile(const std::string& AFileName) override;
  // True once a load has met an encryption dictionary.
  bool IsPasswordProtected() override { return FEncryption != nullptr; }
  TQDWordSummaryInformation* SummaryInfo() override { return FSummaryInformation.get(); }
  void SetDocumentPassword(const std::string& Password) override { FPassword = Password; }
  int32_t DocumentPageCount() override { return FPages ? FPages->Count() : 0; }
  bool KnowsPages() const override { return true; }
  // Only pages First..Last are read (their content interpreted and their
  // text reported); the others are counted.
  void SetPageRange(int32_t First, int32_t Last) override {
    FFirstPage = First;
    FLastPage = Last;
  }
  // Paragraphs, page starts and the secondary parts go to the structure
  // sink (and fill the text lists through it).
  bool ReportsStructure() const override { return true; }
  // Running headers and footers and the notes found on the pages; they are
  // not part of Text.
  std::vector<TNamedTextList> SecondaryTexts() const override;
  const TWideStrings& HeaderText() const { return FHeaders; }
  const TWideStrings& FooterText() const { return FFooters; }
  const TWideStrings& FootnoteText() const { return FFootnotes; }
  const TWideStrings& EndnoteText() const { return FEndnotes; }

  // Properties.
  const ByteString& Password() const { return FPassword; }
  void SetPassword(const ByteString& Value) { FPassword = Value; }
  // Header version ("1.7"); "1.0" before the first load.
  const ByteString& Version() const { return FVersion; }
  // The strings of the trailer's /ID, concatenated.
  const ByteString& DocID() const { return FDocID; }
  TQDPDFPages& Pages() { return *FPages; }
  TQDPDFFonts& Fonts() { return *FFonts; }
  TQDPDFXRefList& XRefs() { return FFile.XRefs(); }
  TQDWordSummaryInformation& SummaryInformation() { return *FSummaryInformation; }
  void SetSummaryInformation(const TQDWordSummaryInformation& Value) { FSummaryInformation->Assign(&Value); }
  // The object layer of the loaded document.
  TPDFFile& File() { return FFile; }
  // The security handler (nullptr for a document that is not encrypted).
  TQDPDFStandardEncryption* Encryption() const { return FEncryption.get(); }

  // Object numbers (as text) of the trailer's /Root, /Info and /Encrypt.
  ByteString RootTag, InfoTag, EncryptTag;
  // Object number n is entry n of XRefs(): the bias is always 0.
  int StartCrossRef = 0;

  // ---- Operations on raw object text ----
  // The bytes of object ObjNo from its header up to the next object (for a
  // member of an object stream: the member's own text, "N 0 obj ...
  // endobj"). AStream is not used: the file is read once at load.
  ByteString GetBodyByRefNo(TStream* AStream, int ObjNo);
  // The dictionary that follows Key in Data (fetched when it is given by
  // reference), written as dictionary text.
  ByteString GetDoubleBracketValue(TStream* AStream, const ByteString& Key, const ByteString& Data);
  static ByteString GetTagValue(std::string_view Key, std::string_view Data) { return docsift::GetTagValue(Key, Data); }
  static ByteString GetTagList(std::string_view Key, std::string_view Data) { return docsift::GetTagList(Key, Data); }
  static ByteString PopObjectRef(ByteString& S) { return docsift::PopObjectRef(S); }
  static void TrimBlanks(ByteString& S, bool Left) { docsift::TrimBlanks(S, Left); }
  static ByteString GetRefBody(std::string_view Data, std::string_view Key, bool FromEnd) {
    return docsift::GetRefBody(Data, Key, FromEnd);
  }
  static ByteString GetLastLine(ByteString& Data, int MaxLen, bool Remove) {
    return docsift::GetLastLine(Data, MaxLen, Remove);
  }
  static ByteString GetInfoTag(std::string_view Key, std::string_view Data, bool ForceHex, bool ExtractString) {
    return docsift::GetInfoTag(Key, Data, ForceHex, ExtractString);
  }
  static ByteString GetItemType(std::string_view Data) { return docsift::GetItemType(Data); }
  static ByteString GetItemSubType(std::string_view Data) { return docsift::GetItemSubType(Data); }
  static ByteString Reverse(std::string_view S) { return docsift::Reverse(S); }

  // ---- Stream operations on raw object text ----
  // The filter list (lower case names, "/flatedecode /ascii85decode"),
  // /Length and /Length1 of a stream object's text (references resolved).
  void GetFilterContent(TStream* AStream, const ByteString& ABody, ByteString& AFilter, int& ALength, int& ALength1);
  // The decoded data of the stream object ABody: decrypted (with ObjNo and
  // the object's generation when it can be found) and run through the
  // filters of AFilter with the body's /DecodeParms.
  ByteString GetStreamContent(const ByteString& AFilter, const ByteString& ABody, int PackedSize, int& UnpackedSize,
                              int ObjNo);
  // AData decoded by one filter (full or abbreviated name, any case).
  ByteString DecodeContentByFilter(const ByteString& AFilter, const ByteString& AData, int PackedSize,
                                   int& UnpackedSize, int Columns, int Predictor);

protected:
  // The page walk: fills Pages() and Fonts() from the catalog. Called once
  // per load when text is wanted, after the security handler is in place.
  virtual void ProcessPages(TStream* AStream, const TPDFObject& Catalog);
  // Reads the encryption dictionary, checks the password and installs the
  // handler (raises the security handler's messages).
  void ParseEncryption(TStream* AStream);
  // The document information dictionary into the summary record.
  void ProcessMetaData(TStream* AStream);
  // Reports the read pages' text: the body page by page, then the notes,
  // headers and footers as their parts.
  void ReportText();

  TPDFFile FFile;
  std::unique_ptr<TQDPDFFonts> FFonts;
  std::unique_ptr<TQDPDFPages> FPages;
  ByteString FDocID;
  ByteString FFirstID;  // the first identifier of /ID (keys the encryption)
  ByteString FVersion = "1.0";
  ByteString FPassword;
  std::unique_ptr<TQDWordSummaryInformation> FSummaryInformation;
  std::unique_ptr<TQDPDFStandardEncryption> FEncryption;
  TWideStrings FHeaders, FFooters, FFootnotes, FEndnotes;
  int32_t FFirstPage = 0, FLastPage = 0;
};

}  // namespace docsift
