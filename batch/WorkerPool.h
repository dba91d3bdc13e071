// Documents read in worker processes: a crash, a hang or a memory blow-up in
// one document costs that document only. Workers are reused from job to job
// and replaced when one fails; results come back over a socket in the
// encoding of batch/Wire.h.
//
// Process tree: creating a pool forks one helper process (the "zygote"),
// which stays single-threaded and forks the workers on request, so workers
// never inherit locks held by other threads of the host (an interpreter, a
// server). The zygote keeps standard error only, ignores SIGINT, SIGQUIT and
// SIGHUP (the host decides when to stop) and ends when the pool is destroyed
// or the host goes away; workers die with the zygote.
//
// Test trigger: DOCSIFT_TEST_FAULT=crash:NAME[,hang:NAME][,oom:NAME] in the
// environment when the pool is created makes a worker crash, hang or
// allocate memory without bound instead of reading a document whose name
// (path or FileName hint) ends with NAME.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "extract/Extract.h"
#include "extract/Record.h"

namespace docsift {

struct TWorkerLimits {
  double TimeoutSeconds = 60;       // per document; 0 = none
  uint64_t MaxMemory = 2ull << 30;  // bytes of address space per worker (beyond its start); 0 = none
};

struct TWorkerJob {
  std::string Path;  // read by the worker when Bytes is empty and FromBytes is false
  std::string Bytes;
  bool FromBytes = false;
  bool Hash = false;  // the worker also computes the SHA-256 of the document's bytes
  // The worker also writes the open batch record (AppendOpenBatchRecordJson)
  // and leaves the text and the parts out of the extraction it returns.
  bool Record = false;
  TRecordOptions RecordOptions;
  // With Record: the embedded documents' records too, a line each
  // (AppendEmbeddedRecordLines), and their text left out as well.
  bool EmbeddedRecords = false;
  TExtractOptions Options;
};

class TWorkerPool {
public:
  TWorkerPool(int Workers, TWorkerLimits Limits);  // Workers <= 0: number of cores
  ~TWorkerPool();                                  // stops the workers
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Runs one document in a worker process and returns its extraction.
  // Thread-safe: up to Workers calls run at once, further callers wait. A
  // crash, a time-out or running out of memory in the worker gives a
  // TExtraction with status esCrashed / esTimeout / esOutOfMemory and a
  // message; the worker is replaced. Never throws for a document's faults.
  // A path is opened and read by the worker (the caller never touches the
  // file): a missing file says "file not found", a folder "is a folder".
  // Facts, when given, receives the hash and the file's modification time;
  // Record, for a job that asks for it, the record (left empty when the
  // worker failed: the caller writes the record of the failure), and
  // EmbeddedRecords the embedded documents' record lines.
  TExtraction Run(const TWorkerJob& Job, TInputFacts* Facts = nullptr, std::string* Record = nullptr,
                  std::string* EmbeddedRecords = nullptr);

  int Workers() const { return FWorkers; }
  const TWorkerLimits& Limits() const { return FLimits; }
  // Worker processes started so far (replacements included).
  uint64_t Started() const;

private:
  struct TWorker {
    pid_t Pid = -1;
    int Fd = -1;
  };
  bool Acquire(TWorker& W, std::string& Error);
  void Release(TWorker& W, bool Healthy);
  bool Spawn(TWorker& W, std::string& Error);
  int End(pid_t Pid);  // kills (if still running) and reaps a worker; its wait status or -1

  int FWorkers;
  TWorkerLimits FLimits;
  pid_t FZygote = -1;
  int FControl = -1;
  std::string FStartError;
  std::mutex FZygoteMutex;  // one request to the zygote at a time
  mutable std::mutex FMutex;
  std::condition_variable FFree;
  std::vector<TWorker> FIdle;
  int FLive = 0;  // workers idle or busy
  uint64_t FStarted = 0;
};

// The number of processors this process may run on (at least 1).
int ProcessorCount();

}  // namespace docsift
