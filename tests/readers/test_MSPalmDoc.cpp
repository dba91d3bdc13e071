#include <gtest/gtest.h>

#include <fstream>

#include "framework/Classes.h"
#include "framework/Exception.h"
#include "readers/MSPalmDoc.h"
#include "support/PdbBuilder.h"
#include "support/TestSupport.h"

using namespace docsift;
using namespace docsift::test;

namespace {
std::string Load(const std::string& Bytes, TMSTextFormating Form = tfPlainText, int32_t Max = 0) {
  TPalmDocFile Doc;
  Doc.SetTextFormating(Form);
  Doc.SetMaxTextLength(Max);
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  return Joined(Doc.Text());
}
}  // namespace

TEST(PalmDoc, Decompression) {
  const std::pair<std::string, std::string> Cases[] = {
      {std::string("\x03" "ABC\x80\x1B", 6), "ABCABCABC"},  // overlapping back-reference
      {"\xE1", " a"},
      {std::string("\0x", 2), " x"},
      {"\x02" "AB\x80", "AB"},                        // pair cut off at the end
      {"\x05" "AB", "AB"},                            // literal run longer than the data
      {"A\x80\x50", "A"},                             // distance before the start copies nothing
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(TPalmDocFile::DecompressText(In, 4096), Out) << Out;
}

TEST(PalmDoc, StoredCompressedAndPeanutBooks) {
  TPdbBuilder Stored;
  Stored.Records = {"First line\nSecond li", "ne\r\nThird"};  // a line running across records stays whole
  EXPECT_EQ(Load(Stored.Build()), "\nFirst line\nSecond line\nThird\n");

  TPdbBuilder Compressed;
  Compressed.Compression = 2;
  Compressed.Records = {std::string("\x03" "ABC\x80\x1B", 6)};
  EXPECT_EQ(Load(Compressed.Build()), "\nABCABCABC\n");

  TPdbBuilder Peanut;
  Peanut.Peanut = true;
  Peanut.Records = {"AB"};
  TPalmDocFile Doc;
  std::string Bytes = Peanut.Build();
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  EXPECT_TRUE(Doc.IsPeanutFile());
  EXPECT_EQ(Doc.SummaryInformation().Title, u"Test book");
  EXPECT_EQ(Joined(Doc.Text()), "\nAB\n");
}

TEST(PalmDoc, EncodingAndOutputForms) {
  TPdbBuilder Latin;
  Latin.Records = {"caf\xE9 <b> & co"};
  EXPECT_EQ(Load(Latin.Build()), "\ncaf\xC3\xA9 <b> & co\n");
  EXPECT_NE(Load(Latin.Build(), tfHTML).find("<p>caf\xC3\xA9 &lt;b&gt; &amp; co</p>"), std::string::npos);
  EXPECT_NE(Load(Latin.Build(), tfRTF).find("caf\\u233? <b> & co\\par"), std::string::npos);

  TPdbBuilder Greek;  // no declared encoding: Greek letters are recognised
  Greek.Records = {"\xC7 \xE8\xDC\xEB\xE1\xF3\xF3\xE1 \xE5\xDF\xED\xE1\xE9 \xE3\xE1\xEB\xE1\xED\xDE "
                   "\xEA\xE1\xE9 \xE7 \xE8\xDC\xEB\xE1\xF3\xF3\xE1 \xE5\xDF\xED\xE1\xE9 \xE2\xE1\xE8\xE9\xDC."};
  EXPECT_EQ(Load(Greek.Build()).substr(0, 18), "\n\xCE\x97 \xCE\xB8\xCE\xAC\xCE\xBB\xCE\xB1\xCF\x83\xCF\x83\xCE\xB1");

  TPdbBuilder Utf8Book;
  Utf8Book.Records = {"\xCE\xB1\xCE", "\xB2 \xE2\x82\xAC"};  // a character split across records
  EXPECT_EQ(Load(Utf8Book.Build()), "\n\xCE\xB1\xCE\xB2 \xE2\x82\xAC\n");
}

TEST(PalmDoc, EmptyBookAndLimits) {
  TPdbBuilder Empty;
  EXPECT_EQ(Load(Empty.Build()), "\n");  // only the (empty) start and finish texts

  TPdbBuilder Long;
  Long.Records = {"one\ntwo\nthree\nfour\n"};
  EXPECT_EQ(Load(Long.Build(), tfPlainText, 8), "\r\none\r\nt");
}

TEST(PalmDoc, Errors) {
  TPdbBuilder Other;
  Other.Type = "BOOK";
  Other.Creator = "MOBI";
  try {
    Load(Other.Build());
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Not valid PalmDoc text file.");
  }
  EXPECT_THROW(Load(std::string(40, 'x')), EReadError);


  // Record offsets pointing outside the file give what is there, never a crash.
  std::string Broken = TPdbBuilder{.Records = {"hello"}}.Build();
  Broken[78 + 8 + 3] = '\x7F';
  EXPECT_NO_THROW(Load(Broken));
  std::string Truncated = TPdbBuilder{.Records = {"hello world"}}.Build();
  Truncated.resize(Truncated.size() - 6);
  EXPECT_EQ(Load(Truncated), "\nhello\n");
}

TEST(PalmDoc, CorpusBooks) {
  std::string Dir = CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "corpus not present";
  TPalmDocFile Doc;
  Doc.LoadFromFile(Dir + "/generated/d07-german/d07-german.pdb");
  EXPECT_NE(Joined(Doc.Text()).find("Stra\xC3\x9F" "enbr\xC3\xBC" "cke"), std::string::npos);
}

TEST(PalmDoc, RecordOffsetsGoingBackReadTheFileOnce) {
  // A record list alternating between the first text record and the end of
  // the file: each odd record would span all the text again (a small file
  // growing by the number of records). Records never overlap.
  TPdbBuilder B;
  B.Records.assign(200, "ab");
  std::string Bytes = B.Build();
  const size_t List = 78;
  auto Offset = [&](size_t K) {
    const auto* P = reinterpret_cast<const uint8_t*>(Bytes.data() + List + 8 * K);
    return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
  };
  const uint32_t First = Offset(1), End = static_cast<uint32_t>(Bytes.size());
  for (size_t K = 1; K <= 200; ++K) {
    uint32_t V = K % 2 ? First : End;
    for (int I = 0; I < 4; ++I) Bytes[List + 8 * K + static_cast<size_t>(I)] = static_cast<char>(V >> (24 - 8 * I));
  }
  std::string Text;
  for (int I = 0; I < 200; ++I) Text += "ab";
  TPalmDocFile Doc;
  auto S = TMemoryStream::View(Bytes);
  Doc.LoadFromStream(*S);
  EXPECT_EQ(Joined(Doc.Text()), "\n" + Text + "\n");
  // The cost: each text byte decoded once.
  EXPECT_EQ(Doc.Budget().Limit(wkDecoded) - Doc.Budget().Left(wkDecoded), Text.size());
}

TEST(PalmDoc, DecodedLimitKeepsTheRecordsReadAndWarns) {
  TPdbBuilder B;
  B.Records.assign(10, std::string(100, 'z'));
  const std::string Bytes = B.Build();
  const struct {
    uint64_t Limit;
    size_t Chars;
    bool Warned;
  } Cases[] = {{0, 1000, false}, {1000, 1000, false}, {350, 400, true}, {1, 100, true}};
  for (const auto& C : Cases) {
    TPalmDocFile Doc;
    TWorkLimits L;
    L.MaxDecoded = C.Limit;
    Doc.SetWorkLimits(L);
    auto S = TMemoryStream::View(Bytes);
    Doc.LoadFromStream(*S);
    std::string Got = Joined(Doc.Text());
    EXPECT_EQ(Got, "\n" + std::string(C.Chars, 'z') + "\n") << C.Limit;
    EXPECT_EQ(!Doc.Warnings().empty(), C.Warned) << C.Limit;
  }
}
