// Every registered reader under the same rules, through the one call: each
// reads a small document of its format, is found by detection with each
// container opened at most once, honours the length limit, frames plain
// text without blank lines at the ends, and gives a clear failure for
// empty or foreign input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "archive/DetectProbe.h"
#include "archive/OleStorage.h"
#include "archive/QDWZipFile.h"
#include "design/MSWordReg.h"
#include "extract/Extract.h"
#include "support/CompoundFileBuilder.h"
#include "readers/ArchiveFile.h"
#include "support/LegacyBuilders.h"
#include "support/MailBuilder.h"
#include "support/PDFBuilder.h"
#include "support/PackageBuilder.h"
#include "support/PdbBuilder.h"
#include "support/SlideBuilders.h"
#include "support/WordDocBuilder.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

const char* kText = "Harbour tides and currents";

std::string Pdf() {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  B.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
  B.Add(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> /Contents 4 0 R >>");
  B.AddStream(4, "", std::string("BT /F1 12 Tf 72 700 Td (") + kText + ") Tj ET");
  B.Add(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  return B.Build();
}

std::string Docx() {
  return MakeZip({{"word/document.xml",
                   std::string("<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                               "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>") +
                       kText + "</w:t></w:r></w:p></w:body></w:document>"}});
}

std::string FictionBook() {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><FictionBook "
                     "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><body><section><p>") +
         kText + "</p></section></body></FictionBook>";
}

std::string Epub() {
  return MakeEpub("OPS/book.opf",
                  OpfPackage("<dc:title>T</dc:title>", "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>",
                             "<itemref idref=\"c1\"/>"),
                  {{"OPS/c1.xhtml", XhtmlPage(std::string("<p>") + kText + "</p>")}});
}

std::string WordPerfect() {
  TWP6Builder B;
  B.Text(kText).HardReturn();
  return B.Build();
}

std::string Write() {
  TWriteBuilder B;
  B.Paragraphs = {std::string(kText) + "\r\n"};
  return B.Build();
}

std::string PalmDoc() {
  TPdbBuilder B;
  B.Records = {kText};
  return B.Build();
}

// A workbook whose one sheet is named by the text and holds it in A1.
std::string Xlsx() {
  const std::string R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  return MakeZip({{"_rels/.rels", "<Relationships><Relationship Id=\"r\" Type=\"" + R +
                                      "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
                  {"xl/workbook.xml", std::string("<workbook><sheets><sheet name=\"") + kText +
                                          "\" sheetId=\"1\" r:id=\"s\"/></sheets></workbook>"},
                  {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"s\" Type=\"" + R +
                                                     "worksheet\" Target=\"sheet.xml\"/></Relationships>"},
                  {"xl/sheet.xml", std::string("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>") +
                                       kText + "</t></is></c></row></sheetData></worksheet>"}});
}

// The same as an Excel 97 workbook stream (BIFF8) in a compound file.
std::string Xls() {
  auto Rec = [](uint16_t Type, const std::string& Data) {
    return TBytes().U16LE(Type).U16LE(uint16_t(Data.size())).Data + Data;
  };
  const std::string Text = kText;
  auto Bof = [&](uint16_t Kind) { return Rec(0x0809, TBytes().U16LE(0x0600).U16LE(Kind).Zeros(12).Data); };
  std::string Name = TBytes().U8(uint8_t(Text.size())).U8(0).Data + Text;
  std::string Globals = Bof(5) + Rec(0x0085, TBytes().U32LE(0).U16LE(0).Data + Name) + Rec(0x000A, "");
  uint32_t SheetPos = uint32_t(Globals.size());
  Globals = Bof(5) + Rec(0x0085, TBytes().U32LE(SheetPos).U16LE(0).Data + Name) + Rec(0x000A, "");
  std::string Cell = TBytes().U16LE(0).U16LE(0).U16LE(0).U16LE(uint16_t(Text.size())).U8(0).Data + Text;
  std::string Stream = Globals + Bof(0x10) + Rec(0x0204, Cell) + Rec(0x000A, "");
  return TCompoundFileBuilder().AddStream("Workbook", Stream).Build().Data;
}

// A Mobipocket book of one stored text record.
std::string Mobi() {
  std::string Html = std::string("<html><body><p>") + kText + "</p></body></html>";
  TBytes R0;
  R0.U16BE(1).U16BE(0).U32BE(static_cast<uint32_t>(Html.size())).U16BE(1).U16BE(4096).U16BE(0).U16BE(0);
  R0.Raw("MOBI").U32BE(232).U32BE(2).U32BE(65001).U32BE(1).U32BE(6);
  R0.Zeros(16 + 232 - R0.Size());
  TBytes F;
  F.Raw("Book").Zeros(28).Zeros(28).Raw("BOOKMOBI").Zeros(8).U16BE(2);
  uint32_t Offset = 78 + 16;
  F.U32BE(Offset).U32BE(0).U32BE(Offset + static_cast<uint32_t>(R0.Size())).U32BE(0);
  F.Raw(R0.Data).Raw(Html);
  return F.Data;
}

std::string Pptx() {
  TPptxSlide S;
  S.Shapes = PptxShape("", 0, 0, PptxPara(kText));
  return MakePptx({S});
}

std::string Ppt() {
  TPptShape Box;
  Box.Text = u"Harbour tides and currents";
  TPptSlide S;
  S.Shapes = {Box};
  return TPptBuilder().Slide(S).Build();
}

std::string Eml() {
  TMailBuilder B;
  B.Body.Content = kText;
  return B.Build();
}

// One small document per reader, with a file name for detection.
// Containers hold one document with the text.
std::map<std::string, std::pair<std::string, std::string>> BuildSamples() {
  const std::string Text = std::string(kText) + "\n";
  std::map<std::string, std::pair<std::string, std::string>> S = {
      {"palmdoc", {"a.pdb", PalmDoc()}},
      {"word", {"a.doc", TWordDocBuilder().Piece(std::u16string(u"Harbour tides and currents\r")).Build()}},
      {"docx", {"a.docx", Docx()}},
      {"pdf", {"a.pdf", Pdf()}},
      {"wordperfect", {"a.wpd", WordPerfect()}},
      {"write", {"a.wri", Write()}},
      {"opendocument", {"a.odt", MakeOpenDocument({{"content.xml", OdfContent(std::string("<text:p>") + kText + "</text:p>")}})}},
      {"fictionbook", {"a.fb2", FictionBook()}},
      {"epub", {"a.epub", Epub()}},
      {"xlsx", {"a.xlsx", Xlsx()}},
      {"xls", {"a.xls", Xls()}},
      {"rtf", {"a.rtf", std::string("{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 ") + kText + "\\par}"}},
      {"html", {"a.html", std::string("<!DOCTYPE html><html><head><title>T</title></head><body><p>") + kText +
                              "</p></body></html>"}},
      {"text", {"a.txt", std::string(kText) + "\r\n"}},
      {"mobi", {"a.mobi", Mobi()}},
      {"pptx", {"a.pptx", Pptx()}},
      {"ppt", {"a.ppt", Ppt()}},
      {"eml", {"a.eml", Eml()}},
      {"mbox", {"a.mbox", "From ann@example.org Sat Mar  2 14:05:00 2024\n" + Eml()}},
      {"msg", {"a.msg", OutlookMessage(u"Subject", u"Harbour tides and currents")}},
      {"zip", {"a.zip", MakeZip({{"a.txt", Text}})}},
  };
  if (TArchiveFile::HasLibArchive()) {
    S["tar"] = {"a.tar", BuildTar({{"a.txt", Text}})};
    S["gzip"] = {"a.txt.gz", Gzip(Text)};
    S["bzip2"] = {"a.txt.bz2", Compress(Text, "bzip2")};
    S["xz"] = {"a.txt.xz", Compress(Text, "xz")};
    S["7z"] = {"a.7z", Build7z({{"a.txt", Text}})};
  }
  return S;
}

const std::map<std::string, std::pair<std::string, std::string>>& Samples() {
  static const std::map<std::string, std::pair<std::string, std::string>> S = BuildSamples();
  return S;
}

// Archives and mailboxes have no text of their own: the one document their
// sample holds stands for them.
const TExtraction& Readable(const TExtraction& E) {
  return E.Text.empty() && E.Embedded.size() == 1 ? E.Embedded[0].Doc : E;
}

}  // namespace

TEST(Readers, EveryReaderHasASampleHere) {
  for (const TReaderInfo& R : ReaderRegistry()) EXPECT_TRUE(Samples().count(R.Name)) << R.Name;
}

namespace {

// Inputs with a container: every reader's sample plus containers that
// several detectors look into or that hold another container.
std::map<std::string, std::pair<std::string, std::string>> ContainerInputs() {
  std::map<std::string, std::pair<std::string, std::string>> Inputs(Samples().begin(), Samples().end());
  Inputs["fictionbook-zip"] = {"a.fbz", MakeZip({{"book.fb2", FictionBook()}})};
  Inputs["docx-in-compound"] = {"a.docx", TCompoundFileBuilder().AddStream("Package", Docx()).Build().Data};
  Inputs["wordperfect-in-compound"] = {
      "a.wpd", TCompoundFileBuilder().AddStream("PerfectOffice_MAIN", WordPerfect()).Build().Data};
  // Loaded once per password tried, opened once.
  Inputs["word-sealed"] = {"a.doc", TWordDocBuilder()
                                        .Piece(std::u16string(u"Harbour tides and currents\r"))
                                        .Encrypt(TWordDocBuilder::TCipher::CryptoAPI, "pw")
                                        .Build()};
  return Inputs;
}

// Containers a reader opens inside the document's own one (a package kept
// in a compound file's stream): not the probe's to open.
uint64_t NestedContainers(const std::string& Name) { return Name == "docx-in-compound" ? 1 : 0; }

uint64_t ContainerOpens() { return TZipArchive::LoadsOnThisThread() + TOleStorage::OpensOnThisThread(); }

// The text a reader loads from the document alone (a memory stream at its
// start, no probe); archives and mailboxes have none of their own.
std::string TextOnItsOwn(const TReaderInfo& R, const std::string& Name, const std::string& Bytes) {
  std::unique_ptr<TMSWBaseDocument> Doc = R.Create(nullptr);
  if (Name == "word-sealed") Doc->SetDocumentPassword("pw");
  auto In = TMemoryStream::View(Bytes);
  Doc->LoadFromStream(*In);
  return Joined(Doc->Text());
}

// A stream that is neither a memory nor a file stream (readers must read
// it), counting what is read from it.
class TCountingStream : public TStream {
public:
  explicit TCountingStream(std::string_view Data) : FData(Data) {}
  size_t Read(void* Buffer, size_t Count) override {
    size_t N = std::min(Count, FData.size() - static_cast<size_t>(FPos));
    if (N) std::memcpy(Buffer, FData.data() + FPos, N);
    FPos += static_cast<int64_t>(N);
    FBytesRead += N;
    return N;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    int64_t Base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPos : Size();
    FPos = std::clamp<int64_t>(Base + Offset, 0, Size());
    return FPos;
  }
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  int64_t Position() const override { return FPos; }
  uint64_t BytesRead() const { return FBytesRead; }

private:
  std::string_view FData;
  int64_t FPos = 0;
  uint64_t FBytesRead = 0;
};

}  // namespace

TEST(Readers, DetectionOpensEachContainerAtMostOnce) {
  for (const auto& [Name, Input] : ContainerInputs()) {
    // Detection alone; no name hint: the content alone decides.
    uint64_t Before = ContainerOpens();
    TDetectProbe Probe(Input.second);
    const TReaderInfo* R = DetectReader(Probe);
    ASSERT_TRUE(R) << Name;
    EXPECT_EQ(R->Name, Name.substr(0, Name.find('-')));
    EXPECT_LE(Probe.ContainerOpens(), 1) << Name;
    EXPECT_EQ(ContainerOpens() - Before, uint64_t(Probe.ContainerOpens())) << Name;

    // Detection and reading together (each password tried loads again):
    // the reader takes the container the probe opened and opens none of
    // its own.
    TExtractOptions O;
    O.Passwords = {"wrong", "pw"};
    Before = ContainerOpens();
    TExtraction E = ExtractBytes(Input.second, O);
    EXPECT_EQ(E.Status, esOk) << Name << ": " << E.Message;
    EXPECT_NE(Readable(E).Text.find(kText), std::string::npos) << Name;
    EXPECT_EQ(ContainerOpens() - Before, Probe.ContainerOpens() + NestedContainers(Name)) << Name;
  }
  // A reader named by the caller (no detection) opens its container once.
  TExtractOptions Forced;
  Forced.Reader = "opendocument";
  uint64_t Before = ContainerOpens();
  EXPECT_EQ(ExtractBytes(Samples().at("opendocument").second, Forced).Status, esOk);
  EXPECT_EQ(ContainerOpens() - Before, 1u);
}

// A host that reads a document from a stream of its own: the stream is read
// once for detection, each container is opened once by the probe, and the
// chosen reader, given the same stream and the probe, loads from the
// probe's container (equal bytes, not the same buffer); a container reader
// reads the stream once more.
TEST(Readers, AReaderGivenAStreamTakesTheProbesContainer) {
  for (const auto& [Name, Input] : ContainerInputs()) {
    TCountingStream In(Input.second);
    std::string Copy;
    std::string_view Bytes = StreamBytes(In, Copy);
    EXPECT_EQ(In.BytesRead(), Input.second.size()) << Name;
    uint64_t Before = ContainerOpens();
    TDetectProbe Probe(Bytes, Input.first);
    const TReaderInfo* R = DetectReader(Probe);
    ASSERT_TRUE(R) << Name;
    const uint64_t Detected = ContainerOpens() - Before;
    EXPECT_LE(Detected, 1u) << Name;
    EXPECT_EQ(Detected, uint64_t(Probe.ContainerOpens())) << Name;

    std::unique_ptr<TMSWBaseDocument> Doc = R->Create(nullptr);
    Doc->SetDetectProbe(&Probe);
    if (Name == "word-sealed") Doc->SetDocumentPassword("pw");
    In.SetPosition(0);
    Before = ContainerOpens();
    Doc->LoadFromStream(In);
    EXPECT_EQ(ContainerOpens() - Before, NestedContainers(Name)) << Name;
    EXPECT_EQ(Joined(Doc->Text()), TextOnItsOwn(*R, Name, Input.second)) << Name;
    // A container reader reads the stream once.
    if (TOleStorage::IsStorageData(Input.second) || LooksLikeZip(Input.second)) {
      EXPECT_EQ(In.BytesRead(), 2 * Input.second.size()) << Name;
    }
  }
}

// A container reader given a stream whose position is past the start reads
// the document from there, with or without a probe that looked at other bytes
// (which it must not take).
TEST(Readers, ContainerReadersStartAtTheStreamPosition) {
  const std::string Prefix(37, '\x01');
  for (const auto& [Name, Input] : ContainerInputs()) {
    if (!TOleStorage::IsStorageData(Input.second) && !LooksLikeZip(Input.second)) continue;
    const TReaderInfo* R = FindReaderByName(Name.substr(0, Name.find('-')));
    ASSERT_TRUE(R) << Name;
    const std::string Framed = Prefix + Input.second;
    const std::string Expected = TextOnItsOwn(*R, Name, Input.second);
    for (bool WithProbe : {false, true}) {
      TDetectProbe Probe(Framed);
      for (bool Counting : {false, true}) {
        std::unique_ptr<TMSWBaseDocument> Doc = R->Create(nullptr);
        if (WithProbe) Doc->SetDetectProbe(&Probe);
        if (Name == "word-sealed") Doc->SetDocumentPassword("pw");
        auto Memory = TMemoryStream::View(Framed);
        TCountingStream Other(Framed);
        TStream& In = Counting ? static_cast<TStream&>(Other) : *Memory;
        In.SetPosition(static_cast<int64_t>(Prefix.size()));
        try {
          Doc->LoadFromStream(In);
        } catch (const std::exception& X) {
          ADD_FAILURE() << Name << (Counting ? " (counting stream)" : "") << ": " << X.what();
          continue;
        }
        EXPECT_EQ(Joined(Doc->Text()), Expected)
            << Name << (Counting ? " (counting stream)" : "") << (WithProbe ? " (probe)" : "");
      }
    }
  }
}

// The reader gets the probe's container only for the very bytes the probe
// looked at; a container the probe could not open fails the reader the same
// way its own opening would.
TEST(Readers, ProbeContainersAreHandedOnlyForTheSameBytes) {
  std::string Odt = Samples().at("opendocument").second;
  TDetectProbe Probe(Odt);
  std::string Copy = Odt;
  EXPECT_EQ(Probe.ZipFor(Copy), Probe.ZipFor(Odt));  // equal bytes elsewhere are the same bytes
  ASSERT_NE(Probe.ZipFor(Odt), nullptr);
  EXPECT_EQ(Probe.ZipFor(Odt.substr(1)), nullptr);
  EXPECT_EQ(Probe.StorageFor(Odt), nullptr);  // no compound file
  EXPECT_EQ(Probe.ContainerOpens(), 1);

  // The signature of an end record, cut short, says ZIP; there is no
  // record and no local header: the same error as opening it would raise.
  std::string Broken = std::string(100, 'x') + std::string("PK\x05\x06", 4) + std::string(10, '\0');
  TDetectProbe Bad(Broken);
  ASSERT_TRUE(Bad.IsZip());
  TZipArchive Own;
  std::string Expected;
  try {
    Own.LoadFromView(Broken);
  } catch (const EZipFileError& X) {
    Expected = X.what();
  }
  ASSERT_FALSE(Expected.empty());
  try {
    Bad.ZipFor(Broken);
    ADD_FAILURE() << "no error";
  } catch (const EZipFileError& X) {
    EXPECT_EQ(std::string(X.what()), Expected);
  }
  EXPECT_EQ(Bad.ContainerOpens(), 1);
}

TEST(Readers, SharedRulesThroughTheOneCall) {
  for (const auto& [Name, Input] : Samples()) {
    TExtractOptions O;
    O.FileName = Input.first;
    TExtraction Outer = ExtractBytes(Input.second, O);
    ASSERT_EQ(Outer.Status, esOk) << Name << ": " << Outer.Message;
    EXPECT_EQ(Outer.Reader, Name);
    const TExtraction& Full = Readable(Outer);
    ASSERT_EQ(Full.Status, esOk) << Name << ": " << Full.Message;
    EXPECT_NE(Full.Text.find(kText), std::string::npos) << Name << ": " << Full.Text;
    // Plain text: no blank lines before the first or after the last line.
    EXPECT_NE(Full.Text.front(), '\n') << Name;
    EXPECT_EQ(Full.Text.back(), '\n') << Name;
    EXPECT_NE(Full.Text.substr(Full.Text.size() - std::min<size_t>(2, Full.Text.size())), "\n\n") << Name;

    // The limit counts each line with its line end.
    O.MaxLength = 7;
    TExtraction CutOuter = ExtractBytes(Input.second, O);
    const TExtraction& Cut = Readable(CutOuter);
    EXPECT_TRUE(Cut.Succeeded()) << Name << ": " << Cut.Message;
    ASSERT_FALSE(Cut.Text.empty()) << Name;
    EXPECT_LE(Cut.Text.size(), 8u) << Name << ": " << Cut.Text;
    EXPECT_EQ(std::string(kText).rfind(Cut.Text.substr(0, Cut.Text.size() - 1), 0), 0u) << Name << ": " << Cut.Text;

    // Empty and foreign bytes given to this reader by name: a failure with
    // a message, or text with a warning, never a plain success.
    for (const std::string& Bad : {std::string(), std::string(4096, '\x7f')}) {
      TExtractOptions Forced;
      Forced.Reader = Name;
      TExtraction E = ExtractBytes(Bad, Forced);
      EXPECT_NE(E.Status, esOk) << Name;
      if (!E.Succeeded()) {
        EXPECT_FALSE(E.Message.empty()) << Name;
      }
    }
  }
}

TEST(Readers, EveryReaderFromEightThreadsMatchesSequentialCalls) {
  std::vector<std::pair<std::string, TExtractOptions>> Jobs;
  const int CodePages[] = {1250, 1251, 1252, 1253};
  int K = 0;
  for (const auto& [Name, Input] : Samples())
    for (TOutputForm Form : {ofPlain, ofHTML}) {
      TExtractOptions O;
      O.FileName = Input.first;
      O.Form = Form;
      O.AnsiCodePage = CodePages[K++ % 4];
      Jobs.push_back({Input.second, O});
    }
  std::vector<std::string> Expected;
  for (const auto& [Bytes, O] : Jobs) Expected.push_back(Readable(ExtractBytes(Bytes, O)).Text);
  std::vector<std::string> Got(Jobs.size() * 8);
  std::vector<std::thread> Threads;
  for (size_t T = 0; T < 8; ++T)
    Threads.emplace_back([&, T] {
      for (size_t J = 0; J < Jobs.size(); ++J) {
        size_t I = (J + T * 3) % Jobs.size();  // each thread in its own order
        Got[T * Jobs.size() + I] = Readable(ExtractBytes(Jobs[I].first, Jobs[I].second)).Text;
      }
    });
  for (auto& T : Threads) T.join();
  for (size_t T = 0; T < 8; ++T)
    for (size_t I = 0; I < Jobs.size(); ++I) EXPECT_EQ(Got[T * Jobs.size() + I], Expected[I]) << T << " " << I;
}
