#include "support/CliRunner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace docsift::test {

std::string CliTempPath(const std::string& Name) {
  return ::testing::TempDir() + "docsift_cli_" + std::to_string(::getpid()) + "_" + Name;
}

std::string CliFolder(const std::string& Name) {
  std::string Dir = CliTempPath(Name);
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  return Dir;
}

void PutFile(const std::string& Path, const std::string& Bytes) {
  std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string ShellQuote(const std::string& S) {
  std::string Q = "'";
  for (char C : S) {
    if (C == '\'') Q += "'\\''";
    else Q.push_back(C);
  }
  return Q + "'";
}

TCliRun RunCli(const std::string& Args, const std::string& Env) {
  std::string ErrFile = CliTempPath("stderr");
  std::string Cmd = Env + (Env.empty() ? "" : " ") + std::string(DOCSIFT_CLI_PATH) + " " + Args + " 2>" + ErrFile;
  TCliRun R{};
  std::FILE* P = ::popen(Cmd.c_str(), "r");
  char Buf[4096];
  size_t N;
  while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0) R.Out.append(Buf, N);
  int Raw = ::pclose(P);
  R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  R.Err = ReadFileBytes(ErrFile);
  std::remove(ErrFile.c_str());
  return R;
}

}  // namespace docsift::test
