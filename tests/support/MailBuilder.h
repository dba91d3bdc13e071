// Builds e-mail messages, Outlook messages, archives and compressed streams
// in memory for tests.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace docsift::test {

// A MIME message: headers, then a body or parts.
struct TMailPart {
  std::string ContentType = "text/plain; charset=utf-8";
  std::string Encoding;     // "", "base64", "quoted-printable"
  std::string Disposition;  // "attachment; filename=\"a.txt\"" or ""
  std::string Content;      // raw bytes: encoded here as Encoding says
  std::vector<TMailPart> Parts;  // multipart: the children (ContentType names the boundary)
};

struct TMailBuilder {
  std::vector<std::pair<std::string, std::string>> Headers = {
      {"From", "Ann Example <ann@example.org>"},
      {"To", "Bob Example <bob@example.org>"},
      {"Subject", "Test message"},
      {"Date", "Sat, 02 Mar 2024 14:05:00 +0000"},
      {"Message-ID", "<test@example.org>"},
      {"MIME-Version", "1.0"}};
  TMailPart Body;
  std::string Build() const;
};

// Writes one entity (headers and body) of a part; the boundary of a
// multipart part is taken from its ContentType ("boundary=...").
std::string BuildMailPart(const TMailPart& Part);
std::string Base64(const std::string& Data);

// A ustar archive of the members (name, bytes).
std::string BuildTar(const std::vector<std::pair<std::string, std::string>>& Members);
// A gzip stream of Data.
std::string Gzip(const std::string& Data);
// Data compressed with libarchive's filter of that name ("bzip2", "xz"),
// and a 7z archive of the members; empty when built without libarchive.
std::string Compress(const std::string& Data, const std::string& Filter);
std::string Build7z(const std::vector<std::pair<std::string, std::string>>& Members);

// Outlook messages: UTF-16LE bytes of a string property; a property stream
// (Header zero bytes, then 8-byte fixed properties by tag); compressed RTF
// of literal bytes only (control bytes of zero) ended by the end mark.
std::string Utf16(const std::u16string& S);
std::string MsgProperties(size_t Header, const std::vector<std::pair<uint32_t, uint64_t>>& Fixed);
std::string CompressRtfLiterals(const std::string& Rtf);
// A message file with a subject and a plain body.
std::string OutlookMessage(const std::u16string& Subject, const std::u16string& Body);

}  // namespace docsift::test
