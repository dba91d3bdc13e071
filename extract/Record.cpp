#include "extract/Record.h"

#include <cstdio>
#include <ctime>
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
      if (!*Name) return;
      if constexpr (std::is_same_v<T, bool>) {
        if (!Value) return;
        Key(Name);
        Out += "true";
      } else if constexpr (std::is_same_v<T, WideString>) {
        if (Value.empty()) return;
        Key(Name);
        AppendJsonString(Out, WideToUtf8(Value));
      } else if constexpr (std::is_same_v<T, double>) {
        // Dates of an extraction are UTC (see TExtraction::Properties).
        std::string Iso = DateTimeToISO8601(Value);
        if (Iso.empty()) return;
        Key(Name);
        AppendJsonString(Out, Iso + "Z");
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

void AppendEmbeddedRecordLines(std::string& Out, const TExtraction& E, const TRecordOptions& Options) {
  for (const TEmbeddedDocument& D : E.Embedded) {
    AppendEmbeddedRecordJson(Out, D, Options);
    Out.push_back('\n');
  }
}

void AppendEmbeddedText(std::string& Out, const TExtraction& E, TOutputForm Form) {
  size_t N = 0;
  std::string Child;
  for (const TEmbeddedDocument& D : E.Embedded) {
    bool HasText = !D.Doc.Text.empty();
    for (const TExtractedPart& P : D.Doc.Parts) HasText = HasText || !P.Text.empty();
    if (!HasText || !D.Doc.Succeeded()) continue;
    Child = D.Doc.Text;
    for (const TExtractedPart& P : D.Doc.Parts) {
      Child.push_back('\n');
      Child += P.Text;
    }
    AppendEmbeddedOutput(Out, Form, D.Path, Child, "e" + std::to_string(++N) + "-");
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


namespace {

// 2026-12-13T04:57:39.123456789Z
std::string IsoTime(int64_t Ns) {
  time_t Seconds = static_cast<time_t>(Ns / 1000000000);
  long Frac = static_cast<long>(Ns % 1000000000);
  if (Frac < 0) {
    Frac += 1000000000;
    --Seconds;
  }
  tm T{};
  gmtime_r(&Seconds, &T);
  char Buf[64];
  size_t N = std::strftime(Buf, sizeof Buf, "%Y-%m-%dT%H:%M:%S", &T);
  if (Frac) N += std::snprintf(Buf + N, sizeof Buf - N, ".%09ld", Frac);
  std::snprintf(Buf + N, sizeof Buf - N, "Z");
  return Buf;
}

}  // namespace

void AppendOpenBatchRecordJson(std::string& Out, const TExtraction& E, const TInputFacts& Facts,
                               const TRecordOptions& Options) {
  AppendRecordJson(Out, E, Options);
  Out.pop_back();
  Out += ",\"size\":" + std::to_string(E.Size);
  if (Facts.HasStat) Out += ",\"mtime\":\"" + IsoTime(Facts.MTimeNs) + "\"";
  if (!Facts.Sha256.empty()) Out += ",\"sha256\":\"" + Facts.Sha256 + "\"";
  if (!E.MimeType.empty()) {
    Out += ",\"format\":";
    AppendJsonString(Out, E.MimeType);
  }
}

}  // namespace docsift
