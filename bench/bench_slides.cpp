#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/Exception.h"
#include "readers/MSPowerPoint.h"
#include "readers/MSPowerPointX.h"

using namespace docsift;

namespace {
// Every presentation of one extension in the corpus (generated and public).
std::vector<std::string> CorpusFiles(const std::string& Ext) {
  std::vector<std::string> Files;
  std::error_code Ec;
  for (auto It = std::filesystem::recursive_directory_iterator(DOCSIFT_CORPUS_DIR, Ec);
       !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
    if (!It->is_regular_file() || It->path().extension() != Ext) continue;
    try {
      TFileStream S(It->path().string());
      Files.push_back(S.Data());
    } catch (const Exception&) {
    }
  }
  return Files;
}

// Whole-file loads of the corpus files, as a host reads them (failures
// included: damaged and encrypted files are part of the work).
template <typename TReader>
void LoadAll(benchmark::State& State, const std::string& Ext) {
  std::vector<std::string> Files = CorpusFiles(Ext);
  if (Files.empty()) {
    State.SkipWithError("no corpus");
    return;
  }
  int64_t Bytes = 0;
  for (auto _ : State) {
    for (const std::string& F : Files) {
      TReader Doc;
      auto S = TMemoryStream::View(F);
      try {
        Doc.LoadFromStream(*S);
      } catch (const Exception&) {
      }
      benchmark::DoNotOptimize(Doc.Text().Count());
      Bytes += static_cast<int64_t>(F.size());
    }
  }
  State.SetBytesProcessed(Bytes);
  State.counters["files"] = static_cast<double>(Files.size());
}
}  // namespace

static void BM_PptxCorpus(benchmark::State& State) { LoadAll<TMSPowerPointXDocument>(State, ".pptx"); }
BENCHMARK(BM_PptxCorpus);

static void BM_PptCorpus(benchmark::State& State) { LoadAll<TMSPowerPointDocument>(State, ".ppt"); }
BENCHMARK(BM_PptCorpus);
