// The worker pool's interface, served in this process until the worker
// processes are available: each job is read by ExtractBytes/Extract on the
// caller's thread, at most Workers at once (no time or memory limits).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "extract/Extract.h"

namespace docsift::standin {

struct TWorkerLimits {
  double TimeoutSeconds = 60;
  uint64_t MaxMemory = 2ull << 30;
};

struct TWorkerJob {
  std::string Path;
  std::string Bytes;
  bool FromBytes = false;
  TExtractOptions Options;
};

class TWorkerPool {
public:
  TWorkerPool(int Workers, TWorkerLimits Limits);
  TExtraction Run(const TWorkerJob& Job);

private:
  int FFree;
  std::mutex FLock;
  std::condition_variable FChanged;
};

}  // namespace docsift::standin
