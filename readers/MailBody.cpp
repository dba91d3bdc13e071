#include "readers/MailBody.h"

#include <cstring>

#include "xml/QDWXML.h"

namespace docsift {

namespace {

bool IsSpace(char16_t C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == 0xA0; }

char16_t Lower(char16_t C) { return C >= 'A' && C <= 'Z' ? static_cast<char16_t>(C + 32) : C; }

// Collects text into lines, collapsing white space the way a browser shows it.
class TLineCollector {
public:
  void Text(std::u16string_view S) {
    for (char16_t C : S) {
      if (IsSpace(C) && C != 0xA0) {
        FSpace = !FLine.empty();
      } else {
        if (FSpace) FLine.push_back(' ');
        FSpace = false;
        FLine.push_back(C == 0xA0 ? u' ' : C);
      }
    }
  }
  void Tab() {
    FLine.push_back('\t');
    FSpace = false;
  }
  void Break() {
    while (!FLine.empty() && (FLine.back() == ' ' || FLine.back() == '\t')) FLine.pop_back();
    if (!FLine.empty()) FLines.push_back(std::move(FLine));
    FLine.clear();
    FSpace = false;
  }
  std::vector<WideString> Finish() {
    Break();
    return std::move(FLines);
  }

private:
  WideString FLine;
  bool FSpace = false;
  std::vector<WideString> FLines;
};

WideString Decode(std::string_view Bytes, int CodePage) {
  if (CodePage == 65001 || (CodePage == 0 && IsValidUtf8(Bytes))) return Utf8ToWide(Bytes);
  return CodePageToWide(Bytes, CodePage);
}

bool TagIs(std::u16string_view Name, const char* Want) {
  size_t N = std::strlen(Want);
  if (Name.size() != N) return false;
  for (size_t I = 0; I < N; ++I)
    if (Lower(Name[I]) != static_cast<char16_t>(Want[I])) return false;
  return true;
}

bool IsBlockTag(std::u16string_view Name) {
  static const char* const kBlocks[] = {"p",  "div", "br", "li", "tr",  "h1",         "h2",      "h3",     "h4",
                                        "h5", "h6",  "ul", "ol", "dl",  "dt",         "dd",      "table",  "blockquote",
                                        "pre", "hr", "section", "article", "header", "footer", "address", "title", "body"};
  for (const char* B : kBlocks)
    if (TagIs(Name, B)) return true;
  return false;
}

}  // namespace

std::vector<WideString> PlainBodyLines(std::u16string_view Text) {
  std::vector<WideString> Lines;
  size_t Start = 0;
  for (size_t I = 0; I <= Text.size(); ++I) {
    if (I < Text.size() && Text[I] != '\n' && Text[I] != '\r') continue;
    Lines.emplace_back(Text.substr(Start, I - Start));
    if (I + 1 < Text.size() && Text[I] == '\r' && Text[I + 1] == '\n') ++I;
    Start = I + 1;
  }
  while (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
  return Lines;
}

std::vector<WideString> HtmlBodyLines(std::string_view Html, int CodePage) {
  WideString S = Decode(Html, CodePage);
  TLineCollector Out;
  const char* SkipUntil = nullptr;  // inside script, style or head: the closing tag's name
  size_t I = 0, N = S.size();
  while (I < N) {
    if (S[I] != '<') {
      size_t End = S.find(u'<', I);
      if (End == WideString::npos) End = N;
      if (!SkipUntil) Out.Text(DecodeHTMLChars(std::u16string_view(S).substr(I, End - I)));
      I = End;
      continue;
    }
    if (S.compare(I, 4, u"<!--") == 0) {
      size_t End = S.find(u"-->", I + 4);
      I = End == WideString::npos ? N : End + 3;
      continue;
    }
    size_t End = S.find(u'>', I + 1);
    if (End == WideString::npos) break;
    size_t P = I + 1;
    bool Closing = P < End && S[P] == '/';
    if (Closing) ++P;
    size_t NameStart = P;
    while (P < End && !IsSpace(S[P]) && S[P] != '/' ) ++P;
    std::u16string_view Name = std::u16string_view(S).substr(NameStart, P - NameStart);
    I = End + 1;
    if (SkipUntil) {
      if (Closing && TagIs(Name, SkipUntil)) SkipUntil = nullptr;
      continue;
    }
    if (!Closing) {
      for (const char* Skip : {"script", "style", "head", "title"})
        if (TagIs(Name, Skip)) SkipUntil = Skip;
      if (SkipUntil) continue;
    }
    if (TagIs(Name, "td") || TagIs(Name, "th")) {
      if (Closing) Out.Tab();
    } else if (IsBlockTag(Name)) {
      Out.Break();
    }
  }
  std::vector<WideString> Lines = Out.Finish();
  // Cells end with a TAB: none after the last cell of a row.
  for (WideString& L : Lines)
    while (!L.empty() && L.back() == '\t') L.pop_back();
  return Lines;
}

std::vector<WideString> RtfBodyLines(std::string_view Rtf, int CodePage) {
  struct TGroup {
    bool Skip = false;
    int Uc = 1;
    bool HtmlRtf = false;
  };
  std::vector<TGroup> Stack(1);
  int DocCodePage = CodePage;
  bool FromHtml = false;
  std::string Bytes;          // \'hh bytes waiting to be decoded
  WideString Text;            // the plain text, paragraphs ended by LF
  WideString Html;            // for \fromhtml: the HTML put back together
  int SkipChars = 0;
  auto Flush = [&] {
    if (Bytes.empty()) return;
    WideString W = CodePageToWide(Bytes, DocCodePage ? DocCodePage : 0);
    (FromHtml ? Html : Text) += W;
    Bytes.clear();
  };
  auto Put = [&](char16_t C) {
    Flush();
    (FromHtml ? Html : Text).push_back(C);
  };
  size_t I = 0, N = Rtf.size();
  const size_t kMaxDepth = 1000;
  while (I < N) {
    char C = Rtf[I];
    TGroup& G = Stack.back();
    bool Hidden = G.Skip || (FromHtml && G.HtmlRtf);
    if (C == '{') {
      if (Stack.size() >= kMaxDepth) break;
      Stack.push_back(G);
      ++I;
      continue;
    }
    if (C == '}') {
      Flush();
      if (Stack.size() > 1) Stack.pop_back();
      ++I;
      continue;
    }
    if (C == '\r' || C == '\n') {
      ++I;
      continue;
    }
    if (C != '\\') {
      if (SkipChars > 0) {
        --SkipChars;
      } else if (!Hidden) {
        Bytes.push_back(C);
      }
      ++I;
      continue;
    }
    // A control symbol or word.
    if (I + 1 >= N) break;
    char D = Rtf[I + 1];
    if (D == '\'') {
      auto Hex = [](char H) {
        int L = H | 0x20;
        return H >= '0' && H <= '9' ? H - '0' : L >= 'a' && L <= 'f' ? L - 'a' + 10 : -1;
      };
      int A = I + 2 < N ? Hex(Rtf[I + 2]) : -1, B = I + 3 < N ? Hex(Rtf[I + 3]) : -1;
      if (SkipChars > 0) --SkipChars;
      else if (!Hidden && A >= 0 && B >= 0) Bytes.push_back(static_cast<char>(A * 16 + B));
      I += 4;
      continue;
    }
    if (!((D >= 'a' && D <= 'z') || (D >= 'A' && D <= 'Z'))) {
      if (D == '*') {
        Stack.back().Skip = true;
      } else if (!Hidden && (D == '\\' || D == '{' || D == '}')) {
        Put(static_cast<char16_t>(D));
      } else if (!Hidden && D == '~') {
        Put(u' ');
      } else if (!Hidden && D == '\n') {
        Put(u'\n');
      }
      I += 2;
      continue;
    }
    size_t P = I + 1;
    while (P < N && ((Rtf[P] >= 'a' && Rtf[P] <= 'z') || (Rtf[P] >= 'A' && Rtf[P] <= 'Z')) && P - I < 40) ++P;
    std::string_view Word = Rtf.substr(I + 1, P - I - 1);
    bool HasArg = false;
    long Arg = 0;
    bool Neg = false;
    if (P < N && Rtf[P] == '-') {
      Neg = true;
      ++P;
    }
    while (P < N && Rtf[P] >= '0' && Rtf[P] <= '9' && Arg < 100000000) {
      Arg = Arg * 10 + (Rtf[P] - '0');
      HasArg = true;
      ++P;
    }
    if (Neg) Arg = -Arg;
    if (P < N && Rtf[P] == ' ') ++P;
    I = P;
    TGroup& T = Stack.back();
    if (Word == "fromhtml") {
      FromHtml = true;
    } else if (Word == "htmlrtf") {
      Flush();
      T.HtmlRtf = !HasArg || Arg != 0;
    } else if (Word == "htmltag") {
      // {\*\htmltag N <tag>}: the HTML markup; its text is shown.
      if (FromHtml) {
        T.Skip = false;
        T.HtmlRtf = false;
      }
    } else if (Word == "ansicpg" && HasArg) {
      DocCodePage = static_cast<int>(Arg);
    } else if (Word == "uc" && HasArg) {
      T.Uc = static_cast<int>(Arg);
    } else if (Word == "u" && HasArg) {
      if (!Hidden) Put(static_cast<char16_t>(Arg < 0 ? Arg + 65536 : Arg));
      SkipChars = T.Uc;
    } else if (Hidden) {
      continue;
    } else if (Word == "par" || Word == "line" || Word == "row" || Word == "sect" || Word == "page") {
      if (!FromHtml) Put(u'\n');
    } else if (Word == "tab" || Word == "cell") {
      if (!FromHtml) Put(u'\t');
    } else if (Word == "emdash") {
      Put(u'\x2014');
    } else if (Word == "endash") {
      Put(u'\x2013');
    } else if (Word == "lquote" || Word == "rquote") {
      Put(Word == "lquote" ? u'\x2018' : u'\x2019');
    } else if (Word == "ldblquote" || Word == "rdblquote") {
      Put(Word == "ldblquote" ? u'\x201C' : u'\x201D');
    } else if (Word == "bullet") {
      Put(u'\x2022');
    } else if (Word == "fonttbl" || Word == "colortbl" || Word == "stylesheet" || Word == "info" || Word == "pict" ||
               Word == "object" || Word == "header" || Word == "footer" || Word == "headerl" || Word == "headerr" ||
               Word == "footerl" || Word == "footerr" || Word == "generator" || Word == "listtable" ||
               Word == "listoverridetable" || Word == "rsidtbl" || Word == "xmlnstbl" || Word == "themedata" ||
               Word == "datastore" || Word == "latentstyles" || Word == "filetbl" || Word == "revtbl") {
      T.Skip = true;
    }
  }
  Flush();
  if (FromHtml) {
    std::string Utf8 = WideToUtf8(Html);
    return HtmlBodyLines(Utf8, 65001);
  }
  std::vector<WideString> Lines = PlainBodyLines(Text);
  for (WideString& L : Lines)
    while (!L.empty() && (L.back() == ' ' || L.back() == '\t')) L.pop_back();
  return Lines;
}

}  // namespace docsift
