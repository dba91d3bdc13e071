#include "cli/Unpack.h"

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace docsift::cli {

namespace {

constexpr size_t kMaxSegment = 200;
constexpr int kMaxSegments = 32;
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

bool IsDeviceName(const std::string& Name) {
  std::string Base = Name.substr(0, Name.find('.'));
  while (!Base.empty() && Base.back() == ' ') Base.pop_back();
  for (char& C : Base) C = static_cast<char>(C >= 'a' && C <= 'z' ? C - 32 : C);
  if (Base == "CON" || Base == "PRN" || Base == "AUX" || Base == "NUL" || Base == "CONIN$" || Base == "CONOUT$")
    return true;
  return Base.size() == 4 && (Base.compare(0, 3, "COM") == 0 || Base.compare(0, 3, "LPT") == 0) && Base[3] >= '0' &&
         Base[3] <= '9';
}

// "a.pdf" -> "a (2).pdf"
std::string Renamed(const std::string& Name, int N) {
  size_t Dot = Name.rfind('.');
  if (Dot == std::string::npos || Dot == 0) return Name + " (" + std::to_string(N) + ")";
  return Name.substr(0, Dot) + " (" + std::to_string(N) + ")" + Name.substr(Dot);
}

std::vector<std::string> SafeSegments(const std::string& Name) {
  std::vector<std::string> Out;
  std::string Cur;
  auto Push = [&] {
    std::string S = SafeFileName(Cur);
    Cur.clear();
    if (S.empty()) return;
    if (static_cast<int>(Out.size()) < kMaxSegments) Out.push_back(S);
    else Out.back() += "_" + S;  // deeper names are joined into the last folder
    if (Out.back().size() > kMaxSegment) Out.back() = SafeFileName(Out.back());
  };
  for (char C : Name) {
    if (C == '/' || C == '\\') Push();
    else Cur.push_back(C);
  }
  Push();
  if (Out.empty()) Out.push_back("unnamed");
  return Out;
}

// Opens (creating) the folder Name in Parent without following links; a
// name taken by something else is renamed.
bool OpenFolder(int Parent, const std::string& Name, TFd& Out, std::string& Error) {
  for (int N = 1; N <= kMaxRenames; ++N) {
    std::string Try = N == 1 ? Name : Renamed(Name, N);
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

std::string SafeFileName(const std::string& Segment) {
  std::string S;
  for (char C : Segment) {
    unsigned char U = static_cast<unsigned char>(C);
    if (U == 0) continue;
    if (U < 0x20 || U == 0x7F || C == ':' || C == '*' || C == '?' || C == '"' || C == '<' || C == '>' || C == '|' ||
        C == '/' || C == '\\')
      S.push_back('_');
    else
      S.push_back(C);
  }
  while (!S.empty() && (S.back() == '.' || S.back() == ' ')) S.pop_back();
  while (!S.empty() && S.front() == ' ') S.erase(0, 1);
  if (S.empty() || S == "." || S == "..") return {};
  if (IsDeviceName(S)) S = "_" + S;
  if (S.size() > kMaxSegment) {
    size_t Dot = S.rfind('.');
    std::string Ext = Dot != std::string::npos && S.size() - Dot <= 16 ? S.substr(Dot) : std::string();
    size_t Keep = kMaxSegment - Ext.size();
    // Cut at a character boundary (not inside a UTF-8 sequence).
    while (Keep > 0 && (static_cast<unsigned char>(S[Keep]) & 0xC0) == 0x80) --Keep;
    S = S.substr(0, Keep) + Ext;
  }
  return S;
}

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
    std::vector<std::string> Own = SafeSegments(D.Name);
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
      Chosen = N == 1 ? File : Renamed(File, N);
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
