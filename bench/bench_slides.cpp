#include <benchmark/benchmark.h>

#include "bench/BenchCorpus.h"
#include "readers/MSPowerPoint.h"
#include "readers/MSPowerPointX.h"

using namespace docsift;

using docsift::bench::LoadAll;

static void BM_PptxCorpus(benchmark::State& State) { LoadAll<TMSPowerPointXDocument>(State, {".pptx"}); }
BENCHMARK(BM_PptxCorpus);

static void BM_PptCorpus(benchmark::State& State) { LoadAll<TMSPowerPointDocument>(State, {".ppt"}); }
BENCHMARK(BM_PptCorpus);
