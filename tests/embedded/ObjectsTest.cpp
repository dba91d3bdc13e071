// Embedded objects of the office formats, PDF attachments and Outlook
// messages, each built in code, read through the one call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "archive/OleStorage.h"
#include "archive/OleWriter.h"
#include "extract/Extract.h"
#include "readers/OutlookMessage.h"
#include "support/CompoundFileBuilder.h"
#include "support/MailBuilder.h"
#include "support/PDFBuilder.h"
#include "support/PackageBuilder.h"
#include "support/TestSupport.h"
#include "support/WordDocBuilder.h"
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

// An OLE package object: "\x01Ole10Native" holding a file and its label.
std::string PackagedFile(const std::string& Label, const std::string& Data) {
  TBytes Body;
  Body.U16LE(2).Raw(Label).U8(0).Raw("C:\\tmp\\" + Label).U8(0).U32LE(0x00030000);
  std::string Temp = "C:\\Temp\\" + Label;
  Body.U32LE(static_cast<uint32_t>(Temp.size() + 1)).Raw(Temp).U8(0);
  Body.U32LE(static_cast<uint32_t>(Data.size())).Raw(Data);
  TBytes All;
  All.U32LE(static_cast<uint32_t>(Body.Size())).Raw(Body.Data);
  return All.Data;
}

std::string Docx(const std::vector<std::pair<std::string, std::string>>& Extra) {
  std::vector<std::pair<std::string, std::string>> M = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml",
       "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
       "<w:body><w:p><w:r><w:t>Host text.</w:t></w:r></w:p></w:body></w:document>"}};
  M.insert(M.end(), Extra.begin(), Extra.end());
  return MakeZip(M);
}

std::vector<std::string> Names(const TExtraction& E) {
  std::vector<std::string> N;
  for (const TEmbeddedDocument& D : E.Embedded) N.push_back(D.Name + " = " + D.Doc.Text);
  return N;
}

}  // namespace

TEST(EmbeddedObjects, OfficeAndPdfContainersHandOnTheirObjects) {
  std::string Inner = Mail("Inner", "Inner text.");
  std::string Packaged = Mail("Packaged", "Packaged text.");
  TCompoundFileBuilder Ole;
  Ole.AddStream("\x01Ole10Native", PackagedFile("packaged.eml", Packaged));
  std::string OleBin = Ole.Build().Data;

  TWordDocBuilder Word;
  Word.Piece(u"Word host.");
  Word.Extra("ObjectPool/_1001/\x01Ole10Native", PackagedFile("pool.eml", Packaged));
  Word.Extra("ObjectPool/_1002/CONTENTS", Inner);

  std::string Odt = MakeOpenDocument(
      {{"content.xml", OdfContent("<text:p>Host paragraph.</text:p>")},
       {"Object 1/content.xml", OdfContent("<text:p>Object paragraph.</text:p>")}},
      "application/vnd.oasis.opendocument.text",
      "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
      "<manifest:file-entry manifest:full-path=\"Object 1/\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/></manifest:manifest>");

  TPDFBuilder Pdf;
  Pdf.Add(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 5 0 R >> >>");
  Pdf.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  Pdf.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [8 0 R] >>");
  Pdf.AddStream(4, "", "BT ET");
  Pdf.Add(5, "<< /Names [(a) 6 0 R (again) 6 0 R] >>");
  Pdf.Add(6, "<< /Type /Filespec /F (old.eml) /UF <FEFF006E00650077002E0065006D006C> /EF << /F 7 0 R >> >>");
  Pdf.AddStream(7, "/Type /EmbeddedFile /Filter /FlateDecode", Deflate(Inner));
  Pdf.Add(8, "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] /FS << /F (clip.eml) /EF << /F 9 0 R >> >> >>");
  Pdf.AddStream(9, "/Type /EmbeddedFile", Packaged);

  struct TCase {
    std::string Name, Bytes;
    std::vector<std::string> Want;
  } Cases[] = {
      {"host.docx", Docx({{"word/embeddings/inner.eml", Inner}, {"word/embeddings/oleObject1.bin", OleBin}}),
       {"word/embeddings/inner.eml = Inner text.\n", "packaged.eml = Packaged text.\n"}},
      {"host.doc", Word.Build(), {"pool.eml = Packaged text.\n", "ObjectPool/_1002 = Inner text.\n"}},
      {"host.odt", Odt, {"Object 1 = Object paragraph.\n"}},
      // The same file named twice in the name tree is one document.
      {"host.pdf", Pdf.Build(), {"new.eml = Inner text.\n", "clip.eml = Packaged text.\n"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TExtractOptions O;
    O.FileName = C.Name;
    TExtraction E = ExtractBytes(C.Bytes, O);
    EXPECT_TRUE(E.Succeeded()) << E.Message;
    EXPECT_EQ(Names(E), C.Want);
    for (const TEmbeddedDocument& D : E.Embedded) EXPECT_EQ(D.Parent, C.Name);
    if (C.Name == "host.pdf") {
      // A page range is the input's: the attachments are read whole.
      TExtractOptions Pages = O;
      Pages.FirstPage = Pages.LastPage = 1;
      EXPECT_EQ(Names(ExtractBytes(C.Bytes, Pages)), C.Want);
    }
    // Without embedded documents the host reads as before.
    O.Embedded = false;
    TExtraction Plain = ExtractBytes(C.Bytes, O);
    EXPECT_EQ(Plain.Text, E.Text);
    EXPECT_TRUE(Plain.Embedded.empty());
  }
}

// Bombs through the office and PDF containers: each stops at its limit
// with a warning, and what was read before is kept.
TEST(EmbeddedObjects, BombsStopAtTheirLimits) {
  // A DOCX whose embeddings hold a DOCX, twelve levels deep.
  std::string Level;
  for (int L = 12; L >= 1; --L) {
    std::vector<std::pair<std::string, std::string>> Parts = {
        {"word/document.xml", "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                              "<w:body><w:p><w:r><w:t>Level " + std::to_string(L) + "</w:t></w:r></w:p></w:body></w:document>"}};
    if (!Level.empty()) Parts.push_back({"word/embeddings/level" + std::to_string(L + 1) + ".docx", Level});
    Level = MakeZip(Parts);
  }
  TExtractOptions O;
  O.FileName = "level1.docx";
  TExtraction E = ExtractBytes(Level, O);
  ASSERT_EQ(E.Embedded.size(), 10u);
  EXPECT_EQ(E.Embedded.back().Depth, 10);
  EXPECT_EQ(E.Embedded.back().Doc.Text, "Level 11\n");
  EXPECT_EQ(E.Status, esPartial);
  ASSERT_FALSE(E.Warnings.empty());
  EXPECT_NE(E.Warnings.back().find("nested more than 10 levels"), std::string::npos) << E.Warnings.back();

  // A PDF attachment that inflates past the decoding limit is not handed
  // on cut short: it is told, and the page is still read.
  std::string Zeros(16u << 20, '\0');
  TPDFBuilder Pdf;
  Pdf.Add(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(z) 5 0 R (m) 7 0 R] >> >> >>");
  Pdf.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  Pdf.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
             "/Resources << /Font << /F1 9 0 R >> >> >>");
  Pdf.AddStream(4, "", "BT /F1 12 Tf 20 100 Td (Cover page) Tj ET");
  Pdf.Add(5, "<< /Type /Filespec /F (zeros.bin) /EF << /F 6 0 R >> >>");
  Pdf.AddStream(6, "/Type /EmbeddedFile /Filter /FlateDecode", Deflate(Zeros));
  Pdf.Add(7, "<< /Type /Filespec /F (after.eml) /EF << /F 8 0 R >> >>");
  Pdf.AddStream(8, "/Type /EmbeddedFile", Mail("After", "After the bomb."));
  Pdf.Add(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  O.FileName = "bomb.pdf";
  O.Limits.MaxDecoded = 8u << 20;
  E = ExtractBytes(Pdf.Build(), O);
  EXPECT_EQ(E.Status, esPartial) << E.Message;
  EXPECT_EQ(E.Text, "Cover page\n");
  EXPECT_TRUE(E.Embedded.empty()) << E.Embedded.size();
  std::string All;
  for (const std::string& W : E.Warnings) All += W + "\n";
  EXPECT_NE(All.find("the attached file zeros.bin decodes to more than the decoding limit"), std::string::npos) << All;
  EXPECT_NE(All.find("the attached file after.eml was not read"), std::string::npos) << All;
  // With room, both are documents.
  O.Limits.MaxDecoded = 64u << 20;
  E = ExtractBytes(Pdf.Build(), O);
  EXPECT_EQ(Names(E), (std::vector<std::string>{"zeros.bin = ", "after.eml = After the bomb.\n"}));
}

TEST(EmbeddedObjects, StorageCopiesAreCompoundFilesOfTheirOwn) {
  std::string Big(10000, 'b');
  TCompoundFileBuilder B;
  B.AddStream("Outer", "x").AddStream("Object/Small", "small").AddStream("Object/Big", Big).AddStream(
      "Object/Sub/Deep", "deep");
  std::unique_ptr<TOleStorage> Root = TOleStorage::OpenMemory(B.Build().Data);
  std::unique_ptr<TOleStorage> Object = Root->OpenStorage("Object");
  ASSERT_TRUE(Object);
  std::optional<std::string> Copy = StorageToCompoundFile(*Object, 1 << 20);
  ASSERT_TRUE(Copy);
  std::unique_ptr<TOleStorage> Back = TOleStorage::OpenMemory(*Copy);
  EXPECT_EQ(Back->ReadStream("Small"), "small");
  EXPECT_EQ(Back->ReadStream("Big"), Big);
  EXPECT_EQ(Back->OpenStorage("Sub")->ReadStream("Deep"), "deep");
  EXPECT_FALSE(Back->StreamExists("Outer"));
  // A copy over the byte limit is refused.
  EXPECT_FALSE(StorageToCompoundFile(*Object, 5000));
}

TEST(EmbeddedObjects, OutlookMessages) {
  auto Message = [](TCompoundFileBuilder& B, const std::string& Prefix, bool TopLevel, const std::u16string& Subject) {
    B.AddStream(Prefix + "__properties_version1.0",
                MsgProperties(TopLevel ? 32 : 24, {{0x00390040, 133538544000000000ull /* 2024-03-02 12:00 UTC */}}));
    B.AddStream(Prefix + "__substg1.0_0037001F", Utf16(Subject));
  };
  TCompoundFileBuilder Plain;
  Message(Plain, "", true, u"Quarterly r\u00e9sum\u00e9");
  Plain.AddStorage("__nameid_version1.0");
  Plain.AddStream("__substg1.0_0C1A001F", Utf16(u"Ann Example"));
  Plain.AddStream("__substg1.0_5D01001F", Utf16(u"ann@example.org"));
  Plain.AddStream("__substg1.0_0E04001F", Utf16(u"Bob Example"));
  Plain.AddStream("__substg1.0_1000001F", Utf16(u"First line.\r\nSecond line."));
  Plain.AddStream("__attach_version1.0_#00000000/__properties_version1.0", MsgProperties(8, {}));
  Plain.AddStream("__attach_version1.0_#00000000/__substg1.0_3707001F", Utf16(u"notes.eml"));
  Plain.AddStream("__attach_version1.0_#00000000/__substg1.0_37010102", Mail("Notes", "Attached notes."));
  Plain.AddStream("__attach_version1.0_#00000001/__properties_version1.0", MsgProperties(8, {}));
  std::string Inner = "__attach_version1.0_#00000001/__substg1.0_3701000D/";
  Message(Plain, Inner, false, u"Forwarded");
  Plain.AddStream(Inner + "__substg1.0_1000001E", "Inner body in 8-bit text.");

  TCompoundFileBuilder Rtf;
  Message(Rtf, "", true, u"Rich");
  Rtf.AddStorage("__nameid_version1.0");
  Rtf.AddStream("__substg1.0_10090102",
                CompressRtfLiterals("{\\rtf1\\ansi\\ansicpg1252 {\\fonttbl{\\f0 Arial;}}Caf\\'e9 menu\\par Second\\par}"));

  TExtractOptions O;
  O.FileName = "m.msg";
  TExtraction E = ExtractBytes(Plain.Build().Data, O);
  EXPECT_EQ(E.Reader, "msg");
  EXPECT_EQ(E.Status, esOk) << E.Message;
  EXPECT_EQ(E.Text, "First line.\nSecond line.\n");
  EXPECT_EQ(WideToUtf8(E.Properties.Title), "Quarterly r\u00e9sum\u00e9");
  EXPECT_EQ(WideToUtf8(E.Properties.Author), "Ann Example <ann@example.org>");
  EXPECT_EQ(E.MoreProperties, (std::vector<std::pair<std::string, std::string>>{
                                  {"from", "Ann Example <ann@example.org>"}, {"to", "Bob Example"},
                                  {"date", "2024-03-02T12:00:00Z"}}));
  EXPECT_EQ(Names(E), (std::vector<std::string>{"attachment-1/notes.eml = Attached notes.\n",
                                                "attachment-2/message.msg = Inner body in 8-bit text.\n"}));
  ASSERT_EQ(E.Embedded.size(), 2u);
  EXPECT_EQ(E.Embedded[1].Doc.Reader, "msg");
  EXPECT_EQ(WideToUtf8(E.Embedded[1].Doc.Properties.Title), "Forwarded");

  E = ExtractBytes(Rtf.Build().Data, O);
  EXPECT_EQ(E.Text, "Caf\u00e9 menu\nSecond\n");
  // A damaged compressed body costs the body, not the message.
  EXPECT_THROW(TOutlookMessage::DecompressRtf("short", 100), Exception);
  EXPECT_EQ(TOutlookMessage::DecompressRtf(CompressRtfLiterals("{\\rtf1 abc}"), 5), "{\\rtf");
}

// DOCSIFT_WRITE_SEEDS=fuzz/seeds writes the Outlook message seeds.
TEST(EmbeddedObjects, WriteFuzzSeeds) {
  const char* Dir = std::getenv("DOCSIFT_WRITE_SEEDS");
  if (!Dir) GTEST_SKIP() << "DOCSIFT_WRITE_SEEDS not set";
  auto Write = [&](const std::string& Name, const std::string& Bytes) {
    std::ofstream(std::string(Dir) + "/fuzz_msg/" + Name, std::ios::binary) << Bytes;
  };
  Write("plain.msg", OutlookMessage(u"Subject", u"First line.\r\nSecond line."));
  TCompoundFileBuilder B;
  B.AddStream("__properties_version1.0", MsgProperties(32, {{0x00390040, 133538544000000000ull}}));
  B.AddStorage("__nameid_version1.0");
  B.AddStream("__substg1.0_0037001F", Utf16(u"Rich"));
  B.AddStream("__substg1.0_10090102",
              CompressRtfLiterals("{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag64 <p>}Caf\\'e9{\\*\\htmltag72 </p>}}"));
  B.AddStream("__attach_version1.0_#00000000/__properties_version1.0", MsgProperties(8, {}));
  B.AddStream("__attach_version1.0_#00000000/__substg1.0_3707001F", Utf16(u"notes.eml"));
  B.AddStream("__attach_version1.0_#00000000/__substg1.0_37010102", Mail("Notes", "Attached notes."));
  std::string Inner = "__attach_version1.0_#00000001/__substg1.0_3701000D/";
  B.AddStream("__attach_version1.0_#00000001/__properties_version1.0", MsgProperties(8, {}));
  B.AddStream(Inner + "__properties_version1.0", MsgProperties(24, {}));
  B.AddStream(Inner + "__substg1.0_0037001F", Utf16(u"Forwarded"));
  B.AddStream(Inner + "__substg1.0_1013001F", Utf16(u"<html><body><h1>Inner</h1><p>body</p></body></html>"));
  Write("rtf-attachments.msg", B.Build().Data);
}
