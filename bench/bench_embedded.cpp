// The one call over the corpus documents that hold other documents (and the
// office and PDF files around them) with embedded documents off, as
// `--embedded none` reads them, and on (the default): off must cost what the
// outer document alone costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extract/Extract.h"
#include "framework/Classes.h"
#include "framework/Exception.h"

using namespace docsift;

namespace {

struct TInput {
  std::string Name, Bytes;
};

// The corpus files of these extensions under the embedded/ and public/
// folders (generated e-mail included).
const std::vector<TInput>& Inputs() {
  static const std::vector<TInput> All = [] {
    std::vector<TInput> Files;
    const std::vector<std::string> Exts = {".doc", ".docx", ".odt", ".pdf", ".zip", ".eml", ".msg"};
    std::error_code Ec;
    for (auto It = std::filesystem::recursive_directory_iterator(DOCSIFT_CORPUS_DIR, Ec);
         !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
      if (!It->is_regular_file()) continue;
      const std::string Ext = It->path().extension().string();
      bool Wanted = false;
      for (const std::string& E : Exts) Wanted = Wanted || Ext == E;
      if (!Wanted) continue;
      try {
        TFileStream S(It->path().string());
        Files.push_back({It->path().filename().string(), S.Data()});
      } catch (const Exception&) {
      }
    }
    return Files;
  }();
  return All;
}

// Arg 0: embedded documents off; 1: on (read as documents of their own).
void BM_ExtractCorpus(benchmark::State& State) {
  const std::vector<TInput>& Files = Inputs();
  if (Files.empty()) {
    State.SkipWithError("no corpus");
    return;
  }
  TExtractOptions O;
  O.Embedded = State.range(0) != 0;
  int64_t Bytes = 0;
  size_t Embedded = 0;
  for (auto _ : State) {
    for (const TInput& F : Files) {
      O.FileName = F.Name;
      TExtraction E = ExtractBytes(F.Bytes, O);
      Embedded += E.Embedded.size();
      benchmark::DoNotOptimize(E.Text.size());
      Bytes += static_cast<int64_t>(F.Bytes.size());
    }
  }
  State.SetBytesProcessed(Bytes);
  State.counters["files"] = static_cast<double>(Files.size());
  State.counters["embedded"] = benchmark::Counter(static_cast<double>(Embedded), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExtractCorpus)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
