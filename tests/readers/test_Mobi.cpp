// Mobipocket and KF8 books built here: headers, properties, compression,
// trailing entries, skeletons and fragments, DRM and damage.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "design/MSWordReg.h"
#include "extract/Extract.h"
#include "readers/HTMLReader.h"
#include "readers/MobiReader.h"
#include "support/TestSupport.h"

namespace docsift {
namespace {

using test::TBytes;

std::string Database(const std::vector<std::string>& Records) {
  TBytes F;
  F.Raw("Db name").Zeros(32 - 7).Zeros(28).Raw("BOOKMOBI").Zeros(8);
  F.U16BE(static_cast<uint16_t>(Records.size()));
  uint32_t Offset = 78 + 8u * static_cast<uint32_t>(Records.size());
  for (const auto& R : Records) {
    F.U32BE(Offset).U32BE(0);
    Offset += static_cast<uint32_t>(R.size());
  }
  for (const auto& R : Records) F.Raw(R);
  return F.Data;
}

struct TMobiOptions {
  uint16_t Compression = 1;
  uint16_t Encryption = 0;
  uint32_t Encoding = 65001;
  uint32_t Version = 6;
  uint16_t ExtraFlags = 0;
  uint32_t TextLength = 0;
  uint16_t TextRecords = 1;
  uint32_t Fdst = 0xFFFFFFFF, FragIdx = 0xFFFFFFFF, SkelIdx = 0xFFFFFFFF;
  uint32_t Boundary = 0xFFFFFFFF;  // EXTH 121
  std::vector<std::pair<uint32_t, std::string>> Exth;
};

std::string Record0(const TMobiOptions& O) {
  const uint32_t HeaderLen = 264;
  TBytes R;
  R.U16BE(O.Compression).U16BE(0).U32BE(O.TextLength).U16BE(O.TextRecords).U16BE(4096).U16BE(O.Encryption).U16BE(0);
  R.Raw("MOBI").U32BE(HeaderLen).U32BE(2).U32BE(O.Encoding).U32BE(1).U32BE(O.Version);
  R.Zeros(80 - R.Size()).U32BE(0xFFFFFFFF);  // first non-book record
  size_t NameAt = R.Size();
  R.U32BE(0).U32BE(0);                        // full name offset and length, set below
  R.Zeros(108 - R.Size()).U32BE(0xFFFFFFFF).U32BE(0).U32BE(0);  // images, Huffman records
  R.Zeros(128 - R.Size()).U32BE(0x40);                           // EXTH present
  R.Zeros(192 - R.Size()).U32BE(O.Fdst);
  R.Zeros(242 - R.Size()).U16BE(O.ExtraFlags);
  R.Zeros(248 - R.Size()).U32BE(O.FragIdx).U32BE(O.SkelIdx);
  R.Zeros(16 + HeaderLen - R.Size());
  auto Exth = O.Exth;
  if (O.Boundary != 0xFFFFFFFF) {
    TBytes B;
    B.U32BE(O.Boundary);
    Exth.push_back({121, B.Data});
  }
  TBytes E;
  for (const auto& [Type, Value] : Exth) E.U32BE(Type).U32BE(static_cast<uint32_t>(8 + Value.size())).Raw(Value);
  R.Raw("EXTH").U32BE(static_cast<uint32_t>(12 + E.Size())).U32BE(static_cast<uint32_t>(Exth.size())).Raw(E.Data);
  uint32_t NameOffset = static_cast<uint32_t>(R.Size());
  R.Raw("Full name");
  std::string Data = R.Data;
  TBytes N;
  N.U32BE(NameOffset).U32BE(9);
  Data.replace(NameAt, 8, N.Data);
  return Data;
}

std::string Body(const TMobiBook& B) { return test::Joined(const_cast<TMobiBook&>(B).Text()); }

TEST(MobiReader, TextRecordsPropertiesAndTrailingEntries) {
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  TMobiOptions O;
  O.Encoding = 1252;
  O.TextRecords = 2;
  // Multibyte overlap (1 byte + its count) and one trailing entry of 3 bytes.
  O.ExtraFlags = 0x3;
  O.Exth = {{100, "Ann"}, {100, "Bob"}, {101, "Pub"}, {503, "The title"}, {524, "fr"}, {104, "978"},
            {106, "2020-05-06"}};
  std::string Text1 = "<html><body><h1>Chapter</h1><p>caf\xE9 ";
  std::string Text2 = "cr\xE8me</p><mbp:pagebreak/><p>End</p></body></html>";
  auto Trailing = [](std::string T) {
    T += std::string("\x00", 1);        // multibyte: no extra bytes (count 0), then the count byte
    T += std::string("\xAA\xBB\x83", 3);  // entry of 3 bytes (size in its last byte)
    return T;
  };
  std::string Book = Database({Record0(O), Trailing(Text1), Trailing(Text2)});
  EXPECT_EQ(DetectReader(Book, "x.bin")->Name, "mobi");
  TMobiBook B;
  auto S = TMemoryStream::View(Book);
  B.LoadFromStream(*S);
  EXPECT_EQ(Body(B), "Chapter\ncaf\xC3\xA9 cr\xC3\xA8me\nEnd");
  EXPECT_EQ(test::Utf8(B.SummaryInfo()->Title), "The title");
  EXPECT_EQ(test::Utf8(B.SummaryInfo()->Author), "Ann; Bob");
  EXPECT_EQ(test::Utf8(B.SummaryInfo()->Company), "Pub");
  EXPECT_EQ(test::Utf8(B.Language()), "fr");
  EXPECT_EQ(test::Utf8(B.Isbn()), "978");
  EXPECT_EQ(DateTimeToISO8601(B.SummaryInfo()->Created).substr(0, 10), "2020-05-06");
}

TEST(MobiReader, TrailingSizes) {
  const struct {
    std::string Record;
    uint16_t Flags;
    size_t Size;
  } Cases[] = {
      {"abc", 0, 0},
      {std::string("abc\x02", 4), 1, 3},              // multibyte: 2 + the count byte
      {std::string("ab\x01\x00\x82", 5), 2, 2},     // one entry, backward size 2
      {std::string("ab\x81\x00\x82", 5), 3, 4},     // entry of 2, then multibyte 1+1
      {std::string("\xFF", 1), 0xFFFF, 1},          // sizes past the start: the whole record
  };
  for (const auto& C : Cases) EXPECT_EQ(MobiTrailingSize(C.Record, C.Flags), C.Size) << C.Flags;
}

// INDX records: a header with its TAGX table, one data record.
std::vector<std::string> Index(const std::vector<std::array<uint8_t, 4>>& Tags, uint8_t Control,
                               const std::vector<std::pair<std::string, std::vector<uint32_t>>>& Entries) {
  TBytes H;
  H.Raw("INDX").U32BE(192).U32BE(0).U32BE(0).U32BE(0).U32BE(0).U32BE(1);
  H.Zeros(180 - H.Size()).U32BE(192);
  H.Zeros(192 - H.Size()).Raw("TAGX").U32BE(static_cast<uint32_t>(12 + 4 * Tags.size())).U32BE(1);
  for (const auto& T : Tags) H.U8(T[0]).U8(T[1]).U8(T[2]).U8(T[3]);
  TBytes D;
  D.Raw("INDX").U32BE(192).U32BE(0).U32BE(0).U32BE(0).U32BE(0 /* IDXT position, set below */)
      .U32BE(static_cast<uint32_t>(Entries.size()));
  D.Zeros(192 - D.Size());
  std::vector<uint16_t> Pos;
  for (const auto& [Name, Values] : Entries) {
    Pos.push_back(static_cast<uint16_t>(D.Size()));
    D.U8(static_cast<uint8_t>(Name.size())).Raw(Name).U8(Control);
    for (uint32_t V : Values) {
      // 7 bits a byte, most significant first, the last byte flagged.
      std::string Groups(1, static_cast<char>((V & 0x7F) | 0x80));
      for (V >>= 7; V != 0; V >>= 7) Groups.insert(Groups.begin(), static_cast<char>(V & 0x7F));
      D.Raw(Groups);
    }
  }
  uint32_t Idxt = static_cast<uint32_t>(D.Size());
  D.Raw("IDXT");
  for (uint16_t P : Pos) D.U16BE(P);
  std::string Data = D.Data;
  TBytes I;
  I.U32BE(Idxt);
  Data.replace(20, 4, I.Data);
  return {H.Data, Data};
}

std::string KF8Book(uint32_t InsertAt, uint32_t FragmentLength, bool Combined) {
  std::string Skeleton = "<html><body></body></html>";
  std::string Fragment = "<p>KF8 text</p>";
  std::string Css = "p { color: red }";
  std::string Flow = Skeleton + Fragment;
  TMobiOptions O;
  O.Version = 8;
  O.TextLength = static_cast<uint32_t>(Flow.size() + Css.size());
  // Records after the header: text, FDST, skeleton index (2), fragment index (2).
  O.Fdst = 2;
  O.SkelIdx = 3;
  O.FragIdx = 5;
  TBytes Fdst;
  Fdst.Raw("FDST").U32BE(12).U32BE(2).U32BE(0).U32BE(static_cast<uint32_t>(Flow.size()))
      .U32BE(static_cast<uint32_t>(Flow.size())).U32BE(O.TextLength);
  auto Skel = Index({{1, 1, 0x03, 0}, {6, 2, 0x0C, 0}, {0, 0, 0, 1}}, 0x05,
                    {{"SKEL0000000", {1, 0, static_cast<uint32_t>(Skeleton.size())}}});
  char Name[16];
  std::snprintf(Name, sizeof Name, "%010u", InsertAt);
  auto Frag = Index({{2, 1, 0x01, 0}, {3, 1, 0x02, 0}, {4, 1, 0x04, 0}, {6, 2, 0x08, 0}, {0, 0, 0, 1}}, 0x0F,
                    {{Name, {0, 0, 0, 0, FragmentLength}}});
  std::vector<std::string> KF8 = {Record0(O), Flow + Css, Fdst.Data, Skel[0], Skel[1], Frag[0], Frag[1]};
  if (!Combined) return Database(KF8);
  // A MOBI 6 part first, then a boundary record, then the KF8 part.
  TMobiOptions Old;
  Old.Boundary = 3;
  std::vector<std::string> All = {Record0(Old), "<p>Old text</p>", std::string("BOUNDARY")};
  All.insert(All.end(), KF8.begin(), KF8.end());
  return Database(All);
}

TEST(MobiReader, KF8FragmentsGoBackIntoTheirSkeletons) {
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  for (bool Combined : {false, true}) {
    TMobiBook B;
    std::string Book = KF8Book(12, 15, Combined);
    auto S = TMemoryStream::View(Book);
    B.LoadFromStream(*S);
    EXPECT_EQ(B.Html(), "<html><body><p>KF8 text</p></body></html>\n") << Combined;
    EXPECT_EQ(Body(B), "KF8 text") << Combined;
    EXPECT_TRUE(B.Warnings().empty());
  }
  // A fragment pointing outside the skeleton or the text: left out, with a
  // warning (the skeleton's own text stays).
  for (auto [At, Length] : {std::pair<uint32_t, uint32_t>{9999, 15}, {12, 100000}}) {
    TExtractOptions O;
    TExtraction R = ExtractBytes(KF8Book(At, Length, false), O);
    EXPECT_FALSE(R.Warnings.empty()) << At;
    EXPECT_EQ(R.Text.find("KF8 text"), std::string::npos);
  }
}

TEST(MobiReader, DrmAndDamage) {
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  TMobiOptions O;
  O.Encryption = 2;
  TExtraction R = ExtractBytes(Database({Record0(O), "<p>scrambled</p>"}), TExtractOptions());
  EXPECT_EQ(R.Status, esEncrypted);
  EXPECT_EQ(R.Message, "protected by DRM");
  EXPECT_TRUE(R.Text.empty());

  // Huffman compression without its tables, unknown compression, a
  // missing header: clear errors.
  TMobiOptions Huff;
  Huff.Compression = 17480;
  TMobiOptions Odd;
  Odd.Compression = 7;
  for (const std::string& Book : {Database({Record0(Huff), "x"}), Database({Record0(Odd), "x"}),
                                  Database({"short"})}) {
    TExtraction D = ExtractBytes(Book, TExtractOptions());
    EXPECT_EQ(D.Status, esDamaged);
    EXPECT_FALSE(D.Message.empty());
  }
  // Text records that end early: what is there, with a warning.
  TMobiOptions Long;
  Long.TextRecords = 5;
  TExtraction P = ExtractBytes(Database({Record0(Long), "<p>first</p>"}), TExtractOptions());
  EXPECT_EQ(P.Status, esPartial);
  EXPECT_NE(P.Text.find("first"), std::string::npos);
}

}  // namespace
}  // namespace docsift

namespace docsift {
namespace {

TEST(MobiReader, ConverterNotesAreTheFootnotesPart) {
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  TMobiOptions O;
  std::string Text =
      "<html><body><p>Text.<sup><a filepos=0000000200>1</a></sup></p><mbp:pagebreak/><p>Notes</p>"
      "<p>[<a filepos=0000000010>\xE2\x86\x90" "1</a>]</p><blockquote>The note.</blockquote></body></html>";
  std::string Book = Database({Record0(O), Text});
  TMobiBook B;
  auto S = TMemoryStream::View(Book);
  B.LoadFromStream(*S);
  EXPECT_EQ(Body(B), "Text.");
  std::vector<TNamedTextList> Parts = B.SecondaryTexts();
  ASSERT_EQ(Parts.size(), 2u);
  EXPECT_EQ(Parts[0].Name, "footnotes");
  EXPECT_EQ(test::Joined(*Parts[0].List), "The note.");
  EXPECT_EQ(Parts[1].List->Count(), 0);
}

}  // namespace
}  // namespace docsift
