#include "server/Server.h"

#include <dirent.h>
#include <malloc.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "archive/DetectProbe.h"
#include "archive/ZipWriter.h"
#include "batch/WorkerPool.h"
#include "design/MSWordReg.h"
#include "output/Json.h"
#include "extract/Record.h"
#include "extract/SafeName.h"
#include "readers/OfficeCrypto.h"
#include "server/TikaMetadata.h"

namespace docsift::server {

namespace {

using TClock = std::chrono::steady_clock;

// What a document request answers.
enum TAnswer {
  anText,      // the text itself (plain, HTML or Markdown)
  anJson,      // one metadata object with X-TIKA:content
  anRmeta,     // an array of metadata objects, one per document
  anMeta,      // metadata as JSON or CSV
  anMetaKey,   // one metadata value
  anDetect,    // the MIME type
  anRecord,    // docsift's own JSON record
  anUnpack     // a ZIP of the embedded documents' files
};

struct TRoute {
  TAnswer Answer = anText;
  TOutputForm Form = ofPlain;  // form of the text the worker writes
  bool Content = true;         // JSON answers carry X-TIKA:content
  bool Multipart = false;      // the document is the first part of a form upload
  bool Csv = false;            // metadata as CSV
  std::string MetaKey;
  std::string ContentType;     // of the answer
};

const char* const kPlain = "text/plain; charset=UTF-8";
const char* const kHTML = "text/html; charset=UTF-8";
const char* const kMarkdown = "text/markdown; charset=UTF-8";
const char* const kJson = "application/json";
const char* const kCsv = "text/csv; charset=UTF-8";

// The first of Known that the Accept header lists (in the header's order;
// quality values are not weighed), or "" when it lists none of them.
std::string PreferredType(const std::string& Accept, std::initializer_list<const char*> Known) {
  size_t Start = 0;
  while (Start < Accept.size()) {
    size_t End = Accept.find(',', Start);
    if (End == std::string::npos) End = Accept.size();
    std::string Range = Accept.substr(Start, End - Start);
    Start = End + 1;
    size_t Semi = Range.find(';');
    if (Semi != std::string::npos) Range.erase(Semi);
    Range.erase(0, Range.find_first_not_of(" \t"));
    Range.erase(Range.find_last_not_of(" \t") + 1);
    for (const char* K : Known)
      if (Range == K) return K;
  }
  return "";
}

std::vector<std::string> Segments(const std::string& Path) {
  std::vector<std::string> Out;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find('/', Start);
    if (End == std::string::npos) End = Path.size();
    if (End > Start) Out.push_back(Path.substr(Start, End - Start));
    Start = End + 1;
  }
  return Out;
}

// The handler names of Tika's paths (/tika/html, /rmeta/text, ...).
bool ApplyHandler(const std::string& Name, TRoute& R) {
  if (Name == "text" || Name == "txt" || Name == "body") {
    R.Form = ofPlain;
  } else if (Name == "html" || Name == "xml") {
    R.Form = ofHTML;
  } else if (Name == "md" || Name == "markdown") {
    R.Form = ofMarkdown;
  } else if (Name == "ignore") {
    R.Content = false;
  } else {
    return false;
  }
  return true;
}

const char* TextContentType(const TRoute& R) {
  return R.Form == ofMarkdown ? kMarkdown : R.Form == ofHTML ? kHTML : kPlain;
}

// Maps a document request's path and Accept header to its answer; false
// for a path that is not a document endpoint.
bool DocumentRoute(const std::string& Path, const std::string& Accept, TRoute& R) {
  std::vector<std::string> S = Segments(Path);
  if (S.empty()) return false;
  std::string Head = S[0];
  S.erase(S.begin());
  if (!S.empty() && S[0] == "form" && (Head == "tika" || Head == "meta" || Head == "rmeta")) {
    R.Multipart = true;
    S.erase(S.begin());
  }
  if (Head == "tika") {
    std::string Want = PreferredType(Accept, {"application/json", "text/html", "application/xhtml+xml", "text/xml",
                                              "application/xml", "text/markdown", "text/plain"});
    if (S.empty()) {
      if (Want == "text/markdown") R.Form = ofMarkdown;
      else if (Want != "" && Want != "text/plain" && Want != "application/json") R.Form = ofHTML;
    } else if (S[0] == "json") {
      Want = "application/json";
      if (S.size() > 2 || (S.size() == 2 && !ApplyHandler(S[1], R))) return false;
    } else if (S.size() > 1 || !ApplyHandler(S[0], R) || !R.Content) {
      return false;
    }
    R.Answer = Want == "application/json" ? anJson : anText;
    R.ContentType = R.Answer == anJson ? kJson : TextContentType(R);
    return true;
  }
  if (Head == "meta") {
    std::string Want = PreferredType(Accept, {"application/json", "text/csv", "text/plain"});
    R.Content = false;
    if (S.empty()) {
      R.Answer = anMeta;
      R.Csv = Want != "application/json";
      R.ContentType = R.Csv ? kCsv : kJson;
      return true;
    }
    R.Answer = anMetaKey;
    for (size_t I = 0; I < S.size(); ++I) R.MetaKey += (I ? "/" : "") + S[I];
    R.Csv = Want == "text/csv";
    R.ContentType = Want == "application/json" ? kJson : R.Csv ? kCsv : kPlain;
    return true;
  }
  if (Head == "rmeta") {
    R.Answer = anRmeta;
    R.Form = ofHTML;  // as the Tika server's default XHTML handler
    R.ContentType = kJson;
    return S.empty() || (S.size() == 1 && ApplyHandler(S[0], R));
  }
  if (Head == "detect" && S.size() == 1 && S[0] == "stream") {
    R.Answer = anDetect;
    R.ContentType = kPlain;
    return true;
  }
  if (Head == "unpack" && (S.empty() || (S.size() == 1 && S[0] == "all"))) {
    R.Answer = anUnpack;
    R.ContentType = "application/zip";
    return true;
  }
  if (Head == "extract" && S.empty()) {
    R.Answer = anRecord;
    R.ContentType = kJson;
    return true;
  }
  return false;
}

// HTTP status for an extraction's status.
int HttpStatus(TExtractStatus S) {
  switch (S) {
    case esOk: case esPartial: case esEmpty: return 200;
    case esUnsupported: return 415;
    case esEncrypted: case esDamaged: case esCrashed: case esOutOfMemory: return 422;
    case esTimeout: return 504;
    case esError: break;
  }
  return 500;
}

// The file name of a Content-Disposition value (filename*=UTF-8''... or
// filename=...), "" when it has none.
std::string DispositionFileName(const std::string& Value) {
  auto Param = [&](const std::string& Name) -> std::string {
    size_t P = 0;
    while ((P = Value.find(Name, P)) != std::string::npos) {
      bool Starts = P == 0 || Value[P - 1] == ';' || Value[P - 1] == ' ' || Value[P - 1] == '\t';
      P += Name.size();
      if (!Starts) continue;
      size_t V = Value.find_first_not_of(" \t", P);
      if (V == std::string::npos || Value[V] != '=') continue;
      V = Value.find_first_not_of(" \t", V + 1);
      if (V == std::string::npos) return "";
      if (Value[V] == '"') {
        std::string Out;
        for (size_t I = V + 1; I < Value.size() && Value[I] != '"'; ++I) {
          if (Value[I] == '\\' && I + 1 < Value.size()) ++I;
          Out.push_back(Value[I]);
        }
        return Out;
      }
      size_t End = Value.find(';', V);
      std::string Out = Value.substr(V, End == std::string::npos ? std::string::npos : End - V);
      Out.erase(Out.find_last_not_of(" \t") + 1);
      return Out;
    }
    return "";
  };
  std::string Extended = Param("filename*");
  size_t Quote = Extended.find("''");
  if (Quote != std::string::npos) return httplib::detail::decode_url(Extended.substr(Quote + 2), false);
  return Param("filename");
}

// A client's file name as a detection hint: the last path element, bounded.
std::string NameHint(std::string Name) {
  size_t Slash = Name.find_last_of("/\\");
  if (Slash != std::string::npos) Name.erase(0, Slash + 1);
  for (char& C : Name)
    if (static_cast<unsigned char>(C) < 0x20) C = '_';
  if (Name.size() > 255) Name.erase(0, Name.size() - 255);
  return Name;
}

// A name for detection from a declared MIME type ("application/pdf" ->
// "document.pdf"), "" when no reader has that type.
std::string NameFromType(std::string Type) {
  size_t Semi = Type.find(';');
  if (Semi != std::string::npos) Type.erase(Semi);
  Type.erase(Type.find_last_not_of(" \t") + 1);
  for (char& C : Type)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  for (const TReaderInfo& R : ReaderRegistry())
    if (!R.Extensions.empty() && R.MimeType == Type)
      return "document." + R.Extensions.front();
  return "";
}

// The MIME type of a detected document: the package's own for ZIP packages
// that name one (OpenDocument spreadsheets, EPUB, ...).
std::string DocumentType(TDetectProbe& Probe, const std::string& ReaderType) {
  if (Probe.IsZip()) {
    std::string Own = Probe.ZipMimeType();
    if (!Own.empty() && Own.size() < 100 && Own.find_first_of("\r\n\"") == std::string::npos) return Own;
  }
  return ReaderType;
}

std::string UtcStamp() {
  std::time_t T = std::time(nullptr);
  std::tm Tm{};
  gmtime_r(&T, &Tm);
  char Buf[32];
  std::strftime(Buf, sizeof Buf, "%Y-%m-%dT%H:%M:%SZ", &Tm);
  return Buf;
}

thread_local TClock::time_point tRequestStart{};

const char* Reason(int Status) {
  switch (Status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Answers on the request's connection (found by its ports) and closes it,
// for a request whose body cannot be read to its end: what is left of it
// must not be taken for the next request. The answer goes out first, then
// the rest of the body is read and dropped for a short while so that the
// client sees the answer rather than a reset connection. The server's own
// attempt to write the answer afterwards fails and ends the connection.
void AnswerAndClose(const httplib::Request& Req, const httplib::Response& Res) {
  DIR* Fds = ::opendir("/proc/self/fd");
  if (!Fds) return;
  auto Port = [](const sockaddr_storage& A) -> int {
    if (A.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(A).sin_port);
    if (A.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(A).sin6_port);
    return -1;
  };
  int Socket = -1;
  while (dirent* Entry = ::readdir(Fds)) {
    int Fd = std::atoi(Entry->d_name);
    if (Fd <= 2) continue;
    sockaddr_storage Local{}, Peer{};
    socklen_t LocalSize = sizeof Local, PeerSize = sizeof Peer;
    if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Local), &LocalSize) != 0 || Port(Local) != Req.local_port)
      continue;
    if (::getpeername(Fd, reinterpret_cast<sockaddr*>(&Peer), &PeerSize) != 0 || Port(Peer) != Req.remote_port)
      continue;
    Socket = Fd;
    break;
  }
  ::closedir(Fds);
  if (Socket < 0) return;
  std::string Out = "HTTP/1.1 " + std::to_string(Res.status) + " " + Reason(Res.status) +
                    "\r\nContent-Type: " + Res.get_header_value("Content-Type") +
                    "\r\nContent-Length: " + std::to_string(Res.body.size()) + "\r\nConnection: close\r\n\r\n" +
                    Res.body;
  for (size_t Sent = 0; Sent < Out.size();) {
    ssize_t N = ::send(Socket, Out.data() + Sent, Out.size() - Sent, MSG_NOSIGNAL);
    if (N <= 0) break;
    Sent += static_cast<size_t>(N);
  }
  ::shutdown(Socket, SHUT_WR);
  // At most two seconds and 256 MiB of the rest.
  char Buf[65536];
  uint64_t Dropped = 0;
  TClock::time_point Until = TClock::now() + std::chrono::seconds(2);
  while (Dropped < (256u << 20) && TClock::now() < Until) {
    pollfd P{Socket, POLLIN, 0};
    if (::poll(&P, 1, 100) < 0) break;
    if (!(P.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t N = ::recv(Socket, Buf, sizeof Buf, 0);
    if (N <= 0) break;
    Dropped += static_cast<uint64_t>(N);
  }
  ::shutdown(Socket, SHUT_RD);
}

std::string OneLine(std::string S) {
  for (char& C : S)
    if (C == '\n' || C == '\r') C = ' ';
  return S;
}

class TDocServer {
public:
  TDocServer(const TServeOptions& O)
      : FOptions(O),
        FWorkers(O.Workers > 0 ? O.Workers : ProcessorCount()),
        FPool(FWorkers, TWorkerLimits{O.TimeoutSeconds, O.MaxMemory}) {}

  void Install(httplib::Server& S);
  uint64_t Served() const { return FServed.load(); }

private:
  // A place among the requests that wait for or hold a worker.
  class TAdmission {
  public:
    explicit TAdmission(TDocServer& S) : FS(S) {
      int Limit = S.FWorkers + std::max(0, S.FOptions.Queue);
      int Now = S.FInFlight.fetch_add(1) + 1;
      FOk = Now <= Limit;
    }
    ~TAdmission() { FS.FInFlight.fetch_sub(1); }
    explicit operator bool() const { return FOk; }

  private:
    TDocServer& FS;
    bool FOk;
  };

  void Document(const httplib::Request& Req, httplib::Response& Res, const httplib::ContentReader& Reader);
  bool ReadBody(const httplib::Request& Req, const httplib::ContentReader& Reader, bool Multipart, std::string& Body,
                std::string& Name, std::string& Type, httplib::Response& Res);
  void Answer(const TRoute& R, const TExtraction& E, const TMetaContext& C, httplib::Response& Res);
  void Get(const httplib::Request& Req, httplib::Response& Res);
  void Refuse(httplib::Response& Res, int Status, const std::string& Message);
  // Reads and drops the rest of a request body, so that the connection can
  // carry the next request (or closes it after the answer when it cannot).
  void Discard(const httplib::Request& Req, const httplib::ContentReader& Reader, const httplib::Response& Res);

  TServeOptions FOptions;
  int FWorkers;
  TWorkerPool FPool;
  std::atomic<int> FInFlight{0};
  std::atomic<uint64_t> FServed{0};
};

void TDocServer::Refuse(httplib::Response& Res, int Status, const std::string& Message) {
  Res.status = Status;
  Res.set_content(Message + "\n", kPlain);
}

void TDocServer::Discard(const httplib::Request& Req, const httplib::ContentReader& Reader,
                         const httplib::Response& Res) {
  bool Ok;
  if (Req.is_multipart_form_data())
    Ok = Reader([](const httplib::MultipartFormData&) { return true; }, [](const char*, size_t) { return true; });
  else
    Ok = Reader([](const char*, size_t) { return true; });
  if (!Ok) AnswerAndClose(Req, Res);
}

bool TDocServer::ReadBody(const httplib::Request& Req, const httplib::ContentReader& Reader, bool Multipart,
                          std::string& Body, std::string& Name, std::string& Type, httplib::Response& Res) {
  uint64_t Max = FOptions.MaxBody;
  std::string TooLargeMessage = "the document is larger than the server's limit of " + std::to_string(Max) + " bytes";
  uint64_t Declared = Req.get_header_value<uint64_t>("Content-Length");
  if (Declared > Max) {
    Refuse(Res, 413, TooLargeMessage);
    Discard(Req, Reader, Res);
    return false;
  }
  if (Multipart && !Req.is_multipart_form_data()) {
    Refuse(Res, 400, "a form upload (multipart/form-data) is expected");
    Discard(Req, Reader, Res);
    return false;
  }
  Body.reserve(Declared);
  // Past the limit the rest is read and dropped.
  bool TooLarge = false;
  auto Append = [&](const char* Data, size_t Size) {
    if (TooLarge || Body.size() + Size > Max) {
      TooLarge = true;
      Body.clear();
    } else {
      Body.append(Data, Size);
    }
    return true;
  };
  bool Ok;
  int Parts = 0;
  if (Req.is_multipart_form_data()) {
    Ok = Reader(
        [&](const httplib::MultipartFormData& Part) {
          if (++Parts == 1) {
            Name = Part.filename;
            Type = Part.content_type;
          }
          return true;
        },
        [&](const char* Data, size_t Size) { return Parts == 1 ? Append(Data, Size) : true; });
  } else {
    Ok = Reader(Append);
  }
  if (TooLarge || Res.status == 413 || !Ok) {
    if (TooLarge || Res.status == 413) Refuse(Res, 413, TooLargeMessage);
    else Refuse(Res, 400, "the request body could not be read");
    if (!Ok) AnswerAndClose(Req, Res);
    return false;
  }
  if (Multipart && Parts == 0) {
    Refuse(Res, 400, "the form holds no file");
    return false;
  }
  return true;
}

void TDocServer::Document(const httplib::Request& Req, httplib::Response& Res, const httplib::ContentReader& Reader) {
  TRoute R;
  if (!DocumentRoute(Req.path, Req.get_header_value("Accept"), R)) {
    Refuse(Res, 404, "no such endpoint: " + Req.method + " " + Req.path);
    Discard(Req, Reader, Res);
    return;
  }
  TAdmission Place(*this);
  if (!Place) {
    Res.set_header("Retry-After", "1");
    Refuse(Res, 503, "the server is busy: every worker and queue place is taken");
    Discard(Req, Reader, Res);
    return;
  }
  std::string Body, Name, Type;
  if (!ReadBody(Req, Reader, R.Multipart, Body, Name, Type, Res)) return;
  if (!R.Multipart) {
    Name = Req.get_header_value("File-Name");
    if (Name.empty()) Name = DispositionFileName(Req.get_header_value("Content-Disposition"));
    Type = Req.get_header_value("Content-Type");
  }
  TMetaContext Context;
  Context.ResourceName = NameHint(Name);
  TWorkerJob Job;
  Job.Options.FileName = Context.ResourceName.empty() ? NameFromType(Type) : Context.ResourceName;

  if (R.Answer == anDetect) {
    TDetectProbe Probe(Body, Job.Options.FileName);
    const TReaderInfo* Info = DetectReader(Probe);
    Res.set_content((Info ? DocumentType(Probe, Info->MimeType) : "application/octet-stream") + "\n", kPlain);
    return;
  }
  Job.Options.Form = R.Form;
  if (Req.has_header("Password")) Job.Options.Passwords.push_back(Req.get_header_value("Password"));
  if (Req.has_header("PasswordBase64UTF8"))
    Job.Options.Passwords.push_back(DecodeBase64(Req.get_header_value("PasswordBase64UTF8")));
  if (R.Answer == anRecord) {
    std::string Format = Req.get_param_value("format");
    if (Format == "html") Job.Options.Form = ofHTML;
    else if (Format == "rtf") Job.Options.Form = ofRTF;
    else if (Format == "md" || Format == "markdown") Job.Options.Form = ofMarkdown;
    else if (Format == "blocks") Job.Options.Form = ofBlocks;
    else if (!Format.empty() && Format != "plain" && Format != "text")
      return Refuse(Res, 400, "unknown format '" + Format + "' (plain, rtf, html, md or blocks)");  // the body was read
    std::string BodyOnly = Req.get_param_value("body-only");
    Job.Options.BodyOnly = !BodyOnly.empty() && BodyOnly != "0" && BodyOnly != "false";
    if (Req.has_param("max-length")) {
      long Max = std::strtol(Req.get_param_value("max-length").c_str(), nullptr, 10);
      Job.Options.MaxLength = static_cast<int32_t>(std::clamp<long>(Max, 0, 0x7FFFFFFF));
    }
    if (Req.has_param("pages")) {
      std::string Pages = Req.get_param_value("pages");
      if (!ParsePageRange(Pages, Job.Options.FirstPage, Job.Options.LastPage))
        return Refuse(Res, 400, "invalid pages '" + Pages + "' (A-B, A- or A; first page 1)");  // the body was read
    }
  }
  if (R.Answer == anUnpack) Job.Options.KeepEmbeddedBytes = true;
  Job.Bytes = std::move(Body);
  Job.FromBytes = true;
  TClock::time_point Start = TClock::now();
  TExtraction E = FPool.Run(Job);
  Context.ParseMillis = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
  // Packages that name their own type (an OpenDocument spreadsheet, ...).
  if (E.Succeeded() && (E.Reader == "opendocument" || E.Reader == "epub")) {
    TDetectProbe Probe(Job.Bytes);
    Context.ContentType = DocumentType(Probe, E.MimeType);
  }
  if (R.Answer == anRecord && !Context.ResourceName.empty()) E.FileName = Context.ResourceName;
  ++FServed;
  Res.set_header("X-Docsift-Status", ExtractStatusName(E.Status));
  Answer(R, E, Context, Res);
}

void TDocServer::Answer(const TRoute& R, const TExtraction& E, const TMetaContext& C, httplib::Response& Res) {
  std::string Out;
  if (R.Answer == anRecord) {
    AppendRecordJson(Out, E);
    Out.push_back('\n');
    Res.set_content(std::move(Out), kJson);
    return;
  }
  if (R.Answer == anUnpack) {
    if (!E.Succeeded()) {
      std::string Message = E.Message.empty() ? ExtractStatusName(E.Status) : E.Message;
      return Refuse(Res, HttpStatus(E.Status), std::string(ExtractStatusName(E.Status)) + ": " + OneLine(Message));
    }
    if (E.Embedded.empty()) {
      Res.status = 204;
      return;
    }
    // Paths below the input, made safe and unique; a document's own
    // documents go under "<its name>.embedded/" (as --unpack writes them).
    std::vector<std::pair<std::string, std::string>> Members;
    std::set<std::string> Used;
    std::map<std::string, std::string> Folders{{E.Embedded.front().Parent, ""}};
    for (const TEmbeddedDocument& D : E.Embedded) {
      auto Parent = Folders.find(D.Parent);
      if (Parent == Folders.end()) continue;
      std::string Name = Parent->second;
      for (const std::string& Seg : SafePathSegments(D.Name)) Name += (Name.empty() ? "" : "/") + Seg;
      std::string Unique = Name;
      for (int N = 2; !Used.insert(Unique).second && N < 100000; ++N) Unique = NumberedName(Name, N);
      Folders[D.Path] = Unique + ".embedded";
      Members.emplace_back(Unique, D.Bytes);
    }
    Res.set_content(BuildStoredZip(Members), "application/zip");
    return;
  }
  if (!E.Succeeded()) {
    std::string Message = E.Message.empty() ? ExtractStatusName(E.Status) : E.Message;
    Refuse(Res, HttpStatus(E.Status), std::string(ExtractStatusName(E.Status)) + ": " + OneLine(Message));
    return;
  }
  TMetaContext Context = C;
  Context.Embedded = R.Answer == anRmeta;
  TMetadata M = TikaMetadata(E, Context);
  std::string Content;
  if (R.Content && R.Answer != anMeta && R.Answer != anMetaKey) Content = ContentText(E, true, R.Form);
  switch (R.Answer) {
    case anText:
      Out = std::move(Content);
      break;
    case anJson:
      AppendMetadataJson(Out, M, R.Content ? &Content : nullptr);
      break;
    case anRmeta: {
      // One object per document: the input (its own text), then each
      // embedded document at its depth.
      Out.push_back('[');
      std::string Own = R.Content ? ContentText(E, false) : std::string();
      AppendMetadataJson(Out, M, R.Content ? &Own : nullptr);
      for (const TEmbeddedDocument& D : E.Embedded) {
        TMetaContext Child;
        Child.Embedded = true;
        Child.Depth = D.Depth;
        Child.ResourceName = D.Name.substr(D.Name.find_last_of('/') == std::string::npos ? 0 : D.Name.find_last_of('/') + 1);
        Child.ResourcePath = D.Path.substr(std::min(D.Path.size(), D.Path.find('/')));
        TMetadata CM = TikaMetadata(D.Doc, Child);
        if (!D.Doc.Succeeded()) {
          std::string Message = D.Doc.Message.empty() ? ExtractStatusName(D.Doc.Status) : D.Doc.Message;
          CM.push_back({"X-TIKA:EXCEPTION:embedded_exception", {Message}});
        }
        std::string Text = R.Content ? ContentText(D.Doc, false) : std::string();
        Out.push_back(',');
        AppendMetadataJson(Out, CM, R.Content ? &Text : nullptr);
      }
      Out.push_back(']');
      break;
    }
    case anMeta:
      if (R.Csv) AppendMetadataCsv(Out, M);
      else AppendMetadataJson(Out, M, nullptr);
      break;
    case anMetaKey: {
      const TMetaField* F = FindMetaField(M, R.MetaKey);
      if (!F) return Refuse(Res, 404, "the document has no metadata key '" + R.MetaKey + "'");
      if (R.ContentType == kJson) {
        AppendMetadataJson(Out, TMetadata{*F}, nullptr);
      } else if (R.Csv) {
        AppendMetadataCsv(Out, TMetadata{*F});
      } else {
        for (const std::string& V : F->Values) Out += V + "\n";
      }
      break;
    }
    case anDetect: case anRecord: case anUnpack:
      break;
  }
  Res.set_content(std::move(Out), R.ContentType);
}

void TDocServer::Get(const httplib::Request& Req, httplib::Response& Res) {
  const std::string& P = Req.path;
  std::string Out;
  if (P == "/version") {
    Res.set_content(std::string("docsift ") + Version() + "\n", kPlain);
  } else if (P == "/tika") {
    Res.set_content("This is docsift's document server (docsift " + std::string(Version()) +
                        "). Please PUT a document to this address.\n",
                    kPlain);
  } else if (P == "/health") {
    Out = "{\"status\":\"ok\",\"workers\":" + std::to_string(FWorkers) + ",\"queue\":" +
          std::to_string(std::max(0, FOptions.Queue)) + ",\"in_flight\":" + std::to_string(FInFlight.load()) +
          ",\"documents\":" + std::to_string(FServed.load()) + "}\n";
    Res.set_content(Out, kJson);
  } else if (P == "/parsers" || P == "/parsers/details") {
    if (PreferredType(Req.get_header_value("Accept"), {"application/json"}).empty()) {
      for (const TReaderInfo& R : ReaderRegistry()) Out += R.ClassName + "\t" + R.MimeType + "\t" + R.Name + "\n";
      Res.set_content(Out, kPlain);
      return;
    }
    Out = "{\"name\":\"docsift\",\"composite\":true,\"children\":[";
    bool First = true;
    for (const TReaderInfo& R : ReaderRegistry()) {
      if (!First) Out.push_back(',');
      First = false;
      Out += "{\"name\":";
      AppendJsonString(Out, R.ClassName);
      Out += ",\"composite\":false,\"reader\":";
      AppendJsonString(Out, R.Name);
      Out += ",\"supportedTypes\":[";
      AppendJsonString(Out, R.MimeType);
      Out += "],\"extensions\":[";
      for (size_t I = 0; I < R.Extensions.size(); ++I) {
        if (I) Out.push_back(',');
        AppendJsonString(Out, R.Extensions[I]);
      }
      Out += "]}";
    }
    Out += "]}\n";
    Res.set_content(Out, kJson);
  } else if (P == "/") {
    Res.set_content(
        "docsift " + std::string(Version()) +
            " document server\n"
            "PUT /tika, /tika/text, /tika/html, /tika/md, /tika/json  the document's text (Accept decides for /tika)\n"
            "POST /tika/form                                           the same for a form upload\n"
            "PUT /meta, /meta/{key}                                    metadata (CSV, or JSON with Accept)\n"
            "PUT /rmeta, /rmeta/text, /rmeta/html, /rmeta/ignore       metadata and text as a JSON array\n"
            "PUT /unpack                                              the embedded documents' files as a ZIP\n"
            "PUT /detect/stream                                        the MIME type\n"
            "PUT /extract                                              docsift's JSON record\n"
            "GET /version, /parsers, /health\n",
        kPlain);
  } else {
    Refuse(Res, 404, "no such endpoint: GET " + P);
  }
}

void TDocServer::Install(httplib::Server& S) {
  auto Doc = [this](const httplib::Request& Req, httplib::Response& Res, const httplib::ContentReader& Reader) {
    Document(Req, Res, Reader);
  };
  S.Put(".*", Doc);
  S.Post(".*", Doc);
  S.Get(".*", [this](const httplib::Request& Req, httplib::Response& Res) { Get(Req, Res); });
  S.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    tRequestStart = TClock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Bodies a little over the limit are read and dropped (the connection
  // stays usable); larger ones close the connection after the answer.
  S.set_payload_max_length(FOptions.MaxBody + std::min<uint64_t>(FOptions.MaxBody, 64u << 20) + (1u << 20));
  S.set_logger([](const httplib::Request& Req, const httplib::Response& Res) {
    long long Ms = -1;
    if (tRequestStart != TClock::time_point{}) {
      Ms = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - tRequestStart).count();
      tRequestStart = {};
    }
    std::string Type = Res.get_header_value("Content-Type");
    size_t Semi = Type.find(';');
    if (Semi != std::string::npos) Type.erase(Semi);
    std::string Status = Res.get_header_value("X-Docsift-Status");
    std::string Path = Req.path.size() > 200 ? Req.path.substr(0, 200) + "..." : Req.path;
    for (char& C : Path)
      if (static_cast<unsigned char>(C) < 0x20 || C == ' ') C = '_';
    std::string Line = UtcStamp() + " " + Req.remote_addr + " " + Req.method + " " + Path + " " +
                       std::to_string(Res.status) + " in=" + std::to_string(Req.get_header_value<uint64_t>("Content-Length")) +
                       " out=" + std::to_string(Res.body.size()) + " " + (Ms < 0 ? "-" : std::to_string(Ms)) + "ms " +
                       (Type.empty() ? "-" : Type) + (Status.empty() ? "" : " " + Status) + "\n";
    std::fwrite(Line.data(), 1, Line.size(), stderr);
  });
}

}  // namespace

int RunServer(const TServeOptions& O) {
  // Peers that hang up are a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  auto Docs = std::make_unique<TDocServer>(O);  // workers start before any thread of the server
  // Request bodies and answers are large and short-lived: blocks from 256 KiB
  // up are mapped and unmapped on their own (no growing threshold), and a
  // few arenas serve all threads, so memory goes back after a burst.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 4);

  // SIGTERM and SIGINT are taken by one thread that stops the server; every
  // other thread inherits the blocked mask.
  sigset_t Stop;
  sigemptyset(&Stop);
  sigaddset(&Stop, SIGTERM);
  sigaddset(&Stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &Stop, nullptr);

  httplib::Server S;
  int Workers = O.Workers > 0 ? O.Workers : ProcessorCount();
  size_t Threads = static_cast<size_t>(Workers + std::max(0, O.Queue) + 8);
  S.new_task_queue = [Threads] { return new httplib::ThreadPool(Threads); };
  Docs->Install(S);
  S.set_keep_alive_max_count(100);
  S.set_read_timeout(30);  // a slow upload
  S.set_write_timeout(30);

  int Port = O.Port;
  if (Port == 0) {
    Port = S.bind_to_any_port(O.Host);
    if (Port < 0) Port = 0;
  } else if (!S.bind_to_port(O.Host, Port)) {
    Port = 0;
  }
  if (Port == 0) {
    std::fprintf(stderr, "docsift serve: cannot listen on %s:%d\n", O.Host.c_str(), O.Port);
    return 1;
  }
  std::atomic<bool> Stopping{false}, Listened{false};
  std::thread Waiter([&] {
    int Signal = 0;
    sigwait(&Stop, &Signal);
    Stopping = true;
    // A signal that comes before the server runs stops it once it does.
    for (int I = 0; I < 200 && !S.is_running() && !Listened; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    S.stop();
  });
  std::fprintf(stderr, "docsift serve: listening on http://%s:%d (%d workers)\n", O.Host.c_str(), Port, Workers);
  std::fflush(stderr);
  // Freed memory goes back to the system while the server runs: every two
  // seconds after documents were read (one pass over the few arenas).
  std::mutex TrimMutex;
  std::condition_variable TrimWake;
  bool TrimStop = false;
  std::thread Trimmer([&] {
    uint64_t Seen = 0;
    std::unique_lock<std::mutex> Lock(TrimMutex);
    while (!TrimWake.wait_for(Lock, std::chrono::seconds(2), [&] { return TrimStop; })) {
      uint64_t Now = Docs->Served();
      if (Now != Seen) malloc_trim(0);
      Seen = Now;
    }
  });
  bool Ok = S.listen_after_bind();
  Listened = true;
  {
    std::lock_guard<std::mutex> Lock(TrimMutex);
    TrimStop = true;
  }
  TrimWake.notify_all();
  Trimmer.join();
  if (!Stopping) pthread_kill(Waiter.native_handle(), SIGTERM);
  Waiter.join();
  Docs.reset();
  std::fprintf(stderr, "docsift serve: stopped\n");
  return Ok || Stopping ? 0 : 1;
}

}  // namespace docsift::server
