// The common base of every document reader: the text list, the output form
// (plain text, RTF or HTML) and its fixed framing, the parse-item set, the
// length limit and the events.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/CodePage.h"
#include "framework/Component.h"
#include "framework/DocumentSink.h"
#include "framework/Embedded.h"
#include "framework/WorkBudget.h"

namespace docsift {

class TQDWordSummaryInformation;
class TDetectProbe;

// An ordered list of UTF-16 strings, one element per line or paragraph.
class TWideStrings {
public:
  TWideStrings() = default;
  int Count() const { return static_cast<int>(FList.size()); }
  int Add(const WideString& S);
  int Add(WideString&& S);
  // 0 <= Index <= Count, else EListError("WideStrings index out of bounds").
  void Insert(int Index, const WideString& S);
  // The element, or "" for an index outside the list.
  WideString Get(int Index) const;
  const WideString& operator[](int Index) const;  // unchecked view (Index must be valid)
  // Strings[Index] := S inserts S before element Index (the list grows).
  void Put(int Index, const WideString& S) { Insert(Index, S); }
  void Clear();
  int IndexOf(const WideString& S) const;
  int IndexOfIgnoreCase(const WideString& S) const;
  // Every element followed by CR LF.
  WideString GetTextStr() const;
  WideString Text() const { return GetTextStr(); }
  WideString WideText() const { return GetTextStr(); }
  // Characters GetTextStr() would hold, kept up to date on every change.
  size_t TextLength() const { return FTextLength; }
  bool SaveUnicode() const { return FSaveUnicode; }
  void SetSaveUnicode(bool Value) { FSaveUnicode = Value; }
  // UTF-16LE with byte-order mark when SaveUnicode, else the ANSI code page.
  void SaveToStream(TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;
  const std::vector<WideString>& Items() const { return FList; }
  bool Empty() const { return FList.empty(); }

private:
  std::vector<WideString> FList;
  size_t FTextLength = 0;
  bool FSaveUnicode = true;
};

enum TMSTextFormating { tfPlainText, tfRTF, tfHTML };

enum TQDWParseItem { wpiText, wpiVBA, wpiPictures, wpiSummaryInformation, wpiHiddenText };

// A set of parse items: bit n is value n.
class TQDWParseItems {
public:
  constexpr TQDWParseItems() = default;
  constexpr TQDWParseItems(std::initializer_list<TQDWParseItem> Items) {
    for (auto I : Items) FBits |= static_cast<uint8_t>(1u << I);
  }
  constexpr bool Contains(TQDWParseItem I) const { return (FBits >> I) & 1u; }
  void Include(TQDWParseItem I) { FBits |= static_cast<uint8_t>(1u << I); }
  void Exclude(TQDWParseItem I) { FBits &= static_cast<uint8_t>(~(1u << I)); }
  constexpr uint8_t Bits() const { return FBits; }
  friend constexpr bool operator==(TQDWParseItems A, TQDWParseItems B) { return A.FBits == B.FBits; }

private:
  uint8_t FBits = 0;
};

enum TQDWordSysChar {
  scUnknown, scRowEnd, scColumnEnd, scParagraphEnd, scFieldBegin, scFieldMiddle, scFieldEnd, scTime,
  scDateTimePicture, scHyperlink, scTOC, scTOC_From_Range, scPage, scNumPages, scEmbed, scEditTime,
  scSpeicherdat, scDateIName, scTextField, scFieldAttributes, scIncludePicture, scEndOfPage
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMSWTextChange = std::function<void(TObject* Sender, WideString& AText)>;
using TMSWordConvertSysCharEvent =
    std::function<void(TObject* Sender, TQDWordSysChar SysChar, const WideString& Value, WideString& Result)>;

// A named secondary text list of a reader (footnotes, headers, ...).
struct TNamedTextList {
  std::string Name;  // lower snake case: "footnotes", "headers", ...
  const TWideStrings* List;
};

class TMSWBaseDocument : public TComponent {
public:
  explicit TMSWBaseDocument(TComponent* AOwner = nullptr);
  ~TMSWBaseDocument() override;

  // Virtual slots shared by every reader.
  virtual void ClearInternalLists();
  virtual void AddText(const WideString& Text, TWideStrings* Strings);
  virtual void InternalLoadFromOLEStream(TStream& Stream);
  virtual void LoadFromStream(TStream& Stream);
  virtual void LoadFromOLEStream(TStream& Stream);
  virtual void LoadFromFile(const std::string& AFileName);
  virtual bool IsPasswordProtected();

  void Execute();
  WideString GetTextStart();
  WideString GetTextFinish();
  // Escapes document text for the current output form (nothing for plain text).
  WideString Escape(std::u16string_view Text) const;

  // Extensions used by hosts that handle every reader alike.
  virtual TQDWordSummaryInformation* SummaryInfo() { return nullptr; }
  virtual std::vector<TNamedTextList> SecondaryTexts() const { return {}; }
  // Password for readers of encrypted formats; others ignore it.
  virtual void SetDocumentPassword(const std::string& Password) {}
  // Readers that place note texts in the main text after the paragraph
  // citing them leave them out when this is false (hosts that want the
  // body alone); the notes stay in their secondary lists. Others ignore it.
  virtual void SetNotesInText(bool Value) {}
  // Readers that report their structure (paragraphs, headings, lists,
  // tables, notes, parts) say so; they report it to the host's sink, when
  // one is set before loading, besides filling their text lists.
  virtual bool ReportsStructure() const { return false; }
  void SetSink(TDocumentSink* Sink) { FSink = Sink; }
  TDocumentSink* Sink() const { return FSink; }
  // Pages of the document where the format knows them (0 otherwise).
  virtual int32_t DocumentPageCount() { return 0; }
  // Readers of formats that know pages say so; they read only the pages
  // First..Last (first page 1; 0 = from the first, to the last) once a
  // range is set. Others ignore the range.
  virtual bool KnowsPages() const { return false; }
  virtual void SetPageRange(int32_t First, int32_t Last) {}
  // True when the summary record's dates are local times (property sets
  // store UTC file times, which the record keeps as local times); other
  // readers keep the dates as the file writes them.
  virtual bool LocalPropertyDates() const { return false; }

  // Problems met while reading that did not stop it (a member cut short, a
  // damaged table rebuilt, a limit reached): what was read is kept, and the
  // host learns that it may be incomplete. Cleared when a document is loaded.
  void AddWarning(const std::string& Message);
  const std::vector<std::string>& Warnings() const { return FWarnings; }

  // The work budget of the document being read (framework/WorkBudget.h):
  // every member, stream and nested document it reads charges it. A nested
  // document shares its host's budget (and reports its limits there).
  TWorkBudget& Budget() { return FSharedBudget ? *FSharedBudget : FBudget; }
  const TWorkLimits& WorkLimits() const { return FBudget.Limits(); }
  void SetWorkLimits(const TWorkLimits& Value) { FBudget.SetLimits(Value); }
  void ShareBudget(TMSWBaseDocument& Host) { FSharedBudget = &Host.Budget(); }

  // The format detection that chose this reader (archive/DetectProbe.h),
  // borrowed while the document loads the bytes it looked at: the reader
  // takes the ZIP archive or compound file the probe opened instead of
  // opening the bytes again. nullptr: none.
  void SetDetectProbe(TDetectProbe* Value) { FDetectProbe = Value; }
  TDetectProbe* DetectProbe() const { return FDetectProbe; }
  // Where the documents this one holds go (framework/Embedded.h); nullptr
  // (the default): readers do not look for them.
  TEmbeddedHandler* EmbeddedHandler() const { return FEmbeddedHandler; }
  void SetEmbeddedHandler(TEmbeddedHandler* Value) { FEmbeddedHandler = Value; }
  // Properties beyond the summary record ("to", "message_id", ...), as
  // UTF-8 name/value pairs in the order found. Cleared when a document is loaded.
  const std::vector<std::pair<std::string, std::string>>& MoreProperties() const { return FMoreProperties; }

  // Properties.
  const std::string& About() const { return FAbout; }
  void SetAbout(const std::string&) {}
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) {
    if (Value != FFileName) FFileName = Value;
  }
  TWideStrings& Text() { return *FText; }
  TWideStrings& PlainText() { return *FText; }
  TMSTextFormating TextFormating() const { return FTextFormating; }
  void SetTextFormating(TMSTextFormating Value) { FTextFormating = Value; }
  int32_t MaxTextLength() const { return FMaxTextLength; }
  void SetMaxTextLength(int32_t Value) { FMaxTextLength = Value; }
  TQDWParseItems ParseItems() const { return FParseItems; }
  void SetParseItems(TQDWParseItems Value) { FParseItems = Value; }
  bool ConvertSysCharacters() const { return FConvertSysCharacters; }
  void SetConvertSysCharacters(bool Value) { FConvertSysCharacters = Value; }

  TMSWordConvertSysCharEvent OnConvertSysChar;
  TNotifyEvent OnBeforeExecute;
  TNotifyEvent OnAfterExecute;
  TMSWTextChange OnBeforeText;
  TMSWTextChange OnAfterText;

  bool IsCancelExtract = false;

protected:
  std::string FAbout;
  std::string FFileName;
  std::unique_ptr<TWideStrings> FText;
  TMSTextFormating FTextFormating = tfPlainText;
  int32_t FMaxTextLength = 0;
  TQDWParseItems FParseItems{wpiText, wpiSummaryInformation};
  bool FConvertSysCharacters = true;
  TDocumentSink* FSink = nullptr;  // not owned
  std::vector<std::string> FWarnings;
  TWorkBudget FBudget;
  TWorkBudget* FSharedBudget = nullptr;
  TDetectProbe* FDetectProbe = nullptr;
  TEmbeddedHandler* FEmbeddedHandler = nullptr;
  std::vector<std::pair<std::string, std::string>> FMoreProperties;
};

// Point size to HTML <font size>: "-1" means leave the size unset.
std::string GetHTMLFontSize(int Size);

}  // namespace docsift
