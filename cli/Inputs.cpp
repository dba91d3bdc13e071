#include "cli/Inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace docsift::cli {

namespace {

using TFileId = std::pair<dev_t, ino_t>;

const char* KindName(mode_t Mode) {
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISSOCK(Mode)) return "a socket";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  return "not a regular file";
}

// A pattern with a slash matches the path below the walked folder, other
// patterns the name.
bool Matches(const std::vector<std::string>& Patterns, const std::string& Name, const std::string& Relative) {
  for (const std::string& P : Patterns) {
    if (P.find('/') != std::string::npos) {
      if (fnmatch(P.c_str(), Relative.c_str(), FNM_PATHNAME) == 0) return true;
    } else if (fnmatch(P.c_str(), Name.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

TInput Skipped(const std::string& Path, TExtractStatus Status, std::string Message) {
  TInput I;
  I.Path = Path;
  I.Kind = ikSkipped;
  I.Status = Status;
  I.Message = std::move(Message);
  return I;
}

void SetStat(TInput& I, const struct stat& S) {
  I.HasStat = true;
  I.Size = static_cast<uint64_t>(S.st_size);
  I.MTimeNs = static_cast<int64_t>(S.st_mtim.tv_sec) * 1000000000 + S.st_mtim.tv_nsec;
}

std::string Join(const std::string& Dir, const std::string& Name) {
  if (Dir.empty()) return Name;
  return Dir.back() == '/' ? Dir + Name : Dir + "/" + Name;
}

void Walk(const std::string& Root, const struct stat& RootStat, const TInputOptions& O, std::vector<TInput>& Out) {
  std::set<TFileId> Seen;
  std::set<TFileId> Skip;
  for (const std::string& F : O.SkipFolders) {
    struct stat S;
    if (stat(F.c_str(), &S) == 0) Skip.insert({S.st_dev, S.st_ino});
  }
  Seen.insert({RootStat.st_dev, RootStat.st_ino});
  std::string RootMirror = MirrorOf(Root);
  // Folders still to read: path and path below the root.
  std::vector<std::pair<std::string, std::string>> Stack{{Root, ""}};
  while (!Stack.empty()) {
    auto [Dir, Rel] = std::move(Stack.back());
    Stack.pop_back();
    DIR* D = opendir(Dir.c_str());
    if (!D) {
      Out.push_back(Skipped(Dir, esError, std::string("cannot read the folder: ") + std::strerror(errno)));
      continue;
    }
    std::vector<std::string> Names;
    while (dirent* E = readdir(D)) {
      if (std::strcmp(E->d_name, ".") == 0 || std::strcmp(E->d_name, "..") == 0) continue;
      Names.emplace_back(E->d_name);
    }
    closedir(D);
    std::sort(Names.begin(), Names.end());
    std::vector<std::pair<std::string, std::string>> Folders;
    for (const std::string& Name : Names) {
      std::string Path = Join(Dir, Name);
      std::string Relative = Rel.empty() ? Name : Rel + "/" + Name;
      if (Matches(O.Exclude, Name, Relative)) continue;
      struct stat S;
      if (stat(Path.c_str(), &S) != 0) {
        if (!O.Include.empty() && !Matches(O.Include, Name, Relative)) continue;
        struct stat L;
        if (lstat(Path.c_str(), &L) == 0 && S_ISLNK(L.st_mode)) {
          Out.push_back(Skipped(Path, esError, errno == ELOOP ? "symbolic link loop" : "broken symbolic link"));
        } else {
          Out.push_back(Skipped(Path, esError, std::strerror(errno)));
        }
        continue;
      }
      if (S_ISDIR(S.st_mode)) {
        TFileId Id{S.st_dev, S.st_ino};
        if (Skip.count(Id)) continue;
        if (!Seen.insert(Id).second) {
          Out.push_back(Skipped(Path, esError, "symbolic link loop: the folder is read once"));
          continue;
        }
        Folders.emplace_back(Path, Relative);
      } else if (S_ISREG(S.st_mode)) {
        if (!O.Include.empty() && !Matches(O.Include, Name, Relative)) continue;
        TInput I;
        I.Path = Path;
        I.Mirror = RootMirror.empty() ? Relative : RootMirror + "/" + Relative;
        SetStat(I, S);
        Out.push_back(std::move(I));
      } else {
        if (!O.Include.empty() && !Matches(O.Include, Name, Relative)) continue;
        Out.push_back(Skipped(Path, esUnsupported, std::string(KindName(S.st_mode)) + " in a folder is not read"));
      }
    }
    // Depth first, in name order.
    for (auto It = Folders.rbegin(); It != Folders.rend(); ++It) Stack.push_back(std::move(*It));
  }
}

}  // namespace

std::string MirrorOf(const std::string& Path) {
  std::string Out;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t Slash = Path.find('/', Start);
    std::string Part = Path.substr(Start, Slash == std::string::npos ? std::string::npos : Slash - Start);
    if (!Part.empty() && Part != ".") {
      if (Part == "..") Part = "__";
      if (!Out.empty()) Out.push_back('/');
      Out += Part;
    }
    if (Slash == std::string::npos) break;
    Start = Slash + 1;
  }
  return Out;
}

void CollectInput(const std::string& Arg, const TInputOptions& O, std::vector<TInput>& Out) {
  TInput I;
  I.Path = Arg;
  if (Arg == "-") {
    I.Kind = ikStream;
    I.Mirror = "stdin";
    Out.push_back(std::move(I));
    return;
  }
  struct stat S;
  if (stat(Arg.c_str(), &S) == 0) {
    if (S_ISDIR(S.st_mode)) {
      Walk(Arg, S, O, Out);
      return;
    }
    if (S_ISREG(S.st_mode)) SetStat(I, S);
    else I.Kind = ikStream;
  }
  I.Mirror = MirrorOf(Arg);
  Out.push_back(std::move(I));
}

bool ReadDescriptor(int Fd, std::string& Bytes) {
  Bytes.clear();
  struct stat S;
  // Read straight into the string: one byte more than a regular file's
  // size, so a whole file ends with one read returning nothing.
  size_t Len = 0;
  if (fstat(Fd, &S) == 0 && S_ISREG(S.st_mode) && S.st_size > 0) Bytes.resize(static_cast<size_t>(S.st_size) + 1);
  for (;;) {
    if (Len == Bytes.size()) Bytes.resize(std::max<size_t>(Bytes.size() * 2, 1u << 16));
    ssize_t K = read(Fd, Bytes.data() + Len, Bytes.size() - Len);
    if (K == 0) break;
    if (K < 0) {
      if (errno == EINTR) continue;
      Bytes.resize(Len);
      return false;
    }
    Len += static_cast<size_t>(K);
  }
  Bytes.resize(Len);
  return true;
}

TFileBytes::~TFileBytes() {
  if (FAddress) munmap(FAddress, FMapped);
}

bool TFileBytes::Read(int Fd, size_t Size) {
  if (FAddress || Size == 0 || Size > (size_t(1) << 40)) return false;
  // One byte more than the size, so a file that grew shows it.
  FMapped = Size + 1;
  void* P = mmap(nullptr, FMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (P == MAP_FAILED) return false;
  FAddress = P;
  char* At = static_cast<char*>(P);
  size_t Len = 0;
  while (Len < FMapped) {
    ssize_t K = pread(Fd, At + Len, FMapped - Len, static_cast<off_t>(Len));
    if (K == 0) break;
    if (K < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Len += static_cast<size_t>(K);
  }
  if (Len != Size) return false;
  FLength = Len;
  return true;
}

bool ReadNameList(const std::string& Source, bool NulSeparated, std::vector<std::string>& Names, std::string& Error) {
  int Fd = Source == "-" ? 0 : open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    Error = Source + ": " + std::strerror(errno);
    return false;
  }
  std::string Bytes;
  bool Ok = ReadDescriptor(Fd, Bytes);
  int Saved = errno;
  if (Fd != 0) close(Fd);
  if (!Ok) {
    Error = Source + ": " + std::strerror(Saved);
    return false;
  }
  char Sep = NulSeparated ? '\0' : '\n';
  size_t Start = 0;
  while (Start < Bytes.size()) {
    size_t End = Bytes.find(Sep, Start);
    if (End == std::string::npos) End = Bytes.size();
    std::string Name = Bytes.substr(Start, End - Start);
    if (!NulSeparated && !Name.empty() && Name.back() == '\r') Name.pop_back();
    if (!Name.empty()) Names.push_back(std::move(Name));
    Start = End + 1;
  }
  return true;
}

}  // namespace docsift::cli
