// The summary properties of a document (title, author, dates, counts),
// filled from OLE property sets or set directly by the XML and PDF readers.
#pragma once
#include <cstdint>
#include <string_view>

#include "framework/CodePage.h"
#include "framework/DateTime.h"
#include "framework/MSWBase.h"

namespace docsift {

class TQDWordSummaryInformation : public TObject {
public:
  void Clear() { *this = TQDWordSummaryInformation(); }
  // Copies every field from another summary record; any other source raises EConvertError.
  void Assign(const TObject* Source);

  // Stores one property of the summary-information set (or, with
  // IsDocSummary, of the document-summary-information set). Value holds the
  // property's bytes: an 8-bit string (zero-terminated or not) decoded with
  // CodePage (0 = ANSI code page), a 32-bit integer or a 64-bit file time.
  void ParseProperty(uint32_t PropID, std::string_view Value, bool IsDocSummary, int CodePage = 0);
  void ParseDocProperty(uint32_t PropID, std::string_view Value, int CodePage = 0);
  // Stores a string property that arrives already decoded (Unicode strings).
  void SetStringProperty(uint32_t PropID, bool IsDocSummary, const WideString& Value);

  // 100-ns units since 1601-01-01 UTC to local date-time with whole seconds;
  // 0 for a zero or out-of-range file time.
  static TDateTime FileTimeToDateTime(uint64_t FileTime);
  // A duration stored as a file time, in whole minutes.
  static int32_t FileTimeToElapsedTime(uint64_t FileTime);

  WideString AppName, Author, Comments, Keywords, LastAuthor, RevNumber, Subject, Template, Title;
  WideString Category, PresentationTarget, Manager, Company;
  int32_t CharCount = 0, EditTime = 0, PageCount = 0, WordCount = 0;
  int32_t ByteCount = 0, LineCount = 0, ParagraphCount = 0, SlideCount = 0, NoteCount = 0, HiddenSlideCount = 0,
          MMClipCount = 0, CharCount2 = 0;
  TDateTime Created = 0, LastPrinted = 0, LastSaved = 0;
  // What the document declares or its format tells, beyond the property
  // sets: the language as a BCP 47 tag ("cs-CZ"), the MIME type, the
  // version of the format ("1.7" for PDF 1.7) and whether the file was
  // encrypted.
  WideString Language, MimeType, FormatVersion;
  bool Encrypted = false;

  // One visitor over all fields, in declaration order of the record, with
  // their lower snake case names (for JSON output and comparisons). A field
  // with an empty name is carried (copies, the worker wire) but not
  // published: CharCount2 means different counts in different formats.
  template <typename F>
  void ForEachField(F&& Fn) const {
    Fn("app_name", AppName); Fn("author", Author); Fn("char_count", CharCount); Fn("comments", Comments);
    Fn("created", Created); Fn("edit_time", EditTime); Fn("keywords", Keywords); Fn("last_author", LastAuthor);
    Fn("last_printed", LastPrinted); Fn("last_saved", LastSaved); Fn("page_count", PageCount);
    Fn("rev_number", RevNumber); Fn("subject", Subject); Fn("template", Template); Fn("title", Title);
    Fn("word_count", WordCount); Fn("category", Category); Fn("presentation_target", PresentationTarget);
    Fn("byte_count", ByteCount); Fn("line_count", LineCount); Fn("paragraph_count", ParagraphCount);
    Fn("slide_count", SlideCount); Fn("note_count", NoteCount); Fn("hidden_slide_count", HiddenSlideCount);
    Fn("mm_clip_count", MMClipCount); Fn("manager", Manager); Fn("company", Company); Fn("", CharCount2);
    Fn("language", Language); Fn("mime_type", MimeType); Fn("format_version", FormatVersion);
    Fn("encrypted", Encrypted);
  }
};

}  // namespace docsift
