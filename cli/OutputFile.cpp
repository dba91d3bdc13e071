#include "cli/OutputFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace docsift::cli {

namespace {

std::string FolderOf(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string NameOf(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// The file-creation mask, read without changing it (other threads may be
// creating files).
mode_t CurrentUmask() {
  static const mode_t Mask = [] {
    mode_t M = 022;
    if (std::FILE* F = std::fopen("/proc/self/status", "r")) {
      char Line[256];
      unsigned V;
      while (std::fgets(Line, sizeof Line, F))
        if (std::sscanf(Line, "Umask: %o", &V) == 1) M = static_cast<mode_t>(V & 0777);
      std::fclose(F);
    }
    return M;
  }();
  return Mask;
}

}  // namespace

bool MakeFolders(const std::string& Dir, std::string& Error) {
  if (Dir.empty() || Dir == "." || Dir == "/") return true;
  struct stat S;
  if (stat(Dir.c_str(), &S) == 0) {
    if (S_ISDIR(S.st_mode)) return true;
    Error = Dir + ": not a folder";
    return false;
  }
  if (!MakeFolders(FolderOf(Dir), Error)) return false;
  if (mkdir(Dir.c_str(), 0777) != 0 && errno != EEXIST) {
    Error = Dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

TOutputFile::~TOutputFile() { Discard(); }

bool TOutputFile::Open(const std::string& Path, std::string& Error, bool Streamed) {
  Discard();
  FPath = Path;
  if (Path == "-") {
    FFile = stdout;
    return true;
  }
  struct stat S;
  bool Exists = stat(Path.c_str(), &S) == 0;
  if (Streamed || (Exists && !S_ISREG(S.st_mode))) {
    if (Exists && S_ISDIR(S.st_mode)) {
      Error = Path + ": is a folder";
      return false;
    }
    FFile = std::fopen(Path.c_str(), "wb");
    if (!FFile) Error = Path + ": " + std::strerror(errno);
    return FFile != nullptr;
  }
  std::string Temp = FolderOf(Path) + "/." + NameOf(Path) + ".XXXXXX";
  int Fd = mkstemp(Temp.data());
  if (Fd < 0) {
    Error = Path + ": cannot create file (" + std::strerror(errno) + ")";
    return false;
  }
  // mkstemp makes the file private; give it the usual mode.
  fchmod(Fd, 0666 & ~CurrentUmask());
  FFile = fdopen(Fd, "wb");
  if (!FFile) {
    Error = Path + ": " + std::strerror(errno);
    close(Fd);
    unlink(Temp.c_str());
    return false;
  }
  FTemp = Temp;
  return true;
}

bool TOutputFile::Write(std::string_view Bytes) {
  if (!FFile) return false;
  return std::fwrite(Bytes.data(), 1, Bytes.size(), FFile) == Bytes.size() && !std::ferror(FFile);
}

bool TOutputFile::Flush() { return FFile && std::fflush(FFile) == 0 && !std::ferror(FFile); }

bool TOutputFile::Commit(std::string& Error) {
  if (!FFile) return true;
  bool Ok = Flush();
  if (FFile == stdout) {
    FFile = nullptr;
    if (!Ok) Error = "standard output: write error";
    return Ok;
  }
  Ok = std::fclose(FFile) == 0 && Ok;
  FFile = nullptr;
  if (!Ok) {
    Error = FPath + ": write error";
    if (!FTemp.empty()) unlink(FTemp.c_str());
    FTemp.clear();
    return false;
  }
  if (!FTemp.empty() && rename(FTemp.c_str(), FPath.c_str()) != 0) {
    Error = FPath + ": " + std::strerror(errno);
    unlink(FTemp.c_str());
    FTemp.clear();
    return false;
  }
  FTemp.clear();
  return true;
}

void TOutputFile::Discard() {
  if (FFile && FFile != stdout) std::fclose(FFile);
  FFile = nullptr;
  if (!FTemp.empty()) unlink(FTemp.c_str());
  FTemp.clear();
}

bool WriteFileAtomically(const std::string& Path, std::string_view Bytes, std::string& Error) {
  if (!MakeFolders(FolderOf(Path), Error)) return false;
  TOutputFile F;
  if (!F.Open(Path, Error)) return false;
  if (!F.Write(Bytes)) {
    Error = Path + ": write error";
    return false;
  }
  return F.Commit(Error);
}

}  // namespace docsift::cli
