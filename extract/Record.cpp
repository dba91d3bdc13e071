#include "extract/Record.h"

#include <type_traits>

#include "output/Json.h"
#include "framework/DateTime.h"

namespace docsift {

void AppendPropertiesJson(std::string& Out, const TQDWordSummaryInformation* Info) {
  Out.push_back('{');
  bool First = true;
  auto Key = [&](const char* Name) {
    if (!First) Out.push_back(',');
    First = false;
    AppendJsonString(Out, Name);
    Out.push_back(':');
  };
  if (Info) {
    Info->ForEachField([&](const char* Name, const auto& Value) {
      using T = std::decay_t<decltype(Value)>;
      if constexpr (std::is_same_v<T, WideString>) {
        if (Value.empty()) return;
        Key(Name);
        AppendJsonString(Out, WideToUtf8(Value));
      } else if constexpr (std::is_same_v<T, double>) {
        std::string Iso = DateTimeToISO8601(Value);
        if (Iso.empty()) return;
        Key(Name);
        AppendJsonString(Out, Iso);
      } else {
        if (Value == 0) return;
        Key(Name);
        Out += std::to_string(Value);
      }
    });
  }
  Out.push_back('}');
}

namespace {

void AppendBody(std::string& Out, const TExtraction& E, const TRecordOptions& Options);

}  // namespace

void AppendRecordJson(std::string& Out, const TExtraction& E, const TRecordOptions& Options) {
  Out += "{\"file\":";
  AppendJsonString(Out, E.FileName);
  AppendBody(Out, E, Options);
  if (Options.Embedded && !E.Embedded.empty()) {
    Out.pop_back();
    Out += ",\"embedded\":[";
    for (size_t I = 0; I < E.Embedded.size(); ++I) {
      if (I) Out.push_back(',');
      AppendEmbeddedRecordJson(Out, E.Embedded[I], Options);
    }
    Out += "]}";
  }
}

void AppendEmbeddedRecordJson(std::string& Out, const TEmbeddedDocument& D, const TRecordOptions& Options) {
  Out += "{\"path\":";
  AppendJsonString(Out, D.Path);
  Out += ",\"parent\":";
  AppendJsonString(Out, D.Parent);
  Out += ",\"depth\":" + std::to_string(D.Depth);
  Out += ",\"name\":";
  AppendJsonString(Out, D.Name);
  Out += ",\"size\":" + std::to_string(D.Doc.Size);
  Out += ",\"sha256\":";
  AppendJsonString(Out, D.Sha256);
  if (!D.Doc.MimeType.empty()) {
    Out += ",\"format\":";
    AppendJsonString(Out, D.Doc.MimeType);
  }
  AppendBody(Out, D.Doc, Options);
}

void AppendEmbeddedText(std::string& Out, const TExtraction& E) {
  for (const TEmbeddedDocument& D : E.Embedded) {
    bool HasText = !D.Doc.Text.empty();
    for (const TExtractedPart& P : D.Doc.Parts) HasText = HasText || !P.Text.empty();
    if (!HasText || !D.Doc.Succeeded()) continue;
    if (!Out.empty() && Out.back() != '\n') Out.push_back('\n');
    if (!Out.empty()) Out.push_back('\n');
    Out += "==> " + D.Path + " <==\n";
    Out += D.Doc.Text;
    for (const TExtractedPart& P : D.Doc.Parts) {
      Out.push_back('\n');
      Out += P.Text;
    }
  }
}

namespace {

void AppendBody(std::string& Out, const TExtraction& E, const TRecordOptions& Options) {
  Out += ",\"reader\":";
  AppendJsonString(Out, E.Reader);
  Out += ",\"status\":";
  AppendJsonString(Out, ExtractStatusName(E.Status));
  if (!E.Message.empty()) {
    Out += ",\"message\":";
    AppendJsonString(Out, E.Message);
  }
  if (!E.Warnings.empty()) {
    Out += ",\"warnings\":[";
    for (size_t I = 0; I < E.Warnings.size(); ++I) {
      if (I) Out.push_back(',');
      AppendJsonString(Out, E.Warnings[I]);
    }
    Out.push_back(']');
  }
  if (E.Pages > 0) Out += ",\"pages\":" + std::to_string(E.Pages);
  if (Options.Text) {
    Out += ",\"text\":";
    AppendJsonString(Out, E.Text);
    for (const TExtractedPart& P : E.Parts) {
      Out.push_back(',');
      AppendJsonString(Out, P.Name);
      Out.push_back(':');
      AppendJsonString(Out, P.Text);
    }
  } else {
    Out += ",\"text_size\":" + std::to_string(E.Text.size());
    for (const TExtractedPart& P : E.Parts) {
      Out.push_back(',');
      AppendJsonString(Out, P.Name + "_size");
      Out += ":" + std::to_string(P.Text.size());
    }
  }
  Out += ",\"properties\":";
  AppendPropertiesJson(Out, E.HasProperties ? &E.Properties : nullptr);
  if (!E.MoreProperties.empty()) {
    Out.pop_back();
    for (const auto& P : E.MoreProperties) {
      if (Out.back() != '{') Out.push_back(',');
      AppendJsonString(Out, P.first);
      Out.push_back(':');
      AppendJsonString(Out, P.second);
    }
    Out.push_back('}');
  }
  Out.push_back('}');
}

}  // namespace

}  // namespace docsift
