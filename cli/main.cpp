// docsift: extracts the text and summary properties of documents.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <cerrno>

#include "design/MSWordReg.h"
#include "extract/Extract.h"
#include "extract/Record.h"
#include "framework/CodePage.h"
#include "framework/Exception.h"

using namespace docsift;

namespace {

const char* kUsage =
    "usage: docsift [options] FILE...\n"
    "Extracts the text (and summary properties) of office documents, e-books and PDF files.\n"
    "\n"
    "options:\n"
    "  --format FORM             output form: plain (default), rtf, html (complete documents),\n"
    "                            md (Markdown) or blocks (JSON array of paragraphs, headings, ...)\n"
    "  --body-only               print the main text only (no notes, headers, ...)\n"
    "  --meta                    print the summary properties as JSON instead of the text\n"
    "  --json                    print text and properties as one JSON object per file\n"
    "  --max-length N            stop after N characters of text\n"
    "  --password PW             password for encrypted documents (may be empty)\n"
    "  --include LIST            optional parts, comma separated: hidden, vba\n"
    "  --ansi-codepage N         code page of 8-bit text that names none (default 1252)\n"
    "  --reader NAME             use this reader instead of detecting the format\n"
    "  --list-readers            list the readers and exit\n"
    "  -o FILE                   write to FILE instead of standard output\n"
    "  --version                 print the version and exit\n"
    "  -h, --help                show this help\n";

struct TOptions {
  TExtractOptions Extract;
  bool Meta = false, Json = false;
  std::string Output;
  std::vector<std::string> Files;
};

struct TUsageError {
  std::string Message;
};

bool ParseInt(const std::string& S, long Min, long Max, long& Value) {
  char* End = nullptr;
  errno = 0;
  long V = std::strtol(S.c_str(), &End, 10);
  if (S.empty() || *End != '\0' || errno != 0 || V < Min || V > Max) return false;
  Value = V;
  return true;
}

TOptions ParseArguments(int argc, char** argv, bool& ListReaders, bool& Help, bool& ShowVersion) {
  TOptions O;
  auto Need = [&](int& I, const std::string& Name) -> std::string {
    if (I + 1 >= argc) throw TUsageError{"option " + Name + " needs a value"};
    return argv[++I];
  };
  bool NoMoreOptions = false;
  for (int I = 1; I < argc; ++I) {
    std::string A = argv[I];
    std::string Value;
    bool HasInlineValue = false;
    if (!NoMoreOptions && A.rfind("--", 0) == 0 && A.find('=') != std::string::npos) {
      Value = A.substr(A.find('=') + 1);
      A = A.substr(0, A.find('='));
      HasInlineValue = true;
    }
    auto Arg = [&](const std::string& Name) { return HasInlineValue ? Value : Need(I, Name); };
    if (NoMoreOptions || A.empty() || A[0] != '-' || A == "-") {
      O.Files.push_back(A);
    } else if (A == "--") {
      NoMoreOptions = true;
    } else if (A == "-h" || A == "--help") {
      Help = true;
    } else if (A == "--version") {
      ShowVersion = true;
    } else if (A == "--format") {
      std::string F = Arg(A);
      if (F == "plain" || F == "text") O.Extract.Form = ofPlain;
      else if (F == "rtf") O.Extract.Form = ofRTF;
      else if (F == "html") O.Extract.Form = ofHTML;
      else if (F == "md" || F == "markdown") O.Extract.Form = ofMarkdown;
      else if (F == "blocks") O.Extract.Form = ofBlocks;
      else throw TUsageError{"unknown format '" + F + "' (plain, rtf, html, md or blocks)"};
    } else if (A == "--body-only") {
      O.Extract.BodyOnly = true;
    } else if (A == "--meta") {
      O.Meta = true;
    } else if (A == "--json") {
      O.Json = true;
    } else if (A == "--max-length") {
      long V;
      std::string S = Arg(A);
      if (!ParseInt(S, 0, 0x7FFFFFFF, V)) throw TUsageError{"invalid --max-length '" + S + "'"};
      O.Extract.MaxLength = static_cast<int32_t>(V);
    } else if (A == "--password") {
      O.Extract.Passwords.push_back(Arg(A));
    } else if (A == "--include") {
      std::string List = Arg(A);
      size_t Start = 0;
      while (Start <= List.size()) {
        size_t Comma = List.find(',', Start);
        std::string Item = List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        if (Item == "hidden") O.Extract.IncludeHidden = true;
        else if (Item == "vba") O.Extract.IncludeVBA = true;
        else if (!Item.empty()) throw TUsageError{"unknown --include item '" + Item + "' (hidden, vba)"};
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
      }
    } else if (A == "--ansi-codepage") {
      long V;
      std::string S = Arg(A);
      if (!ParseInt(S, 1, 65535, V) || !IsCodePageSupported(static_cast<int>(V)))
        throw TUsageError{"unsupported code page '" + S + "'"};
      O.Extract.AnsiCodePage = static_cast<int>(V);
    } else if (A == "--reader") {
      O.Extract.Reader = Arg(A);
      if (!FindReaderByName(O.Extract.Reader))
        throw TUsageError{"unknown reader '" + O.Extract.Reader + "' (see --list-readers)"};
    } else if (A == "--list-readers") {
      ListReaders = true;
    } else if (A == "-o" || A == "--output") {
      O.Output = Arg(A);
    } else {
      throw TUsageError{"unknown option '" + A + "'"};
    }
  }
  return O;
}

// Reads one file and appends its output; throws with the message on failure.
void ProcessFile(const TOptions& O, const std::string& File, std::string& Out) {
  TExtraction E = Extract(File, O.Extract);
  if (!E.Succeeded()) throw Exception(E.Message);
  if (O.Json) {
    AppendRecordJson(Out, E);
    Out.push_back('\n');
  } else if (O.Meta) {
    AppendPropertiesJson(Out, E.HasProperties ? &E.Properties : nullptr);
    Out.push_back('\n');
  } else {
    Out += E.Text;
    for (const TExtractedPart& P : E.Parts) {
      Out.push_back('\n');
      Out += P.Text;
    }
  }
}

// Messages and file names are printed on one line.
std::string OneLine(std::string S) {
  for (char& C : S)
    if (C == '\n' || C == '\r') C = ' ';
  return S;
}

int WriteFailed(std::FILE* Dest, const TOptions& O) {
  std::fprintf(stderr, "docsift: %s: write error\n", O.Output.empty() ? "standard output" : OneLine(O.Output).c_str());
  if (Dest != stdout) std::fclose(Dest);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool ListReaders = false, Help = false, ShowVersion = false;
  TOptions O;
  try {
    O = ParseArguments(argc, argv, ListReaders, Help, ShowVersion);
  } catch (const TUsageError& E) {
    std::fprintf(stderr, "docsift: %s\n%s", E.Message.c_str(), kUsage);
    return 2;
  }
  if (Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (ShowVersion) {
    std::printf("docsift %s\n", Version());
    return 0;
  }
  std::FILE* Dest = stdout;
  if (!O.Output.empty()) {
    Dest = std::fopen(O.Output.c_str(), "wb");
    if (!Dest) {
      std::fprintf(stderr, "docsift: %s: cannot create file\n", O.Output.c_str());
      return 1;
    }
  }
  if (ListReaders) {
    for (const TReaderInfo& R : ReaderRegistry()) {
      std::string Exts;
      for (const auto& E : R.Extensions) Exts += (Exts.empty() ? "." : " .") + E;
      std::fprintf(Dest, "%-12s %-26s %-40s %s\n", R.Name.c_str(), R.ClassName.c_str(), Exts.c_str(),
                   R.Description.c_str());
    }
    if (Dest != stdout) std::fclose(Dest);
    return 0;
  }
  if (O.Files.empty()) {
    std::fprintf(stderr, "docsift: no input file\n%s", kUsage);
    return 2;
  }
  int Status = 0;
  bool Several = O.Files.size() > 1;
  for (const std::string& File : O.Files) {
    std::string Out;
    try {
      ProcessFile(O, File, Out);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "docsift: %s: out of memory\n", OneLine(File).c_str());
      Status = 1;
      continue;
    } catch (const std::exception& E) {
      std::fprintf(stderr, "docsift: %s: %s\n", OneLine(File).c_str(), OneLine(E.what()).c_str());
      Status = 1;
      continue;
    } catch (...) {
      std::fprintf(stderr, "docsift: %s: unexpected error\n", OneLine(File).c_str());
      Status = 1;
      continue;
    }
    if (Several && !O.Json && !O.Meta) {
      std::string Head = "==> " + File + " <==\n";
      std::fwrite(Head.data(), 1, Head.size(), Dest);
    }
    std::fwrite(Out.data(), 1, Out.size(), Dest);
    // A full disk or a closed output is a failure, not a silent success;
    // the remaining files would fail the same way.
    if (std::fflush(Dest) != 0 || std::ferror(Dest)) return WriteFailed(Dest, O);
  }
  if (Dest != stdout && std::fclose(Dest) != 0) {
    std::fprintf(stderr, "docsift: %s: write error\n", OneLine(O.Output).c_str());
    return 1;
  }
  return Status;
}
