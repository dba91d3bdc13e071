// OpenDocument packages: text documents (.odt .ott), spreadsheets (.ods
// .ots) and presentations (.odp .otp). The package is a ZIP archive;
// "content.xml" holds the automatic styles and the body, "meta.xml" the
// document properties, "styles.xml" the master pages with headers and
// footers.
//
// The body is read in one pass over the XML events and reported as
// structure: headings (text:h by outline level, the title style, a slide's
// title), list items with their numbers as shown, tables (a sheet's headed
// by its name, spans kept), pages (slides), inline styles and links. Text
// boxes anchored in a paragraph follow it; notes, comments and speaker
// notes are parts after the body, their marks in the text.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace docsift {

class TZipArchive;
class TReaderOutput;

using TColor = uint32_t;  // 0xRRGGBB

enum TFontStyle { fsBold, fsItalic, fsUnderline };

// A font description: size in points, colour and style set.
class TFont {
public:
  void Assign(const TFont& Source) { *this = Source; }
  int Size() const { return FSize; }
  void SetSize(int Value) { FSize = Value; }
  TColor Color() const { return FColor; }
  void SetColor(TColor Value) { FColor = Value; }
  bool HasStyle(TFontStyle S) const { return (FStyle >> S) & 1u; }
  void IncludeStyle(TFontStyle S) { FStyle |= static_cast<uint8_t>(1u << S); }
  void ExcludeStyle(TFontStyle S) { FStyle &= static_cast<uint8_t>(~(1u << S)); }
  uint8_t Style() const { return FStyle; }

private:
  int FSize = 12;
  TColor FColor = 0x000000;
  uint8_t FStyle = 0;
};

enum TOOAlignment { taLeftJustify, taRightJustify, taCenter };

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

class TOOStyle : public TObject {
public:
  const WideString& StyleName() const { return FStyleName; }
  void SetStyleName(const WideString& Value) { FStyleName = Value; }
  const WideString& StyleFamily() const { return FStyleFamily; }
  void SetStyleFamily(const WideString& Value) { FStyleFamily = Value; }
  const WideString& StyleParent() const { return FStyleParent; }
  void SetStyleParent(const WideString& Value) { FStyleParent = Value; }

protected:
  WideString FStyleName, FStyleFamily, FStyleParent;
};

// A text or paragraph style.
class TOOStyleText : public TOOStyle {
public:
  const TFont& TextFont() const { return FTextFont; }
  TFont& TextFont() { return FTextFont; }
  void SetTextFont(const TFont& Value) { FTextFont.Assign(Value); }
  // The background colour.
  TColor Color() const { return FColor; }
  void SetColor(TColor Value) { FColor = Value; }
  TOOAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TOOAlignment Value) { FAlignment = Value; }

private:
  TFont FTextFont;
  TColor FColor = 0xFFFFFF;
  TOOAlignment FAlignment = taLeftJustify;
};

class TOOStyleGraphic : public TOOStyle {
public:
  const TRect& ClipRect() const { return FClipRect; }
  void SetClipRect(const TRect& Value) { FClipRect = Value; }

private:
  TRect FClipRect;
};

class TOOStyleNumList : public TOOStyle {
public:
  WideString NumPrefix, NumSufix, NumFormat;
  int SpaceBefore = 0;
  WideString BulletChar = WideString(1, u'\x07');
};

// The style objects of a document; the list owns them.
class TOOStyles {
public:
  ~TOOStyles() { ClearStyles(); }
  int Count() const { return static_cast<int>(FList.size()); }
  void Add(std::unique_ptr<TOOStyle> Style) { FList.push_back(std::move(Style)); }
  void ClearStyles();
  // nullptr for an index outside the list.
  TOOStyle* GetStyle(int AIndex) const;
  // The first style named exactly AStyleName, or nullptr.
  TOOStyle* FindByStyleName(std::u16string_view AStyleName) const;

private:
  std::vector<std::unique_ptr<TOOStyle>> FList;
};

class TCustomOpenOfficeDocument : public TMSWBaseDocument {
public:
  explicit TCustomOpenOfficeDocument(TComponent* AOwner = nullptr);
  ~TCustomOpenOfficeDocument() override;

  void ClearInternalLists() override;
  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  // True when the package's manifest declares encrypted members.
  bool IsPasswordProtected() override { return FPasswordProtected; }
  // Kept for hosts; note text is given once, in the note lists, either way.
  void SetNotesInText(bool Value) override { FNotesInText = Value; }
  bool NotesInText() const { return FNotesInText; }

  bool ReportsStructure() const override { return true; }
  TQDWordSummaryInformation* SummaryInfo() override { return FSummaryInformation.get(); }
  std::vector<TNamedTextList> SecondaryTexts() const override;

  TQDWordSummaryInformation& SummaryInformation() { return *FSummaryInformation; }
  void SetSummaryInformation(const TQDWordSummaryInformation& Value) { FSummaryInformation->Assign(&Value); }
  TOOStyles& Styles() { return *FStyles; }
  TWideStrings& Footnotes() { return FFootnotes; }
  TWideStrings& Endnotes() { return FEndnotes; }
  TWideStrings& Annotations() { return FAnnotations; }
  TWideStrings& Headers() { return FHeaders; }
  TWideStrings& Footers() { return FFooters; }
  // Speaker notes of a presentation.
  TWideStrings& Notes() { return FNotes; }
  // The body element read ("office:text", ...); empty reads whichever the
  // package holds.
  const WideString& XMLTagText() const { return FXMLTagText; }

  // Parses an XML part of the package (content.xml or styles.xml) into
  // Strings and the secondary lists.
  void LoadXMLFilePart(std::string_view Xml, TWideStrings* Strings);
  // The properties of meta.xml.
  void LoadMeta(std::string_view Xml);

  // 3 for an OpenDocument package (its "mimetype" member or manifest), else 0.
  static int DetectSignature(TDetectProbe& Probe);
  static int DetectSignature(std::string_view Data) {
    TDetectProbe Probe(Data);
    return DetectSignature(Probe);
  }
  // Editing duration "PnDTnHnMnS" in whole minutes (0 when not a duration).
  static int32_t ParseDuration(std::u16string_view Value);

protected:
  std::unique_ptr<TQDWordSummaryInformation> FSummaryInformation;
  std::unique_ptr<TOOStyles> FStyles;
  WideString FXMLTagRoot = u"office:body";
  WideString FXMLTagText = u"office:text";
  TWideStrings FFootnotes, FEndnotes, FAnnotations, FHeaders, FFooters, FNotes;
  bool FPasswordProtected = false;
  bool FNotesInText = true;

private:
  // A file that is not a package: a flat OpenDocument XML file, or text.
  void LoadUnpackaged(const std::string& Data);
  class TContentParser;
  struct TLoad;
  TReaderOutput* FOutput = nullptr;  // while a document loads
  TLoad* FLoad = nullptr;
};

class TOpenOfficeTextDocument : public TCustomOpenOfficeDocument {
public:
  explicit TOpenOfficeTextDocument(TComponent* AOwner = nullptr);
};

class TOpenOfficeSpreadsheet : public TCustomOpenOfficeDocument {
public:
  explicit TOpenOfficeSpreadsheet(TComponent* AOwner = nullptr);
};

class TOpenOfficePresentation : public TCustomOpenOfficeDocument {
public:
  explicit TOpenOfficePresentation(TComponent* AOwner = nullptr);
};

// Any OpenDocument package: reads the body element the package holds
// (text, spreadsheet, presentation or drawing). Used by hosts that do not
// know the kind in advance.
class TOpenOfficeDocument : public TCustomOpenOfficeDocument {
public:
  explicit TOpenOfficeDocument(TComponent* AOwner = nullptr);
};

}  // namespace docsift
