#include "cli/Unpack.h"

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/SafeName.h"

namespace docsift::cli {

namespace {

constexpr int kMaxRenames = 1000;

class TFd {
public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd& operator=(TFd&& O) noexcept {
    if (this != &O) {
      if (FFd >= 0) close(FFd);
      FFd = O.FFd;
      O.FFd = -1;
    }
    return *this;
  }
  int Get() const { return FFd; }

private:
  int FFd;
};

// Opens (creating) the folder Name in Parent without following links; a
// name taken by something else is renamed.
bool OpenFolder(int Parent, const std::string& Name, TFd& Out, std::string& Error) {
  for (int N = 1; N <= kMaxRenames; ++N) {
    std::string Try = N == 1 ? Name : NumberedName(Name, N);
    if (mkdirat(Parent, Try.c_str(), 0777) != 0 && errno != EEXIST) {
      Error = Try + ": " + std::strerror(errno);
      return false;
    }
    int Fd = openat(Parent, Try.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd >= 0) {
      Out = TFd(Fd);
      return true;
    }
    if (errno != ENOTDIR && errno != ELOOP) {
      Error = Try + ": " + std::strerror(errno);
      return false;
    }
  }
  Error = Name + ": too many files of that name";
  return false;
}

}  // namespace

bool UnpackEmbedded(const std::string& Dir, const TExtraction& E, std::vector<std::string>& Written,
                    std::string& Error) {
  if (E.Embedded.empty()) return true;
  if (mkdir(Dir.c_str(), 0777) != 0 && errno != EEXIST) {
    Error = Dir + ": " + std::strerror(errno);
    return false;
  }
  TFd Top(open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Top.Get() < 0) {
    Error = Dir + ": " + std::strerror(errno);
    return false;
  }
  // Where each document's own documents go: its path -> folder segments.
  std::map<std::string, std::vector<std::string>> Folders;
  std::string RootPath = E.Embedded.front().Parent;
  std::string Base = E.FileName;
  size_t Slash = Base.find_last_of("/\\");
  if (Slash != std::string::npos) Base.erase(0, Slash + 1);
  Base = SafeFileName(Base);
  Folders[RootPath] = {Base.empty() ? std::string("input") : Base};
  for (const TEmbeddedDocument& D : E.Embedded) {
    auto Parent = Folders.find(D.Parent);
    if (Parent == Folders.end()) continue;  // its holder was not written
    std::vector<std::string> Segs = Parent->second;
    std::vector<std::string> Own = SafePathSegments(D.Name);
    Segs.insert(Segs.end(), Own.begin(), Own.end() - 1);
    // Walk down, creating folders.
    TFd Cur(dup(Top.Get()));
    std::string Rel;
    std::vector<std::string> Actual;
    for (const std::string& S : Segs) {
      TFd Next;
      if (!OpenFolder(Cur.Get(), S, Next, Error)) return false;
      Cur = std::move(Next);
      Actual.push_back(S);
    }
    // Create the file; never replace what is there.
    const std::string& File = Own.back();
    std::string Chosen;
    TFd Out;
    for (int N = 1; N <= kMaxRenames && Out.Get() < 0; ++N) {
      Chosen = N == 1 ? File : NumberedName(File, N);
      int Fd = openat(Cur.Get(), Chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (Fd >= 0) Out = TFd(Fd);
      else if (errno != EEXIST) {
        Error = Chosen + ": " + std::strerror(errno);
        return false;
      }
    }
    if (Out.Get() < 0) {
      Error = File + ": too many files of that name";
      return false;
    }
    const char* P = D.Bytes.data();
    size_t Left = D.Bytes.size();
    while (Left > 0) {
      ssize_t N = write(Out.Get(), P, Left);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) {
        Error = Chosen + ": " + std::strerror(errno);
        return false;
      }
      P += N;
      Left -= static_cast<size_t>(N);
    }
    std::string RelPath;
    for (const std::string& S : Actual) RelPath += S + "/";
    Written.push_back(RelPath + Chosen);
    std::vector<std::string> Mine = Actual;
    Mine.push_back(Chosen + ".embedded");
    Folders[D.Path] = std::move(Mine);
  }
  return true;
}

}  // namespace docsift::cli
