// Builds e-mail messages, tar archives and gzip streams in memory for tests.
#pragma once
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

}  // namespace docsift::test
