#include "cli/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/Args.h"
#include "design/MSWordReg.h"
#include "framework/CodePage.h"

namespace docsift::cli {

const char* const kUsage =
    "usage: docsift [options] FILE|FOLDER|- ...\n"
    "       docsift search CATALOG QUERY [--json] [--limit N]\n"
    "Extracts the text (and summary properties) of office documents, e-books and PDF files.\n"
    "\n"
    "output:\n"
    "  --format FORM             output form: plain (default), rtf, html (complete documents),\n"
    "                            md (Markdown) or blocks (JSON array of paragraphs, headings, ...)\n"
    "  --body-only               the main text only (no notes, headers, ...)\n"
    "  --meta                    the summary properties as one JSON object per file instead of the text\n"
    "  --json                    text and properties as one JSON object per file\n"
    "  -o FILE                   write to FILE (replaced when the run is done; never an input; - = stdout)\n"
    "  --out-dir DIR             one output file per input in a mirror of the input folders\n"
    "  --jsonl FILE|-            one JSON record per input (path, size, mtime, sha256, status, text, ...)\n"
    "  --no-text                 records carry the sizes of the text and parts, not the text\n"
    "  --db FILE                 add the documents to an SQLite catalog with full-text search (incremental)\n"
    "  --checksum                with --db: a file is unchanged when its SHA-256 is (default: size and mtime)\n"
    "  --prune                   with --db: remove the catalog rows of files that are gone\n"
    "reading:\n"
    "  --max-length N            stop after N characters of text\n"
    "  --pages A-B               pages A to B only (first page 1; also A- and A); an error for\n"
    "                            formats without pages\n"
    "  --max-decoded N           bytes decompressed per document (K, M, G suffixes;\n"
    "                            default the larger of 256M and 100 times the file size)\n"
    "  --max-operators N         PDF content operators and operands per document\n"
    "                            (default the larger of 10000000 and 4 per byte of the file)\n"
    "  --max-kept-text N         bytes of text kept per document (default the larger of\n"
    "                            128M and 32 times the file size)\n"
    "  --password PW             password for encrypted documents (may be empty; may be repeated)\n"
    "  --password-file FILE      passwords, one per line, each tried in turn\n"
    "  --include hidden,vba      optional parts: hidden text, macro source\n"
    "  --ansi-codepage N         code page of 8-bit text that names none (default 1252)\n"
    "  --reader NAME             use this reader instead of detecting the format\n"
    "  --list-readers            list the readers and exit\n"
    "inputs:\n"
    "  FOLDER                    read every file below it (symbolic links followed, loops skipped)\n"
    "  -                         read standard input\n"
    "  --files-from FILE         inputs listed in FILE, one per line (- = standard input)\n"
    "  -0, --null                --files-from lists are separated by NUL bytes\n"
    "  --include PATTERN         only files in folders whose name (or path below the folder, when the\n"
    "                            pattern has a /) matches the glob; may be repeated\n"
    "  --exclude PATTERN         skip files and folders that match; may be repeated\n"
    "workers:\n"
    "  -j, --jobs N              read N documents at once in worker processes (default: processors;\n"
    "                            a single input without -j is read in this process)\n"
    "  --in-process              read every document in this process, one at a time (no isolation)\n"
    "  --timeout SECONDS         time limit per document (default 60, 0 = none)\n"
    "  --max-memory SIZE         memory per worker, e.g. 512M or 2G (default 2G, 0 = none)\n"
    "  -q, --quiet               no progress and no summary on standard error (with --jsonl, no\n"
    "                            message per failed file either: the records have them)\n"
    "  --embedded none|text|records\n"
    "                            documents inside documents (attachments, archive members, embedded\n"
    "                            objects): none; their text after the document's, each after a line\n"
    "                            \"==> PATH <==\" (default); or one JSON record each (with --json, --jsonl or\n"
    "                            alone: JSON lines on the output) with its path and its parent's\n"
    "  --unpack DIR              write the embedded documents' files under DIR/NAME/ (names made safe)\n"
    "  --version                 print the version and exit\n"
    "  -h, --help                show this help\n"
    "\n"
    "Exit status: 0 when every document was read (ok or empty), 1 when some were not (each has its\n"
    "message or record), 2 for usage errors.\n";

int UsageFailure(const std::string& Message) {
  std::fprintf(stderr, "docsift: %s\ntry 'docsift --help'\n", OneLine(Message).c_str());
  return 2;
}

std::string OneLine(std::string S) {
  for (char& C : S)
    if (C == '\n' || C == '\r') C = ' ';
  return S;
}

TCliOptions ParseArguments(int argc, char** argv) {
  TCliOptions O;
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
    auto Arg = [&]() -> std::string {
      if (HasInlineValue) return Value;
      if (I + 1 >= argc) throw TUsageError{"option " + A + " needs a value"};
      return argv[++I];
    };
    auto Flag = [&] {
      if (HasInlineValue) throw TUsageError{"option " + A + " takes no value"};
    };
    if (NoMoreOptions || A.empty() || A[0] != '-' || A == "-") {
      O.Inputs.push_back(A);
    } else if (A == "--") {
      NoMoreOptions = true;
    } else if (A == "-h" || A == "--help") {
      Flag();
      O.Help = true;
    } else if (A == "--version") {
      Flag();
      O.ShowVersion = true;
    } else if (A == "--format") {
      std::string F = Arg();
      if (F == "plain" || F == "text") O.Extract.Form = ofPlain;
      else if (F == "rtf") O.Extract.Form = ofRTF;
      else if (F == "html") O.Extract.Form = ofHTML;
      else if (F == "md" || F == "markdown") O.Extract.Form = ofMarkdown;
      else if (F == "blocks") O.Extract.Form = ofBlocks;
      else throw TUsageError{"unknown format '" + F + "' (plain, rtf, html, md or blocks)"};
    } else if (A == "--body-only") {
      Flag();
      O.Extract.BodyOnly = true;
    } else if (A == "--meta") {
      Flag();
      O.Meta = true;
    } else if (A == "--json") {
      Flag();
      O.Json = true;
    } else if (A == "--max-length") {
      long V;
      std::string S = Arg();
      if (!ParseInt(S, 0, 0x7FFFFFFF, V)) throw TUsageError{"invalid --max-length '" + S + "'"};
      O.Extract.MaxLength = static_cast<int32_t>(V);
    } else if (A == "--pages") {
      std::string S = Arg();
      if (!ParsePageRange(S, O.Extract.FirstPage, O.Extract.LastPage))
        throw TUsageError{"invalid --pages '" + S + "' (A-B, A- or A; first page 1)"};
    } else if (A == "--max-decoded" || A == "--max-operators" || A == "--max-kept-text") {
      std::string S = Arg();
      uint64_t V = 0;
      if (!ParseSize(S, V) || V == 0) throw TUsageError{"invalid " + A + " '" + S + "'"};
      TWorkLimits& L = O.Extract.Limits;
      (A == "--max-decoded" ? L.MaxDecoded : A == "--max-operators" ? L.MaxOperators : L.MaxKeptText) = V;
    } else if (A == "--password") {
      O.Extract.Passwords.push_back(Arg());
    } else if (A == "--password-file") {
      O.PasswordFile = Arg();
    } else if (A == "--include") {
      // "hidden" and "vba" name optional parts; any other value is a glob.
      std::string List = Arg();
      std::vector<std::string> Items;
      size_t Start = 0;
      for (;;) {
        size_t Comma = List.find(',', Start);
        Items.push_back(List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
      }
      bool Parts = true;
      for (const std::string& Item : Items) Parts = Parts && (Item == "hidden" || Item == "vba" || Item.empty());
      if (!Parts) {
        O.Include.push_back(List);
      } else {
        for (const std::string& Item : Items) {
          if (Item == "hidden") O.Extract.IncludeHidden = true;
          if (Item == "vba") O.Extract.IncludeVBA = true;
        }
      }
    } else if (A == "--ansi-codepage") {
      long V;
      std::string S = Arg();
      if (!ParseInt(S, 1, 65535, V) || !IsCodePageSupported(static_cast<int>(V)))
        throw TUsageError{"unsupported code page '" + S + "'"};
      O.Extract.AnsiCodePage = static_cast<int>(V);
    } else if (A == "--reader") {
      O.Extract.Reader = Arg();
      if (!FindReaderByName(O.Extract.Reader))
        throw TUsageError{"unknown reader '" + O.Extract.Reader + "' (see --list-readers)"};
    } else if (A == "--list-readers") {
      Flag();
      O.ListReaders = true;
    } else if (A == "-o" || A == "--output") {
      O.Output = Arg();
    } else if (A == "--out-dir") {
      O.OutDir = Arg();
      if (O.OutDir.empty()) throw TUsageError{"--out-dir needs a folder"};
    } else if (A == "--jsonl") {
      O.Jsonl = Arg();
      if (O.Jsonl.empty()) throw TUsageError{"--jsonl needs a file or -"};
    } else if (A == "--no-text") {
      Flag();
      O.NoText = true;
    } else if (A == "--files-from") {
      O.FilesFrom.push_back(Arg());
    } else if (A == "-0" || A == "--null") {
      Flag();
      O.NulSeparated = true;
    } else if (A == "--exclude") {
      O.Exclude.push_back(Arg());
    } else if (A == "-j" || A == "--jobs" || (A.rfind("-j", 0) == 0 && A.size() > 2 && A[2] != '-')) {
      std::string S = A.size() > 2 && A[1] == 'j' ? A.substr(2) : Arg();
      long V;
      if (!ParseInt(S, 1, 1024, V)) throw TUsageError{"invalid -j '" + S + "' (1 to 1024)"};
      O.Jobs = static_cast<int>(V);
      O.JobsGiven = true;
    } else if (A == "--in-process") {
      Flag();
      O.InProcess = true;
    } else if (A == "--timeout") {
      std::string S = Arg();
      if (!ParseSeconds(S, O.Timeout)) throw TUsageError{"invalid --timeout '" + S + "' (seconds)"};
    } else if (A == "--max-memory") {
      std::string S = Arg();
      if (!ParseSize(S, O.MaxMemory)) throw TUsageError{"invalid --max-memory '" + S + "' (e.g. 512M, 2G)"};
      if (O.MaxMemory && O.MaxMemory < (16u << 20)) throw TUsageError{"--max-memory below 16M"};
    } else if (A == "-q" || A == "--quiet") {
      Flag();
      O.Quiet = true;
    } else if (A == "--db") {
      O.Db = Arg();
      if (O.Db.empty()) throw TUsageError{"--db needs a file"};
    } else if (A == "--embedded") {
      std::string S = Arg();
      if (S == "none") O.Embedded = TCliOptions::eoNone;
      else if (S == "text") O.Embedded = TCliOptions::eoText;
      else if (S == "records") O.Embedded = TCliOptions::eoRecords;
      else throw TUsageError{"invalid --embedded '" + S + "' (none, text or records)"};
    } else if (A == "--unpack") {
      O.Unpack = Arg();
      if (O.Unpack.empty()) throw TUsageError{"--unpack needs a folder"};
    } else if (A == "--checksum") {
      Flag();
      O.Checksum = true;
    } else if (A == "--prune") {
      Flag();
      O.Prune = true;
    } else {
      throw TUsageError{"unknown option '" + A + "'"};
    }
  }
  if ((O.Checksum || O.Prune) && O.Db.empty()) throw TUsageError{"--checksum and --prune go with --db"};
  if (O.InProcess && O.JobsGiven) throw TUsageError{"--in-process and -j exclude each other"};
  if (O.Meta && O.Json) throw TUsageError{"--meta and --json exclude each other"};
  if (!O.Unpack.empty() && O.Embedded == TCliOptions::eoNone)
    throw TUsageError{"--unpack and --embedded none exclude each other"};
  O.Extract.Embedded = O.Embedded != TCliOptions::eoNone;
  O.Extract.KeepEmbeddedBytes = !O.Unpack.empty();
  // Embedded documents are not started once most of the document's time is
  // spent, so the tree read so far is kept instead of lost to the time-out.
  if (O.Timeout > 0) O.Extract.EmbeddedLimits.Seconds = O.Timeout * 0.8;
  if (O.Embedded == TCliOptions::eoRecords && !O.Json && O.Jsonl.empty() && !O.Meta) O.Json = true;
  // Only records show the embedded documents' hashes.
  O.Extract.HashEmbedded = O.Json || !O.Jsonl.empty() || O.Embedded == TCliOptions::eoRecords;
  return O;
}

}  // namespace docsift::cli
