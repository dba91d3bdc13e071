#include "server/TikaMetadata.h"

#include "extract/Record.h"

#include "design/MSWordReg.h"
#include "output/Json.h"
#include "framework/DateTime.h"

namespace docsift::server {

namespace {

class TBuilder {
public:
  explicit TBuilder(TMetadata& M) : FM(M) {}
  void Add(const char* Key, std::string Value) {
    if (Value.empty()) return;
    for (TMetaField& F : FM)
      if (F.Key == Key) {
        for (const std::string& V : F.Values)
          if (V == Value) return;
        F.Values.push_back(std::move(Value));
        return;
      }
    FM.push_back({Key, {std::move(Value)}});
  }
  void Add(const char* Key, const WideString& Value) {
    if (!Value.empty()) Add(Key, WideToUtf8(Value));
  }
  void AddCount(const char* Key, int64_t Value) {
    if (Value > 0) Add(Key, std::to_string(Value));
  }
  // The dates of an extraction are UTC.
  void AddDate(const char* Key, TDateTime Value) {
    if (Value != 0) Add(Key, DateTimeToISO8601(Value) + "Z");
  }

private:
  TMetadata& FM;
};

void AppendCsvField(std::string& Out, std::string_view S) {
  Out.push_back('"');
  for (char C : S) {
    if (C == '"') Out.push_back('"');
    Out.push_back(C);
  }
  Out.push_back('"');
}

}  // namespace

TMetadata TikaMetadata(const TExtraction& E, const TMetaContext& C) {
  TMetadata M;
  TBuilder B(M);
  B.Add("Content-Type", C.ContentType.empty() ? E.MimeType : C.ContentType);
  B.Add("Content-Length", std::to_string(E.Size));
  B.Add("resourceName", C.ResourceName);
  B.Add("X-TIKA:Parsed-By", std::string("docsift"));
  if (const TReaderInfo* Reader = E.Reader.empty() ? nullptr : FindReaderByName(E.Reader))
    B.Add("X-TIKA:Parsed-By", Reader->ClassName);
  if (C.ParseMillis >= 0) B.Add("X-TIKA:parse_time_millis", std::to_string(C.ParseMillis));
  if (C.Embedded) B.Add("X-TIKA:embedded_depth", std::to_string(C.Depth));
  if (!C.ResourcePath.empty()) B.Add("X-TIKA:embedded_resource_path", C.ResourcePath);
  if (E.HasProperties) {
    const TQDWordSummaryInformation& P = E.Properties;
    B.Add("dc:title", P.Title);
    B.Add("dc:creator", P.Author);
    B.Add("dc:subject", P.Subject);
    B.Add("dc:subject", P.Keywords);
    B.Add("meta:keyword", P.Keywords);
    B.Add("dc:description", P.Comments);
    B.AddDate("dcterms:created", P.Created);
    B.AddDate("dcterms:modified", P.LastSaved);
    B.AddDate("meta:print-date", P.LastPrinted);
    B.Add("dc:language", P.Language);
    if (E.Reader == "pdf") {
      B.Add("pdf:PDFVersion", P.FormatVersion);
      B.Add("pdf:encrypted", std::string(P.Encrypted ? "true" : "false"));
    }
    B.Add("meta:last-author", P.LastAuthor);
    B.Add("cp:revision", P.RevNumber);
    B.Add("cp:category", P.Category);
    B.Add("extended-properties:Application", P.AppName);
    B.Add("extended-properties:Template", P.Template);
    B.Add("extended-properties:Company", P.Company);
    B.Add("extended-properties:Manager", P.Manager);
    B.Add("extended-properties:PresentationFormat", P.PresentationTarget);
    B.AddCount("extended-properties:TotalTime", P.EditTime);
    B.AddCount("meta:page-count", P.PageCount);
    B.AddCount("meta:word-count", P.WordCount);
    B.AddCount("meta:character-count", P.CharCount);
    B.AddCount("meta:character-count-with-spaces", P.CharCount2);
    B.AddCount("meta:line-count", P.LineCount);
    B.AddCount("meta:paragraph-count", P.ParagraphCount);
    B.AddCount("meta:slide-count", P.SlideCount);
    B.AddCount("extended-properties:Notes", P.NoteCount);
    B.AddCount("extended-properties:HiddenSlides", P.HiddenSlideCount);
  }
  int64_t Pages = E.Pages > 0 ? E.Pages : E.HasProperties ? E.Properties.PageCount : 0;
  B.AddCount("xmpTPg:NPages", Pages);
  for (const std::string& W : E.Warnings) B.Add("X-TIKA:EXCEPTION:warn", W);
  return M;
}

const TMetaField* FindMetaField(const TMetadata& M, std::string_view Key) {
  for (const TMetaField& F : M)
    if (F.Key == Key) return &F;
  return nullptr;
}

std::string ContentText(const TExtraction& E, bool WithEmbedded, TOutputForm Form) {
  size_t Size = E.Text.size();
  for (const TExtractedPart& P : E.Parts) Size += P.Text.size() + 1;
  std::string Out;
  Out.reserve(Size);
  Out += E.Text;
  for (const TExtractedPart& P : E.Parts) {
    Out.push_back('\n');
    Out += P.Text;
  }
  if (WithEmbedded) AppendEmbeddedText(Out, E, Form);
  return Out;
}

void AppendMetadataJson(std::string& Out, const TMetadata& M, const std::string* Content) {
  Out.push_back('{');
  bool First = true;
  for (const TMetaField& F : M) {
    if (!First) Out.push_back(',');
    First = false;
    AppendJsonString(Out, F.Key);
    Out.push_back(':');
    if (F.Values.size() == 1) {
      AppendJsonString(Out, F.Values[0]);
      continue;
    }
    Out.push_back('[');
    for (size_t I = 0; I < F.Values.size(); ++I) {
      if (I) Out.push_back(',');
      AppendJsonString(Out, F.Values[I]);
    }
    Out.push_back(']');
  }
  if (Content) {
    if (!First) Out.push_back(',');
    AppendJsonString(Out, "X-TIKA:content");
    Out.push_back(':');
    AppendJsonString(Out, *Content);
  }
  Out.push_back('}');
}

void AppendMetadataCsv(std::string& Out, const TMetadata& M) {
  for (const TMetaField& F : M) {
    AppendCsvField(Out, F.Key);
    for (const std::string& V : F.Values) {
      Out.push_back(',');
      AppendCsvField(Out, V);
    }
    Out.push_back('\n');
  }
}

}  // namespace docsift::server
