#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pdf/QDWCrypt.h"
#include "pdf/QDWPDF.h"
#include "support/PDFBuilder.h"
#include "support/TestSupport.h"

using namespace docsift;
using docsift::test::TPDFBuilder;
using docsift::test::Utf8;

namespace {
std::string HexOf(const std::string& B) {
  static const char* D = "0123456789ABCDEF";
  std::string R = "<";
  for (unsigned char C : B) {
    R += D[C >> 4];
    R += D[C & 15];
  }
  return R + ">";
}

void Load(TQDPDFReader& R, const std::string& Bytes) {
  auto S = TMemoryStream::View(Bytes);
  R.LoadFromStream(*S);
}

std::string Message(TQDPDFReader& R, const std::string& Bytes) {
  try {
    Load(R, Bytes);
  } catch (const Exception& E) {
    return E.what();
  }
  return "";
}

const std::string kID(16, '\x11');
}  // namespace

TEST(QDWPDF, DocumentInformation) {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 4 0 R >>");
  B.Add(2, "<< /Title <FEFF00480069002003A9> /Author 3 0 R /Subject (Caf\\351 \\200 x) /Keywords (a, b)"
           " /Producer (Maker 1.0) /Creator (Not used) /CreationDate (D:20210305142233+01'00')"
           " /ModDate (D:2021) >>");
  B.Add(3, "(Indirect Author)");
  B.Add(4, "<< /Type /Pages /Kids [] /Count 0 >>");
  B.Trailer = "/Root 1 0 R /Info 2 0 R";
  TQDPDFReader R;
  Load(R, B.Build());
  const TQDWordSummaryInformation& S = R.SummaryInformation();
  EXPECT_EQ(Utf8(S.Title), "Hi Ω");
  EXPECT_EQ(Utf8(S.Author), "Indirect Author");
  EXPECT_EQ(Utf8(S.Subject), "Café • x");
  EXPECT_EQ(Utf8(S.Keywords), "a, b");
  EXPECT_EQ(Utf8(S.AppName), "Maker 1.0");
  EXPECT_EQ(DateTimeToISO8601(S.Created), "2021-03-05T14:22:33");
  EXPECT_EQ(DateTimeToISO8601(S.LastSaved), "2021-01-01T00:00:00");
  EXPECT_EQ(R.Version(), "1.7");
  EXPECT_EQ(R.RootTag, "1");
  EXPECT_EQ(R.InfoTag, "2");

  TQDPDFReader NoSummary;
  NoSummary.SetParseItems({wpiText});
  Load(NoSummary, B.Build());
  EXPECT_TRUE(NoSummary.SummaryInformation().Title.empty());
}

TEST(QDWPDF, DatesWithMissingFieldsTakeDefaults) {
  struct {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"D:2021", "2021-01-01T00:00:00"},        {"D:202103", "2021-03-01T00:00:00"},
      {"D:20210305", "2021-03-05T00:00:00"},    {"D:2021030514", "2021-03-05T14:00:00"},
      {"20210305142233Z", "2021-03-05T14:22:33"}, {"D:2017124", "2017-12-04T00:00:00"},
      {"D:20211305", ""},                       {"garbage", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(DateTimeToISO8601(PDFDateToDateTime(C.In)), C.Out) << C.In;
}

TEST(QDWPDF, HeaderMessageAndFraming) {
  TQDPDFReader R;
  EXPECT_EQ(Message(R, "not a pdf at all"), strPDFNotValid);
  EXPECT_EQ(R.Version(), "1.0");
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog >>");
  R.SetTextFormating(tfHTML);
  Load(R, B.Build());
  ASSERT_EQ(R.Text().Count(), 1);  // one complete document, without pages
  EXPECT_EQ(R.Text()[0].find(u"<!DOCTYPE html>"), 0u);
  EXPECT_NE(R.Text()[0].find(u"</html>"), WideString::npos);
}

namespace {
// An RC4 (revision 3, 128-bit) document: user password "user", owner
// password "owner"; the title is encrypted with object 2's key.
std::string RC4Document(bool Wrap) {
  TQDPDFStandardAlgorithm12 H;
  H.SetRevision(3);
  H.SetKeyLength(128);
  H.SetPermissions(static_cast<uint32_t>(-44));
  // /O: the padded user password encrypted under the owner password's key.
  std::string OKey = MD5Bytes(TQDPDFStandardEncryption::GetPaddedPassword("owner", 32));
  for (int I = 0; I < 50; ++I) OKey = MD5Bytes(OKey);
  std::string O = TQDPDFStandardEncryption::GetPaddedPassword("user", 32);
  for (int Round = 0; Round <= 19; ++Round) {
    std::string K = OKey;
    for (char& C : K) C = static_cast<char>(C ^ Round);
    O = RC4Bytes(K, O);
  }
  H.SetOwnerPasswordHash(O);
  std::string U = H.ComputeUserPassword(kID, "user") + std::string(16, '\0');
  std::string Key;
  H.ComputeKey(kID, "user", Key);
  std::string ObjKey = MD5Bytes(Key + std::string("\x02\x00\x00\x00\x00", 5)).substr(0, 16);
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog >>");
  B.Add(2, "<< /Title " + HexOf(RC4Bytes(ObjKey, "Secret title")) + " >>");
  B.Add(3, "<< /Filter /Standard /V 2 /R 3 /Length 128 /P -44 /O " + HexOf(O) + " /U " + HexOf(U) + " >>");
  B.Trailer = "/Root 1 0 R /Info 2 0 R /Encrypt 3 0 R /ID [" + HexOf(kID) + HexOf(kID) + "]";
  (void)Wrap;
  return B.Build();
}

// An AES-256 (revision 6) document with user password "abc" and owner
// password "xyz"; strings and streams use /AESV3.
std::string AES256Document() {
  TQDPDFStandardCryptFilter H;
  H.SetRevision(6);
  std::string FileKey(32, '\x5A');
  for (size_t I = 0; I < FileKey.size(); ++I) FileKey[I] = static_cast<char>(FileKey[I] + I);
  std::string Zero(16, '\0');
  std::string UVal(8, 'v'), UKey(8, 'k'), OVal(8, 'V'), OKeySalt(8, 'K');
  std::string U = H.ComputeKeyR5("abc", UVal, "") + UVal + UKey;
  std::string UE = AESEncryptCBC(H.ComputeKeyR5("abc", UKey, ""), Zero, FileKey);
  std::string O = H.ComputeKeyR5("xyz", OVal, U) + OVal + OKeySalt;
  std::string OE = AESEncryptCBC(H.ComputeKeyR5("xyz", OKeySalt, U), Zero, FileKey);
  std::string IV(16, '\x07');
  std::string Title = "Locked title";
  std::string Padded = Title + std::string(4, '\x04');
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog >>");
  B.Add(2, "<< /Title " + HexOf(IV + AESEncryptCBC(FileKey, IV, Padded)) + " >>");
  B.Add(3, "<< /Filter /Standard /V 5 /R 6 /Length 256 /P -4 /O " + HexOf(O) + " /U " + HexOf(U) + " /OE " +
               HexOf(OE) + " /UE " + HexOf(UE) +
               " /CF << /StdCF << /CFM /AESV3 /AuthEvent /DocOpen /Length 32 >> >> /StmF /StdCF /StrF /StdCF >>");
  B.Trailer = "/Root 1 0 R /Info 2 0 R /Encrypt 3 0 R /ID [" + HexOf(kID) + HexOf(kID) + "]";
  return B.Build();
}
}  // namespace

TEST(QDWPDF, EncryptedDocumentsOpenWithUserOrOwnerPassword) {
  struct {
    const char* Name;
    std::string File;
    const char* User;
    const char* Owner;
    const char* Title;
  } Cases[] = {
      {"RC4 revision 3", RC4Document(false), "user", "owner", "Secret title"},
      {"AES-256 revision 6", AES256Document(), "abc", "xyz", "Locked title"},
  };
  for (const auto& C : Cases) {
    for (const char* Pw : {C.User, C.Owner}) {
      TQDPDFReader R;
      R.SetPassword(Pw);
      Load(R, C.File);
      EXPECT_EQ(Utf8(R.SummaryInformation().Title), C.Title) << C.Name << " " << Pw;
      EXPECT_TRUE(R.IsPasswordProtected());
    }
    for (const char* Pw : {"", "wrong"}) {
      TQDPDFReader R;
      R.SetDocumentPassword(Pw);
      EXPECT_EQ(Message(R, C.File), strPDFPasswordNotValid) << C.Name << " '" << Pw << "'";
    }
  }
}

TEST(QDWPDF, PermissionBits) {
  TQDPDFStandardAlgorithm12 H;
  H.SetPermissions(static_cast<uint32_t>(-44));
  EXPECT_TRUE(H.CanPrintDocument());
  EXPECT_FALSE(H.CanModifyDocument());
  EXPECT_TRUE(H.CanExtractContent());
  EXPECT_FALSE(H.CanModifyAnnotations());
  EXPECT_TRUE(H.CanFillInForm() && H.CanFormFieldFill2() && H.CanContentCopy2() && H.CanContentAccessibility() &&
              H.CanPrintDocumentHighLevel());
}

TEST(QDWPDF, UnsupportedSecurityMessages) {
  struct {
    const char* Dict;
    const char* Message;
  } Cases[] = {
      {"<< /Filter /Adobe.PubSec /V 1 >>", "The encryption method is not supported in current version"},
      {"<< /Filter /Standard /V 3 /R 3 >>", "Algorithm 3 for Standard encryption is not supported"},
      {"<< /Filter /Standard /V 7 >>", "Unknown algorithm (7) for Standard encryption"},
      {"<< /Filter /Standard /V 2 /R 9 >>", "Unknown (or nonsupported) revision for Standard encryption (Algorithm 1)"},
      {"<< /Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /Foo >> >> /StmF /StdCF >>",
       "Invalid method used (/Foo) for Standard encryption"},
      {"<< /Filter /Standard /V 4 /R 4 /CF << /StdCF << /CFM /V2 /AuthEvent /Never >> >> >>",
       "Invalid event (/Never) to be to trigger the authorization for Standard encryption"},
      {"<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> >>", "Password is not valid"},
  };
  for (const auto& C : Cases) {
    TPDFBuilder B;
    B.Add(1, "<< /Type /Catalog >>");
    B.Add(3, C.Dict);
    B.Trailer = "/Root 1 0 R /Encrypt 3 0 R";
    TQDPDFReader R;
    EXPECT_EQ(Message(R, B.Build()), C.Message) << C.Dict;
  }
}

TEST(QDWPDF, TextOperationsForCallers) {
  EXPECT_EQ(GetTagValue("/count", "<< /Type /Pages /Count 010 >>"), "10");
  EXPECT_EQ(GetTagValue("/rotate", "/rotate 0 /type /page"), "0");
  EXPECT_EQ(GetTagValue("/title", "/Title (A b/c) /X 1"), "(A b/c)");
  ByteString S = "12 0 R /Parent 3 0 R";
  EXPECT_EQ(PopObjectRef(S), "12");
  EXPECT_EQ(S, " /Parent 3 0 R");
  TrimBlanks(S, true);
  EXPECT_EQ(S, "/Parent 3 0 R");
  EXPECT_EQ(GetTagList("/w", "<< /w [1 2 1] /size 4 >>"), "1 2 1");
  EXPECT_EQ(GetRefBody("3 0 obj\n<< /a 1 >>\nendobj\n4 0 obj", "obj", false), "<< /a 1 >>\nendobj");
  ByteString Tail = "trailer\nstartxref\n123\n%%EOF\n";
  EXPECT_EQ(GetLastLine(Tail, 7, true), "%%EOF");
  EXPECT_EQ(GetInfoTag("/Title", "<< /Title <48 69> >>", true, true), "Hi");
  EXPECT_EQ(GetItemType("<< /Type /XRef >>"), "/xref");
  EXPECT_EQ(Reverse("abc"), "cba");
}

TEST(QDWPDF, RawObjectOperations) {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog >>");
  B.AddStream(2, "/Filter /FlateDecode", docsift::test::Deflate("BT (Hi) Tj ET"));
  TQDPDFReader R;
  Load(R, B.Build());
  ByteString Body = R.GetBodyByRefNo(nullptr, 2);
  ByteString Filter;
  int Length = 0, Length1 = 0;
  R.GetFilterContent(nullptr, Body, Filter, Length, Length1);
  EXPECT_EQ(Filter, "/flatedecode");
  EXPECT_GT(Length, 0);
  int Unpacked = Length1;
  EXPECT_EQ(R.GetStreamContent(Filter, Body, Length, Unpacked, 2), "BT (Hi) Tj ET");
  EXPECT_EQ(Unpacked, 13);
  Unpacked = 0;
  EXPECT_EQ(R.DecodeContentByFilter("/ASCIIHexDecode", "4869>", 5, Unpacked, 0, 0), "Hi");
}

// Every corpus PDF loads without crash; encrypted ones open with the
// manifest's password and refuse a wrong one.
TEST(QDWPDF, CorpusLoads) {
  std::string Dir = docsift::test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  std::ifstream M(Dir + "/MANIFEST.tsv");
  std::string Line;
  int Files = 0, Encrypted = 0;
  while (std::getline(M, Line)) {
    std::vector<std::string> Col;
    std::stringstream SS(Line);
    for (std::string C; std::getline(SS, C, '\t');) Col.push_back(C);
    if (Col.size() < 4 || Col[1] != "pdf") continue;
    ++Files;
    std::string Bytes = docsift::test::ReadFileBytes(Dir + "/" + Col[0]);
    TQDPDFReader R;
    R.SetPassword(Col[3]);
    std::string Err = Message(R, Bytes);
    bool NoPassword = Col.size() > 6 && Col[3].empty() && Col[6].find("user password is") != std::string::npos;
    if (NoPassword) continue;  // a password the manifest does not give
    EXPECT_EQ(Err, "") << Col[0];
    if (R.IsPasswordProtected() && R.Encryption() && !Col[3].empty()) {
      ++Encrypted;
      TQDPDFReader W;
      W.SetPassword(Col[3] + "x");
      EXPECT_EQ(Message(W, Bytes), strPDFPasswordNotValid) << Col[0];
    }
  }
  EXPECT_GT(Files, 0);
  EXPECT_GT(Encrypted, 0);
}

// The trailer's /ID names an object the table does not list: fetching it
// rebuilds the table (and the trailer) in the middle of the load.
TEST(QDWPDF, TableRebuiltWhileReadingTheTrailer) {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog >>");
  B.Add(2, "<< /Title (After rebuild) >>");
  B.Trailer = "/Root 1 0 R /Info 2 0 R /ID 9 0 R";
  std::string File = B.Build();
  File.insert(File.find("xref"), "9 0 obj [<0102> <0304>] endobj\n");
  size_t X = File.rfind("startxref\n") + 10;
  File.replace(X, File.find('\n', X) - X, std::to_string(File.find("xref\n0")));
  TQDPDFReader R;
  Load(R, File);
  EXPECT_EQ(R.DocID(), "\x01\x02\x03\x04");
  EXPECT_EQ(Utf8(R.SummaryInformation().Title), "After rebuild");
}

namespace {
// A one-page document whose /Contents is the array Refs of the streams
// Streams (object 10 + index), drawn with Helvetica as /F1.
std::string ContentsDocument(const std::vector<std::string>& Streams, const std::string& Refs, bool Flate) {
  TPDFBuilder B;
  B.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  B.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
  B.Add(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 4 0 R >> >> /Contents " + Refs + " >>");
  B.Add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t I = 0; I < Streams.size(); ++I)
    B.AddStream(10 + static_cast<int>(I), Flate ? "/Filter /FlateDecode" : "", Flate ? docsift::test::Deflate(Streams[I]) : Streams[I]);
  return B.Build();
}

std::string BodyText(TQDPDFReader& R) { return docsift::test::Joined(R.Text()); }
}  // namespace

TEST(QDWPDF, ContentPartsFormOneStream) {
  // A statement goes on from one part into the next (operands before,
  // operator after the split), as if the parts were joined.
  TQDPDFReader R;
  Load(R, ContentsDocument({"BT /F1 12 Tf 72 700", "Td (Split) Tj ET"}, "[10 0 R 11 0 R]", false));
  EXPECT_NE(BodyText(R).find("Split"), std::string::npos) << BodyText(R);
  EXPECT_TRUE(R.Warnings().empty());
  EXPECT_EQ(R.Pages().GetPage(0)->Items().Count(), 1);
  EXPECT_EQ(R.Pages().GetPage(0)->Items().GetItem(0)->Left(), 72);
}

TEST(QDWPDF, EightReferencesToOneBigStreamShareTheBudget) {
  // /Contents names the same stream eight times; decoding it is paid for
  // each time, so the second copy meets the document's limit: the text of
  // the first copy is kept, with one warning.
  const std::string Content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\n" + std::string(3 << 20, ' ') + "\n";
  const std::string File = ContentsDocument({Content}, "[10 0 R 10 0 R 10 0 R 10 0 R 10 0 R 10 0 R 10 0 R 10 0 R]", true);
  TQDPDFReader R;
  TWorkLimits L;
  L.MaxDecoded = 4 << 20;
  R.SetWorkLimits(L);
  Load(R, File);
  EXPECT_NE(BodyText(R).find("Hello"), std::string::npos);
  ASSERT_EQ(R.Warnings().size(), 1u);
  EXPECT_NE(R.Warnings()[0].find("limit of decoded data reached (4194304 bytes)"), std::string::npos);
  // The default limits read all eight copies; the same string drawn again
  // in the same place adds nothing.
  TQDPDFReader D;
  Load(D, File);
  EXPECT_TRUE(D.Warnings().empty());
  EXPECT_EQ(Utf8(D.Pages().GetPage(0)->PlainText()), "Hello");
}

TEST(QDWPDF, BigStreamIsInterpretedPieceByPiece) {
  // Over 16 MiB of content: a string literal straddles the boundary of the
  // pieces it is inflated in, and still comes out whole.
  const std::string Head = "BT /F1 12 Tf 72 700 Td ";
  std::string Content = Head + std::string((16u << 20) - Head.size() - 4, ' ') + "(Farther) Tj ET";
  TQDPDFReader R;
  Load(R, ContentsDocument({Content}, "10 0 R", true));
  EXPECT_EQ(Utf8(R.Pages().GetPage(0)->PlainText()), "Farther");
  // An operator limit stops the page where it is, with a warning.
  TQDPDFReader O;
  TWorkLimits L;
  L.MaxOperators = 9;  // up to the first Tj
  O.SetWorkLimits(L);
  Load(O, ContentsDocument({"BT /F1 12 Tf 72 700 Td (Kept) Tj 0 -20 Td (Lost) Tj ET"}, "10 0 R", false));
  EXPECT_EQ(Utf8(O.Pages().GetPage(0)->PlainText()), "Kept");
  ASSERT_EQ(O.Warnings().size(), 1u);
  EXPECT_NE(O.Warnings()[0].find("limit of content operators reached (9)"), std::string::npos);
}
