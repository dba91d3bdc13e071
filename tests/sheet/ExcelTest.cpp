#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "design/MSWordReg.h"
#include "extract/Extract.h"
#include "framework/Classes.h"
#include "framework/QDWCrypt.h"
#include "readers/MSExcel.h"
#include "support/CliRunner.h"
#include "support/CompoundFileBuilder.h"
#include "support/TestSupport.h"

using namespace docsift;
using namespace docsift::test;

namespace {

std::string Rec(uint16_t Type, const std::string& Data) { return TBytes().U16LE(Type).U16LE(uint16_t(Data.size())).Data + Data; }

// BIFF8 strings: 8-bit ("compressed") when every character fits, else UTF-16.
std::string Chars(const std::u16string& S, bool& High) {
  High = false;
  for (char16_t C : S) High = High || C > 0xFF;
  TBytes B;
  for (char16_t C : S) High ? B.U16LE(C) : B.U8(uint8_t(C));
  return B.Data;
}
std::string Str16(const std::u16string& S) {
  bool High;
  std::string C = Chars(S, High);
  return TBytes().U16LE(uint16_t(S.size())).U8(High ? 1 : 0).Data + C;
}
std::string Str8(const std::u16string& S) {
  bool High;
  std::string C = Chars(S, High);
  return TBytes().U8(uint8_t(S.size())).U8(High ? 1 : 0).Data + C;
}
std::string Cell(uint16_t Row, uint16_t Col, uint16_t Xf) { return TBytes().U16LE(Row).U16LE(Col).U16LE(Xf).Data; }
std::string Double(double V) {
  uint64_t Bits;
  std::memcpy(&Bits, &V, 8);
  return TBytes().U64LE(Bits).Data;
}
std::string Bof(uint16_t Kind, uint16_t Version = 0x0600) {
  return Rec(0x0809, TBytes().U16LE(Version).U16LE(Kind).U16LE(0x0DBB).U16LE(0x07CC).U32LE(0).U32LE(0x0206).Data);
}
std::string Eof() { return Rec(0x000A, ""); }
std::string Xf(uint16_t Format) { return Rec(0x00E0, TBytes().U16LE(0).U16LE(Format).Zeros(16).Data); }

struct TSheetSpec {
  std::u16string Name;
  std::string Records;  // the cell records between BOF and EOF
  uint8_t State = 0, Type = 0;
};

// A BIFF8 workbook stream: globals (Globals inserted after the code page,
// the BOUNDSHEETs, SstRecords), then each sheet's substream.
std::string WorkbookStream(const std::vector<TSheetSpec>& Sheets, const std::string& Globals,
                           const std::string& SstRecords, uint16_t BofVersion = 0x0600) {
  const bool Biff8 = BofVersion == 0x0600;
  auto Head = [&](const std::vector<uint32_t>& Pos) {
    std::string G = Bof(0x0005, BofVersion) + Rec(0x0042, TBytes().U16LE(Biff8 ? 1200 : 1251).Data) + Globals;
    for (size_t I = 0; I < Sheets.size(); ++I) {
      std::string Name;
      if (Biff8) {
        Name = Str8(Sheets[I].Name);
      } else {
        std::string B = WideToCodePage(Sheets[I].Name, 1251);
        Name = TBytes().U8(uint8_t(B.size())).Data + B;
      }
      G += Rec(0x0085, TBytes().U32LE(Pos[I]).U8(Sheets[I].State).U8(Sheets[I].Type).Data + Name);
    }
    return G + SstRecords + Eof();
  };
  std::vector<uint32_t> Pos(Sheets.size(), 0);
  std::string Out = Head(Pos);
  std::string Body;
  for (size_t I = 0; I < Sheets.size(); ++I) {
    Pos[I] = uint32_t(Out.size() + Body.size());
    Body += Bof(Sheets[I].Type == 2 ? 0x0020 : 0x0010, BofVersion) + Sheets[I].Records + Eof();
  }
  return Head(Pos) + Body;
}

std::string Xls(const std::string& Stream, const std::string& StreamName = "Workbook") {
  return TCompoundFileBuilder().AddStream(StreamName, Stream).Build().Data;
}

struct TLoaded {
  TMSExcelDocument Doc;
  explicit TLoaded(const std::string& Bytes, TMSTextFormating Form = tfPlainText, bool Hidden = false,
                   const std::string* Password = nullptr) {
    Doc.SetTextFormating(Form);
    if (Hidden) {
      TQDWParseItems Items = Doc.ParseItems();
      Items.Include(wpiHiddenText);
      Doc.SetParseItems(Items);
    }
    if (Password) Doc.SetDocumentPassword(*Password);
    auto S = TMemoryStream::View(Bytes);
    Doc.LoadFromStream(*S);
  }
  std::string Text() { return Joined(Doc.Text()); }
};

// Globals shared by the tests: XF 0 General, 1 a custom date, 2 percent,
// 3 built-in 14 (short date), 4 a custom currency.
std::string StyleGlobals() {
  return Rec(0x041E, TBytes().U16LE(164).Data + Str16(u"yyyy-mm-dd")) +
         Rec(0x041E, TBytes().U16LE(165).Data + Str16(u"#,##0.00 \"€\"")) + Xf(0) + Xf(164) + Xf(10) + Xf(14) +
         Xf(165);
}

// The shared strings, the table split over CONTINUE records mid-string:
// the second half restarts with its own flag byte (8-bit, then UTF-16).
std::string SplitSst() {
  std::string Head = TBytes().U32LE(4).U32LE(4).Data + Str16(u"Name") + Str16(u"Größe");
  // "Hello Wörld日本" split after "Hello W": continued as UTF-16.
  std::string Long = TBytes().U16LE(13).U8(0).Data + "Hello W";
  std::string Cont = TBytes().U8(1).U16LE(u'ö').U16LE(u'r').U16LE(u'l').U16LE(u'd').U16LE(u'日').U16LE(u'本').Data;
  // A rich string with runs and a phonetic extension block.
  std::string Rich = TBytes().U16LE(4).U8(0x0C).U16LE(1).U32LE(6).Data + "bold" + TBytes().U16LE(0).U16LE(1).Data +
                     std::string(6, 'x');
  return Rec(0x00FC, Head + Long) + Rec(0x003C, Cont + Rich);
}

std::string BasicSheet() {
  return Rec(0x00FD, Cell(0, 0, 0) + TBytes().U32LE(0).Data) + Rec(0x00FD, Cell(0, 1, 0) + TBytes().U32LE(1).Data) +
         Rec(0x00FD, Cell(0, 3, 0) + TBytes().U32LE(2).Data) +
         Rec(0x0203, Cell(1, 0, 1) + Double(45306)) +                                 // date
         Rec(0x027E, Cell(1, 1, 0) + TBytes().U32LE((1278u << 2) | 3u).Data) +       // RK 12.78 as integer / 100
         Rec(0x00BD, TBytes().U16LE(1).U16LE(2).U16LE(3).U32LE(uint32_t(45306) << 2 | 2).U16LE(4).U32LE(
                                                       (123456u << 2) | 3u).U16LE(3).Data) +  // MULRK C2:D2
         Rec(0x0205, Cell(2, 0, 0) + TBytes().U8(1).U8(0).Data) +                     // TRUE
         Rec(0x0205, Cell(2, 1, 0) + TBytes().U8(0x07).U8(1).Data) +                  // #DIV/0!
         Rec(0x0006, Cell(2, 2, 0) + TBytes().U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U16LE(0xFFFF).U16LE(0).U32LE(0).Data) +
         Rec(0x0207, Str16(u"formula text")) +
         Rec(0x0006, Cell(2, 3, 0) + Double(2.5) + TBytes().U16LE(0).U32LE(0).Data) +
         Rec(0x0204, Cell(3, 1, 0) + Str16(u"label")) + Rec(0x00FD, Cell(3, 0, 0) + TBytes().U32LE(3).Data) +
         Rec(0x00FD, Cell(4, 0, 0) + TBytes().U32LE(99).Data);  // index out of the table: no cell
}

// RC4 (version 1.1) with Password: the FILEPASS record to put into the
// globals, and the stream encrypted after it (record data by stream
// position in 1024-byte blocks; headers, BOFs and the sheet positions of
// BOUNDSHEET in the clear).
struct TRC4 {
  explicit TRC4(const std::string& Password) {
    for (int I = 0; I < 16; ++I) Salt[size_t(I)] = char(0x21 + I * 5), Verifier[size_t(I)] = char(0x80 ^ (I * 11));
    std::string Pw;
    for (char16_t C : Utf8ToWide(Password)) Pw += TBytes().U16LE(C).Data;
    std::string Five = MD5Bytes(Pw).substr(0, 5), Repeated;
    for (int I = 0; I < 16; ++I) Repeated += Five + Salt;
    Base = MD5Bytes(Repeated).substr(0, 5);
  }
  std::string Key(uint32_t Block) const { return MD5Bytes(Base + TBytes().U32LE(Block).Data); }
  std::string FilePass() const {
    return Rec(0x002F, TBytes().U16LE(1).U16LE(1).U16LE(1).Data + Salt + RC4Bytes(Key(0), Verifier + MD5Bytes(Verifier)));
  }
  std::string Encrypt(std::string S) const {
    size_t Pos = S.find(FilePass());
    Pos += FilePass().size();
    std::string Stream;
    for (uint32_t B = 0; B * 1024 < S.size(); ++B) Stream += RC4Bytes(Key(B), std::string(1024, '\0'));
    while (Pos + 4 <= S.size()) {
      uint16_t Type = uint16_t(uint8_t(S[Pos]) | uint8_t(S[Pos + 1]) << 8);
      size_t Len = size_t(uint8_t(S[Pos + 2]) | uint8_t(S[Pos + 3]) << 8);
      size_t From = Type == 0x0809 ? Len : Type == 0x0085 ? 4 : 0;
      for (size_t K = From; K < Len; ++K) S[Pos + 4 + K] = char(S[Pos + 4 + K] ^ Stream[Pos + 4 + K]);
      Pos += 4 + Len;
    }
    return S;
  }
  std::string Salt = std::string(16, '\0'), Verifier = std::string(16, '\0'), Base;
};

}  // namespace

TEST(Excel, CellsAsShownRowByRow) {
  std::string Book = Xls(WorkbookStream({{u"Data", BasicSheet()}, {u"Empty", ""}}, StyleGlobals(), SplitSst()));
  TLoaded L(Book);
  // The sheet's name is a caption: a heading in HTML, not text in plain.
  EXPECT_EQ(L.Text(),
            "Name\tGröße\t\tHello Wörld日本\n"
            "2024-01-15\t12.78\t01/15/2024\t1,234.56 €\n"
            "TRUE\t#DIV/0!\tformula text\t2.5\n"
            "bold\tlabel");
  EXPECT_TRUE(L.Doc.Warnings().empty());
  TLoaded H(Book, tfHTML);
  EXPECT_NE(H.Text().find("<h2>Data</h2>\n<table>\n<tr><td><p>Name</p>\n</td><td><p>Größe</p>\n</td><td></td>"),
            std::string::npos)
      << H.Text();
}

TEST(Excel, SheetKindsVisibilityAndPositions) {
  std::string Cell1 = Rec(0x0203, Cell(0, 0, 0) + Double(1));
  std::vector<TSheetSpec> Sheets = {{u"Shown", Cell1}, {u"Hidden", Cell1, 1}, {u"Chart", "", 0, 2}};
  std::string Book = Xls(WorkbookStream(Sheets, "", ""));
  TLoaded L(Book);
  EXPECT_EQ(L.Text(), "1");
  EXPECT_NE(TLoaded(Book, tfHTML).Text().find("<h2>Shown</h2>"), std::string::npos);
  ASSERT_EQ(L.Doc.Warnings().size(), 1u);
  EXPECT_NE(L.Doc.Warnings()[0].find("chart sheet Chart"), std::string::npos);
  EXPECT_EQ(TLoaded(Book, tfPlainText, true).Text(), "1\n1");
  std::string WithHidden = TLoaded(Book, tfHTML, true).Text();
  EXPECT_LT(WithHidden.find("<h2>Shown</h2>"), WithHidden.find("<h2>Hidden</h2>")) << WithHidden;
  EXPECT_NE(WithHidden.find("<h2>Hidden</h2>"), std::string::npos) << WithHidden;

  // A sheet position outside the stream, and two entries at one position.
  std::string S = WorkbookStream({{u"A", Cell1}, {u"B", Cell1}}, "", "");
  size_t Bs = S.find(std::string("\x85\x00", 2));
  ASSERT_NE(Bs, std::string::npos);
  std::string Bad = S;
  Bad.replace(Bs + 4, 4, TBytes().U32LE(0x7FFFFFF0).Data);
  TLoaded B(Xls(Bad), tfHTML);
  EXPECT_NE(B.Text().find("<h2>B</h2>"), std::string::npos) << B.Text();
  EXPECT_EQ(B.Text().find("<h2>A</h2>"), std::string::npos) << B.Text();
  EXPECT_EQ(B.Doc.Warnings().size(), 1u);
}

TEST(Excel, HostileStreamsStayBounded) {
  std::string Cell1 = Rec(0x00FD, Cell(0, 0, 0) + TBytes().U32LE(0).Data);
  // A string table that claims 2^31 strings and holds one; a CONTINUE
  // chain of 20000 empty records; a record whose length runs past the end.
  std::string Sst = Rec(0x00FC, TBytes().U32LE(0x80000000u).U32LE(0x80000000u).Data + Str16(u"only"));
  for (int I = 0; I < 20000; ++I) Sst += Rec(0x003C, "");
  std::string Stream = WorkbookStream({{u"S", Cell1 + Rec(0x0204, Cell(0, 1, 0) + TBytes().U16LE(60000).U8(1).Data + "ab")}},
                                      "", Sst);
  // The sheet's end is lost: its last record claims more than is there.
  Stream.resize(Stream.size() - 4);
  Stream += TBytes().U16LE(0x0203).U16LE(0xFFFF).Data + "xyz";
  auto Start = std::chrono::steady_clock::now();
  TLoaded L(Xls(Stream));
  EXPECT_EQ(L.Text(), "only\t" + Utf8(u"\x6261"));  // the one character that is there
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));

  // Two thousand sheets whose positions all fall into one run of records:
  // the work budget stops the rereading, with a warning.
  {
    const int Sheets = 2000;
    auto Head = [&](uint32_t Start) {
      std::string G = Bof(0x0005);
      for (int I = 0; I < Sheets; ++I)
        G += Rec(0x0085, TBytes().U32LE(Start + uint32_t(I) * 20).U8(0).U8(0).Data + Str8(u"S"));
      return G + Eof();
    };
    std::string Body;
    for (int I = 0; I < Sheets; ++I) Body += Bof(0x0010);
    for (int I = 0; I < 20000; ++I) Body += Rec(0x0203, Cell(uint16_t(I), 0, 0) + Double(I));
    for (int I = 0; I < Sheets; ++I) Body += Eof();
    uint32_t Start = uint32_t(Head(0).size());
    TMSExcelDocument Doc;
    TWorkLimits Limits;
    Limits.MaxOperators = 2000000;
    Doc.SetWorkLimits(Limits);
    std::string File = Xls(Head(Start) + Body);
    auto S = TMemoryStream::View(File);
    auto T0 = std::chrono::steady_clock::now();
    Doc.LoadFromStream(*S);
    EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(10));
    ASSERT_FALSE(Doc.Warnings().empty());
    EXPECT_NE(Doc.Warnings().back().find("limit of content operators"), std::string::npos) << Doc.Warnings().back();
  }

  // Cells outside the sheet's range (column 16384 and beyond): dropped.
  TLoaded R(Xls(WorkbookStream({{u"S", Rec(0x0203, Cell(0, 0xFFFF, 0) + Double(1)) + Rec(0x0203, Cell(0, 1, 0) + Double(2))}},
                               "", "")));
  EXPECT_EQ(R.Text(), "\t2");
  EXPECT_FALSE(R.Doc.Warnings().empty());

  // Globals records cut shorter than their fixed fields (a format, a
  // sheet entry, in BIFF8 and BIFF5): skipped, the sheets still read.
  for (uint16_t Version : {uint16_t(0x0600), uint16_t(0x0500)}) {
    for (const std::string& Short : {Rec(0x041E, "\x01"), Rec(0x0085, std::string(3, '\0')), Rec(0x0085, "")}) {
      SCOPED_TRACE(testing::Message() << std::hex << Version << " " << Short.size());
      TLoaded Cut(Xls(WorkbookStream({{u"S", Rec(0x0203, Cell(0, 0, 0) + Double(7))}}, Short, "", Version)));
      EXPECT_NE(Cut.Text().find("7"), std::string::npos) << Cut.Text();
    }
  }

  // No workbook stream, a stream that is no BIFF, a storage that is no
  // compound file.
  EXPECT_THROW(TLoaded{Xls("x", "Other")}, Exception);
  EXPECT_THROW(TLoaded{Xls("garbage!")}, Exception);
  EXPECT_THROW(TLoaded{std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 broken")}, Exception);
}

TEST(Excel, Biff5CodePageAndNotes) {
  // Excel 5: "Book" stream, 8-bit strings in the workbook's code page
  // (1251), LABEL cells, a NOTE with its text, header and footer.
  auto Cp = [](const std::u16string& S) { return WideToCodePage(S, 1251); };
  std::string Label = Cp(u"Привет");
  std::string Note = Cp(u"Заметка");
  std::string Head = Cp(u"&CОтчёт");
  std::string Records = Rec(0x0204, Cell(0, 0, 0) + TBytes().U16LE(uint16_t(Label.size())).Data + Label) +
                        Rec(0x0203, Cell(0, 1, 0) + Double(3.5)) +
                        Rec(0x0014, TBytes().U8(uint8_t(Head.size())).Data + Head) +
                        Rec(0x001C, TBytes().U16LE(0).U16LE(0).U16LE(uint16_t(Note.size())).Data + Note);
  TLoaded L(Xls(WorkbookStream({{u"Лист", Records}}, "", "", 0x0500), "Book"));
  EXPECT_EQ(L.Text(), "Привет\t3.5");
  EXPECT_NE(TLoaded(Xls(WorkbookStream({{u"Лист", Records}}, "", "", 0x0500), "Book"), tfHTML).Text().find("<h2>Лист</h2>"),
            std::string::npos);
  EXPECT_EQ(Joined(L.Doc.HeaderText()), "Отчёт");
  EXPECT_EQ(Joined(L.Doc.AnnotationText()), "Заметка");
}

TEST(Excel, RC4EncryptedWorkbooks) {
  std::string Cells = Rec(0x00FD, Cell(0, 0, 0) + TBytes().U32LE(1).Data) + Rec(0x0203, Cell(0, 1, 2) + Double(0.5));
  for (const char* Password : {"secret", "VelvetSweatshop"}) {
    TRC4 C(Password);
    std::string Book = Xls(C.Encrypt(WorkbookStream({{u"Geheim", Cells}}, C.FilePass() + StyleGlobals(), SplitSst())));
    TExtraction Refused = ExtractBytes(Book);
    TExtractOptions O;
    O.Passwords = {"wrong", "secret"};
    TExtraction R = ExtractBytes(Book, O);
    EXPECT_EQ(R.Status, esOk) << Password << ": " << R.Message;
    EXPECT_EQ(R.Text, "Größe\t50.00%\n") << Password;
    // The default password opens its workbook without one, as in Excel.
    EXPECT_EQ(Refused.Status, std::string(Password) == "secret" ? esEncrypted : esOk) << Password;
  }
}

TEST(Excel, DetectedAndExtractedInOneCall) {
  std::string Book = Xls(WorkbookStream({{u"S", Rec(0x0203, Cell(0, 0, 0) + Double(7))}}, "", ""));
  TDetectProbe Probe(Book, "");
  const TReaderInfo* Info = DetectReader(Probe);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Name, "xls");
  TExtraction R = ExtractBytes(Book);
  EXPECT_EQ(R.Status, esOk) << R.Message;
  EXPECT_EQ(R.MimeType, "application/vnd.ms-excel");
  EXPECT_EQ(R.Text, "7\n");

  std::string Path = CliTempPath("book.xls");
  PutFile(Path, Book);
  // Markdown: the sheet's name as a heading, then its table.
  TCliRun C = RunCli("--format md " + ShellQuote(Path));
  EXPECT_EQ(C.Status, 0) << C.Err;
  EXPECT_NE(C.Out.find("## S\n\n| 7 |"), std::string::npos) << C.Out;
}

TEST(Excel, Corpus) {
  std::string Dir = CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  struct {
    const char* File;
    std::vector<std::string> Passwords;
    TExtractStatus Status;
    const char* Contains;
  } Cases[] = {
      {"public/xls/tika-encrypted-pass-tika.xls", {}, esEncrypted, ""},
      {"public/xls/tika-encrypted-pass-tika.xls", {"nope", "tika"}, esOk, "This is an Encrypted Excel spreadsheet"},
      {"public/xls/poi-xor-obfuscation-pw-abc.xls", {}, esEncrypted, ""},
      {"public/xls/poi-xor-obfuscation-pw-abc.xls", {"abc"}, esOk, ""},
      {"public/xls/tika-excel95-biff5.xls", {}, esEmpty, ""},  // blank cells only
      {"public/xls/poi-excel3-biff3.xls", {}, esOk, ""},
  };
  for (const auto& C : Cases) {
    std::string Path = Dir + "/" + C.File;
    if (!std::filesystem::exists(Path)) continue;
    TExtractOptions O;
    O.Passwords = C.Passwords;
    TExtraction R = Extract(Path, O);
    EXPECT_EQ(R.Status, C.Status) << C.File << ": " << R.Message;
    EXPECT_NE(R.Text.find(C.Contains), std::string::npos) << C.File << ": " << R.Text;
  }
  for (const char* Id : {"s01-budget", "s02-multilingual"}) {
    std::string Base = Dir + "/generated/" + Id + "/" + Id;
    if (!std::filesystem::exists(Base + ".xls")) continue;
    TExtraction R = Extract(Base + ".xls");
    EXPECT_EQ(R.Status, esOk);
    std::string Cells = ReadFileBytes(Base + ".cells.tsv");
    size_t Pos = Cells.find('\n') + 1;
    while (Pos < Cells.size()) {
      size_t End = Cells.find('\n', Pos);
      std::string Line = Cells.substr(Pos, End - Pos);
      Pos = End == std::string::npos ? Cells.size() : End + 1;
      std::string Shown = Line.substr(Line.rfind('\t') + 1);
      size_t Nl = Shown.find("\\n");
      if (Nl != std::string::npos) Shown = Shown.substr(0, Nl);
      EXPECT_NE(R.Text.find(Shown), std::string::npos) << Id << ": " << Line;
    }
  }
}
