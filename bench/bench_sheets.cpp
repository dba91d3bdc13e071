#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchCorpus.h"
#include "framework/Classes.h"
#include "readers/MSExcel.h"
#include "readers/MSExcelX.h"
#include "readers/NumberFormat.h"

using namespace docsift;

namespace {
void Put16(std::string& S, unsigned V) { S.push_back(char(V & 0xFF)); S.push_back(char((V >> 8) & 0xFF)); }
void Put32(std::string& S, unsigned V) { Put16(S, V & 0xFFFF); Put16(S, V >> 16); }

// A ZIP of stored members (the reader's work is the XML, not inflation).
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& Members) {
  std::string Out, Central;
  for (auto& [Name, Content] : Members) {
    unsigned Crc = static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(Content.data()), static_cast<uInt>(Content.size())));
    unsigned Offset = static_cast<unsigned>(Out.size()), Size = static_cast<unsigned>(Content.size());
    Put32(Out, 0x04034B50); Put16(Out, 20); Put16(Out, 0); Put16(Out, 0); Put32(Out, 0);
    Put32(Out, Crc); Put32(Out, Size); Put32(Out, Size); Put16(Out, static_cast<unsigned>(Name.size())); Put16(Out, 0);
    Out += Name + Content;
    Put32(Central, 0x02014B50); Put16(Central, 20); Put16(Central, 20); Put16(Central, 0); Put16(Central, 0); Put32(Central, 0);
    Put32(Central, Crc); Put32(Central, Size); Put32(Central, Size); Put16(Central, static_cast<unsigned>(Name.size()));
    Put16(Central, 0); Put16(Central, 0); Put16(Central, 0); Put16(Central, 0); Put32(Central, 0); Put32(Central, Offset);
    Central += Name;
  }
  unsigned CdOffset = static_cast<unsigned>(Out.size());
  Out += Central;
  Put32(Out, 0x06054B50); Put16(Out, 0); Put16(Out, 0); Put16(Out, static_cast<unsigned>(Members.size()));
  Put16(Out, static_cast<unsigned>(Members.size())); Put32(Out, static_cast<unsigned>(Central.size())); Put32(Out, CdOffset);
  Put16(Out, 0);
  return Out;
}

// A budget sheet as office suites write it: a text column from the shared
// strings, four numbers, a date and a percentage per row.
std::string SheetXml(int Rows) {
  std::string S = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                  "2006/main\"><dimension ref=\"A1:G" + std::to_string(Rows) + "\"/><sheetData>";
  for (int R = 1; R <= Rows; ++R) {
    std::string N = std::to_string(R);
    S += "<row r=\"" + N + "\" spans=\"1:7\"><c r=\"A" + N + "\" t=\"s\"><v>" + std::to_string(R % 50) + "</v></c>";
    for (char C = 'B'; C <= 'E'; ++C)
      S += std::string("<c r=\"") + C + N + "\" s=\"3\"><v>" + std::to_string(R * 1237 % 100000) + ".25</v></c>";
    S += "<c r=\"F" + N + "\" s=\"1\"><v>" + std::to_string(45000 + R % 700) + "</v></c><c r=\"G" + N +
         "\" s=\"2\"><f>B" + N + "/C" + N + "</f><v>0." + std::to_string(R % 97) + "</v></c></row>";
  }
  return S + "</sheetData></worksheet>";
}

std::string Xlsx(int Rows) {
  const std::string R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string Sst = "<sst>";
  for (int I = 0; I < 50; ++I) Sst += "<si><t>Cost centre " + std::to_string(I) + "</t></si>";
  return StoredZip(
      {{"_rels/.rels", "<Relationships><Relationship Id=\"r\" Type=\"" + R + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
       {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Budget\" sheetId=\"1\" r:id=\"s1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"s1\" Type=\"" + R + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"s2\" Type=\"" + R + "sharedStrings\" Target=\"sharedStrings.xml\"/>"
        "<Relationship Id=\"s3\" Type=\"" + R + "styles\" Target=\"styles.xml\"/></Relationships>"},
       {"xl/sharedStrings.xml", Sst + "</sst>"},
       {"xl/styles.xml", "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/></numFmts>"
                         "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/><xf numFmtId=\"4\"/></cellXfs></styleSheet>"},
       {"xl/worksheets/sheet1.xml", SheetXml(Rows)}});
}

std::string Rec(unsigned Type, const std::string& Data) {
  std::string S;
  Put16(S, Type);
  Put16(S, static_cast<unsigned>(Data.size()));
  return S + Data;
}

// The same sheet as a BIFF8 workbook stream in a compound file: SST,
// LABELSST, NUMBER, RK; wrapped by hand (one stream, 512-byte sectors).
std::string XlsStream(int Rows) {
  auto Bof = [](unsigned Kind) {
    std::string D;
    Put16(D, 0x0600); Put16(D, Kind); Put32(D, 0); Put32(D, 0); Put32(D, 0);
    return Rec(0x0809, D);
  };
  auto Xf = [](unsigned Fmt) {
    std::string D;
    Put16(D, 0); Put16(D, Fmt);
    D.append(16, '\0');
    return Rec(0x00E0, D);
  };
  std::string Fmt;
  Put16(Fmt, 164); Put16(Fmt, 10); Fmt.push_back('\0'); Fmt += "yyyy-mm-dd";
  std::string Sst;
  Put32(Sst, 50); Put32(Sst, 50);
  for (int I = 0; I < 50; ++I) {
    std::string T = "Cost centre " + std::to_string(I);
    Put16(Sst, static_cast<unsigned>(T.size())); Sst.push_back('\0'); Sst += T;
  }
  std::string Globals = Bof(5) + Rec(0x041E, Fmt) + Xf(0) + Xf(164) + Xf(10) + Xf(4);
  std::string Sheet = Bof(0x10);
  for (int R = 0; R < Rows; ++R) {
    auto Cell = [&](unsigned Col, unsigned X) {
      std::string D;
      Put16(D, static_cast<unsigned>(R)); Put16(D, Col); Put16(D, X);
      return D;
    };
    std::string L = Cell(0, 0);
    Put32(L, static_cast<unsigned>(R % 50));
    Sheet += Rec(0x00FD, L);
    for (unsigned C = 1; C <= 4; ++C) {
      std::string N = Cell(C, 3);
      double V = R * 1237 % 100000 + 0.25;
      uint64_t Bits;
      std::memcpy(&Bits, &V, 8);
      Put32(N, static_cast<unsigned>(Bits)); Put32(N, static_cast<unsigned>(Bits >> 32));
      Sheet += Rec(0x0203, N);
    }
    std::string D = Cell(5, 1);
    Put32(D, static_cast<unsigned>((45000 + R % 700) << 2 | 2));
    Sheet += Rec(0x027E, D);
    std::string P = Cell(6, 2);
    Put32(P, static_cast<unsigned>((R % 97) << 2 | 3));
    Sheet += Rec(0x027E, P);
  }
  Sheet += Rec(0x000A, "");
  std::string Bound;
  std::string Head = Globals + Rec(0x00FC, Sst);
  std::string Name = "Budget";
  unsigned Pos = static_cast<unsigned>(Head.size() + 4 + 8 + Name.size() + 4);
  Put32(Bound, Pos); Bound.push_back('\0'); Bound.push_back('\0'); Bound.push_back(char(Name.size())); Bound.push_back('\0');
  Bound += Name;
  return Head + Rec(0x0085, Bound) + Rec(0x000A, "") + Sheet;
}

// A version 3 compound file holding one large stream named "Workbook".
std::string Compound(const std::string& Stream) {
  const unsigned Sec = 512;
  std::string Data = Stream;
  Data.resize((Data.size() + Sec - 1) / Sec * Sec, '\0');
  unsigned DataSectors = static_cast<unsigned>(Data.size() / Sec);
  unsigned FatEntries = DataSectors + 2;  // data, directory, FAT sectors
  unsigned FatSectors = (FatEntries + 127) / 128;
  while ((DataSectors + 1 + FatSectors + 127) / 128 > FatSectors) ++FatSectors;
  if (FatSectors > 109) return {};
  unsigned DirSector = DataSectors;
  std::string Fat;
  for (unsigned I = 0; I < DataSectors; ++I) Put32(Fat, I + 1 == DataSectors ? 0xFFFFFFFE : I + 1);
  Put32(Fat, 0xFFFFFFFE);  // directory
  for (unsigned I = 0; I < FatSectors; ++I) Put32(Fat, 0xFFFFFFFD);
  Fat.resize(FatSectors * Sec, '\xFF');
  auto Entry = [](const std::u16string& Name, unsigned Type, unsigned Child, unsigned Start, unsigned Size) {
    std::string E;
    for (char16_t C : Name) Put16(E, C);
    Put16(E, 0);
    E.resize(64, '\0');
    Put16(E, static_cast<unsigned>((Name.size() + 1) * 2));
    E.push_back(char(Type)); E.push_back(1);
    Put32(E, 0xFFFFFFFF); Put32(E, 0xFFFFFFFF); Put32(E, Child);
    E.append(16 + 4 + 16, '\0');
    Put32(E, Start); Put32(E, Size); Put32(E, 0);
    return E;
  };
  std::string Dir = Entry(u"Root Entry", 5, 1, 0xFFFFFFFE, 0) +
                    Entry(u"Workbook", 2, 0xFFFFFFFF, 0, static_cast<unsigned>(Stream.size()));
  Dir.resize(Sec, '\0');
  std::string H = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  H.append(16, '\0');
  Put16(H, 0x3E); Put16(H, 3); Put16(H, 0xFFFE); Put16(H, 9); Put16(H, 6);
  H.append(6, '\0');
  Put32(H, 0); Put32(H, FatSectors); Put32(H, DirSector); Put32(H, 0); Put32(H, 4096);
  Put32(H, 0xFFFFFFFE); Put32(H, 0); Put32(H, 0xFFFFFFFE); Put32(H, 0);
  for (unsigned I = 0; I < 109; ++I) Put32(H, I < FatSectors ? DataSectors + 1 + I : 0xFFFFFFFF);
  return H + Data + Dir + Fat;
}
}  // namespace

static void BM_Xlsx(benchmark::State& State) {
  int Rows = static_cast<int>(State.range(0));
  std::string Xml = SheetXml(Rows), Package = Xlsx(Rows);
  for (auto _ : State) {
    TMSExcelXDocument Doc;
    auto S = TMemoryStream::View(Package);
    Doc.LoadFromStream(*S);
    benchmark::DoNotOptimize(Doc.Text().Count());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Package.size()));
  State.counters["cells"] = benchmark::Counter(static_cast<double>(State.iterations()) * Rows * 7, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Xlsx)->Arg(20000);

static void BM_Xls(benchmark::State& State) {
  int Rows = static_cast<int>(State.range(0));
  std::string File = Compound(XlsStream(Rows));
  if (File.empty()) {
    State.SkipWithError("stream too large for the bench's compound file");
    return;
  }
  for (auto _ : State) {
    TMSExcelDocument Doc;
    auto S = TMemoryStream::View(File);
    Doc.LoadFromStream(*S);
    benchmark::DoNotOptimize(Doc.Text().Count());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(File.size()));
  State.counters["cells"] = benchmark::Counter(static_cast<double>(State.iterations()) * Rows * 7, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Xls)->Arg(20000);

static void BM_NumberFormat(benchmark::State& State) {
  TNumberFormats F;
  F.SetCustom(164, u"#,##0.00 \"€\";[Red]-#,##0.00 \"€\"");
  F.SetCustom(165, u"dddd, mmmm d, yyyy h:mm AM/PM");
  int64_t N = 0;
  for (auto _ : State) {
    for (int I = 0; I < 1000; ++I) {
      benchmark::DoNotOptimize(F.Format(164, I * 13.37 - 500));
      benchmark::DoNotOptimize(F.Format(165, 45000 + I * 0.37));
      benchmark::DoNotOptimize(F.Format(0, I / 7.0));
    }
    N += 3000;
  }
  State.counters["values"] = benchmark::Counter(static_cast<double>(N), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NumberFormat);

// The corpus workbooks, whole files in process.
static void BM_XlsxCorpus(benchmark::State& State) { bench::LoadAll<TMSExcelXDocument>(State, {".xlsx"}); }
BENCHMARK(BM_XlsxCorpus);

static void BM_XlsCorpus(benchmark::State& State) { bench::LoadAll<TMSExcelDocument>(State, {".xls"}); }
BENCHMARK(BM_XlsCorpus);
