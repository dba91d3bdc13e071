// Documents inside documents through the one-call extraction: archives,
// e-mail, the tree model (paths, depth, digests) and the limits counted
// across the whole tree.
#include <gtest/gtest.h>

#include <chrono>

#include "batch/Wire.h"
#include "extract/Extract.h"
#include "extract/Record.h"
#include "framework/QDWCrypt.h"
#include "readers/ArchiveFile.h"
#include "support/MailBuilder.h"
#include "support/ZipBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

std::string Mail(const std::string& Subject, const std::string& Body) {
  TMailBuilder B;
  B.Headers[2].second = Subject;
  B.Body.Content = Body;
  return B.Build();
}

TExtraction Read(const std::string& Bytes, const std::string& Name, TExtractOptions O = {}) {
  O.FileName = Name;
  return ExtractBytes(Bytes, O);
}

std::vector<std::string> Paths(const TExtraction& E) {
  std::vector<std::string> P;
  for (const TEmbeddedDocument& D : E.Embedded) P.push_back(D.Path);
  return P;
}

bool HasWarning(const TExtraction& E, const std::string& Part) {
  for (const std::string& W : E.Warnings)
    if (W.find(Part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(Embedded, ArchiveMembersAreDocuments) {
  std::string One = Mail("One", "First body line.");
  std::string Two = Mail("Two", "Second body line.");
  std::vector<std::pair<std::string, std::string>> Members = {{"mail/one.eml", One}, {"two.eml", Two}};
  std::string Zip = TZipBuilder().Stored("mail/", "").Deflated("mail/one.eml", One).Stored("two.eml", Two).Build();
  std::string Tar = BuildTar(Members);
  struct TCase {
    std::string Name, Bytes, Reader;
    std::vector<std::string> Paths;
  };
  std::vector<TCase> Cases = {{"bundle.zip", Zip, "zip", {"bundle.zip/mail/one.eml", "bundle.zip/two.eml"}}};
  if (TArchiveFile::HasLibArchive()) {
    Cases.push_back({"bundle.tar", Tar, "tar", {"bundle.tar/mail/one.eml", "bundle.tar/two.eml"}});
    Cases.push_back({"bundle.tgz", Gzip(Tar), "gzip", {"bundle.tgz/mail/one.eml", "bundle.tgz/two.eml"}});
    // A single compressed file: its member is named after the file.
    Cases.push_back({"one.eml.gz", Gzip(One), "gzip", {"one.eml.gz/one.eml"}});
  }
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TExtraction E = Read(C.Bytes, C.Name);
    EXPECT_EQ(E.Reader, C.Reader);
    EXPECT_EQ(E.Status, esOk) << E.Message;
    EXPECT_EQ(E.Text, "");
    ASSERT_EQ(Paths(E), C.Paths);
    for (const TEmbeddedDocument& D : E.Embedded) {
      EXPECT_EQ(D.Depth, 1);
      EXPECT_EQ(D.Parent, C.Name);
      EXPECT_EQ(D.Doc.Reader, "eml");
      EXPECT_EQ(D.Doc.Status, esOk);
      const std::string& Bytes = D.Name.find("one") != std::string::npos ? One : Two;
      EXPECT_EQ(D.Sha256, SHA256Hex(Bytes));
      EXPECT_EQ(D.Doc.Size, Bytes.size());
      EXPECT_EQ(D.Doc.Text, D.Name.find("one") != std::string::npos ? "First body line.\n" : "Second body line.\n");
    }
  }
  // Without embedded documents an archive has nothing to read.
  TExtractOptions None;
  None.Embedded = false;
  TExtraction E = Read(Zip, "bundle.zip", None);
  EXPECT_EQ(E.Status, esEmpty);
  EXPECT_TRUE(E.Embedded.empty());
}

TEST(Embedded, MessagesBodiesPropertiesAndAttachments) {
  TMailBuilder Plain;
  Plain.Headers[2].second = "=?UTF-8?Q?Caf=C3=A9_menu?=";
  Plain.Body.ContentType = "multipart/mixed; boundary=\"b1\"";
  Plain.Body.Parts = {
      {"text/plain; charset=iso-8859-1", "quoted-printable", "", "Cr\xE8me br\xFBl\xE9" "e for two.\nSecond line.", {}},
      {"application/octet-stream", "base64", "attachment; filename*=UTF-8''na%C3%AFve%20plan.bin",
       std::string("\x00\x01\x02 binary", 10), {}}};

  TMailBuilder Koi;
  Koi.Headers[2].second = "=?koi8-r?B?8NLJ18XU?=";
  Koi.Body.ContentType = "text/plain; charset=koi8-r";
  Koi.Body.Encoding = "base64";
  Koi.Body.Content = "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2";

  TMailBuilder HtmlOnly;
  HtmlOnly.Body.ContentType = "multipart/alternative; boundary=alt";
  HtmlOnly.Body.Parts = {{"text/html; charset=utf-8", "", "",
                          "<html><head><title>No</title><style>p{}</style></head><body><p>First &amp; "
                          "best</p><table><tr><td>a</td><td>b</td></tr></table></body></html>",
                          {}}};

  TMailBuilder Both;
  Both.Body.ContentType = "multipart/alternative; boundary=alt";
  Both.Body.Parts = {{"text/plain; charset=utf-8", "", "", "Plain wins.", {}},
                     {"text/html; charset=utf-8", "", "", "<p>Plain wins.</p>", {}}};

  TMailBuilder Nested;
  Nested.Body.ContentType = "multipart/mixed; boundary=outer";
  Nested.Body.Parts = {{"text/plain", "", "", "Outer body.", {}},
                       {"message/rfc822", "", "", Mail("Inner subject", "Inner body."), {}}};

  struct TCase {
    std::string Name, Message, Text, Title;
    std::vector<std::string> Embedded;
  };
  std::vector<TCase> Cases = {
      {"plain", Plain.Build(), "Cr\u00e8me br\u00fbl\u00e9e for two.\nSecond line.\n", "Caf\u00e9 menu",
       {"attachment-1/na\u00efve plan.bin"}},
      {"koi8", Koi.Build(), "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440\n", "\u041f\u0440\u0438\u0432\u0435\u0442",
       {}},
      {"html only", HtmlOnly.Build(), "First & best\na\tb\n", "Test message", {}},
      {"alternatives", Both.Build(), "Plain wins.\n", "Test message", {"alternative-1/body.html"}},
      {"attached message", Nested.Build(), "Outer body.\n", "Test message", {"attachment-1/Inner subject.eml"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TExtraction E = Read(C.Message, "m.eml");
    EXPECT_EQ(E.Reader, "eml");
    EXPECT_EQ(E.Status, esOk) << E.Message;
    EXPECT_EQ(E.Text, C.Text);
    EXPECT_EQ(WideToUtf8(E.Properties.Title), C.Title);
    EXPECT_EQ(WideToUtf8(E.Properties.Author), "Ann Example <ann@example.org>");
    std::vector<std::string> Names;
    for (const TEmbeddedDocument& D : E.Embedded) Names.push_back(D.Name);
    EXPECT_EQ(Names, C.Embedded);
  }
  // The attached message is read as a message of its own.
  TExtraction E = Read(Nested.Build(), "m.eml");
  ASSERT_EQ(E.Embedded.size(), 1u);
  EXPECT_EQ(E.Embedded[0].Path, "m.eml/attachment-1/Inner subject.eml");
  EXPECT_EQ(E.Embedded[0].Doc.Text, "Inner body.\n");
  EXPECT_EQ(WideToUtf8(E.Embedded[0].Doc.Properties.Title), "Inner subject");
  // Recipients, date and message id are properties too.
  std::string Record;
  AppendRecordJson(Record, E);
  EXPECT_NE(Record.find("\"to\":\"Bob Example <bob@example.org>\""), std::string::npos) << Record;
  EXPECT_NE(Record.find("\"date\":\"2024-03-02T14:05:00Z\""), std::string::npos) << Record;
  EXPECT_NE(Record.find("\"message_id\":\"<test@example.org>\""), std::string::npos) << Record;
}

TEST(Embedded, MailboxMessagesAreDocuments) {
  std::string Box = "From ann@example.org Sat Mar  2 14:05:00 2024\n" + Mail("First", "One.") +
                    "\nFrom bob@example.org Sat Mar  2 15:05:00 2024\n" + Mail("Second", "Two.");
  TExtraction E = Read(Box, "box.mbox");
  EXPECT_EQ(E.Reader, "mbox");
  ASSERT_EQ(Paths(E), (std::vector<std::string>{"box.mbox/message-1.eml", "box.mbox/message-2.eml"}));
  EXPECT_EQ(E.Embedded[0].Doc.Text, "One.\n");
  EXPECT_EQ(E.Embedded[1].Doc.Text, "Two.\n");
  EXPECT_EQ(WideToUtf8(E.Embedded[1].Doc.Properties.Title), "Second");
}

// Archives inside archives: each level is one step deeper in the paths,
// and nesting stops at the depth limit with a warning.
TEST(Embedded, DepthLimitStopsNesting) {
  std::string Inner = Mail("Deep", "Deepest text.");
  std::string Name = "deep.eml";
  for (int Level = 0; Level < 12; ++Level) {
    Inner = TZipBuilder().Deflated(Name, Inner).Build();
    Name = "level" + std::to_string(11 - Level) + ".zip";
  }
  TExtraction E = Read(Inner, "top.zip");
  ASSERT_EQ(E.Embedded.size(), 10u);
  EXPECT_EQ(E.Embedded.back().Depth, 10);
  EXPECT_EQ(E.Embedded[1].Parent, E.Embedded[0].Path);
  EXPECT_EQ(E.Embedded[1].Path, "top.zip/level1.zip/level2.zip");
  EXPECT_EQ(E.Status, esPartial);
  EXPECT_TRUE(HasWarning(E, "nested more than 10 levels")) << testing::PrintToString(E.Warnings);
  // A higher limit reads it all.
  TExtractOptions O;
  O.EmbeddedLimits.MaxDepth = 20;
  E = Read(Inner, "top.zip", O);
  ASSERT_EQ(E.Embedded.size(), 12u);
  EXPECT_EQ(E.Embedded.back().Doc.Text, "Deepest text.\n");
  EXPECT_EQ(E.Status, esOk);
}

// A ZIP of ZIPs of large zero-filled members: the bytes of the whole tree
// are bounded, however small each archive is.
TEST(Embedded, ByteLimitStopsArchiveBombs) {
  std::string Zeros(2u << 20, '\0');
  TZipBuilder Leaf;
  for (int I = 0; I < 8; ++I) Leaf.Deflated("zeros" + std::to_string(I) + ".bin", Zeros);
  std::string LeafZip = Leaf.Build();
  TZipBuilder Top;
  for (int I = 0; I < 8; ++I) Top.Deflated("leaf" + std::to_string(I) + ".zip", LeafZip);
  std::string Bomb = Top.Build();
  ASSERT_LT(Bomb.size(), 1u << 20);
  TExtractOptions O;
  O.EmbeddedLimits.MaxBytes = 8u << 20;  // four of the 64 members
  auto Start = std::chrono::steady_clock::now();
  TExtraction E = Read(Bomb, "bomb.zip", O);
  double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  EXPECT_EQ(E.Status, esPartial);
  EXPECT_TRUE(HasWarning(E, "limit of embedded data reached")) << testing::PrintToString(E.Warnings);
  uint64_t Total = 0;
  for (const TEmbeddedDocument& D : E.Embedded) Total += D.Doc.Size;
  EXPECT_LE(Total, O.EmbeddedLimits.MaxBytes);
  EXPECT_GT(E.Embedded.size(), 2u);
  EXPECT_LT(Seconds, 60.0);
}

// One member larger than a document may hold in memory (by its declared
// size, or found while decoding) is skipped with a warning; the members
// after it are still read.
TEST(Embedded, MemberTooLargeForMemoryIsSkipped) {
  std::string Big(3u << 20, 'a');
  TZipBuilder Zip;
  Zip.Deflated("big.txt", Big);
  Zip.Deflated("small.txt", "hello there");
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase Cases[] = {{"bundle.zip", Zip.Build()}, {"bundle.tar", BuildTar({{"big.txt", Big}, {"small.txt", "hello there"}})}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TExtractOptions O;
    O.EmbeddedLimits.MaxDocumentBytes = 1u << 20;
    TExtraction E = Read(C.Bytes, C.Name, O);
    EXPECT_EQ(E.Status, esPartial);
    EXPECT_TRUE(HasWarning(E, "embedded documents larger than 1048576 bytes were not read"))
        << testing::PrintToString(E.Warnings);
    EXPECT_FALSE(HasWarning(E, "limit of embedded data reached")) << testing::PrintToString(E.Warnings);
    ASSERT_EQ(E.Embedded.size(), 1u);
    EXPECT_EQ(E.Embedded[0].Name, "small.txt");
    EXPECT_EQ(E.Embedded[0].Doc.Text, "hello there\n");
  }
}

// A damaged member (its CRC does not match) is still read, with the
// archive's warning: what could be inflated is kept.
TEST(Embedded, DamagedMemberIsReadWithAWarning) {
  TZipMember Bad("note.txt", "words that survive the damage");
  Bad.Crc = 0x12345678;
  TExtraction E = Read(TZipBuilder().Add(Bad).Deflated("other.txt", "fine").Build(), "damaged.zip");
  EXPECT_EQ(E.Status, esPartial);
  EXPECT_TRUE(HasWarning(E, "the member note.txt is cut short or damaged")) << testing::PrintToString(E.Warnings);
  ASSERT_EQ(E.Embedded.size(), 2u);
  EXPECT_EQ(E.Embedded[0].Doc.Text, "words that survive the damage\n");
  EXPECT_EQ(E.Embedded[1].Doc.Text, "fine\n");
}

TEST(Embedded, DocumentLimitStopsAttachmentFloods) {
  // 100,000 tiny attachments in one message.
  std::string Message =
      "From: a@example.org\r\nSubject: flood\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nBody.\r\n";
  for (int I = 0; I < 100000; ++I)
    Message += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=f" +
               std::to_string(I) + ".bin\r\n\r\nx\r\n";
  Message += "--b--\r\n";
  TExtraction E = Read(Message, "flood.eml");
  EXPECT_EQ(E.Embedded.size(), 10000u);
  EXPECT_EQ(E.Text, "Body.\n");
  EXPECT_EQ(E.Status, esPartial);
  EXPECT_TRUE(HasWarning(E, "limit of embedded documents reached (10000)"));
  EXPECT_EQ(E.Embedded.back().Name, "attachment-10000/f9999.bin");
  // Time is a limit of the tree as well.
  TExtractOptions O;
  O.EmbeddedLimits.Seconds = 1e-9;
  E = Read(Message, "flood.eml", O);
  EXPECT_TRUE(E.Embedded.empty());
  EXPECT_TRUE(HasWarning(E, "time limit reached"));
}

TEST(Embedded, TreeCrossesWorkerProcesses) {
  TMailBuilder M;
  M.Body.ContentType = "multipart/mixed; boundary=b";
  M.Body.Parts = {{"text/plain", "", "", "Body.", {}},
                  {"application/zip", "base64", "attachment; filename=a.zip",
                   TZipBuilder().Deflated("in.eml", Mail("In", "Inside.")).Build(), {}}};
  TExtractOptions O;
  O.KeepEmbeddedBytes = true;
  TExtraction E = Read(M.Build(), "m.eml", O);
  ASSERT_EQ(Paths(E), (std::vector<std::string>{"m.eml/attachment-1/a.zip", "m.eml/attachment-1/a.zip/in.eml"}));
  EXPECT_EQ(E.Embedded[1].Depth, 2);
  EXPECT_EQ(SHA256Hex(E.Embedded[0].Bytes), E.Embedded[0].Sha256);
  std::string Wire;
  EncodeExtraction(Wire, E);
  TExtraction Back;
  ASSERT_TRUE(DecodeExtraction(Wire, Back));
  ASSERT_EQ(Paths(Back), Paths(E));
  EXPECT_EQ(Back.MoreProperties, E.MoreProperties);
  for (size_t I = 0; I < E.Embedded.size(); ++I) {
    EXPECT_EQ(Back.Embedded[I].Parent, E.Embedded[I].Parent);
    EXPECT_EQ(Back.Embedded[I].Depth, E.Embedded[I].Depth);
    EXPECT_EQ(Back.Embedded[I].Bytes, E.Embedded[I].Bytes);
    EXPECT_EQ(Back.Embedded[I].Doc.Text, E.Embedded[I].Doc.Text);
    EXPECT_EQ(Back.Embedded[I].Doc.Status, E.Embedded[I].Doc.Status);
  }
  // Every cut of the encoding is refused, never read past its end.
  for (size_t Cut = 0; Cut < Wire.size(); Cut += 7) {
    TExtraction Part;
    EXPECT_FALSE(DecodeExtraction(std::string_view(Wire).substr(0, Cut), Part));
  }
}
