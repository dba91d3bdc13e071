#include "readers/MailBody.h"

#include "readers/HTMLReader.h"
#include "readers/PlainText.h"
#include "readers/RTFReader.h"

namespace docsift {

void WritePlainBody(std::u16string_view Text, TDocumentSink& Sink, const bool* Cancel) {
  WriteTextLines(Text, Sink, Cancel);
}

void WriteHtmlBody(std::string_view Html, int CodePage, TDocumentSink& Sink, std::vector<std::string>& Warnings) {
  if (!HTMLReaderAvailable()) {
    Warnings.push_back("an HTML body was not read (this build has no HTML parser)");
    return;
  }
  THTMLReadResult R = ReadHTML(Html, Sink, nullptr, CodePage);
  Warnings.insert(Warnings.end(), R.Warnings.begin(), R.Warnings.end());
}

void WriteHtmlBody(std::u16string_view Html, TDocumentSink& Sink, std::vector<std::string>& Warnings) {
  // The byte-order mark outranks any charset the markup declares.
  WriteHtmlBody("\xEF\xBB\xBF" + WideToUtf8(Html), 65001, Sink, Warnings);
}

void WriteRtfBody(std::string_view Rtf, TDocumentSink& Sink, std::vector<std::string>& Warnings) {
  std::string Html;
  if (HtmlFromRtf(Rtf, Html)) {
    WriteHtmlBody(Html, 65001, Sink, Warnings);
    return;
  }
  TRTFReadResult R = ReadRTF(Rtf, Sink, nullptr);
  Warnings.insert(Warnings.end(), R.Warnings.begin(), R.Warnings.end());
}

namespace {

bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

// "\fromhtml" as a control word in the header (before the first text).
bool WrapsHtml(std::string_view Rtf) {
  std::string_view Head = Rtf.substr(0, 4096);
  for (size_t P = Head.find("\\fromhtml"); P != std::string_view::npos; P = Head.find("\\fromhtml", P + 1))
    if (P + 9 >= Head.size() || !IsLetter(Head[P + 9])) return true;
  return false;
}

int HexDigit(char H) {
  int L = H | 0x20;
  return H >= '0' && H <= '9' ? H - '0' : L >= 'a' && L <= 'f' ? L - 'a' + 10 : -1;
}

}  // namespace

bool HtmlFromRtf(std::string_view Rtf, std::string& Html) {
  if (!WrapsHtml(Rtf)) return false;
  struct TGroup {
    bool Skip = false;     // an ignorable or non-HTML destination
    bool RtfOnly = false;  // inside \htmlrtf ... \htmlrtf0
    int Uc = 1;
  };
  constexpr size_t kMaxDepth = 1000;
  std::vector<TGroup> Stack(1);
  int CodePage = 1252;
  std::string Bytes;  // \'hh and 8-bit text waiting to be decoded
  WideString Out;
  int SkipChars = 0;  // fallback characters after \uN
  auto Flush = [&] {
    if (Bytes.empty()) return;
    Out += CodePageToWide(Bytes, CodePage);
    Bytes.clear();
  };
  auto Put = [&](char16_t C) {
    Flush();
    Out.push_back(C);
  };
  const size_t N = Rtf.size();
  size_t I = 0;
  while (I < N) {
    char C = Rtf[I];
    const TGroup& G = Stack.back();
    bool Hidden = G.Skip || G.RtfOnly;
    if (C == '{' || C == '}') {
      Flush();
      if (C == '{' && Stack.size() < kMaxDepth) Stack.push_back(G);
      else if (C == '}' && Stack.size() > 1) Stack.pop_back();
      ++I;
      continue;
    }
    if (C == '\r' || C == '\n') {
      ++I;
      continue;
    }
    if (C != '\\') {
      if (SkipChars > 0) --SkipChars;
      else if (!Hidden) Bytes.push_back(C);
      ++I;
      continue;
    }
    if (I + 1 >= N) break;
    char D = Rtf[I + 1];
    if (D == '\'') {
      int A = I + 2 < N ? HexDigit(Rtf[I + 2]) : -1, B = I + 3 < N ? HexDigit(Rtf[I + 3]) : -1;
      if (SkipChars > 0) --SkipChars;
      else if (!Hidden && A >= 0 && B >= 0) Bytes.push_back(static_cast<char>(A * 16 + B));
      I += 4;
      continue;
    }
    if (!IsLetter(D)) {
      if (D == '*') Stack.back().Skip = true;
      else if (!Hidden && (D == '\\' || D == '{' || D == '}')) Put(static_cast<char16_t>(D));
      else if (!Hidden && D == '~') Put(u'\xA0');
      I += 2;
      continue;
    }
    size_t P = I + 1;
    while (P < N && IsLetter(Rtf[P]) && P - I <= 32) ++P;
    std::string_view Word = Rtf.substr(I + 1, P - I - 1);
    bool HasArg = false, Negative = false;
    long Arg = 0;
    if (P < N && Rtf[P] == '-') {
      Negative = true;
      ++P;
    }
    while (P < N && Rtf[P] >= '0' && Rtf[P] <= '9') {
      if (Arg < 100000000) Arg = Arg * 10 + (Rtf[P] - '0');
      HasArg = true;
      ++P;
    }
    if (Negative) Arg = -Arg;
    if (P < N && Rtf[P] == ' ') ++P;
    I = P;
    TGroup& T = Stack.back();
    if (Word == "htmltag") {
      // {\*\htmltag N <markup>}: the markup is part of the HTML.
      T.Skip = false;
      T.RtfOnly = false;
    } else if (Word == "htmlrtf") {
      Flush();
      T.RtfOnly = !HasArg || Arg != 0;
    } else if (Word == "ansicpg" && HasArg && IsCodePageSupported(static_cast<int>(Arg))) {
      Flush();
      CodePage = static_cast<int>(Arg);
    } else if (Word == "uc" && HasArg) {
      T.Uc = static_cast<int>(Arg);
    } else if (Word == "u" && HasArg) {
      if (!Hidden) Put(static_cast<char16_t>(Arg < 0 ? Arg + 65536 : Arg));
      SkipChars = T.Uc;
    } else if (Hidden) {
      continue;
    } else if (Word == "par" || Word == "line") {
      Put(u'\n');
    } else if (Word == "tab") {
      Put(u'\t');
    } else if (Word == "fonttbl" || Word == "colortbl" || Word == "stylesheet" || Word == "info" || Word == "pict" ||
               Word == "object" || Word == "generator") {
      T.Skip = true;
    }
  }
  Flush();
  Html = WideToUtf8(Out);
  return true;
}

}  // namespace docsift
