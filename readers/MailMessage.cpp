#include "readers/MailMessage.h"

#include <algorithm>

#include "framework/DateTime.h"
#include "output/ReaderOutput.h"
#include "readers/MailBody.h"
#include "readers/Mime.h"

namespace docsift {

namespace {

// Multipart nesting followed; deeper parts are taken as opaque attachments.
constexpr int kMaxDepth = 32;
// Parts of one message looked at (the tree's document limit usually ends
// an attachment flood long before).
constexpr size_t kMaxParts = 1'000'000;

bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
  if (S.size() < Prefix.size()) return false;
  for (size_t I = 0; I < Prefix.size(); ++I)
    if ((S[I] | 0x20) != (Prefix[I] | 0x20)) return false;
  return true;
}

const char* ExtensionOf(std::string_view Type) {
  struct TEntry {
    const char* Type;
    const char* Ext;
  };
  static const TEntry kTypes[] = {
      {"text/plain", ".txt"},
      {"text/html", ".html"},
      {"text/rtf", ".rtf"},
      {"application/rtf", ".rtf"},
      {"text/calendar", ".ics"},
      {"application/pdf", ".pdf"},
      {"message/rfc822", ".eml"},
      {"message/global", ".eml"},
      {"application/msword", ".doc"},
      {"application/zip", ".zip"},
      {"image/png", ".png"},
      {"image/jpeg", ".jpg"},
      {"image/gif", ".gif"},
      {"application/vnd.ms-excel", ".xls"},
      {"application/vnd.ms-powerpoint", ".ppt"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
      {"application/vnd.oasis.opendocument.text", ".odt"},
  };
  for (const TEntry& E : kTypes)
    if (Type == E.Type) return E.Ext;
  return ".bin";
}

// Header names that mark the start of a message.
bool IsMessageField(std::string_view Name) {
  static const char* const kFields[] = {"received",  "from",         "to",           "subject",  "date",
                                        "message-id", "mime-version", "return-path",  "delivered-to",
                                        "reply-to",  "cc",           "sender",       "references", "in-reply-to",
                                        "dkim-signature", "x-mailer", "user-agent",  "thread-topic",
                                        "content-type", "x-original-to", "envelope-to", "importance"};
  for (const char* F : kFields)
    if (Name.size() == std::char_traits<char>::length(F) && StartsWithNoCase(Name, F)) return true;
  return false;
}

// Known fields in the header block at Data (after an optional "From " line).
int CountMessageFields(std::string_view Data) {
  size_t Pos = 0;
  int Known = 0;
  bool First = true;
  for (int Lines = 0; Lines < 64 && Pos < Data.size(); ++Lines) {
    size_t End = Data.find('\n', Pos);
    std::string_view Line = Data.substr(Pos, End == std::string_view::npos ? std::string_view::npos : End - Pos);
    Pos = End == std::string_view::npos ? Data.size() : End + 1;
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (Line.empty()) break;
    if (First && Line.substr(0, 5) == "From ") {
      First = false;
      continue;
    }
    if (Line[0] == ' ' || Line[0] == '\t') continue;
    size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos || Colon == 0) return First ? 0 : Known;
    std::string_view Name = Line.substr(0, Colon);
    for (char C : Name)
      if (C <= 32 || C >= 127) return First ? 0 : Known;
    if (IsMessageField(Name)) ++Known;
    First = false;
  }
  return Known;
}

}  // namespace

struct TMailMessage::TWalk {
  int Attachments = 0;
  int Alternatives = 0;
  size_t Parts = 0;
  bool Stopped = false;
  TDocumentSink* Sink = nullptr;
};

int TMailMessage::DetectSignature(TDetectProbe& Probe) {
  return CountMessageFields(Probe.Head(16384)) >= 2 ? 2 : 0;
}

void TMailMessage::ClearInternalLists() {
  TMSWBaseDocument::ClearInternalLists();
  FSummaryInformation.Clear();
}

bool TMailMessage::Embed(TWalk& W, std::string Name, std::string_view Data, const std::string& MimeType) {
  TEmbeddedHandler* Handler = EmbeddedHandler();
  if (!Handler || W.Stopped) return !W.Stopped;
  if (!Handler->Add({std::move(Name), Data, MimeType})) W.Stopped = true;
  return !W.Stopped;
}

void TMailMessage::Entity(TWalk& W, std::string_view Data, int Depth, bool AsBody) {
  if (W.Stopped || IsCancelExtract || ++W.Parts > kMaxParts) return;
  std::string_view Body;
  mime::THeaders H = mime::ParseHeaders(Data, Body);
  mime::TFieldValue Type = mime::ParseFieldValue(H.Get("content-type"));
  if (Type.Value.empty() || Type.Value.find('/') == std::string::npos) Type.Value = "text/plain";
  mime::TFieldValue Disposition = mime::ParseFieldValue(H.Get("content-disposition"));
  std::string FileName(Disposition.Param("filename"));
  if (FileName.empty()) FileName = Type.Param("name");
  std::string_view Encoding = H.Get("content-transfer-encoding");

  if (Depth == 0) {
    FSummaryInformation.Title = Utf8ToWide(mime::DecodeHeader(H.Get("subject")));
    FSummaryInformation.Author = Utf8ToWide(mime::DecodeHeader(H.Get("from")));
    for (const char* Field : {"from", "to", "cc", "bcc", "reply-to"}) {
      std::string V = mime::DecodeHeader(H.Get(Field));
      if (!V.empty()) FMoreProperties.emplace_back(Field == std::string_view("reply-to") ? "reply_to" : Field, V);
    }
    int64_t Seconds;
    if (mime::ParseDate(H.Get("date"), Seconds)) {
      FSummaryInformation.Created = UnixToUtcDateTime(Seconds);
      FMoreProperties.emplace_back("date", DateTimeToISO8601(UnixToUtcDateTime(Seconds)) + "Z");
    }
    std::string Id = mime::DecodeHeader(H.Get("message-id"));
    if (!Id.empty()) FMoreProperties.emplace_back("message_id", Id);
  }

  if (Type.Value.rfind("multipart/", 0) == 0 && Depth < kMaxDepth && !Type.Param("boundary").empty()) {
    std::vector<std::string_view> Parts = mime::SplitMultipart(Body, Type.Param("boundary"), kMaxParts);
    if (Type.Value == "multipart/alternative" && Parts.size() > 1) {
      // The plain text is the body; the others are kept as documents.
      size_t Best = 0;
      int BestScore = -1;
      std::vector<std::string> Types;
      for (size_t I = 0; I < Parts.size(); ++I) {
        std::string_view PartBody;
        mime::THeaders PH = mime::ParseHeaders(Parts[I], PartBody);
        std::string T = mime::ParseFieldValue(PH.Get("content-type")).Value;
        if (T.empty()) T = "text/plain";
        int Score = T == "text/plain" ? 3 : T.rfind("multipart/", 0) == 0 ? 2 : T == "text/html" ? 1 : 0;
        if (Score > BestScore) {
          Best = I;
          BestScore = Score;
        }
        Types.push_back(std::move(T));
      }
      for (size_t I = 0; I < Parts.size() && !W.Stopped; ++I) {
        if (I == Best) {
          Entity(W, Parts[I], Depth + 1, AsBody);
          continue;
        }
        std::string_view PartBody;
        mime::THeaders PH = mime::ParseHeaders(Parts[I], PartBody);
        std::string Name = "alternative-" + std::to_string(++W.Alternatives) + "/body";
        if (Types[I].rfind("multipart/", 0) == 0) {
          Embed(W, Name + ".eml", Parts[I], "message/rfc822");
        } else {
          std::string Bytes = mime::DecodeTransfer(PartBody, PH.Get("content-transfer-encoding"));
          Embed(W, Name + ExtensionOf(Types[I]), Bytes, Types[I]);
        }
      }
      return;
    }
    for (std::string_view Part : Parts) {
      if (W.Stopped) return;
      Entity(W, Part, Depth + 1, AsBody);
    }
    return;
  }

  std::string Bytes = mime::DecodeTransfer(Body, Encoding);
  if (Type.Value == "message/rfc822" || Type.Value == "message/global") {
    if (FileName.empty()) {
      std::string_view Inner;
      mime::THeaders IH = mime::ParseHeaders(Bytes, Inner);
      std::string Subject = mime::DecodeHeader(IH.Get("subject"));
      FileName = (Subject.empty() ? std::string("message") : Subject.substr(0, 120)) + ".eml";
    }
    Embed(W, "attachment-" + std::to_string(++W.Attachments) + "/" + FileName, Bytes, Type.Value);
    return;
  }
  bool IsText = Type.Value == "text/plain" || Type.Value == "text/html" || Type.Value == "text/enriched";
  if (IsText && AsBody && Disposition.Value != "attachment" && FileName.empty()) {
    WideString Text = mime::DecodeCharset(Bytes, Type.Param("charset"));
    if (Type.Value == "text/html") {
      std::vector<std::string> Warnings;
      WriteHtmlBody(Text, *W.Sink, Warnings);
      for (const std::string& Warning : Warnings) AddWarning(Warning);
    } else {
      WritePlainBody(Text, *W.Sink, &IsCancelExtract);
    }
    return;
  }
  if (FileName.empty()) FileName = std::string("part") + ExtensionOf(Type.Value);
  Embed(W, "attachment-" + std::to_string(++W.Attachments) + "/" + FileName, Bytes, Type.Value);
}

void TMailMessage::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  std::string Holder;
  std::string_view Data = StreamBytes(Stream, Holder);
  TReaderOutput Output(*this, [this](TDocumentPart P) -> TWideStrings* { return P == dpBody ? FText.get() : nullptr; });
  TWalk W;
  W.Sink = &Output;
  Entity(W, Data, 0, true);
  Output.Finish();
}

int TMailbox::DetectSignature(TDetectProbe& Probe) {
  std::string_view Head = Probe.Head(16384);
  return Head.substr(0, 5) == "From " && CountMessageFields(Head) >= 2 ? 2 : 0;
}

void TMailbox::LoadFromStream(TStream& Stream) {
  TMSWBaseDocument::LoadFromStream(Stream);
  std::string Holder;
  std::string_view Data = StreamBytes(Stream, Holder);
  TEmbeddedHandler* Handler = EmbeddedHandler();
  if (!Handler) return;
  // A message starts at a "From " line at the start or after a line end.
  size_t Start = Data.substr(0, 5) == "From " ? 0 : Data.find("\nFrom ");
  if (Start != 0 && Start != std::string_view::npos) ++Start;
  for (int N = 1; Start != std::string_view::npos && Start < Data.size(); ++N) {
    size_t Next = Data.find("\nFrom ", Start + 1);
    size_t End = Next == std::string_view::npos ? Data.size() : Next + 1;
    std::string_view Message = Data.substr(Start, End - Start);
    // Skip the separator line: the message is what follows it.
    size_t LineEnd = Message.find('\n');
    Message = LineEnd == std::string_view::npos ? std::string_view() : Message.substr(LineEnd + 1);
    if (!Handler->Add({"message-" + std::to_string(N) + ".eml", Message, "message/rfc822"})) return;
    Start = Next == std::string_view::npos ? Next : Next + 1;
  }
}

}  // namespace docsift
