// The pool the server reads documents with (see batch/WorkerPool.h for the
// interface): one name for the server's code.
#pragma once
#include "server/StandInPool.h"

namespace docsift::server {
using TPool = standin::TWorkerPool;
using TJob = standin::TWorkerJob;
using TLimits = standin::TWorkerLimits;
}  // namespace docsift::server
