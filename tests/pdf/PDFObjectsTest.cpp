#include <gtest/gtest.h>

#include "pdf/PDFFile.h"
#include "pdf/PDFParser.h"
#include "support/PDFBuilder.h"

using namespace docsift;
using docsift::test::Deflate;
using docsift::test::TPDFBuilder;

namespace {
TPDFObject Parse(const std::string& Text) {
  TPDFParser P(Text);
  TPDFObject O;
  P.ParseObject(O);
  return O;
}
}  // namespace

TEST(PDFParser, ValuesOfEveryKind) {
  struct {
    const char* Text;
    const char* Written;
  } Cases[] = {
      {"null", "null"},
      {"true", "true"},
      {"-12", "-12"},
      {"007", "7"},
      {"+.5", "0.5"},
      {"--3", "3"},
      {"(a\\(b\\)c)", "(a\\(b\\)c)"},
      {"(x\\101\\nA)", "(xA\nA)"},
      {"(nest (ed) str)", "(nest \\(ed\\) str)"},
      {"(line\\\ncont)", "(linecont)"},
      {"<48 65 6c6C 6>", "(Hell`)"},
      {"/A#42C", "/ABC"},
      {"[1 2 0 R /N]", "[1 2 0 R /N]"},
      {"<< /K [1 2] /D << /X (y) >> >>", "<</K [1 2]/D <</X (y)>>>>"},
      {"[1 2", "[1 2]"},          // cut off by the end of the data
      {"<< /A 1 /B >>", "<</A 1/B null>>"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Parse(C.Text).ToString(), C.Written) << C.Text;
}

TEST(PDFParser, DeepNestingRaises) {
  std::string Deep(100000, '[');
  TPDFParser P(Deep);
  TPDFObject O;
  EXPECT_THROW(P.ParseObject(O), EPDFError);
}

TEST(PDFParser, StreamWithWrongLengthEndsAtEndstream) {
  std::string Text = "4 0 obj << /Length 999 >> stream\r\nHELLO\r\nendstream endobj";
  TPDFParser P(Text);
  int Num = 0, Gen = 0;
  TPDFObject O;
  ASSERT_TRUE(P.ParseIndirect(Num, Gen, O));
  EXPECT_EQ(Num, 4);
  ASSERT_TRUE(O.IsStream());
  EXPECT_EQ(O.StreamData(), "HELLO");
}

TEST(PDFParser, StreamWithWrongLengthStopsAtTheNextObject) {
  // Without "endstream" before the next object, a stream's data ends
  // there, not at some later object's "endstream": otherwise each of many
  // such streams would hold the rest of the file.
  const struct {
    const char* Text;
    const char* Data;
  } Cases[] = {
      {"4 0 obj << /Length 999 >> stream\nHELLO\n5 0 obj << >> stream\nX\nendstream endobj", "HELLO"},
      {"4 0 obj << >> stream\nHELLO\r\nendobj 5 0 obj << >> stream\nX\nendstream endobj", "HELLO"},
      {"4 0 obj << >> stream\nsee 12 objects here\nendstream endobj", "see 12 objects here"},
      {"4 0 obj << >> stream\nNO END", "NO END"},
  };
  for (const auto& C : Cases) {
    TPDFParser P(C.Text);
    int Num = 0, Gen = 0;
    TPDFObject O;
    ASSERT_TRUE(P.ParseIndirect(Num, Gen, O)) << C.Text;
    ASSERT_TRUE(O.IsStream()) << C.Text;
    EXPECT_EQ(O.StreamData(), C.Data) << C.Text;
  }
}

TEST(PDFParser, StreamWithCorrectLengthKeepsTrailingBytes) {
  std::string Text = "4 0 obj << /Length 6 >> stream\nHELLO\n\nendstream endobj";
  TPDFParser P(Text);
  int Num = 0, Gen = 0;
  TPDFObject O;
  ASSERT_TRUE(P.ParseIndirect(Num, Gen, O));
  EXPECT_EQ(O.StreamData(), "HELLO\n");
}

TEST(PDFParser, ContentItems) {
  TPDFParser P("BT /F1 12 Tf [(A) -20 (B)] TJ ET");
  TPDFObject O;
  std::string Op, Seen;
  for (auto K = P.NextContentItem(O, Op); K != TPDFParser::cpEnd; K = P.NextContentItem(O, Op))
    Seen += (K == TPDFParser::cpOperator ? Op : O.ToString()) + "|";
  EXPECT_EQ(Seen, "BT|/F1|12|Tf|[(A) -20 (B)]|TJ|ET|");
}

TEST(PDFParser, InlineImageData) {
  TPDFParser P("BI /W 2 ID \x01" "EI\x02 EI Q");
  TPDFObject O;
  std::string Op;
  while (P.NextContentItem(O, Op) != TPDFParser::cpEnd && Op != "ID") {
  }
  EXPECT_EQ(P.ReadInlineImageData(), "\x01" "EI\x02");
  ASSERT_EQ(P.NextContentItem(O, Op), TPDFParser::cpOperator);
  EXPECT_EQ(Op, "Q");
}

namespace {
TPDFBuilder SmallDoc() {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  B.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  B.Add(3, "<< /Title (Hello) >>");
  B.Trailer = "/Root 1 0 R /Info 3 0 R";
  return B;
}
}  // namespace

TEST(PDFFile, ClassicTableAndStreamTableGiveTheSameObjects) {
  for (auto Style : {TPDFBuilder::xsTable, TPDFBuilder::xsStream}) {
    TPDFBuilder B = SmallDoc();
    TPDFFile F;
    F.Load(B.Build(Style));
    F.CheckCatalog();
    EXPECT_FALSE(F.Repaired()) << Style;
    EXPECT_EQ(F.Version(), "1.7");
    EXPECT_EQ(F.Info().AsDict().Get("Title").AsString(), "Hello");
    EXPECT_EQ(F.PageTreeRoot().AsDict().Get("Count").AsInt(-1), 0);
    EXPECT_EQ(F.XRefs().GetOffsetForXRef(3), static_cast<int64_t>(B.Offsets[3]));
  }
}

TEST(PDFFile, HeaderRules) {
  TPDFBuilder B = SmallDoc();
  B.Header = "junk before\n%pdf-1.10\n";
  TPDFFile F;
  F.Load(B.Build());
  EXPECT_EQ(F.Version(), "1.10");
  EXPECT_EQ(F.HeaderOffset(), 12u);
  EXPECT_EQ(F.Info().AsDict().Get("Title").AsString(), "Hello");
  TPDFFile G;
  EXPECT_THROW(G.Load(std::string(1100, ' ') + "%PDF-1.4\n"), EPDFError);
}

TEST(PDFFile, IncrementalUpdateUsesNewestSection) {
  TPDFBuilder B = SmallDoc();
  std::string File = B.Build();
  size_t FirstXRef = File.rfind("xref\n0 4");
  size_t Off = File.size();
  File += "3 0 obj << /Title (New) >> endobj\n";
  size_t X = File.size();
  char Line[32];
  std::snprintf(Line, sizeof Line, "%010zu 00000 n\r\n", Off);
  File += std::string("xref\n3 1\n") + Line + "trailer << /Size 4 /Root 1 0 R /Info 3 0 R /Prev " +
          std::to_string(FirstXRef) + " >>\nstartxref\n" + std::to_string(X) + "\n%%EOF\n";
  TPDFFile F;
  F.Load(File);
  EXPECT_FALSE(F.Repaired());
  EXPECT_EQ(F.Info().AsDict().Get("Title").AsString(), "New");
  EXPECT_EQ(F.Catalog().AsDict().Get("Type").AsString(), "Catalog");
}

TEST(PDFFile, PrevCycleEnds) {
  TPDFBuilder B = SmallDoc();
  std::string File = B.Build();
  size_t X = File.rfind("xref\n0 4");
  size_t T = File.rfind(">>\nstartxref");
  File.insert(T, " /Prev " + std::to_string(X) + " ");
  TPDFFile F;
  F.Load(File);
  EXPECT_EQ(F.Info().AsDict().Get("Title").AsString(), "Hello");
}

TEST(PDFFile, DamagedTableIsRebuiltByScanning) {
  struct {
    const char* Name;
    std::string (*Damage)(std::string);
  } Cases[] = {
      {"no xref at all", [](std::string F) { return F.substr(0, F.find("xref")) + "trailer << /Root 1 0 R /Info 3 0 R >>\n"; }},
      {"wrong startxref", [](std::string F) { return F.replace(F.rfind("startxref") + 10, 3, "999"); }},
      {"offsets shifted", [](std::string F) { return F.insert(F.find("1 0 obj"), "    \n"); }},
      {"no trailer, no %%EOF", [](std::string F) { return F.substr(0, F.find("xref")); }},
  };
  for (const auto& C : Cases) {
    TPDFBuilder B = SmallDoc();
    TPDFFile F;
    F.Load(C.Damage(B.Build()));
    F.CheckCatalog();
    EXPECT_TRUE(F.Repaired()) << C.Name;
    EXPECT_EQ(F.Catalog().AsDict().Get("Type").AsString(), "Catalog") << C.Name;
    EXPECT_EQ(F.GetObject(3).AsDict().Get("Title").AsString(), "Hello") << C.Name;
  }
}

TEST(PDFFile, ObjectStreamMembersOneByOne) {
  std::string Members = "<< /Type /Pages /Kids [] /Count 0 >> << /Title (In stream) >> 42";
  std::string Header = "2 0 3 37 5 61 ";
  std::string Data = Header + Members;
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  B.AddStream(4, "/Type /ObjStm /N 3 /First " + std::to_string(Header.size()) + " /Filter /FlateDecode", Deflate(Data));
  B.Trailer = "/Root 1 0 R /Info 3 0 R";
  std::string File = B.Build(TPDFBuilder::xsNone);
  // Cross-reference stream: 1 and 4 direct, 2, 3 and 5 in stream 4.
  std::string Rows;
  auto Row = [&](int T, size_t A, int C) {
    Rows += static_cast<char>(T);
    Rows += static_cast<char>((A >> 8) & 0xFF);
    Rows += static_cast<char>(A & 0xFF);
    Rows += static_cast<char>(C);
  };
  Row(0, 0, 0);
  Row(1, B.Offsets[1], 0);
  Row(2, 4, 0);
  Row(2, 4, 1);
  Row(1, B.Offsets[4], 0);
  Row(2, 4, 2);
  size_t X = File.size();
  File += "6 0 obj << /Type /XRef /Size 6 /W [1 2 1] /Root 1 0 R /Info 3 0 R /Length " + std::to_string(Rows.size()) +
          " >> stream\n" + Rows + "\nendstream endobj\nstartxref\n" + std::to_string(X) + "\n%%EOF";
  for (bool Damage : {false, true}) {
    std::string Input = File;
    if (Damage) Input.replace(Input.rfind("startxref") + 10, 1, "9");  // points nowhere useful
    TPDFFile F;
    F.Load(Input);
    F.CheckCatalog();
    EXPECT_EQ(F.Repaired(), Damage);
    EXPECT_EQ(F.Info().AsDict().Get("Title").AsString(), "In stream") << Damage;
    EXPECT_EQ(F.GetObject(5).AsInt(), 42) << Damage;
    EXPECT_EQ(F.PageTreeRoot().AsDict().Get("Type").AsString(), "Pages") << Damage;
  }
}

TEST(PDFFile, ReferenceCyclesEnd) {
  TPDFBuilder B = SmallDoc();
  B.Add(4, "5 0 R");
  B.Add(5, "4 0 R");
  B.AddStream(6, "/Length 6 0 R", "data");  // a length that refers to its own stream
  TPDFFile F;
  F.Load(B.Build());
  EXPECT_TRUE(F.Resolve(TPDFObject::MakeRef({4, 0})).IsNull());
  TPDFObject S = F.GetObject(6);
  ASSERT_TRUE(S.IsStream());
  EXPECT_EQ(F.DecodeStream(S), "data");
}

TEST(PDFFile, RawObjectBytesRunToTheNextObject) {
  TPDFBuilder B = SmallDoc();
  TPDFFile F;
  F.Load(B.Build());
  EXPECT_EQ(F.GetRawObjectBytes(2), "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n");
  EXPECT_EQ(F.GetRawObjectBytes(9), "");
}

TEST(PDFFile, LongChainsOfLoadsAreCut) {
  // Object stream 2+I keeps its /Length in object stream 3+I, and so on
  // through thousands of distinct objects: no cycle, but loading the first
  // stream would recurse once per link. The chain is cut; a stream whose
  // length cannot be reached ends at its "endstream".
  const int N = 20000;
  std::string File = "%PDF-1.7\n";
  std::vector<size_t> Offsets(N + 2, 0);
  Offsets[1] = File.size();
  File += "1 0 obj << /Type /Catalog >> endobj\n";
  auto Member = [&](int I) { return std::to_string(N + 2 + I) + " 0 "; };  // holds the length of stream I
  for (int I = 0; I < N; ++I) {
    std::string Data = I == 0 ? "x" : Member(I - 1) + "99";
    std::string Length = I + 1 < N ? std::to_string(N + 2 + I) + " 0 R" : std::to_string(Data.size());
    std::string First = I == 0 ? "0" : std::to_string(Member(I - 1).size());
    Offsets[2 + I] = File.size();
    File += std::to_string(2 + I) + " 0 obj << /Type /ObjStm /N 1 /First " + First + " /Length " + Length +
            " >> stream\n" + Data + "\nendstream endobj\n";
  }
  // Cross-reference stream (W [1 4 1]): 1..N+1 direct, N+2.. compressed.
  std::string Rows;
  auto Row = [&](int T, size_t A, int C) {
    Rows += static_cast<char>(T);
    for (int Shift = 24; Shift >= 0; Shift -= 8) Rows += static_cast<char>((A >> Shift) & 0xFF);
    Rows += static_cast<char>(C);
  };
  Row(0, 0, 0);
  for (int Num = 1; Num <= N + 1; ++Num) Row(1, Offsets[static_cast<size_t>(Num)], 0);
  for (int I = 0; I + 1 < N; ++I) Row(2, static_cast<size_t>(3 + I), 0);
  const int XRefNum = 2 * N + 1;
  size_t X = File.size();
  File += std::to_string(XRefNum) + " 0 obj << /Type /XRef /Size " + std::to_string(XRefNum) +
          " /W [1 4 1] /Root 1 0 R /Length " + std::to_string(Rows.size()) + " >> stream\n" + Rows +
          "\nendstream endobj\nstartxref\n" + std::to_string(X) + "\n%%EOF";
  TPDFFile F;
  F.Load(File);
  EXPECT_FALSE(F.Repaired());
  TPDFObject S = F.GetObject(2);
  ASSERT_TRUE(S.IsStream());
  EXPECT_EQ(F.DecodeStream(S), "x");
  EXPECT_EQ(F.GetObject(N + 2).AsInt(), 99);  // the length kept in the second stream
}

TEST(PDFFile, HugeTrailersMergeInLinearTime) {
  // 200,000 distinct keys in the trailer and as many one-key trailers for
  // the rebuild to merge: a key lookup per merged key would take minutes.
  TPDFBuilder B = SmallDoc();
  std::string Keys;
  for (int I = 0; I < 200000; ++I) Keys += "/K" + std::to_string(I) + " 1 ";
  B.Trailer = "/Root 1 0 R /Info 3 0 R " + Keys;
  std::string File = B.Build();
  for (int I = 0; I < 200000; ++I) File += "trailer<</T" + std::to_string(I) + " 1>>\n";
  File.replace(File.rfind("startxref") + 10, 1, "9");  // the table is lost: rebuild
  TPDFFile F;
  F.Load(File);
  F.CheckCatalog();
  EXPECT_EQ(F.Info().AsDict().Get("Title").AsString(), "Hello");
  EXPECT_TRUE(F.Trailer().Has("K199999"));
  EXPECT_TRUE(F.Trailer().Has("T199999"));
}

TEST(PDFFile, RebuildIgnoresHugeObjectStreamMemberNumbers) {
  // An object stream found by the rebuild names object 2,000,000,000: the
  // table (indexed by number) must not grow to that size.
  std::string Header = "2000000000 0 2 6 ";
  std::string Data = Header + "(far) << /Type /Pages /Kids [] /Count 0 >>";
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  B.AddStream(3, "/Type /ObjStm /N 2 /First " + std::to_string(Header.size()), Data);
  TPDFFile F;
  F.Load(B.Build(TPDFBuilder::xsNone));
  F.CheckCatalog();
  EXPECT_TRUE(F.Repaired());
  EXPECT_LT(F.XRefs().Count(), 1000);
  EXPECT_EQ(F.PageTreeRoot().AsDict().Get("Type").AsString(), "Pages");
}

TEST(PDFFile, DecodedObjectStreamsStayWithinBudget) {
  // Five object streams of 600 KB each under a 1 MB decoding limit: the
  // decoded streams are not all kept, yet every member still loads.
  TPDFLimits Limits;
  Limits.MaxDecodedSize = 1 << 20;
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  B.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (int I = 0; I < 5; ++I) {
    std::string Header = std::to_string(10 + I) + " 0 ";
    std::string Data = Header + "(member " + std::to_string(I) + ")" + std::string(600000, ' ');
    B.AddStream(3 + I, "/Type /ObjStm /N 1 /First " + std::to_string(Header.size()) + " /Filter /FlateDecode",
                Deflate(Data));
  }
  TPDFFile F(Limits);
  F.Load(B.Build(TPDFBuilder::xsNone));
  for (int Round = 0; Round < 2; ++Round)
    for (int I = 0; I < 5; ++I) EXPECT_EQ(F.GetObject(10 + I).AsString(), "member " + std::to_string(I));
}

TEST(PDFFile, HybridSectionsNamingOneXRefStreamReadItOnce) {
  // 2000 classic sections chained by /Prev, each naming the same
  // cross-reference stream of 200,000 rows: read once, not once per
  // section (minutes).
  std::string Rows;
  for (int I = 0; I < 200000; ++I) Rows += std::string("\x01\x00\x00\x00\x0A\x00\x00", 7);
  std::string Z = Deflate(Rows);
  std::string File = "%PDF-1.7\n";
  size_t Catalog = File.size();
  File += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  size_t Pages = File.size();
  File += "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n";
  size_t Stm = File.size();
  File += "3 0 obj << /Type /XRef /W [1 4 2] /Size 200000 /Filter /FlateDecode /Length " + std::to_string(Z.size()) +
          " >> stream\n" + Z + "\nendstream endobj\n";
  char Line[32];
  size_t Prev = 0;
  for (int I = 0; I < 2000; ++I) {
    size_t Here = File.size();
    File += "xref\n0 3\n0000000000 65535 f \n";
    std::snprintf(Line, sizeof Line, "%010zu 00000 n \n", Catalog);
    File += Line;
    std::snprintf(Line, sizeof Line, "%010zu 00000 n \n", Pages);
    File += Line;
    File += "trailer << /Size 3 /Root 1 0 R /XRefStm " + std::to_string(Stm);
    if (I > 0) File += " /Prev " + std::to_string(Prev);
    File += " >>\n";
    Prev = Here;
  }
  File += "startxref\n" + std::to_string(Prev) + "\n%%EOF\n";
  TPDFFile F;
  TWorkBudget Work;
  Work.Reset(File.size());
  F.SetBudget(&Work);
  F.Load(File);
  EXPECT_FALSE(F.Repaired());
  EXPECT_EQ(F.PageTreeRoot().AsDict().Get("Type").AsString(), "Pages");
  // The cost: the stream's rows decoded once.
  EXPECT_EQ(Work.Limit(wkDecoded) - Work.Left(wkDecoded), Rows.size());
}
