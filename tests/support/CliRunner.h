// Runs the docsift command through the shell, as users do.
#pragma once
#include <string>

namespace docsift::test {

struct TCliRun {
  int Status;  // exit status, -1 when killed by a signal
  std::string Out, Err;
};

// `docsift ARGS` with standard output and error captured; Env is prefixed
// to the command ("NAME=value ...").
TCliRun RunCli(const std::string& Args, const std::string& Env = "");

// A unique path in the test's temporary folder.
std::string CliTempPath(const std::string& Name);

// A fresh, empty folder of that name in the test's temporary folder.
std::string CliFolder(const std::string& Name);
// Writes a file, creating its folders.
void PutFile(const std::string& Path, const std::string& Bytes);

// Quotes S for the shell.
std::string ShellQuote(const std::string& S);

}  // namespace docsift::test
