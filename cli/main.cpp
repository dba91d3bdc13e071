// docsift: extracts the text and summary properties of documents.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <cerrno>
#include <type_traits>
#include "framework/DateTime.h"
#include "design/MSWordReg.h"
#include "framework/Classes.h"
#include "framework/CodePage.h"
#include "framework/Exception.h"
#include "framework/MSW_Sum.h"
#include "framework/MSWordCnst.h"
#include "output/Json.h"
#include "output/Render.h"

using namespace docsift;

namespace {

const char* kUsage =
    "usage: docsift [options] FILE...\n"
    "Extracts the text (and summary properties) of office documents, e-books and PDF files.\n"
    "\n"
    "options:\n"
    "  --format FORM             output form of the text: plain (default), rtf, html, md (Markdown)\n"
    "                            or blocks (JSON array of paragraphs, headings, list items, tables)\n"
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
    "  -h, --help                show this help\n";

struct TOptions {
  TOutputForm Format = ofPlain;
  bool BodyOnly = false, Meta = false, Json = false;
  int32_t MaxLength = 0;
  bool HasPassword = false;
  std::string Password;
  bool IncludeHidden = false, IncludeVBA = false;
  std::string Reader;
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

TOptions ParseArguments(int argc, char** argv, bool& ListReaders, bool& Help) {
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
    } else if (A == "--format") {
      std::string F = Arg(A);
      if (F == "plain" || F == "text") O.Format = ofPlain;
      else if (F == "rtf") O.Format = ofRTF;
      else if (F == "html") O.Format = ofHTML;
      else if (F == "md" || F == "markdown") O.Format = ofMarkdown;
      else if (F == "blocks") O.Format = ofBlocks;
      else throw TUsageError{"unknown format '" + F + "' (plain, rtf, html, md or blocks)"};
    } else if (A == "--body-only") {
      O.BodyOnly = true;
    } else if (A == "--meta") {
      O.Meta = true;
    } else if (A == "--json") {
      O.Json = true;
    } else if (A == "--max-length") {
      long V;
      std::string S = Arg(A);
      if (!ParseInt(S, 0, 0x7FFFFFFF, V)) throw TUsageError{"invalid --max-length '" + S + "'"};
      O.MaxLength = static_cast<int32_t>(V);
    } else if (A == "--password") {
      O.Password = Arg(A);
      O.HasPassword = true;
    } else if (A == "--include") {
      std::string List = Arg(A);
      size_t Start = 0;
      while (Start <= List.size()) {
        size_t Comma = List.find(',', Start);
        std::string Item = List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        if (Item == "hidden") O.IncludeHidden = true;
        else if (Item == "vba") O.IncludeVBA = true;
        else if (!Item.empty()) throw TUsageError{"unknown --include item '" + Item + "' (hidden, vba)"};
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
      }
    } else if (A == "--ansi-codepage") {
      long V;
      std::string S = Arg(A);
      if (!ParseInt(S, 1, 65535, V) || !IsCodePageSupported(static_cast<int>(V)))
        throw TUsageError{"unsupported code page '" + S + "'"};
      SetAnsiCodePage(static_cast<int>(V));
    } else if (A == "--reader") {
      O.Reader = Arg(A);
      if (!FindReaderByName(O.Reader)) throw TUsageError{"unknown reader '" + O.Reader + "' (see --list-readers)"};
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

// One list as UTF-8 lines: each element ends a line; CR LF and lone CR
// inside elements become LF. With TrimEnds, blank lines before the first
// and after the last text are dropped (plain text has empty framing lines).
void AppendList(std::string& Out, const TWideStrings& List, bool TrimEnds) {
  std::string Text;
  for (const WideString& Item : List.Items()) {
    std::string Line = WideToUtf8(Item);
    for (size_t K = 0; K < Line.size(); ++K) {
      if (Line[K] == '\r') {
        Text.push_back('\n');
        if (K + 1 < Line.size() && Line[K + 1] == '\n') ++K;
      } else {
        Text.push_back(Line[K]);
      }
    }
    Text.push_back('\n');
  }
  if (TrimEnds) {
    size_t First = Text.find_first_not_of('\n');
    if (First == std::string::npos) return;
    size_t Last = Text.find_last_not_of('\n');
    Out.append(Text, First, Last - First + 1);
    Out.push_back('\n');
  } else {
    Out += Text;
  }
}

bool ListHasText(const TWideStrings& List) {
  for (const auto& S : List.Items())
    if (!S.empty()) return true;
  return false;
}

void AppendProperties(std::string& Out, TQDWordSummaryInformation* Info) {
  Out.push_back('{');
  bool First = true;
  auto Key = [&](const char* Name) {
    if (!First) Out.push_back(',');
    First = false;
    AppendJsonString(Out, Name);
    Out.push_back(':');
  };
  if (Info) {
    Info->ForEachField([&](const char* Name, const auto& Value) {
      using T = std::decay_t<decltype(Value)>;
      if constexpr (std::is_same_v<T, WideString>) {
        if (Value.empty()) return;
        Key(Name);
        AppendJsonString(Out, WideToUtf8(Value));
      } else if constexpr (std::is_same_v<T, double>) {
        std::string Iso = DateTimeToISO8601(Value);
        if (Iso.empty()) return;
        Key(Name);
        AppendJsonString(Out, Iso);
      } else {
        if (Value == 0) return;
        Key(Name);
        Out += std::to_string(Value);
      }
    });
  }
  Out.push_back('}');
}

// Loads one file and appends its output; throws on failure.
void ProcessFile(const TOptions& O, const std::string& File, std::string& Out) {
  if (!FileExists(File)) throw Exception(FormatMessage(strFileNotFound, File));
  TFileStream Probe(File);
  const TReaderInfo* Info = O.Reader.empty() ? DetectReader(Probe.Data(), File) : FindReaderByName(O.Reader);
  if (!Info) throw Exception("unknown or unsupported file format");
  std::unique_ptr<TMSWBaseDocument> Doc = Info->Create(nullptr);
  // Other forms are rendered from the plain text by a writer, whose limit
  // counts document characters only.
  const bool Plain = O.Format == ofPlain;
  Doc->SetTextFormating(tfPlainText);
  Doc->SetMaxTextLength(Plain ? O.MaxLength : ReaderLimitFor(static_cast<size_t>(O.MaxLength)));
  TQDWParseItems Items = Doc->ParseItems();
  if (O.IncludeHidden) Items.Include(wpiHiddenText);
  if (O.IncludeVBA) Items.Include(wpiVBA);
  Doc->SetParseItems(Items);
  if (O.HasPassword) Doc->SetDocumentPassword(O.Password);
  if (O.BodyOnly) Doc->SetNotesInText(false);
  Doc->SetFileName(File);
  TRenderer Renderer({O.Format, O.BodyOnly, static_cast<size_t>(O.MaxLength)});
  if (!Plain && !O.Meta) Renderer.Attach(*Doc);
  Doc->LoadFromStream(Probe);
  std::string Rendered;
  if (!Plain && !O.Meta) Rendered = Renderer.Finish(*Doc);

  if (O.Json) {
    Out += "{\"file\":";
    AppendJsonString(Out, File);
    Out += ",\"reader\":";
    AppendJsonString(Out, Info->Name);
    Out += ",\"text\":";
    if (Plain) {
      std::string Text;
      AppendList(Text, Doc->Text(), true);
      AppendJsonString(Out, Text);
    } else {
      AppendJsonString(Out, Rendered);  // the secondary parts are inside
    }
    if (Plain && !O.BodyOnly) {
      for (const TNamedTextList& L : Doc->SecondaryTexts()) {
        if (!L.List || !ListHasText(*L.List)) continue;
        Out.push_back(',');
        AppendJsonString(Out, L.Name);
        Out.push_back(':');
        std::string T;
        AppendList(T, *L.List, false);
        AppendJsonString(Out, T);
      }
    }
    Out += ",\"properties\":";
    AppendProperties(Out, Doc->SummaryInfo());
    Out += "}\n";
  } else if (O.Meta) {
    AppendProperties(Out, Doc->SummaryInfo());
    Out.push_back('\n');
  } else if (!Plain) {
    Out += Rendered;
  } else {
    AppendList(Out, Doc->Text(), true);
    if (!O.BodyOnly) {
      for (const TNamedTextList& L : Doc->SecondaryTexts()) {
        if (!L.List || !ListHasText(*L.List)) continue;
        Out.push_back('\n');
        AppendList(Out, *L.List, false);
      }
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
  bool ListReaders = false, Help = false;
  TOptions O;
  try {
    O = ParseArguments(argc, argv, ListReaders, Help);
  } catch (const TUsageError& E) {
    std::fprintf(stderr, "docsift: %s\n%s", E.Message.c_str(), kUsage);
    return 2;
  }
  if (Help) {
    std::fputs(kUsage, stdout);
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
