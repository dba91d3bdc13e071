#include "batch/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/Wire.h"
#include "framework/QDWCrypt.h"

// Address and thread sanitizers keep shadow memory beside the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DOCSIFT_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DOCSIFT_SHADOW_MEMORY 1
#endif
#endif

namespace docsift {

namespace {

using TClock = std::chrono::steady_clock;

// Exit codes of a worker that could not send its result.
constexpr int kExitOutOfMemory = 86;  // memory ran out outside a reader's own handling
constexpr int kExitProtocol = 87;     // a malformed job
constexpr uint64_t kMaxJob = 1ull << 40;
constexpr uint64_t kMaxReply = 1ull << 34;
constexpr uint64_t kFaultChunk = 1u << 20;

#ifdef DOCSIFT_SHADOW_MEMORY
// The sanitizer reserves terabytes of address space and cannot live under an
// address-space limit: memory is not limited in such builds, and the test
// trigger stops by itself.
constexpr bool kAddressLimit = false;
#else
constexpr bool kAddressLimit = true;
#endif

enum : uint32_t { zrSpawn = 1, zrEnd = 2 };
struct TZygoteRequest {
  uint32_t Op;
  int32_t Pid;
};

void PutLength(char* P, uint64_t N) {
  for (int I = 0; I < 8; ++I) P[I] = static_cast<char>(N >> (8 * I));
}

uint64_t GetLength(const char* P) {
  uint64_t N = 0;
  for (int I = 0; I < 8; ++I) N |= static_cast<uint64_t>(static_cast<uint8_t>(P[I])) << (8 * I);
  return N;
}

// Blocking transfers (zygote and worker side).
bool WriteAll(int Fd, const void* Data, size_t N) {
  auto* P = static_cast<const char*>(Data);
  while (N) {
    ssize_t K = send(Fd, P, N, MSG_NOSIGNAL);
    if (K < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    P += K;
    N -= static_cast<size_t>(K);
  }
  return true;
}

bool ReadAll(int Fd, void* Data, size_t N) {
  auto* P = static_cast<char*>(Data);
  while (N) {
    ssize_t K = recv(Fd, P, N, 0);
    if (K == 0) return false;
    if (K < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    P += K;
    N -= static_cast<size_t>(K);
  }
  return true;
}

// Transfers with a deadline (host side).
enum TIo { ioOk, ioClosed, ioTimeout };

struct TDeadline {
  bool Set = false;
  TClock::time_point At;
  // Milliseconds to wait in poll(): -1 without a deadline, 0 once it passed.
  int Wait() const {
    if (!Set) return -1;
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(At - TClock::now()).count() + 1;
    return Left <= 0 ? 0 : static_cast<int>(std::min<long long>(Left, INT_MAX));
  }
  bool Passed() const { return Set && TClock::now() >= At; }
};

TIo WaitFor(int Fd, short Events, const TDeadline& D) {
  for (;;) {
    if (D.Passed()) return ioTimeout;
    pollfd P{Fd, Events, 0};
    int K = poll(&P, 1, D.Wait());
    if (K < 0 && errno != EINTR) return ioClosed;
    if (K > 0) return ioOk;
  }
}

TIo SendAll(int Fd, const char* P, size_t N, const TDeadline& D) {
  while (N) {
    ssize_t K = send(Fd, P, N, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (K > 0) {
      P += K;
      N -= static_cast<size_t>(K);
    } else if (K < 0 && errno == EINTR) {
      continue;
    } else if (K < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (TIo W = WaitFor(Fd, POLLOUT, D); W != ioOk) return W;
    } else {
      return ioClosed;
    }
  }
  return ioOk;
}

TIo RecvAll(int Fd, char* P, size_t N, const TDeadline& D) {
  while (N) {
    ssize_t K = recv(Fd, P, N, MSG_DONTWAIT);
    if (K > 0) {
      P += K;
      N -= static_cast<size_t>(K);
    } else if (K < 0 && errno == EINTR) {
      continue;
    } else if (K < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (TIo W = WaitFor(Fd, POLLIN, D); W != ioOk) return W;
    } else {
      return ioClosed;
    }
  }
  return ioOk;
}

// A reply of the zygote: a number and, for a new worker, its socket.
bool SendReply(int Fd, int32_t Value, int Passed) {
  msghdr M{};
  iovec V{&Value, sizeof Value};
  M.msg_iov = &V;
  M.msg_iovlen = 1;
  alignas(cmsghdr) char Buf[CMSG_SPACE(sizeof(int))] = {};
  if (Passed >= 0) {
    M.msg_control = Buf;
    M.msg_controllen = sizeof Buf;
    cmsghdr* H = CMSG_FIRSTHDR(&M);
    H->cmsg_level = SOL_SOCKET;
    H->cmsg_type = SCM_RIGHTS;
    H->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(H), &Passed, sizeof Passed);
  }
  while (sendmsg(Fd, &M, MSG_NOSIGNAL) < 0)
    if (errno != EINTR) return false;
  return true;
}

bool ReceiveReply(int Fd, int32_t& Value, int& Passed) {
  Passed = -1;
  msghdr M{};
  iovec V{&Value, sizeof Value};
  M.msg_iov = &V;
  M.msg_iovlen = 1;
  alignas(cmsghdr) char Buf[CMSG_SPACE(sizeof(int))] = {};
  M.msg_control = Buf;
  M.msg_controllen = sizeof Buf;
  ssize_t K;
  while ((K = recvmsg(Fd, &M, MSG_CMSG_CLOEXEC)) < 0)
    if (errno != EINTR) return false;
  if (K <= 0) return false;
  for (cmsghdr* H = CMSG_FIRSTHDR(&M); H; H = CMSG_NXTHDR(&M, H))
    if (H->cmsg_level == SOL_SOCKET && H->cmsg_type == SCM_RIGHTS && H->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&Passed, CMSG_DATA(H), sizeof Passed);
  if (static_cast<size_t>(K) < sizeof Value &&
      !ReadAll(Fd, reinterpret_cast<char*>(&Value) + K, sizeof Value - static_cast<size_t>(K))) {
    if (Passed >= 0) close(Passed);
    return false;
  }
  return true;
}

// ---- worker side -------------------------------------------------------

enum TFault { fkNone, fkCrash, fkHang, fkOutOfMemory };

bool EndsWith(std::string_view S, std::string_view Tail) {
  return !S.empty() && S.size() >= Tail.size() && S.substr(S.size() - Tail.size()) == Tail;
}

// The test trigger for a document name: DOCSIFT_TEST_FAULT=kind:NAME[,...].
TFault FaultFor(std::string_view Path, std::string_view FileName) {
  const char* Env = std::getenv("DOCSIFT_TEST_FAULT");
  if (!Env || !*Env) return fkNone;
  std::string_view List = Env;
  while (!List.empty()) {
    size_t Comma = List.find(',');
    std::string_view Item = List.substr(0, Comma);
    List = Comma == std::string_view::npos ? std::string_view() : List.substr(Comma + 1);
    size_t Colon = Item.find(':');
    if (Colon == std::string_view::npos || Colon + 1 == Item.size()) continue;
    std::string_view Kind = Item.substr(0, Colon), Name = Item.substr(Colon + 1);
    if (!EndsWith(Path, Name) && !EndsWith(FileName, Name)) continue;
    if (Kind == "crash") return fkCrash;
    if (Kind == "hang") return fkHang;
    if (Kind == "oom") return fkOutOfMemory;
  }
  return fkNone;
}

[[noreturn]] void Crash() {
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  std::abort();
}

[[noreturn]] void Hang() {
  for (;;) pause();
}

// Allocates and touches memory until an allocation fails (the address-space
// limit), or, without a limit, until a bound is passed.
[[noreturn]] void Exhaust(const TWorkerLimits& L) {
  uint64_t Bound = 1ull << 30;
  if (L.MaxMemory) Bound = kAddressLimit ? UINT64_MAX : L.MaxMemory;
  std::vector<std::unique_ptr<char[]>> Blocks;
  for (uint64_t Total = 0; Total < Bound; Total += kFaultChunk) {
    Blocks.emplace_back(new char[kFaultChunk]);
    std::memset(Blocks.back().get(), 1, kFaultChunk);
  }
  throw std::bad_alloc();
}

TExtraction OutOfMemory(const std::string& Name, uint64_t Size, const TWorkerLimits& L) {
  TExtraction E;
  E.FileName = Name;
  E.Size = Size;
  E.Status = esOutOfMemory;
  E.Message = "out of memory";
  if (L.MaxMemory && kAddressLimit) E.Message += " (limit " + std::to_string(L.MaxMemory >> 20) + " MiB)";
  return E;
}

// Reads the file at Path into Buf (reused from job to job); false with the
// failure's status and message in E.
bool ReadInput(const std::string& Path, std::string& Buf, TInputFacts& F, TExtraction& E) {
  auto Fail = [&](std::string Message) {
    E.Status = esError;
    E.Message = std::move(Message);
    return false;
  };
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return Fail(errno == ENOENT ? "file not found" : std::strerror(errno));
  size_t Expected = 0;
  struct stat S;
  if (fstat(Fd, &S) == 0) {
    if (S_ISDIR(S.st_mode)) {
      close(Fd);
      return Fail("is a folder");
    }
    if (S_ISREG(S.st_mode)) {
      F.HasStat = true;
      F.MTimeNs = static_cast<int64_t>(S.st_mtim.tv_sec) * 1000000000 + S.st_mtim.tv_nsec;
      E.Size = static_cast<uint64_t>(S.st_size);
      Expected = static_cast<size_t>(S.st_size);
    }
  }
  // One byte more than the size, so a file read whole ends with one read
  // returning nothing; a file that grows meanwhile is read to its end.
  size_t Len = 0;
  Buf.resize(std::max<size_t>(Expected + 1, 1u << 16));
  for (;;) {
    if (Len == Buf.size()) Buf.resize(Buf.size() * 2);
    ssize_t K = read(Fd, Buf.data() + Len, Buf.size() - Len);
    if (K == 0) break;
    if (K < 0) {
      if (errno == EINTR) continue;
      int Saved = errno;
      close(Fd);
      return Fail(std::string("read error: ") + std::strerror(Saved));
    }
    Len += static_cast<size_t>(K);
  }
  close(Fd);
  Buf.resize(Len);
  return true;
}

TExtraction RunJob(const std::string& Path, bool FromBytes, std::string_view Bytes, bool Hash,
                   const TExtractOptions& O, const TWorkerLimits& L, std::string& FileBuffer, TInputFacts& Facts) {
  const std::string& Name = O.FileName.empty() ? Path : O.FileName;
  uint64_t Size = Bytes.size();
  try {
    switch (FaultFor(Path, O.FileName)) {
      case fkCrash: Crash();
      case fkHang: Hang();
      case fkOutOfMemory: Exhaust(L);
      case fkNone: break;
    }
    if (!FromBytes) {
      TExtraction Failure;
      Failure.FileName = Name;
      if (!ReadInput(Path, FileBuffer, Facts, Failure)) return Failure;
      Bytes = FileBuffer;
      Size = Bytes.size();
    }
    if (Hash) Facts.Sha256 = SHA256Hex(Bytes);
    if (FromBytes || !O.FileName.empty()) return ExtractBytes(Bytes, O);
    TExtractOptions Named = O;
    Named.FileName = Path;
    return ExtractBytes(Bytes, Named);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(Name, Size, L);
  } catch (const std::exception& X) {
    TExtraction E;
    E.FileName = Name;
    E.Status = esError;
    E.Message = X.what();
    return E;
  }
}

void WriteFacts(TWireWriter& W, const TInputFacts& F) {
  W.Str(F.Sha256);
  W.Bool(F.HasStat);
  W.Int(F.MTimeNs);
}

bool ReadFacts(TWireReader& R, TInputFacts& F) { return R.Str(F.Sha256) && R.Bool(F.HasStat) && R.Int(F.MTimeNs); }

void TerminateWorker() {
  if (std::exception_ptr X = std::current_exception()) {
    try {
      std::rethrow_exception(X);
    } catch (const std::bad_alloc&) {
      _exit(kExitOutOfMemory);
    } catch (...) {
    }
  }
  std::abort();
}

[[noreturn]] void WorkerMain(int Fd, const TWorkerLimits& L) {
  std::set_terminate(TerminateWorker);
  std::string Frame, Reply, FileBuffer;
  for (;;) {
    char Head[8];
    if (!ReadAll(Fd, Head, sizeof Head)) _exit(0);
    uint64_t N = GetLength(Head);
    if (N > kMaxJob) _exit(kExitProtocol);
    bool Last = false;
    try {
      Frame.resize(N);
      if (!ReadAll(Fd, Frame.data(), N)) _exit(0);
      TWireReader R(Frame);
      TExtractOptions Options;
      std::string Path;
      bool FromBytes, Hash, Record, EmbeddedRecords;
      TRecordOptions RecordOptions;
      std::string_view Bytes;
      if (!ReadExtractOptions(R, Options) || !R.Str(Path) || !R.Bool(FromBytes) || !R.Bool(Hash) ||
          !R.Bool(Record) || !R.Bool(RecordOptions.Text) || !R.Bool(RecordOptions.Embedded) ||
          !R.Bool(EmbeddedRecords) || !R.View(Bytes) || !R.AtEnd())
        _exit(kExitProtocol);
      TInputFacts Facts;
      TExtraction E = RunJob(Path, FromBytes, Bytes, Hash, Options, L, FileBuffer, Facts);
      Reply.assign(8, '\0');
      std::string Line, EmbeddedLines;
      if (Record) {
        // The text travels once, inside the records.
        AppendOpenBatchRecordJson(Line, E, Facts, RecordOptions);
        if (EmbeddedRecords) AppendEmbeddedRecordLines(EmbeddedLines, E, RecordOptions);
        std::string().swap(E.Text);
        E.Parts.clear();
        for (TEmbeddedDocument& D : E.Embedded) {
          std::string().swap(D.Doc.Text);
          D.Doc.Parts.clear();
        }
      }
      EncodeExtraction(Reply, E);
      TWireWriter W(Reply);
      WriteFacts(W, Facts);
      W.Str(Line);
      W.Str(EmbeddedLines);
      PutLength(Reply.data(), Reply.size() - 8);
      // After running out of memory the process starts afresh.
      Last = E.Status == esOutOfMemory;
    } catch (const std::bad_alloc&) {
      _exit(kExitOutOfMemory);
    }
    if (!WriteAll(Fd, Reply.data(), Reply.size()) || Last) _exit(0);
    // Buffers of a large document are not kept for the next one.
    if (Frame.capacity() > (16u << 20)) std::string().swap(Frame);
    if (FileBuffer.capacity() > (16u << 20)) std::string().swap(FileBuffer);
    if (Reply.capacity() > (16u << 20)) std::string().swap(Reply);
  }
}

uint64_t AddressSpaceInUse() {
  int Fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return 0;
  char Buf[128];
  ssize_t K = read(Fd, Buf, sizeof Buf - 1);
  close(Fd);
  if (K <= 0) return 0;
  Buf[K] = 0;
  return std::strtoull(Buf, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void SetWorkerLimits(const TWorkerLimits& L) {
  rlimit Core{0, 0};
  setrlimit(RLIMIT_CORE, &Core);
  if (kAddressLimit && L.MaxMemory) {
    uint64_t Limit = AddressSpaceInUse() + L.MaxMemory;
    rlimit As{Limit, Limit};
    setrlimit(RLIMIT_AS, &As);
  }
}

// ---- zygote ------------------------------------------------------------

// Closes every descriptor from 3 up except Keep: by close_range where the
// kernel has it, else by the list of open descriptors (a loop up to the
// descriptor limit can take a million calls).
void CloseDescriptorsExcept(int Keep) {
  auto CloseRange = [](unsigned First, unsigned Last) {
    if (First > Last) return true;
#ifdef SYS_close_range
    return syscall(SYS_close_range, First, Last, 0) == 0;
#else
    return false;
#endif
  };
  if (CloseRange(3, static_cast<unsigned>(Keep) - 1) && CloseRange(static_cast<unsigned>(Keep) + 1, ~0u)) return;
  if (DIR* D = opendir("/proc/self/fd")) {
    std::vector<int> Open;
    int Own = dirfd(D);
    while (dirent* E = readdir(D)) {
      int Fd = std::atoi(E->d_name);
      if (Fd >= 3 && Fd != Keep && Fd != Own) Open.push_back(Fd);
    }
    closedir(D);
    for (int Fd : Open) close(Fd);
    return;
  }
  long Max = sysconf(_SC_OPEN_MAX);
  int End = Max > 0 && Max < (1 << 16) ? static_cast<int>(Max) : 1 << 16;
  for (int Fd = 3; Fd < End; ++Fd)
    if (Fd != Keep) close(Fd);
}

void ResetSignals() {
  struct sigaction A {};
  sigemptyset(&A.sa_mask);
  A.sa_handler = SIG_DFL;
  for (int S = 1; S < NSIG; ++S) {
    if (S == SIGKILL || S == SIGSTOP) continue;
#ifdef DOCSIFT_SHADOW_MEMORY
    // The sanitizer's own reports of faults are kept.
    if (S == SIGSEGV || S == SIGBUS || S == SIGFPE || S == SIGILL || S == SIGABRT || S == SIGTRAP) continue;
#endif
    sigaction(S, &A, nullptr);
  }
  A.sa_handler = SIG_IGN;
  for (int S : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) sigaction(S, &A, nullptr);
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
}

[[noreturn]] void ZygoteMain(int Control, const TWorkerLimits& L) {
  prctl(PR_SET_NAME, "docsift-zygote");
  int C = fcntl(Control, F_DUPFD_CLOEXEC, 3);
  if (C < 0) _exit(1);
  int Null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (Null >= 0) {
    dup2(Null, 0);
    dup2(Null, 1);
    if (fcntl(2, F_GETFD) < 0) dup2(Null, 2);
  }
  CloseDescriptorsExcept(C);
  ResetSignals();
  const pid_t Self = getpid();
  std::vector<pid_t> Live;
  for (;;) {
    TZygoteRequest Q;
    if (!ReadAll(C, &Q, sizeof Q)) break;
    if (Q.Op == zrSpawn) {
      int Sv[2];
      pid_t P = -1;
      int32_t Reply;
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Sv) < 0) {
        Reply = -errno;
      } else if ((P = fork()) < 0) {
        Reply = -errno;
        close(Sv[0]);
        close(Sv[1]);
      } else if (P == 0) {
        close(C);
        close(Sv[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != Self) _exit(0);
        prctl(PR_SET_NAME, "docsift-worker");
        SetWorkerLimits(L);
        WorkerMain(Sv[1], L);
      } else {
        Reply = P;
        Live.push_back(P);
        close(Sv[1]);
      }
      bool Sent = SendReply(C, Reply, P > 0 ? Sv[0] : -1);
      if (P > 0) close(Sv[0]);
      if (!Sent) break;
    } else if (Q.Op == zrEnd) {
      // Only a child not yet reaped is signalled: its number cannot have
      // been reused.
      int32_t Status = -1;
      auto It = std::find(Live.begin(), Live.end(), Q.Pid);
      if (It != Live.end()) {
        kill(Q.Pid, SIGKILL);
        int St = 0;
        while (waitpid(Q.Pid, &St, 0) < 0 && errno == EINTR) {
        }
        Status = St;
        Live.erase(It);
      }
      if (!WriteAll(C, &Status, sizeof Status)) break;
    } else {
      break;
    }
  }
  for (pid_t P : Live) kill(P, SIGKILL);
  for (pid_t P : Live)
    while (waitpid(P, nullptr, 0) < 0 && errno == EINTR) {
    }
  _exit(0);
}

uint64_t FileSize(const std::string& Path) {
  struct stat S;
  return !Path.empty() && stat(Path.c_str(), &S) == 0 && S_ISREG(S.st_mode) ? static_cast<uint64_t>(S.st_size) : 0;
}

std::string Seconds(double S) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%g", S);
  return Buf;
}

}  // namespace

int ProcessorCount() {
  cpu_set_t Set;
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) {
    int N = CPU_COUNT(&Set);
    if (N > 0) return N;
  }
  long N = sysconf(_SC_NPROCESSORS_ONLN);
  return N > 0 ? static_cast<int>(N) : 1;
}

TWorkerPool::TWorkerPool(int Workers, TWorkerLimits Limits)
    : FWorkers(Workers > 0 ? Workers : ProcessorCount()), FLimits(Limits) {
  int Sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Sv) < 0) {
    FStartError = std::string("cannot start worker processes: ") + std::strerror(errno);
    return;
  }
  pid_t P = fork();
  if (P < 0) {
    FStartError = std::string("cannot start worker processes: ") + std::strerror(errno);
    close(Sv[0]);
    close(Sv[1]);
    return;
  }
  if (P == 0) {
    close(Sv[0]);
    ZygoteMain(Sv[1], FLimits);
  }
  close(Sv[1]);
  FControl = Sv[0];
  FZygote = P;
}

TWorkerPool::~TWorkerPool() {
  for (TWorker& W : FIdle) close(W.Fd);  // idle workers see the end of input and leave
  if (FControl >= 0) close(FControl);    // the zygote stops the rest and ends
  if (FZygote > 0)
    while (waitpid(FZygote, nullptr, 0) < 0 && errno == EINTR) {
    }
}

uint64_t TWorkerPool::Started() const {
  std::lock_guard<std::mutex> Lock(FMutex);
  return FStarted;
}

bool TWorkerPool::Spawn(TWorker& W, std::string& Error) {
  std::lock_guard<std::mutex> Lock(FZygoteMutex);
  if (FControl < 0) {
    Error = FStartError;
    return false;
  }
  TZygoteRequest Q{zrSpawn, 0};
  int32_t Value = 0;
  int Fd = -1;
  if (!WriteAll(FControl, &Q, sizeof Q) || !ReceiveReply(FControl, Value, Fd)) {
    Error = "cannot start a worker process: the worker launcher has ended";
    return false;
  }
  if (Value <= 0 || Fd < 0) {
    if (Fd >= 0) close(Fd);
    Error = std::string("cannot start a worker process: ") + std::strerror(Value < 0 ? -Value : EAGAIN);
    return false;
  }
  W.Pid = Value;
  W.Fd = Fd;
  std::lock_guard<std::mutex> Count(FMutex);
  ++FStarted;
  return true;
}

int TWorkerPool::End(pid_t Pid) {
  std::lock_guard<std::mutex> Lock(FZygoteMutex);
  TZygoteRequest Q{zrEnd, Pid};
  int32_t Status = -1;
  if (FControl < 0 || !WriteAll(FControl, &Q, sizeof Q) || !ReadAll(FControl, &Status, sizeof Status)) return -1;
  return Status;
}

bool TWorkerPool::Acquire(TWorker& W, std::string& Error) {
  {
    std::unique_lock<std::mutex> Lock(FMutex);
    FFree.wait(Lock, [&] { return !FIdle.empty() || FLive < FWorkers; });
    if (!FIdle.empty()) {
      W = FIdle.back();
      FIdle.pop_back();
      return true;
    }
    ++FLive;
  }
  if (Spawn(W, Error)) return true;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    --FLive;
  }
  FFree.notify_one();
  return false;
}

void TWorkerPool::Release(TWorker& W, bool Healthy) {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (Healthy) FIdle.push_back(W);
    else --FLive;
  }
  FFree.notify_one();
}

TExtraction TWorkerPool::Run(const TWorkerJob& Job, TInputFacts* Facts, std::string* Record,
                             std::string* EmbeddedRecords) {
  const std::string& Name = Job.Options.FileName.empty() ? Job.Path : Job.Options.FileName;
  const bool FromBytes = Job.FromBytes || !Job.Bytes.empty();
  auto Failure = [&](TExtractStatus Status, std::string Message) {
    TExtraction R;
    R.FileName = Name;
    R.Status = Status;
    R.Message = std::move(Message);
    R.Size = FromBytes ? Job.Bytes.size() : FileSize(Job.Path);
    return R;
  };
  TWorker W;
  bool Have = false;
  try {
    std::string Head(8, '\0');
    TWireWriter Wr(Head);
    WriteExtractOptions(Wr, Job.Options);
    Wr.Str(Job.Path);
    Wr.Bool(FromBytes);
    Wr.Bool(Job.Hash);
    Wr.Bool(Job.Record);
    Wr.Bool(Job.RecordOptions.Text);
    Wr.Bool(Job.RecordOptions.Embedded);
    Wr.Bool(Job.EmbeddedRecords);
    Wr.Var(FromBytes ? Job.Bytes.size() : 0);
    PutLength(Head.data(), Head.size() - 8 + (FromBytes ? Job.Bytes.size() : 0));

    std::string Error;
    if (!Acquire(W, Error)) return Failure(esError, Error);
    Have = true;
    TDeadline D;
    if (FLimits.TimeoutSeconds > 0) {
      D.Set = true;
      D.At = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                 std::chrono::duration<double>(FLimits.TimeoutSeconds));
    }
    TIo Io = SendAll(W.Fd, Head.data(), Head.size(), D);
    if (Io == ioOk && FromBytes) Io = SendAll(W.Fd, Job.Bytes.data(), Job.Bytes.size(), D);
    char Len[8];
    std::string Reply;
    if (Io == ioOk) Io = RecvAll(W.Fd, Len, sizeof Len, D);
    bool Malformed = false;
    if (Io == ioOk) {
      uint64_t N = GetLength(Len);
      Malformed = N > kMaxReply;
      if (!Malformed) {
        Reply.resize(N);
        Io = RecvAll(W.Fd, Reply.data(), N, D);
      }
    }
    TExtraction E;
    TInputFacts Got;
    std::string_view Line, EmbeddedLines;
    TWireReader Rd(Reply);
    if (Io == ioOk && !Malformed && ReadExtraction(Rd, E) && ReadFacts(Rd, Got) && Rd.View(Line) &&
        Rd.View(EmbeddedLines) && Rd.AtEnd()) {
      if (Facts) *Facts = std::move(Got);
      if (Record) Record->assign(Line);
      if (EmbeddedRecords) EmbeddedRecords->assign(EmbeddedLines);
      if (E.Status == esOutOfMemory) {  // the worker leaves after this
        close(W.Fd);
        End(W.Pid);
        Release(W, false);
      } else {
        Release(W, true);
      }
      return E;
    }
    close(W.Fd);
    int St = End(W.Pid);
    Have = false;
    Release(W, false);
    if (Io == ioTimeout)
      return Failure(esTimeout, "stopped after " + Seconds(FLimits.TimeoutSeconds) + " s (the time limit)");
    if (Io == ioOk) return Failure(esCrashed, "the worker process sent a malformed result");
    if (St != -1 && WIFEXITED(St) && WEXITSTATUS(St) == kExitOutOfMemory) {
      std::string M = "out of memory";
      if (FLimits.MaxMemory && kAddressLimit) M += " (limit " + std::to_string(FLimits.MaxMemory >> 20) + " MiB)";
      return Failure(esOutOfMemory, M);
    }
    if (St != -1 && WIFSIGNALED(St)) {
      int Sig = WTERMSIG(St);
      const char* SigName = strsignal(Sig);
      std::string M = "the worker process died (signal " + std::to_string(Sig) + ", " + (SigName ? SigName : "?") + ")";
      if (Sig == SIGKILL) M += "; the system may have run out of memory";
      return Failure(esCrashed, M);
    }
    if (St != -1 && WIFEXITED(St))
      return Failure(esCrashed, "the worker process exited with status " + std::to_string(WEXITSTATUS(St)));
    return Failure(esCrashed, "the worker process died");
  } catch (const std::bad_alloc&) {
    if (Have) {
      close(W.Fd);
      End(W.Pid);
      Release(W, false);
    }
    return Failure(esOutOfMemory, "out of memory while receiving the result");
  }
}

}  // namespace docsift
