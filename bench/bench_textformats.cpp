#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchCorpus.h"
#include "framework/Classes.h"
#include "readers/HTMLReader.h"
#include "readers/MobiReader.h"
#include "readers/PlainText.h"
#include "readers/RTFReader.h"

using namespace docsift;

namespace {
const char* const kProse = "The harbour clock keeps the tide table honest every morning, caf\xC3\xA9 cr\xC3\xA8me.";

// Paragraphs, a heading and a table row per hundred paragraphs: the shapes
// word processors write.
std::string MakeRtf(int Paragraphs) {
  std::string S = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times;}{\\f1\\fcharset238 A;}}"
                  "{\\stylesheet{\\s1\\outlinelevel0 heading 1;}}{\\info{\\title Bench}}\n";
  for (int I = 0; I < Paragraphs; ++I) {
    if (I % 100 == 0) S += "{\\pard\\s1 Heading\\par}\n\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row\\pard\n";
    S += "{\\pard\\plain\\f0\\fs24 The harbour {\\b clock} keeps the tide table honest every morning, caf\\'e9 "
         "cr\\u232\\'e8me \\f1\\'9a.\\par}\n";
  }
  return S + "}";
}

std::string MakeHtml(int Paragraphs) {
  std::string S = "<!DOCTYPE html><html><head><meta charset=utf-8><title>Bench</title><style>p{}</style></head><body>";
  for (int I = 0; I < Paragraphs; ++I) {
    if (I % 100 == 0) S += "<h2>Heading</h2><table><tr><td>a<td>b</table><ul><li>one<li>two</ul>";
    S += "<p>The harbour <b>clock</b> keeps the tide table honest every morning, caf&eacute; cr\xC3\xA8me.</p>\n";
  }
  return S + "</body></html>";
}

std::string MakeText(int Lines) {
  std::string S;
  for (int I = 0; I < Lines; ++I) S += std::string(kProse) + "\r\n";
  return S;
}

template <typename TDoc>
void Load(benchmark::State& State, const std::string& Bytes) {
  for (auto _ : State) {
    TDoc Doc;
    auto S = TMemoryStream::View(Bytes);
    Doc.LoadFromStream(*S);
    benchmark::DoNotOptimize(Doc.Text().Count());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Bytes.size()));
}
}  // namespace

static void BM_RTF(benchmark::State& State) { Load<TRTFDocument>(State, MakeRtf(static_cast<int>(State.range(0)))); }
BENCHMARK(BM_RTF)->Arg(100)->Arg(5000);

static void BM_HTML(benchmark::State& State) {
  if (!HTMLReaderAvailable()) {
    State.SkipWithError("built without the HTML parser");
    return;
  }
  Load<THTMLDocument>(State, MakeHtml(static_cast<int>(State.range(0))));
}
BENCHMARK(BM_HTML)->Arg(100)->Arg(5000);

static void BM_PlainText(benchmark::State& State) {
  Load<TPlainTextDocument>(State, MakeText(static_cast<int>(State.range(0))));
}
BENCHMARK(BM_PlainText)->Arg(100)->Arg(5000);

// The corpus files of each format, whole files in process.
static void BM_RTFCorpus(benchmark::State& State) { bench::LoadAll<TRTFDocument>(State, {".rtf"}); }
BENCHMARK(BM_RTFCorpus);

static void BM_HTMLCorpus(benchmark::State& State) {
  if (!HTMLReaderAvailable()) {
    State.SkipWithError("built without the HTML parser");
    return;
  }
  bench::LoadAll<THTMLDocument>(State, {".html", ".htm", ".xhtml", ".mht"});
}
BENCHMARK(BM_HTMLCorpus);

static void BM_MobiCorpus(benchmark::State& State) {
  if (!HTMLReaderAvailable()) {
    State.SkipWithError("built without the HTML parser");
    return;
  }
  bench::LoadAll<TMobiBook>(State, {".mobi"});
}
BENCHMARK(BM_MobiCorpus);

static void BM_Azw3Corpus(benchmark::State& State) {
  if (!HTMLReaderAvailable()) {
    State.SkipWithError("built without the HTML parser");
    return;
  }
  bench::LoadAll<TMobiBook>(State, {".azw3"});
}
BENCHMARK(BM_Azw3Corpus);
