// The main command: inputs -> documents read (in worker processes for
// several inputs) -> text, JSON, records, output files and the catalog.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/WorkerPool.h"
#include "cli/Catalog.h"
#include "cli/Commands.h"
#include "cli/Inputs.h"
#include "cli/Options.h"
#include "cli/OutputFile.h"
#include "cli/Unpack.h"
#include "design/MSWordReg.h"
#include "output/Json.h"
#include "extract/Record.h"
#include "framework/QDWCrypt.h"

namespace docsift::cli {

namespace {

using TClock = std::chrono::steady_clock;

struct TResult {
  TExtraction E;
  std::string Sha256;
  int64_t MTimeNs = 0;
  bool HasStat = false;
  double Ms = 0;
  bool Unchanged = false;   // the catalog holds it already
  std::string Main;         // text, JSON or properties for standard output / -o
  std::string Record;       // the --jsonl line (open, from a worker, until formatted)
  std::string EmbeddedRecords;  // --embedded records: the lines that follow it
};

std::string Bytes(double N) {
  char Buf[32];
  if (N >= 1e9) std::snprintf(Buf, sizeof Buf, "%.1f GB", N / 1e9);
  else if (N >= 1e6) std::snprintf(Buf, sizeof Buf, "%.1f MB", N / 1e6);
  else if (N >= 1e3) std::snprintf(Buf, sizeof Buf, "%.1f kB", N / 1e3);
  else std::snprintf(Buf, sizeof Buf, "%.0f B", N);
  return Buf;
}

std::string Clock(double Seconds) {
  long S = static_cast<long>(Seconds + 0.5);
  char Buf[32];
  if (S >= 3600) std::snprintf(Buf, sizeof Buf, "%ld:%02ld:%02ld", S / 3600, S / 60 % 60, S % 60);
  else std::snprintf(Buf, sizeof Buf, "%ld:%02ld", S / 60, S % 60);
  return Buf;
}

class TRun {
public:
  TRun(const TCliOptions& O, std::vector<TInput> Inputs) : FO(O), FInputs(std::move(Inputs)) {}
  int Execute();

private:
  TResult Process(const TInput& In);
  void FormatMain(TResult& R) const;
  void FormatRecord(TResult& R) const;
  bool WriteOutDir(const TInput& In, TResult& R);
  void Deliver(size_t Index, TResult R);
  void Drive();
  void Progress(bool Final);
  void Fail(const std::string& Message);
  bool Ordered() const { return FMainOut != nullptr; }
  // Only the record needs the text: the worker writes it.
  bool RecordInWorker() const { return FJsonl && !FMainOut && FO.OutDir.empty() && !FCatalog; }
  void SetJob(TWorkerJob& Job, const std::string& Path) const;
  TRecordOptions RecordOptions() const { return TRecordOptions{!FO.NoText, FO.Embedded == TCliOptions::eoText}; }

  const TCliOptions& FO;
  std::vector<TInput> FInputs;
  std::unique_ptr<TWorkerPool> FPool;
  std::unique_ptr<TCatalog> FCatalog;
  TOutputFile* FMainOut = nullptr;  // text / --json / --meta, in input order
  TOutputFile* FJsonl = nullptr;    // records, in completion order
  bool FHeads = false;              // "==> name <==" before each text

  std::vector<size_t> FOrder;  // inputs in the order they are started
  uint64_t FTotalBytes = 0;    // of the inputs whose size is known
  std::atomic<size_t> FNext{0};
  std::atomic<bool> FStop{false};
  std::mutex FMutex;
  std::condition_variable FPrinted;
  size_t FNextPrint = 0;
  size_t FWindow = 64;
  std::map<size_t, std::string> FPending;

  // Counters (under FMutex).
  size_t FDone = 0, FFailed = 0, FUnchanged = 0;
  uint64_t FBytes = 0;
  size_t FByStatus[esError + 1] = {};
  std::string FFatal;
  TClock::time_point FStart = TClock::now(), FLastProgress;
  bool FShowProgress = false, FProgressShown = false;
};

// Under FMutex: the run stops at the first output failure.
void TRun::Fail(const std::string& Message) {
  if (FFatal.empty()) FFatal = Message;
  FStop = true;
  FPrinted.notify_all();
}

TResult TRun::Process(const TInput& In) {
  TResult R;
  auto Start = TClock::now();
  R.E.FileName = In.Path;
  if (In.Kind == ikSkipped) {
    R.E.Status = In.Status;
    R.E.Message = In.Message;
    return R;
  }
  const bool WantHash = !FO.Jsonl.empty() || FCatalog;
  // A file for a worker is opened, read and hashed there; only the catalog
  // is asked here (by the size and time found when the inputs were listed).
  if (FPool && In.Kind == ikFile && !(FCatalog && FO.Checksum)) {
    if (FCatalog && In.HasStat && FCatalog->Unchanged(In.Path, In.Size, In.MTimeNs, "")) {
      R.Unchanged = true;
      R.HasStat = true;
      R.MTimeNs = In.MTimeNs;
      R.E.Size = In.Size;
      return R;
    }
    TWorkerJob Job;
    Job.Path = In.Path;
    SetJob(Job, In.Path);
    Job.Hash = WantHash;
    TInputFacts Facts;
    R.E = FPool->Run(Job, &Facts, &R.Record, &R.EmbeddedRecords);
    R.Sha256 = std::move(Facts.Sha256);
    R.HasStat = Facts.HasStat;
    R.MTimeNs = Facts.MTimeNs;
    R.E.FileName = In.Path;
    R.Ms = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
    return R;
  }
  std::string Data;
  int Fd = In.Path == "-" ? 0 : open(In.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    R.E.Status = esError;
    R.E.Message = errno == ENOENT ? "file not found" : std::strerror(errno);
    return R;
  }
  struct stat S;
  if (fstat(Fd, &S) == 0 && S_ISREG(S.st_mode)) {
    R.HasStat = true;
    R.MTimeNs = static_cast<int64_t>(S.st_mtim.tv_sec) * 1000000000 + S.st_mtim.tv_nsec;
    if (FCatalog && !FO.Checksum && FCatalog->Unchanged(In.Path, static_cast<uint64_t>(S.st_size), R.MTimeNs, "")) {
      if (Fd != 0) close(Fd);
      R.Unchanged = true;
      R.E.Size = static_cast<uint64_t>(S.st_size);
      return R;
    }
  } else if (fstat(Fd, &S) == 0 && S_ISDIR(S.st_mode)) {
    if (Fd != 0) close(Fd);
    R.E.Status = esError;
    R.E.Message = "is a folder";
    return R;
  }
  // Read here, a regular file goes into memory that is present at once;
  // workers get the bytes as a string.
  TFileBytes File;
  std::string_view Bytes;
  if (!FPool && R.HasStat && File.Read(Fd, static_cast<size_t>(S.st_size))) {
    Bytes = File.View();
    if (Fd != 0) close(Fd);
  } else {
    bool Read = ReadDescriptor(Fd, Data);
    int Saved = errno;
    if (Fd != 0) close(Fd);
    if (!Read) {
      R.E.Status = esError;
      R.E.Message = std::string("read error: ") + std::strerror(Saved);
      return R;
    }
    Bytes = Data;
  }
  // With workers the hash is computed there, unless the catalog needs it first.
  if (WantHash && (!FPool || (FCatalog && FO.Checksum && R.HasStat))) R.Sha256 = SHA256Hex(Bytes);
  if (FCatalog && FO.Checksum && R.HasStat && FCatalog->Unchanged(In.Path, Bytes.size(), R.MTimeNs, R.Sha256)) {
    R.Unchanged = true;
    R.E.Size = Bytes.size();
    return R;
  }
  if (FPool) {
    TWorkerJob Job;
    Job.Bytes = std::move(Data);
    Job.FromBytes = true;
    SetJob(Job, In.Path);
    Job.Hash = WantHash && R.Sha256.empty();
    // What is known of a stream's file is known here: its record is written here.
    Job.Record = false;
    TInputFacts Facts;
    R.E = FPool->Run(Job, &Facts);
    if (R.Sha256.empty()) R.Sha256 = std::move(Facts.Sha256);
  } else {
    TExtractOptions O = FO.Extract;
    O.FileName = In.Path;
    R.E = ExtractBytes(Bytes, O);
  }
  R.E.FileName = In.Path;
  R.Ms = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
  return R;
}

void TRun::FormatMain(TResult& R) const {
  const TExtraction& E = R.E;
  std::string& Out = R.Main;
  if (FO.Json) {
    AppendRecordJson(Out, E, RecordOptions());
    Out.push_back('\n');
    if (FO.Embedded == TCliOptions::eoRecords) AppendEmbeddedRecordLines(Out, E, RecordOptions());
  } else if (FO.Meta) {
    Out += "{\"file\":";
    AppendJsonString(Out, E.FileName);
    Out += ",\"status\":";
    AppendJsonString(Out, ExtractStatusName(E.Status));
    if (!E.Message.empty()) {
      Out += ",\"message\":";
      AppendJsonString(Out, E.Message);
    }
    std::string Props;
    AppendPropertiesJson(Props, E.HasProperties ? &E.Properties : nullptr);
    if (Props.size() > 2) {
      Out.push_back(',');
      Out.append(Props, 1, Props.size() - 1);
    } else {
      Out.push_back('}');
    }
    Out.push_back('\n');
  } else if (E.Succeeded()) {
    if (FHeads) Out += "==> " + E.FileName + " <==\n";
    Out += E.Text;
    for (const TExtractedPart& P : E.Parts) {
      Out.push_back('\n');
      Out += P.Text;
    }
    if (FO.Embedded == TCliOptions::eoText) AppendEmbeddedText(Out, E, FO.Extract.Form);
  }
}

bool TRun::WriteOutDir(const TInput& In, TResult& R) {
  if (!R.E.Succeeded() && !FO.Json && !FO.Meta) return true;
  const char* Ext = FO.Json || FO.Meta || FO.Extract.Form == ofBlocks ? ".json"
                    : FO.Extract.Form == ofHTML                          ? ".html"
                    : FO.Extract.Form == ofRTF                           ? ".rtf"
                    : FO.Extract.Form == ofMarkdown                      ? ".md"
                                                                         : ".txt";
  std::string Path = FO.OutDir + "/" + (In.Mirror.empty() ? std::string("stdin") : In.Mirror) + Ext;
  std::string Content;
  const std::string* Body = &R.Main;
  if (FHeads && !FO.Json && !FO.Meta) {
    // The output file holds the document only.
    Content = R.E.Text;
    for (const TExtractedPart& P : R.E.Parts) Content += "\n" + P.Text;
    if (FO.Embedded == TCliOptions::eoText) AppendEmbeddedText(Content, R.E, FO.Extract.Form);
    Body = &Content;
  }
  std::string Error;
  if (!WriteFileAtomically(Path, *Body, Error)) {
    R.E.Status = esError;
    R.E.Message = "cannot write the output: " + Error;
    return false;
  }
  return true;
}

void TRun::SetJob(TWorkerJob& Job, const std::string& Path) const {
  Job.Options = FO.Extract;
  Job.Options.FileName = Path;
  Job.Record = RecordInWorker();
  Job.RecordOptions = RecordOptions();
  Job.EmbeddedRecords = FO.Embedded == TCliOptions::eoRecords;
}

// Outside the lock: a record holds the whole text. A worker may have
// written it already, but for the time taken.
void TRun::FormatRecord(TResult& R) const {
  std::string& Line = R.Record;
  if (Line.empty()) {
    TInputFacts Facts;
    Facts.Sha256 = R.Sha256;
    Facts.HasStat = R.HasStat;
    Facts.MTimeNs = R.MTimeNs;
    AppendOpenBatchRecordJson(Line, R.E, Facts, RecordOptions());
    if (FO.Embedded == TCliOptions::eoRecords) AppendEmbeddedRecordLines(R.EmbeddedRecords, R.E, RecordOptions());
  }
  char Ms[32];
  std::snprintf(Ms, sizeof Ms, "%.3f", R.Ms);
  Line += ",\"elapsed_ms\":";
  Line += Ms;
  Line += "}\n";
  Line += R.EmbeddedRecords;
  std::string().swap(R.EmbeddedRecords);
}

void TRun::Deliver(size_t Index, TResult R) {
  std::unique_lock<std::mutex> Lock(FMutex);
  if (!FO.Unpack.empty() && !R.Unchanged) {
    std::vector<std::string> Written;
    std::string Error;
    if (!UnpackEmbedded(FO.Unpack, R.E, Written, Error)) Fail(FO.Unpack + ": " + Error);
    for (TEmbeddedDocument& D : R.E.Embedded) std::string().swap(D.Bytes);
  }
  ++FDone;
  FBytes += R.E.Size;
  if (R.Unchanged) {
    ++FUnchanged;
  } else {
    ++FByStatus[R.E.Status];
    bool Failed = R.E.Status != esOk && R.E.Status != esEmpty;
    if (Failed) {
      ++FFailed;
    }
    // Quiet runs that write records leave the failures to them.
    if (Failed && !(FO.Quiet && FJsonl)) {
      if (FProgressShown) std::fputs("\r\033[K", stderr);
      FProgressShown = false;
      if (R.E.Status == esPartial && R.E.Message.empty() && !R.E.Warnings.empty()) {
        // Text read in part (a limit reached, damage worked around) is
        // output; what happened goes here (records carry it too).
        for (const std::string& W : R.E.Warnings)
          std::fprintf(stderr, "docsift: %s: warning: %s\n", OneLine(R.E.FileName).c_str(), OneLine(W).c_str());
      } else {
        std::fprintf(stderr, "docsift: %s: %s\n", OneLine(R.E.FileName).c_str(),
                     OneLine(R.E.Message.empty() ? ExtractStatusName(R.E.Status) : R.E.Message).c_str());
      }
    }
    if (FJsonl) {
      if (!FJsonl->Write(R.Record) || !FJsonl->Flush()) {
        Fail((FO.Jsonl == "-" ? std::string("standard output") : FO.Jsonl) + ": write error");
      }
    }
    if (FCatalog && R.HasStat && R.E.Status != esTimeout && R.E.Status != esCrashed &&
        R.E.Status != esOutOfMemory && R.E.Status != esError) {
      TCatalogEntry Entry{R.E.FileName, R.E.Size, R.MTimeNs, R.Sha256, &R.E};
      std::string Error;
      if (!FCatalog->Add(Entry, Error)) {
        Fail(FO.Db + ": " + Error);
      }
    }
  }
  if (R.Unchanged && FCatalog && FO.Checksum) {
    std::string Error;
    FCatalog->Touch(R.E.FileName, R.MTimeNs, Error);
  }
  if (Ordered()) {
    FPending.emplace(Index, std::move(R.Main));
    for (auto It = FPending.find(FNextPrint); It != FPending.end(); It = FPending.find(FNextPrint)) {
      if (!It->second.empty() && !FMainOut->Write(It->second)) {
        Fail((FO.Output.empty() || FO.Output == "-" ? std::string("standard output") : FO.Output) + ": write error");
      }
      FPending.erase(It);
      ++FNextPrint;
    }
    // A full disk or a closed output is a failure, not a silent success.
    if (FMainOut->IsStdout() && !FMainOut->Flush()) Fail("standard output: write error");
    FPrinted.notify_all();
  }
  Progress(false);
}

void TRun::Progress(bool Final) {
  if (!FShowProgress) return;
  auto Now = TClock::now();
  if (!Final && Now - FLastProgress < std::chrono::milliseconds(100)) return;
  FLastProgress = Now;
  if (Final) {
    if (FProgressShown) std::fputs("\r\033[K", stderr);
    FProgressShown = false;
    return;
  }
  double Elapsed = std::chrono::duration<double>(Now - FStart).count();
  double Rate = Elapsed > 0 ? FBytes / Elapsed : 0;
  std::string Line = "\r\033[K" + std::to_string(FDone) + "/" + std::to_string(FInputs.size()) + " files, " +
                     Bytes(Rate) + "/s";
  // Larger files may be started first: the time left is judged by bytes.
  if (FDone > 0 && FDone < FInputs.size()) {
    if (FTotalBytes > 0 && FBytes > 0 && FBytes < FTotalBytes)
      Line += ", ETA " + Clock(Elapsed / FBytes * (FTotalBytes - FBytes));
    else if (FTotalBytes == 0)
      Line += ", ETA " + Clock(Elapsed / FDone * (FInputs.size() - FDone));
  }
  if (FFailed) Line += ", " + std::to_string(FFailed) + " failed";
  std::fputs(Line.c_str(), stderr);
  std::fflush(stderr);
  FProgressShown = true;
}

void TRun::Drive() {
  for (;;) {
    if (FStop) return;
    size_t Next = FNext++;
    if (Next >= FOrder.size()) return;
    size_t I = FOrder[Next];
    if (Ordered()) {
      // Output waits for the slowest document: do not run too far ahead.
      std::unique_lock<std::mutex> Lock(FMutex);
      FPrinted.wait(Lock, [&] { return FStop || I < FNextPrint + FWindow; });
      if (FStop) return;
    }
    TResult R = Process(FInputs[I]);
    if (!R.Unchanged) {
      if (Ordered() || !FO.OutDir.empty()) FormatMain(R);
      if (!FO.OutDir.empty()) WriteOutDir(FInputs[I], R);
      if (!FMainOut) R.Main.clear();
      if (FJsonl) FormatRecord(R);
    }
    Deliver(I, std::move(R));
  }
}

int TRun::Execute() {
  // Outputs.
  TOutputFile Main, Jsonl;
  std::string Error;
  bool OtherSinks = !FO.Jsonl.empty() || !FO.OutDir.empty() || !FO.Db.empty();
  if (!FO.Output.empty() || !OtherSinks) {
    if (!Main.Open(FO.Output.empty() ? "-" : FO.Output, Error)) {
      std::fprintf(stderr, "docsift: %s\n", OneLine(Error).c_str());
      return 1;
    }
    FMainOut = &Main;
  }
  if (!FO.Jsonl.empty()) {
    if (FO.Jsonl == "-" && FMainOut && FMainOut->IsStdout()) return UsageFailure("--jsonl - and the text both go to standard output; use -o or --jsonl FILE");
    if (!Jsonl.Open(FO.Jsonl, Error, true)) {
      std::fprintf(stderr, "docsift: %s\n", OneLine(Error).c_str());
      return 1;
    }
    FJsonl = &Jsonl;
  }
  if (!FO.Db.empty()) {
    FCatalog = TCatalog::Open(FO.Db, Error);
    if (!FCatalog) {
      std::fprintf(stderr, "docsift: %s: %s\n", OneLine(FO.Db).c_str(), OneLine(Error).c_str());
      return 1;
    }
  }
  size_t TextInputs = 0;
  for (const TInput& I : FInputs) TextInputs += I.Kind != ikSkipped;
  FHeads = FInputs.size() > 1 && !FO.Json && !FO.Meta;

  // Workers: several inputs or -j; one input without -j is read here.
  int Jobs = FO.JobsGiven ? FO.Jobs : ProcessorCount();
  if (!FO.InProcess && (FO.JobsGiven || TextInputs > 1)) {
    TWorkerLimits Limits;
    Limits.TimeoutSeconds = FO.Timeout;
    Limits.MaxMemory = FO.MaxMemory;
    FPool = std::make_unique<TWorkerPool>(Jobs, Limits);
  }
  size_t Threads = FPool ? std::min<size_t>(static_cast<size_t>(Jobs), std::max<size_t>(FInputs.size(), 1)) : 1;
  FWindow = 16 + 4 * Threads;
  // Output in input order starts the inputs in that order; otherwise the
  // largest files start first, so that no long document is left running
  // alone at the end while the other workers have nothing to do.
  FOrder.resize(FInputs.size());
  for (size_t I = 0; I < FInputs.size(); ++I) {
    FOrder[I] = I;
    FTotalBytes += FInputs[I].Size;
  }
  if (!Ordered() && Threads > 1)
    std::stable_sort(FOrder.begin(), FOrder.end(),
                     [&](size_t A, size_t B) { return FInputs[A].Size > FInputs[B].Size; });
  FShowProgress = !FO.Quiet && isatty(2) && FInputs.size() > 1;
  FStart = TClock::now();

  std::vector<std::thread> Pool;
  for (size_t T = 1; T < Threads; ++T) Pool.emplace_back([this] { Drive(); });
  Drive();
  for (auto& T : Pool) T.join();
  FPool.reset();

  uint64_t Pruned = 0;
  if (FCatalog && FFatal.empty() && !FCatalog->Finish(FO.Prune, Pruned, Error)) FFatal = FO.Db + ": " + Error;
  Progress(true);
  // -o keeps the old file when nothing was read.
  size_t Read = FDone - FFailed;
  if (FMainOut && !FMainOut->IsStdout() && Read == 0 && FDone > 0) {
    Main.Discard();
  } else if (FMainOut && !Main.Commit(Error) && FFatal.empty()) {
    FFatal = Error;
  }
  if (FJsonl && !Jsonl.Commit(Error) && FFatal.empty()) FFatal = Error;
  if (!FFatal.empty()) std::fprintf(stderr, "docsift: %s\n", OneLine(FFatal).c_str());
  bool Success = FFailed == 0 && FFatal.empty();

  double Elapsed = std::chrono::duration<double>(TClock::now() - FStart).count();
  if (!FO.Quiet && (FInputs.size() > 1 || OtherSinks)) {
    std::string Line = "docsift: " + std::to_string(FDone) + (FDone == 1 ? " file" : " files");
    std::string Parts;
    for (int S = esOk; S <= esError; ++S)
      if (FByStatus[S]) Parts += (Parts.empty() ? "" : ", ") + std::to_string(FByStatus[S]) + " " + ExtractStatusName(static_cast<TExtractStatus>(S));
    if (FUnchanged) Parts += (Parts.empty() ? "" : ", ") + std::to_string(FUnchanged) + " unchanged";
    if (Pruned) Parts += (Parts.empty() ? "" : ", ") + std::to_string(Pruned) + " pruned";
    if (!Parts.empty()) Line += " (" + Parts + ")";
    char Tail[96];
    std::snprintf(Tail, sizeof Tail, ", %s in %.2f s, %.1f files/s\n", Bytes(static_cast<double>(FBytes)).c_str(),
                  Elapsed, Elapsed > 0 ? FDone / Elapsed : 0.0);
    Line += Tail;
    std::fputs(Line.c_str(), stderr);
  }
  return Success ? 0 : 1;
}

bool ReadPasswords(const std::string& File, std::vector<std::string>& Passwords, std::string& Error) {
  std::vector<std::string> Lines;
  if (!ReadNameList(File, false, Lines, Error)) return false;
  // Empty lines are dropped by the list reader; passwords are tried in file order.
  Passwords.insert(Passwords.end(), Lines.begin(), Lines.end());
  return true;
}

}  // namespace

int ExtractCommand(int argc, char** argv) {
  TCliOptions O;
  try {
    O = ParseArguments(argc, argv);
  } catch (const TUsageError& E) {
    return UsageFailure(E.Message);
  }
  if (O.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (O.ShowVersion) {
    std::printf("docsift %s\n", Version());
    return 0;
  }
  if (O.ListReaders) {
    std::string Out;
    for (const TReaderInfo& R : ReaderRegistry()) {
      std::string Exts;
      for (const auto& E : R.Extensions) Exts += (Exts.empty() ? "." : " .") + E;
      char Line[512];
      std::snprintf(Line, sizeof Line, "%-12s %-26s %-40s %s\n", R.Name.c_str(), R.ClassName.c_str(), Exts.c_str(),
                    R.Description.c_str());
      Out += Line;
    }
    TOutputFile F;
    std::string Error;
    if (!F.Open(O.Output.empty() ? "-" : O.Output, Error) || !F.Write(Out) || !F.Commit(Error)) {
      std::fprintf(stderr, "docsift: %s\n", OneLine(Error.empty() ? "write error" : Error).c_str());
      return 1;
    }
    return 0;
  }
  std::string Error;
  if (!O.PasswordFile.empty() && !ReadPasswords(O.PasswordFile, O.Extract.Passwords, Error))
    return UsageFailure("--password-file " + Error);
  std::vector<std::string> Args = O.Inputs;
  for (const std::string& List : O.FilesFrom)
    if (!ReadNameList(List, O.NulSeparated, Args, Error)) return UsageFailure("--files-from " + Error);
  if (Args.empty()) return UsageFailure("no input file");
  size_t StdinUses = 0;
  for (const std::string& A : Args) StdinUses += A == "-";
  for (const std::string& List : O.FilesFrom) StdinUses += List == "-";
  if (StdinUses > 1) return UsageFailure("standard input can be read once only");

  TInputOptions IO;
  IO.Include = O.Include;
  IO.Exclude = O.Exclude;
  if (!O.OutDir.empty()) IO.SkipFolders.push_back(O.OutDir);
  std::vector<TInput> Inputs;
  for (const std::string& A : Args) CollectInput(A, IO, Inputs);

  // -o and --jsonl never replace one of the inputs.
  for (const std::string* Target : {&O.Output, &O.Jsonl}) {
    struct stat Out;
    if (Target->empty() || *Target == "-" || stat(Target->c_str(), &Out) != 0 || !S_ISREG(Out.st_mode)) continue;
    for (const TInput& I : Inputs) {
      struct stat In;
      if (I.Kind != ikSkipped && stat(I.Path.c_str(), &In) == 0 && In.st_dev == Out.st_dev && In.st_ino == Out.st_ino)
        return UsageFailure(*Target + " is also an input; it is not overwritten");
    }
  }
  if (!O.OutDir.empty() && !MakeFolders(O.OutDir, Error)) {
    std::fprintf(stderr, "docsift: %s\n", OneLine(Error).c_str());
    return 1;
  }
  TRun Run(O, std::move(Inputs));
  return Run.Execute();
}

}  // namespace docsift::cli
