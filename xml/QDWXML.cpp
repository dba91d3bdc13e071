#include "xml/QDWXML.h"

#include "framework/MSWBase.h"
#include "framework/Unicode.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <unordered_map>

namespace docsift {

namespace {

inline bool IsBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r'; }

// XML name characters: letters, digits, ".", "-", "_", ":" and everything
// above code 127 (letters of other scripts, combining marks).
inline bool IsNameChar(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_' || C == u':' ||
         C == u'-' || C == u'.' || C >= 0x80;
}

inline char16_t LowerAscii(char16_t C) { return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C; }

bool SameNoCase(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
  return true;
}

// Leading and trailing white space and control characters removed.
std::u16string_view Trim(std::u16string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return S.substr(B, E - B);
}

// xml:space="preserve" (or with single quotes) among the attributes, in
// one scan.
bool HasPreserve(std::u16string_view Attributes) {
  constexpr std::u16string_view Key = u"xml:space=";
  for (size_t P = Attributes.find(Key); P != std::u16string_view::npos; P = Attributes.find(Key, P + 1)) {
    std::u16string_view V = Attributes.substr(P + Key.size());
    if (V.size() >= 10 && (V[0] == u'"' || V[0] == u'\'') && V.substr(1, 8) == u"preserve" && V[9] == V[0]) return true;
  }
  return false;
}

// ---- named entities ----

struct TEntity {
  const char* Name;
  uint32_t Code;
};

const TEntity kEntities[] = {
    {"quot", 34}, {"amp", 38}, {"apos", 39}, {"lt", 60}, {"gt", 62},
    // Stand-ins for line ends some generators write.
    {"car", 10}, {"ret", 13},
    {"OElig", 338}, {"oelig", 339}, {"Scaron", 352}, {"scaron", 353}, {"Yuml", 376}, {"fnof", 402}, {"circ", 710},
    {"tilde", 732}, {"Alpha", 913}, {"Beta", 914}, {"Gamma", 915}, {"Delta", 916}, {"Epsilon", 917}, {"Zeta", 918},
    {"Eta", 919}, {"Theta", 920}, {"Iota", 921}, {"Kappa", 922}, {"Lambda", 923}, {"Mu", 924}, {"Nu", 925},
    {"Xi", 926}, {"Omicron", 927}, {"Pi", 928}, {"Rho", 929}, {"Sigma", 931}, {"Tau", 932}, {"Upsilon", 933},
    {"Phi", 934}, {"Chi", 935}, {"Psi", 936}, {"Omega", 937}, {"alpha", 945}, {"beta", 946}, {"gamma", 947},
    {"delta", 948}, {"epsilon", 949}, {"zeta", 950}, {"eta", 951}, {"theta", 952}, {"iota", 953}, {"kappa", 954},
    {"lambda", 955}, {"mu", 956}, {"nu", 957}, {"xi", 958}, {"omicron", 959}, {"pi", 960}, {"rho", 961},
    {"sigmaf", 962}, {"sigma", 963}, {"tau", 964}, {"upsilon", 965}, {"phi", 966}, {"chi", 967}, {"psi", 968},
    {"omega", 969}, {"thetasym", 977}, {"upsih", 978}, {"piv", 982}, {"ensp", 8194}, {"emsp", 8195},
    {"thinsp", 8201}, {"zwnj", 8204}, {"zwj", 8205}, {"lrm", 8206}, {"rlm", 8207}, {"ndash", 8211},
    {"mdash", 8212}, {"lsquo", 8216}, {"rsquo", 8217}, {"sbquo", 8218}, {"ldquo", 8220}, {"rdquo", 8221},
    {"bdquo", 8222}, {"dagger", 8224}, {"Dagger", 8225}, {"bull", 8226}, {"hellip", 8230}, {"permil", 8240},
    {"prime", 8242}, {"Prime", 8243}, {"lsaquo", 8249}, {"rsaquo", 8250}, {"oline", 8254}, {"frasl", 8260},
    {"euro", 8364}, {"image", 8465}, {"weierp", 8472}, {"real", 8476}, {"trade", 8482}, {"alefsym", 8501},
    {"larr", 8592}, {"uarr", 8593}, {"rarr", 8594}, {"darr", 8595}, {"harr", 8596}, {"crarr", 8629},
    {"lArr", 8656}, {"uArr", 8657}, {"rArr", 8658}, {"dArr", 8659}, {"hArr", 8660}, {"forall", 8704},
    {"part", 8706}, {"exist", 8707}, {"empty", 8709}, {"nabla", 8711}, {"isin", 8712}, {"notin", 8713},
    {"ni", 8715}, {"prod", 8719}, {"sum", 8721}, {"minus", 8722}, {"lowast", 8727}, {"radic", 8730},
    {"prop", 8733}, {"infin", 8734}, {"ang", 8736}, {"and", 8743}, {"or", 8744}, {"cap", 8745}, {"cup", 8746},
    {"int", 8747}, {"there4", 8756}, {"sim", 8764}, {"cong", 8773}, {"asymp", 8776}, {"ne", 8800},
    {"equiv", 8801}, {"le", 8804}, {"ge", 8805}, {"sub", 8834}, {"sup", 8835}, {"nsub", 8836}, {"sube", 8838},
    {"supe", 8839}, {"oplus", 8853}, {"otimes", 8855}, {"perp", 8869}, {"sdot", 8901}, {"lceil", 8968},
    {"rceil", 8969}, {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001}, {"rang", 9002}, {"loz", 9674},
    {"spades", 9824}, {"clubs", 9827}, {"hearts", 9829}, {"diams", 9830},
};

// Latin-1 entities, U+00A0 to U+00FF in order.
const char* const kLatin1[96] = {
    "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf", "laquo",
    "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para", "middot",
    "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc", "Atilde",
    "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute", "Ecirc", "Euml", "Igrave", "Iacute", "Icirc", "Iuml",
    "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times", "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml", "Yacute", "THORN", "szlig", "agrave", "aacute", "acirc", "atilde", "auml", "aring", "aelig", "ccedil",
    "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml", "eth", "ntilde", "ograve", "oacute",
    "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave", "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml",
};

const std::unordered_map<std::string, uint32_t>& EntityMap() {
  static const std::unordered_map<std::string, uint32_t> Map = [] {
    std::unordered_map<std::string, uint32_t> M;
    for (const TEntity& E : kEntities) M.emplace(E.Name, E.Code);
    for (uint32_t I = 0; I < 96; ++I) M.emplace(kLatin1[I], 0xA0 + I);
    return M;
  }();
  return Map;
}

constexpr size_t kMaxEntityName = 10;  // "thetasym" is the longest named one

// Decodes the reference starting at Text[I] == '&'. Returns the number of
// characters consumed (0 when it is not a complete known reference).
size_t DecodeReference(std::u16string_view Text, size_t I, uint32_t& Code) {
  size_t N = Text.size();
  size_t J = I + 1;
  if (J < N && Text[J] == u'#') {
    ++J;
    bool Hex = J < N && (Text[J] == u'x' || Text[J] == u'X');
    if (Hex) ++J;
    size_t Start = J;
    uint32_t V = 0;
    while (J < N && J - Start < 8) {
      char16_t C = Text[J];
      uint32_t D;
      if (C >= u'0' && C <= u'9') D = C - u'0';
      else if (Hex && C >= u'a' && C <= u'f') D = C - u'a' + 10;
      else if (Hex && C >= u'A' && C <= u'F') D = C - u'A' + 10;
      else break;
      V = V * (Hex ? 16 : 10) + D;
      ++J;
    }
    if (J == Start || J >= N || Text[J] != u';') return 0;
    if (V == 0 || !IsScalarValue(V)) return 0;
    Code = V;
    return J + 1 - I;
  }
  char Name[kMaxEntityName + 1];
  size_t K = 0;
  while (J < N && K < kMaxEntityName) {
    char16_t C = Text[J];
    if (!((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9'))) break;
    Name[K++] = static_cast<char>(C);
    ++J;
  }
  if (K == 0 || J >= N || Text[J] != u';') return 0;
  const auto& Map = EntityMap();
  auto It = Map.find(std::string(Name, K));
  if (It == Map.end()) return 0;
  Code = It->second;
  return J + 1 - I;
}

size_t DecodeUtf8Into(WideString& Out, const unsigned char* P, size_t N);

// UTF-8 to UTF-16 in one pass (ASCII runs copied directly; malformed
// sequences give U+FFFD per byte).
WideString DecodeUtf8(std::string_view In) {
  WideString Out;
  Out.resize(DecodeUtf8Into(Out, reinterpret_cast<const unsigned char*>(In.data()), In.size()));
  return Out;
}

}  // namespace

// ---- entity decoding ----

void AppendHTMLDecoded(WideString& Out, std::u16string_view Text) {
  size_t Done = 0;
  for (size_t I = Text.find(u'&'); I != std::u16string_view::npos; I = Text.find(u'&', I)) {
    uint32_t Code = 0;
    size_t Len = DecodeReference(Text, I, Code);
    if (Len == 0) {
      ++I;
      continue;
    }
    Out.append(Text.substr(Done, I - Done));
    AppendUtf16(Out, Code);
    I += Len;
    Done = I;
  }
  Out.append(Text.substr(Done));
}

WideString DecodeHTMLChars(std::u16string_view Text) {
  WideString Out;
  Out.reserve(Text.size());
  AppendHTMLDecoded(Out, Text);
  return Out;
}

void ReplaceHTMLChars(WideString& S) {
  if (S.find(u'&') == WideString::npos) return;
  S = DecodeHTMLChars(S);
}

bool SameStrings(bool CaseSensitive, std::u16string_view S1, std::u16string_view S2) {
  return CaseSensitive ? S1 == S2 : SameNoCase(S1, S2);
}

TDateTime XMLStringToDateTime(std::u16string_view S) {
  if (S.empty()) return 0;
  auto Num = [&](size_t Pos, size_t Len, int& V) {
    if (Pos + Len > S.size()) return false;
    V = 0;
    for (size_t I = Pos; I < Pos + Len; ++I) {
      if (S[I] < u'0' || S[I] > u'9') return false;
      V = V * 10 + (S[I] - u'0');
    }
    return true;
  };
  int Y, Mo, D, H = 0, Mi = 0, Se = 0;
  if (!Num(0, 4, Y) || !Num(5, 2, Mo) || !Num(8, 2, D)) return 0;
  // A date alone is midnight of that day; a time part must be complete.
  if (S.size() > 10 && (!Num(11, 2, H) || !Num(14, 2, Mi) || !Num(17, 2, Se))) return 0;
  if (H > 23 || Mi > 59 || Se > 59) return 0;
  return EncodeDateTime(Y, Mo, D, H, Mi, Se);
}

WideString GetXMLAttribute(std::u16string_view A, std::u16string_view Name, bool* Found) {
  if (Found) *Found = false;
  size_t N = A.size(), P = 0;
  while (P < N) {
    while (P < N && (IsBlank(A[P]) || A[P] == u'/' || A[P] == u'?')) ++P;
    size_t NameStart = P;
    while (P < N && !IsBlank(A[P]) && A[P] != u'=') ++P;
    std::u16string_view AttrName = A.substr(NameStart, P - NameStart);
    while (P < N && IsBlank(A[P])) ++P;
    if (P >= N || A[P] != u'=') {
      if (P == NameStart) ++P;
      continue;  // an attribute without value
    }
    ++P;
    while (P < N && IsBlank(A[P])) ++P;
    std::u16string_view Value;
    if (P < N && (A[P] == u'"' || A[P] == u'\'')) {
      char16_t Q = A[P++];
      size_t End = A.find(Q, P);
      if (End == std::u16string_view::npos) End = N;
      Value = A.substr(P, End - P);
      P = End < N ? End + 1 : N;
    } else {
      size_t Start = P;
      while (P < N && !IsBlank(A[P])) ++P;
      Value = A.substr(Start, P - Start);
    }
    if (AttrName == Name) {
      if (Found) *Found = true;
      return DecodeHTMLChars(Value);
    }
  }
  return {};
}

// ---- TQDXMLItems ----

TQDXMLItem* TQDXMLItems::Items(int Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return FList[static_cast<size_t>(Index)];
}

TQDXMLItem* TQDXMLItems::AddItem(TQDXMLItem* ParentItem) {
  auto* Item = new TQDXMLItem(ParentItem);
  if (ParentItem) Item->FLevel = ParentItem->FLevel + 1;
  FList.push_back(Item);
  return Item;
}

void TQDXMLItems::Clear() {
  // Iterative: a deep tree must not recurse through destructors. Every
  // subtree is flattened into Pending before anything is deleted.
  std::vector<TQDXMLItem*> Pending;
  Pending.swap(FList);
  for (size_t I = 0; I < Pending.size(); ++I) {
    TQDXMLItem* Item = Pending[I];
    Item->FParentItem = nullptr;
    for (TQDXMLItem* C : Item->FItems.FList) Pending.push_back(C);
    Item->FItems.FList.clear();
  }
  for (size_t I = Pending.size(); I-- > 0;) delete Pending[I];
}

// ---- TQDXMLItem ----

TQDXMLItem::TQDXMLItem(TQDXMLItem* AOwner) : FParentItem(AOwner) {}

TQDXMLItem::~TQDXMLItem() {
  if (FParentItem) {
    auto& L = FParentItem->FItems.FList;
    for (size_t I = L.size(); I-- > 0;)
      if (L[I] == this) {
        L.erase(L.begin() + static_cast<std::ptrdiff_t>(I));
        break;
      }
    FParentItem = nullptr;
  }
  FItems.Clear();
}

void TQDXMLItem::Free(TQDXMLItem*& Item) {
  if (Item && Item->FIsRoot) Item->FItems.Clear();
  else delete Item;
  Item = nullptr;
}

void TQDXMLItem::SetValue(std::u16string_view Value) {
  FValue.assign(Value);
  FValueAssigned = true;
}

void TQDXMLItem::AppendValue(std::u16string_view Text) {
  if (Text.empty()) return;
  FValue.append(Text);
  FValueAssigned = true;
}

TQDXMLItem* TQDXMLItem::GetChild(std::u16string_view XMLTag, bool) {
  std::vector<TQDXMLItem*> Stack{this};
  while (!Stack.empty()) {
    TQDXMLItem* I = Stack.back();
    Stack.pop_back();
    if (I->FTagName == XMLTag) return I;
    const auto& L = I->FItems.FList;
    for (size_t K = L.size(); K-- > 0;) Stack.push_back(L[K]);
  }
  return nullptr;
}

TQDXMLItem* TQDXMLItem::FindDirectChild(std::u16string_view XMLTag) const {
  for (TQDXMLItem* C : FItems.FList)
    if (SameNoCase(C->FTagName, XMLTag)) return C;
  return nullptr;
}

WideString TQDXMLItem::GetTagXMLValue() const {
  std::u16string_view V = FValue;
  if (!V.empty() && (V[0] == u'"' || V[0] == u'\'')) {
    char16_t Q = V[0];
    while (V.size() > 1 && (V.back() == u' ' || V.back() == u'?' || V.back() == u'\t' || V.back() == u'\n' ||
                            V.back() == u'\r' || V.back() == Q))
      V.remove_suffix(1);
    V.remove_prefix(1);
  }
  return WideString(V);
}

WideString TQDXMLItem::GetTagValue() const {
  WideString V = GetTagXMLValue();
  ReplaceHTMLChars(V);
  return V;
}

void TQDXMLItem::ProcessAttributes() {
  if (FAttributes.empty()) return;
  std::u16string_view A = FAttributes;
  size_t N = A.size(), P = 0;
  while (P < N) {
    while (P < N && (IsBlank(A[P]) || A[P] == u'/' || A[P] == u'?')) ++P;
    size_t NameStart = P;
    while (P < N && !IsBlank(A[P]) && A[P] != u'=') ++P;
    std::u16string_view Name = A.substr(NameStart, P - NameStart);
    while (P < N && IsBlank(A[P])) ++P;
    if (P >= N || A[P] != u'=') {
      if (P == NameStart) ++P;
      continue;
    }
    ++P;
    while (P < N && IsBlank(A[P])) ++P;
    size_t VStart = P;
    if (P < N && (A[P] == u'"' || A[P] == u'\'')) {
      size_t End = A.find(A[P], P + 1);
      P = End == std::u16string_view::npos ? N : End + 1;
    } else {
      while (P < N && !IsBlank(A[P])) ++P;
    }
    if (Name.empty() || P == VStart) continue;
    TQDXMLItem* Item = FItems.AddItem(this);
    Item->FKind = ikAttribute;
    Item->FTagName.assign(Name);
    Item->SetValue(A.substr(VStart, P - VStart));
  }
  FAttributes.clear();
}

WideString TQDXMLItem::GetAttribute(std::u16string_view Name) const {
  bool Found = false;
  WideString V = GetXMLAttribute(FAttributes, Name, &Found);
  if (Found) return V;
  for (TQDXMLItem* C : FItems.FList)
    if (C->FKind == ikAttribute && C->FTagName == Name) return C->GetTagValue();
  return {};
}

// ---- TQDXMLEngine ----

TQDXMLEngine::TQDXMLEngine(TComponent* AOwner) : TComponent(AOwner), FRootItem(std::make_unique<TQDXMLItem>()) {
  FRootItem->FIsRoot = true;
}

TQDXMLEngine::~TQDXMLEngine() = default;

void TQDXMLEngine::LoadFromFile(const std::string& AFileName) {
  TFileStream Stream(AFileName);
  LoadFromStream(0, &Stream);
}

void TQDXMLEngine::LoadFromStream(int64_t AStreamSize, TStream* AStream) {
  FRootItem->FItems.Clear();
  if (!AStream) return;
  int64_t End = AStreamSize > 0 ? std::min(AStreamSize, AStream->Size()) : AStream->Size();
  int64_t Count = std::max<int64_t>(0, End - AStream->Position());
  LoadFromBytes(AStream->ReadBytes(static_cast<size_t>(Count)));
}

int TQDXMLEngine::EncodingToCodePage(std::u16string_view Name) {
  std::string N;
  for (char16_t C : Name) {
    if (C >= 0x80) return 0;
    N.push_back(static_cast<char>(LowerAscii(C)));
  }
  auto Number = [](std::string_view S) {
    int V = 0;
    if (S.empty() || S.size() > 5) return 0;
    for (char C : S) {
      if (C < '0' || C > '9') return 0;
      V = V * 10 + (C - '0');
    }
    return V;
  };
  if (N == "utf-8" || N == "utf8" || N == "us-ascii" || N == "ascii") return 65001;
  if (N == "utf-16" || N == "utf-16le" || N == "ucs-2") return 1200;
  if (N == "utf-16be") return 1201;
  if (N.rfind("windows-", 0) == 0) return Number(std::string_view(N).substr(8));
  if (N.rfind("cp-", 0) == 0) return Number(std::string_view(N).substr(3));
  if (N.rfind("cp", 0) == 0) return Number(std::string_view(N).substr(2));
  if (N.rfind("iso-8859-", 0) == 0 || N.rfind("iso8859-", 0) == 0) {
    int V = Number(std::string_view(N).substr(N.find("8859-") + 5));
    return V > 0 && V <= 16 ? 28590 + V : 0;
  }
  if (N == "latin1" || N == "latin-1") return 28591;
  if (N == "koi8-r") return 20866;
  if (N == "koi8-u") return 21866;
  if (N == "ibm866") return 866;
  if (N == "shift_jis" || N == "shift-jis" || N == "sjis") return 932;
  if (N == "gb2312" || N == "gbk") return 936;
  if (N == "big5") return 950;
  if (N == "euc-kr") return 949;
  return 0;
}

// The code page named by the "<?xml ... encoding=...?>" declaration at the
// start of the bytes; 0 when none or unknown.
static int DeclaredCodePage(std::string_view B) {
  if (B.substr(0, 5) != "<?xml") return 0;
  std::string_view Decl = B.substr(0, std::min<size_t>(B.find('>'), 512));
  size_t E = Decl.find("encoding");
  if (E == std::string_view::npos) return 0;
  size_t Q = Decl.find_first_of("\"'", E);
  if (Q == std::string_view::npos) return 0;
  size_t QE = Decl.find(Decl[Q], Q + 1);
  if (QE == std::string_view::npos) return 0;
  std::string_view Name = Decl.substr(Q + 1, QE - Q - 1);
  return TQDXMLEngine::EncodingToCodePage(WideString(Name.begin(), Name.end()));
}

WideString TQDXMLEngine::DecodeXMLBytes(std::string_view B, bool& Unicode) {
  Unicode = false;
  auto Utf16 = [&](std::string_view Data, bool BigEndian) {
    WideString W(Data.size() / 2, u'\0');
    for (size_t I = 0; I < W.size(); ++I) {
      uint8_t Lo = static_cast<uint8_t>(Data[2 * I + (BigEndian ? 1 : 0)]);
      uint8_t Hi = static_cast<uint8_t>(Data[2 * I + (BigEndian ? 0 : 1)]);
      W[I] = static_cast<char16_t>(Lo | (Hi << 8));
    }
    Unicode = true;
    return W;
  };
  if (B.size() >= 2 && static_cast<uint8_t>(B[0]) == 0xFF && static_cast<uint8_t>(B[1]) == 0xFE)
    return Utf16(B.substr(2), false);
  if (B.size() >= 2 && static_cast<uint8_t>(B[0]) == 0xFE && static_cast<uint8_t>(B[1]) == 0xFF)
    return Utf16(B.substr(2), true);
  if (B.size() >= 3 && B.substr(0, 3) == "\xEF\xBB\xBF") {
    Unicode = true;
    return DecodeUtf8(B.substr(3));
  }
  // UTF-16 without a mark: "<" next to a zero byte.
  if (B.size() >= 4 && B[0] == '<' && B[1] == 0 && B[3] == 0) return Utf16(B, false);
  if (B.size() >= 4 && B[0] == 0 && B[1] == '<' && B[2] == 0) return Utf16(B, true);

  int CodePage = DeclaredCodePage(B);
  if (CodePage == 1200 || CodePage == 1201) CodePage = 65001;  // declared UTF-16 but 8-bit bytes
  if (CodePage != 0 && CodePage != 65001 && IsCodePageSupported(CodePage)) return CodePageToWide(B, CodePage);
  // Default XML encoding; text that is not UTF-8 is most likely in the
  // ANSI code page.
  WideString W = DecodeUtf8(B);
  if (CodePage == 65001 || W.find(u'\xFFFD') == WideString::npos || IsValidUtf8(B)) {
    Unicode = true;
    return W;
  }
  return CodePageToWide(B, 0);
}


WideString TQDXMLEngine::GetFirstTagName(WideString& AXMLPath) {
  size_t P = AXMLPath.find(u'/');
  WideString R;
  if (P == WideString::npos) {
    R.swap(AXMLPath);
  } else {
    R = AXMLPath.substr(0, P);
    AXMLPath.erase(0, P + 1);
  }
  return R;
}

WideString TQDXMLEngine::GetLastTagName(WideString& AXMLPath) {
  size_t P = AXMLPath.rfind(u'/');
  WideString R;
  if (P == WideString::npos) {
    R.swap(AXMLPath);
  } else {
    R = AXMLPath.substr(P + 1);
    AXMLPath.erase(P);
  }
  return R;
}

TQDXMLItem* TQDXMLEngine::GetItemByTag(TQDXMLItem* ARoot, std::u16string_view XMLTag) const {
  if (!ARoot) ARoot = FRootItem.get();
  std::vector<TQDXMLItem*> Stack{ARoot};
  while (!Stack.empty()) {
    TQDXMLItem* I = Stack.back();
    Stack.pop_back();
    if (SameNoCase(I->TagName(), XMLTag)) return I;
    const auto& L = I->Items();
    for (int K = L.Count(); K-- > 0;) Stack.push_back(L.Items(K));
  }
  return nullptr;
}

// ---- the parser ----

namespace {

// UTF-8 to UTF-16 into a reused buffer; returns the number of code units
// written (never more than the bytes read). The buffer only grows.
size_t DecodeUtf8Into(WideString& Out, const unsigned char* P, size_t N) {
  if (Out.size() < N) Out.resize(std::max(N, Out.size() * 2));
  return docsift::DecodeUtf8(P, N, Out.data());
}

}  // namespace

// One pass over the text, either UTF-16 (CharT = char16_t) or UTF-8 bytes
// (CharT = unsigned char). Markup characters are ASCII in both; the spans
// that reach events or the tree (names, attribute texts, texts) are
// converted to UTF-16 into reused scratch buffers, so text skipped with a
// refused element is never converted.
//
// The text may also come in pieces: Run(false) parses a piece up to the
// first construct (markup and the text after it) that may go on in the
// next piece and returns where that construct starts; the caller keeps the
// bytes from there, appends the next piece and runs again, and parses the
// last piece with Run(true). A construct is complete when another "<"
// follows its markup. Nothing is kept longer than MaxTextRun: an
// unterminated tag, comment or declaration that long is dropped up to its
// end, and a longer text is cut as it is in one piece.
template <typename CharT>
class TXMLParser {
public:
  TXMLParser(TQDXMLEngine& E, TQDXMLItem* Root, const CharT* Text, size_t Size) : FE(E), FRoot(Root), S(Text), N(Size) {}
  // The next piece (with the bytes kept from the previous one in front).
  void SetText(const CharT* Text, size_t Size) {
    S = Text;
    N = Size;
  }
  // Parses the text; returns where the next piece must start (N when
  // everything was taken).
  size_t Run(bool Final = true);
  // True when the parse ended before the text did (a NUL, a cancel): the
  // rest of the input need not be read.
  bool Stopped() const { return FStopped; }
  // True once a first construct (the root) was found.
  bool RootUsed() const { return FRootUsed; }

private:
  enum { slName, slAttrs, slText, slTail, slCount };
  std::u16string_view Conv(size_t Pos, size_t Len, int Slot) {
    if (Pos > N) Pos = N;
    if (Len > N - Pos) Len = N - Pos;
    if ((Slot == slText || Slot == slTail) && Len > FMaxTextRun) {
      // One text without markup longer than any document holds: its start
      // is kept (cut at a character boundary), the rest skipped.
      Len = FMaxTextRun;
      if constexpr (!std::is_same_v<CharT, char16_t>)
        while (Len > 0 && (S[Pos + Len] & 0xC0) == 0x80) --Len;
      if (!FTextCut) {
        FTextCut = true;
        if (auto* Doc = dynamic_cast<TMSWBaseDocument*>(FE.Owner()))
          Doc->AddWarning("a text run longer than " + std::to_string(FMaxTextRun) + " characters was cut");
      }
    }
    if constexpr (std::is_same_v<CharT, char16_t>) {
      return std::u16string_view(S + Pos, Len);
    } else {
      size_t Units = DecodeUtf8Into(FScratch[Slot], S + Pos, Len);
      return std::u16string_view(FScratch[Slot].data(), Units);
    }
  }
  // Position of the next "<" (or of a NUL, or the end) from P.
  size_t TextEnd(size_t P) const {
    if constexpr (std::is_same_v<CharT, unsigned char>) {
      // Long texts (a whole chapter in one paragraph) are common enough to
      // search them with memchr.
      if (P >= N || S[P] == '<' || S[P] == 0) return std::min(P, N);
      const void* Lt = std::memchr(S + P, '<', N - P);
      size_t End = Lt ? static_cast<size_t>(static_cast<const CharT*>(Lt) - S) : N;
      const void* Nul = std::memchr(S + P, 0, End - P);
      return Nul ? static_cast<size_t>(static_cast<const CharT*>(Nul) - S) : End;
    } else {
      while (P < N && S[P] != '<' && S[P] != 0) ++P;
      return P;
    }
  }
  bool At(size_t P, std::string_view Pat) const {
    if (P > N || N - P < Pat.size()) return false;
    for (size_t I = 0; I < Pat.size(); ++I)
      if (S[P + I] != static_cast<unsigned char>(Pat[I])) return false;
    return true;
  }
  bool AtNoCase(size_t P, std::string_view Pat) const {
    if (P > N || N - P < Pat.size()) return false;
    for (size_t I = 0; I < Pat.size(); ++I)
      if (LowerAscii(static_cast<char16_t>(S[P + I])) != LowerAscii(static_cast<char16_t>(Pat[I]))) return false;
    return true;
  }
  // First occurrence of Pat at or after From; N when missing.
  size_t Find(size_t From, std::string_view Pat) const {
    for (size_t I = From; I < N; ++I)
      if (S[I] == static_cast<unsigned char>(Pat[0]) && At(I, Pat)) return I;
    return N;
  }
  // End of a start tag (the ">" outside quotes) from P; N when missing.
  size_t TagEnd(size_t P) const {
    CharT Quote = 0;
    for (; P < N; ++P) {
      CharT C = S[P];
      if (Quote) {
        if (C == Quote) Quote = 0;
      } else if (C == '"' || C == '\'') {
        Quote = C;
      } else if (C == '>' || C == 0) {
        return P;
      }
    }
    return N;
  }
  size_t SpecialLast(size_t P) const;
  size_t SkipSpecial(size_t P) const {
    size_t Last = SpecialLast(P);
    return Last == 0 ? 0 : std::min(N, Last + 1);
  }
  // The end mark of the construct SpecialLast found.
  const char* SpecialMark(size_t P) const {
    return At(P, "!--") ? "-->" : AtNoCase(P, "![CDATA[") ? "]]>" : S[P] == '?' ? "?>" : ">";
  }
  bool Suspend(size_t L, size_t Last, const char* Until);
  bool Stop(size_t At) {
    FSuspended = true;
    FCarry = At;
    return true;
  }
  bool Discard(size_t& P);
  void EndLongText() {
    if (!FLongText) return;
    FLongText = false;
    if (FSkipDepth == 0 && !FSuspended) FDiscardUntil = "<";
  }
  void Warn(const std::string& Text) {
    if (auto* Doc = dynamic_cast<TMSWBaseDocument*>(FE.Owner())) Doc->AddWarning(Text);
  }
  void Open(std::u16string_view Name, std::u16string_view Attrs, bool SelfClose, size_t& P,
            TQDXMLItemKind Kind = ikProperty);
  void Close(size_t TailPos, size_t TailLen);
  bool SkipElement(size_t& P);
  void TextTo(TQDXMLItem* Item, std::u16string_view Raw, bool Preserve);

  TQDXMLEngine& FE;
  TQDXMLItem* FRoot;
  const CharT* S;
  size_t N;
  WideString FScratch[slCount];
  TQDXMLItem* FCurrent = nullptr;
  bool FRootUsed = false;
  bool FCancel = false;
  int FDepth = 0;
  // Piece by piece: FSafe is the last "<" of a piece that is not the last
  // one (constructs whose markup ends before it are complete).
  bool FFinal = true;
  size_t FSafe = 0;
  bool FSuspended = false;
  size_t FCarry = 0;
  bool FStopped = false;
  bool FLongText = false;               // the construct taken has a text cut at the piece's end
  int FSkipDepth = 0;                   // open elements of a refused element being skipped
  const char* FDiscardUntil = nullptr;  // the end mark of an over-long construct being dropped

public:
  // Engine state the parser updates.
  WideString* FDeclaredEncoding = nullptr;
  bool FAutoProcess = false;
  int FMaxDepth = 0;
  size_t FMaxTextRun = SIZE_MAX;
  bool FTextCut = false;
};

// The last character of the comment, CDATA section, instruction or
// declaration whose "<" is right before P; N when it is unterminated, 0
// when P starts none of them.
template <typename CharT>
size_t TXMLParser<CharT>::SpecialLast(size_t P) const {
  auto Last = [this](size_t Found, size_t MarkSize) { return Found >= N ? N : Found + MarkSize - 1; };
  if (At(P, "!--")) return Last(Find(P + 3, "-->"), 3);
  if (AtNoCase(P, "![CDATA[")) return Last(Find(P + 8, "]]>"), 3);
  if (P < N && S[P] == '?') return Last(Find(P + 1, "?>"), 2);
  if (P < N && S[P] == '!') {
    // A declaration; an internal subset in brackets may hold ">" characters.
    int Brackets = 0;
    CharT Quote = 0;
    for (size_t I = P + 1; I < N; ++I) {
      CharT C = S[I];
      if (Quote) {
        if (C == Quote) Quote = 0;
      } else if (C == '"' || C == '\'') {
        Quote = C;
      } else if (C == '[') {
        ++Brackets;
      } else if (C == ']') {
        if (Brackets > 0) --Brackets;
      } else if (C == '>' && Brackets == 0) {
        return I;
      }
    }
    return N;
  }
  return 0;
}

// A piece that is not the last: true when the construct whose "<" is at L
// and whose markup ends at Last (N: unterminated) may go on in the next
// piece. Parsing then stops before it (FCarry = L), or, when it is already
// longer than MaxTextRun, drops it up to the mark Until (FCarry = N). A
// complete markup followed by a text longer than that is taken now, its
// text cut, and the rest of the text is dropped.
template <typename CharT>
bool TXMLParser<CharT>::Suspend(size_t L, size_t Last, const char* Until) {
  if (FFinal || Last < FSafe) return false;
  if (Last < N) {
    if (N - (Last + 1) <= FMaxTextRun) return Stop(L);
    FLongText = true;
    return false;
  }
  if (N - L <= FMaxTextRun) return Stop(L);
  Warn("markup longer than " + std::to_string(FMaxTextRun) + " characters was skipped");
  FDiscardUntil = Until;
  return Stop(N);
}

// Drops input up to the end mark of an over-long construct. False when the
// piece ended first (P: the bytes to keep, in case the mark is split).
template <typename CharT>
bool TXMLParser<CharT>::Discard(size_t& P) {
  std::string_view Mark = FDiscardUntil;
  size_t Found = Mark == "<" ? TextEnd(0) : Find(0, Mark);
  if (Found >= N) {
    Stop(N > Mark.size() - 1 ? N - (Mark.size() - 1) : 0);
    return false;
  }
  P = Mark == "<" ? Found : Found + Mark.size();
  FDiscardUntil = nullptr;
  return true;
}

template <typename CharT>
void TXMLParser<CharT>::TextTo(TQDXMLItem* Item, std::u16string_view Raw, bool Preserve) {
  if (!Item) return;
  if (FE.OnText && !Raw.empty()) FE.OnText(&FE, Item, Raw);
  Item->AppendValue(Preserve ? Raw : Trim(Raw));
}

template <typename CharT>
void TXMLParser<CharT>::Close(size_t TailPos, size_t TailLen) {
  if (!FCurrent) return;
  TQDXMLItem* Closed = FCurrent;
  FCurrent = Closed->ParentItem();
  if (FDepth > 0) --FDepth;
  if (FE.OnAfterTag) {
    bool Cancel = false;
    TQDXMLItem* Node = Closed;
    FE.OnAfterTag(&FE, Node, Cancel);
    if (Cancel) FCancel = true;
  }
  // The text after the end tag belongs to the parent: reported once the
  // element is closed, so that events come in document order.
  if (FCurrent && TailLen > 0 && !FCancel) TextTo(FCurrent, Conv(TailPos, TailLen, slTail), false);
}

// Skips the content of a refused element (FSkipDepth elements open; P is
// after a start tag's ">"): nesting is counted until its end tag;
// comments, CDATA and declarations are stepped over whole. False when the
// piece ended first (FCarry: where the next piece continues the skip).
template <typename CharT>
bool TXMLParser<CharT>::SkipElement(size_t& P) {
  while (P < N && FSkipDepth > 0) {
    P = TextEnd(P);
    if (P >= N || S[P] == 0) break;
    const size_t L = P++;  // after "<"
    if (P < N && S[P] == '/') {
      size_t E = TagEnd(P);
      if (Suspend(L, E, ">")) return false;
      P = std::min(N, E + 1);
      --FSkipDepth;
      continue;
    }
    if (size_t Last = SpecialLast(P)) {
      if (Suspend(L, Last, SpecialMark(P))) return false;
      P = std::min(N, Last + 1);
      continue;
    }
    size_t E = TagEnd(P);
    if (Suspend(L, E, ">")) return false;
    if (E >= N) {
      P = N;
      break;
    }
    if (!(E > P && S[E - 1] == '/')) ++FSkipDepth;
    P = E + 1;
  }
  if (!FFinal && FSkipDepth > 0 && P >= N) return !Stop(N);  // the skipped text goes on
  FSkipDepth = 0;
  return true;
}

template <typename CharT>
void TXMLParser<CharT>::Open(std::u16string_view Name, std::u16string_view Attrs, bool SelfClose, size_t& P,
                             TQDXMLItemKind Kind) {
  // The text after the start tag: the element's value, or, after an empty
  // element, the tail that belongs to the parent.
  size_t TE = TextEnd(P);
  const size_t RawPos = P, RawLen = TE - P;
  if (!FCurrent && !FRootUsed && (Kind != ikProperty || (Name[0] == u'?' && !SameNoCase(Name, u"?xml")))) {
    P = TE;  // a comment or instruction before the document element
    return;
  }
  std::u16string_view Raw = Conv(RawPos, RawLen, slText);
  bool Preserve = Kind == ikProperty && HasPreserve(Attrs);
  std::u16string_view Value = SelfClose ? std::u16string_view() : (Preserve ? Raw : Trim(Raw));
  if (Kind == ikComment || Kind == ikCDATA) Value = Attrs, Attrs = {};

  if (!FCurrent) {
    if (!FRootUsed) {
      // The first construct becomes the root item; no event for it.
      FRootUsed = true;
      TQDXMLItem* Root = FRoot;
      FCurrent = Root;
      Root->SetTagName(Name);
      Root->SetKind(Kind);
      if (!Attrs.empty()) Root->SetAttributes(Attrs);
      if (!SelfClose) {
        P = TE;
        TextTo(Root, Raw, Preserve);
      }
      bool IsDecl = SameNoCase(Name, u"?xml");
      if (FAutoProcess || IsDecl) Root->ProcessAttributes();
      if (IsDecl) {
        if (TQDXMLItem* Enc = FE.GetItemByTag(Root, u"encoding")) *FDeclaredEncoding = Enc->GetTagValue();
      }
      if (SelfClose && !IsDecl) {
        P = TE;
        Close(RawPos, RawLen);
      }
      return;
    }
    FCurrent = FRoot;  // content after the root: kept under it
  }

  bool Accept = FDepth < FMaxDepth;
  if (Accept && FE.OnTag) FE.OnTag(&FE, FCurrent, Name, Value, Attrs, Accept);
  if (!Accept) {
    size_t TailPos = RawPos, TailLen = RawLen;
    if (!SelfClose && Kind == ikProperty) {
      FSkipDepth = 1;
      if (!SkipElement(P)) return;
      TE = TextEnd(P);
      TailPos = P;
      TailLen = TE - P;
    }
    P = TE;
    // The text after a refused element still belongs to the parent.
    if (TailLen > 0) TextTo(FCurrent, Conv(TailPos, TailLen, slTail), false);
    return;
  }
  TQDXMLItem* Item = FCurrent->Items().AddItem(FCurrent);
  Item->SetKind(Kind);
  Item->SetTagName(Name);
  if (!Attrs.empty()) Item->SetAttributes(Attrs);
  if (FAutoProcess) Item->ProcessAttributes();
  FCurrent = Item;
  ++FDepth;
  P = TE;
  if (Kind == ikComment || Kind == ikCDATA) {
    Item->SetValue(Value);
    Close(RawPos, RawLen);
  } else if (SelfClose) {
    Close(RawPos, RawLen);
  } else {
    TextTo(Item, Raw, Preserve);
  }
}

template <typename CharT>
size_t TXMLParser<CharT>::Run(bool Final) {
  FFinal = Final;
  FSuspended = false;
  FSafe = N;
  if (!Final) {
    FSafe = 0;
    if constexpr (std::is_same_v<CharT, unsigned char>) {
      if (const void* Lt = memrchr(S, '<', N)) FSafe = static_cast<size_t>(static_cast<const CharT*>(Lt) - S);
    } else {
      for (size_t I = N; I-- > 0;)
        if (S[I] == '<') {
          FSafe = I;
          break;
        }
    }
  }
  size_t P = 0;
  // What the previous piece left unfinished: an over-long construct being
  // dropped, a refused element being skipped (and the text after it).
  if (FDiscardUntil && !Discard(P)) return FCarry;
  if (FSkipDepth > 0) {
    if (!SkipElement(P)) return FCarry;
    size_t TE = TextEnd(P);
    if (TE > P) TextTo(FCurrent, Conv(P, TE - P, slTail), false);
    P = TE;
    EndLongText();
  }
  P = TextEnd(P);
  while (P < N && S[P] == '<' && !FCancel) {
    const size_t L = P;
    ++P;
    if (P >= N) {
      if (!Final) return L;
      break;
    }
    CharT C = S[P];
    if (C == '/') {
      size_t E = TagEnd(P);
      if (Suspend(L, E, ">")) return FCarry;
      P = std::min(N, E + 1);
      size_t TE = TextEnd(P);
      size_t TailPos = P;
      P = TE;
      Close(TailPos, TE - TailPos);
    } else if (C == '!') {
      if (At(P, "!--")) {
        size_t E = Find(P + 3, "-->");
        if (Suspend(L, E < N ? E + 2 : N, "-->")) return FCarry;
        std::u16string_view Body = Conv(P + 3, E - (P + 3), slAttrs);
        P = std::min(N, E + 3);
        Open(u"!--", Body, true, P, ikComment);
      } else if (AtNoCase(P, "![CDATA[")) {
        size_t E = Find(P + 8, "]]>");
        if (Suspend(L, E < N ? E + 2 : N, "]]>")) return FCarry;
        std::u16string_view Body = Conv(P + 8, E - (P + 8), slAttrs);
        P = std::min(N, E + 3);
        Open(u"![CDATA[", Body, true, P, ikCDATA);
      } else {
        // <!DOCTYPE ...> and other declarations: skipped.
        size_t Last = SpecialLast(P);
        if (Suspend(L, Last, ">")) return FCarry;
        P = std::min(N, Last + 1);
        size_t TE = TextEnd(P);
        if (FCurrent && TE > P) TextTo(FCurrent, Conv(P, TE - P, slTail), false);
        P = TE;
      }
    } else if (C == '?') {
      // A processing instruction: "?name" with attribute-like content. The
      // "?xml" declaration stays open as the root; others close at once.
      size_t NameStart = P;
      ++P;
      while (P < N && IsNameChar(static_cast<char16_t>(S[P]))) ++P;
      size_t E = Find(P, "?>");
      if (Suspend(L, E < N ? E + 1 : N, "?>")) return FCarry;
      std::u16string_view Name = Conv(NameStart, P - NameStart, slName);
      std::u16string_view Attrs = Conv(P, E - P, slAttrs);
      P = std::min(N, E + 2);
      bool IsDecl = !FRootUsed && SameNoCase(Name, u"?xml");
      Open(Name, Attrs, !IsDecl, P);
    } else {
      size_t NameStart = P;
      while (P < N && IsNameChar(static_cast<char16_t>(S[P]))) ++P;
      if (P == NameStart) {
        // A "<" that starts no markup: text of the current item.
        if (Suspend(L, L, "<")) return FCarry;
        size_t TE = TextEnd(P);
        if (FCurrent) TextTo(FCurrent, Conv(NameStart - 1, TE - NameStart + 1, slTail), false);
        P = TE;
      } else {
        size_t E = TagEnd(P);
        if (Suspend(L, E, ">")) return FCarry;
        std::u16string_view Name = Conv(NameStart, P - NameStart, slName);
        bool SelfClose = E < N && E > P && S[E - 1] == '/';
        std::u16string_view Attrs = Conv(P, (SelfClose ? E - 1 : E) - P, slAttrs);
        P = std::min(N, E + 1);
        Open(Name, Attrs, SelfClose, P);
      }
    }
    if (FSuspended) return FCarry;
    EndLongText();
  }
  if (P < N || FCancel) FStopped = true;
  return N;
}

namespace {

// Whether bytes are parsed as UTF-8 as they are (by mark, declaration or
// content) and where the text starts. Prefix: the bytes are the start of a
// longer text (a sequence cut at their end does not count against UTF-8).
bool ParseAsUtf8(std::string_view Bytes, size_t& Start, bool Prefix) {
  const auto* B = reinterpret_cast<const unsigned char*>(Bytes.data());
  size_t N = Bytes.size();
  Start = 0;
  if (N >= 3 && B[0] == 0xEF && B[1] == 0xBB && B[2] == 0xBF) {
    Start = 3;
    return true;
  }
  if ((N >= 2 && ((B[0] == 0xFF && B[1] == 0xFE) || (B[0] == 0xFE && B[1] == 0xFF))) ||
      (N >= 4 && ((B[0] == '<' && B[1] == 0 && B[3] == 0) || (B[0] == 0 && B[1] == '<' && B[2] == 0))))
    return false;
  int CodePage = DeclaredCodePage(Bytes);
  bool Named = CodePage != 0 && CodePage != 65001 && CodePage != 1200 && CodePage != 1201 && IsCodePageSupported(CodePage);
  if (Named) return false;
  if (CodePage == 65001) return true;
  if (Prefix) {
    // Leave out a last sequence that the next bytes may complete.
    size_t Back = 0;
    while (Back < 3 && Back < N && (B[N - 1 - Back] & 0xC0) == 0x80) ++Back;
    if (Back < N && B[N - 1 - Back] >= 0xC0) N -= Back + 1;
  }
  return IsWellFormedUtf8(B, N);
}

}  // namespace

void TQDXMLEngine::LoadFromBytes(std::string_view Bytes) {
  FRootItem->FItems.Clear();
  FHeldNoMarkup = !Bytes.empty();
  // UTF-8 (by mark, declaration or content) is parsed as it is, without a
  // UTF-16 copy of the whole text; other encodings are decoded first.
  const auto* B = reinterpret_cast<const unsigned char*>(Bytes.data());
  size_t N = Bytes.size(), Start = 0;
  if (ParseAsUtf8(Bytes, Start, false)) {
    UTF8Processed = true;
    if (N > Start && B[N - 1] == 27) --N;
    if (N <= Start) return;
    TXMLParser<unsigned char> Parser(*this, FRootItem.get(), B + Start, N - Start);
    Parser.FDeclaredEncoding = &FDeclaredEncoding;
    Parser.FAutoProcess = FAttributesAutoProcess;
    Parser.FMaxDepth = FMaxDepth;
    Parser.FMaxTextRun = FMaxTextRun;
    Parser.Run();
    FHeldNoMarkup = !Parser.RootUsed();
    return;
  }
  bool Unicode = false;
  WideString Text = DecodeXMLBytes(Bytes, Unicode);
  UTF8Processed = Unicode;
  if (!Text.empty() && Text.back() == 27) Text.pop_back();
  if (!Text.empty()) ParseXMLFromString(Text, Text.size());
}

void TQDXMLEngine::LoadFromSource(TByteSource& Source, size_t PieceSize) {
  FRootItem->FItems.Clear();
  PieceSize = std::max<size_t>(PieceSize, 1);
  // Buf[Begin, Used): the bytes kept from the previous piece, then the
  // next one. They move to the front only when a piece no longer fits.
  std::unique_ptr<char[]> Buf;
  size_t Capacity = 0, Begin = 0, Used = 0;
  bool More = true;
  // Appends up to one piece; More = false once the source has ended.
  auto Fill = [&] {
    if (Capacity - Used < PieceSize) {
      size_t Live = Used - Begin;
      if (Capacity - Live >= PieceSize && Live <= Capacity / 2) {
        std::memmove(Buf.get(), Buf.get() + Begin, Live);
      } else {
        size_t Grown = std::max(Live + PieceSize, Capacity * 2);
        auto Bigger = std::make_unique_for_overwrite<char[]>(Grown);
        if (Live) std::memcpy(Bigger.get(), Buf.get() + Begin, Live);
        Buf = std::move(Bigger);
        Capacity = Grown;
      }
      Begin = 0;
      Used = Live;
    }
    size_t Got = 0;
    while (Got < PieceSize) {
      size_t N = Source.ReadSome(Buf.get() + Used + Got, PieceSize - Got);
      if (N == 0) break;
      Got += N;
    }
    Used += Got;
    More = Got == PieceSize;
  };
  auto Bytes = [&] { return std::string_view(Buf.get() + Begin, Used - Begin); };
  // The encoding is decided on the first piece (and at least the bytes
  // that may hold the declaration): a text that ends within it is parsed
  // exactly as from bytes.
  do Fill();
  while (More && Used < 512);
  size_t Start = 0;
  if (!More || !ParseAsUtf8(Bytes(), Start, true)) {
    while (More) Fill();  // other encodings are decoded whole
    LoadFromBytes(Bytes());
    return;
  }
  UTF8Processed = true;
  Begin = Start;
  TXMLParser<unsigned char> Parser(*this, FRootItem.get(), nullptr, 0);
  Parser.FDeclaredEncoding = &FDeclaredEncoding;
  Parser.FAutoProcess = FAttributesAutoProcess;
  Parser.FMaxDepth = FMaxDepth;
  Parser.FMaxTextRun = FMaxTextRun;
  for (;;) {
    if (!More && Used > Begin && Buf[Used - 1] == 27) --Used;
    Parser.SetText(reinterpret_cast<const unsigned char*>(Buf.get() + Begin), Used - Begin);
    size_t Keep = Parser.Run(!More);
    FHeldNoMarkup = !Parser.RootUsed();
    if (!More || Parser.Stopped()) break;
    Begin += std::min(Keep, Used - Begin);
    Fill();
  }
}

void TQDXMLEngine::ParseXMLFromString(std::u16string_view S, size_t Size) {
  TXMLParser<char16_t> Parser(*this, FRootItem.get(), S.data(), std::min(Size, S.size()));
  Parser.FDeclaredEncoding = &FDeclaredEncoding;
  Parser.FAutoProcess = FAttributesAutoProcess;
  Parser.FMaxDepth = FMaxDepth;
  Parser.FMaxTextRun = FMaxTextRun;
  Parser.Run();
  FHeldNoMarkup = Size > 0 && !Parser.RootUsed();
}

}  // namespace docsift
