// Corpus files for benchmarks: every file of one extension under the
// evaluation corpus (generated and public), and whole-file loads of them
// with one reader class.
#pragma once
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/Exception.h"

namespace docsift::bench {

inline std::vector<std::string> CorpusFiles(const std::string& Ext) {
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

// Whole-file loads of the corpus files of the extensions, as a host reads
// them (failures included: damaged and encrypted files are part of the
// work). Bytes per second and the file count.
template <typename TReader>
void LoadAll(benchmark::State& State, const std::vector<std::string>& Exts) {
  std::vector<std::string> Files;
  for (const std::string& Ext : Exts)
    for (std::string& F : CorpusFiles(Ext)) Files.push_back(std::move(F));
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
  State.counters["files/s"] =
      benchmark::Counter(static_cast<double>(Files.size()) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate);
}

}  // namespace docsift::bench
