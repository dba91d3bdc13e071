#include "server/StandInPool.h"

#include <thread>

namespace docsift::standin {

TWorkerPool::TWorkerPool(int Workers, TWorkerLimits) {
  if (Workers <= 0) Workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  FFree = Workers;
}

TExtraction TWorkerPool::Run(const TWorkerJob& Job) {
  {
    std::unique_lock<std::mutex> Lock(FLock);
    FChanged.wait(Lock, [&] { return FFree > 0; });
    --FFree;
  }
  TExtraction R = Job.FromBytes || !Job.Bytes.empty() ? ExtractBytes(Job.Bytes, Job.Options)
                                                      : Extract(Job.Path, Job.Options);
  {
    std::lock_guard<std::mutex> Lock(FLock);
    ++FFree;
  }
  FChanged.notify_one();
  return R;
}

}  // namespace docsift::standin
