#include "readers/OfficePackage.h"

#include <unordered_set>

#include "framework/MSW_Sum.h"
#include "xml/QDWXML.h"

namespace docsift {

namespace {

std::u16string_view LocalName(std::u16string_view Name) {
  size_t C = Name.find(u':');
  return C == std::u16string_view::npos ? Name : Name.substr(C + 1);
}

int32_t ToInt32(const WideString& S) {
  if (S.empty() || S.size() > 11) return 0;
  int64_t V = 0;
  size_t I = 0;
  bool Neg = false;
  if (S[0] == u'-' || S[0] == u'+') {
    Neg = S[0] == u'-';
    I = 1;
  }
  if (I >= S.size()) return 0;
  for (; I < S.size(); ++I) {
    if (S[I] < u'0' || S[I] > u'9') return 0;
    V = V * 10 + (S[I] - u'0');
  }
  if (Neg) V = -V;
  if (V > INT32_MAX || V < INT32_MIN) return 0;
  return static_cast<int32_t>(V);
}

}  // namespace

bool RelTypeIs(std::string_view Type, std::string_view Suffix) {
  return Type.size() >= Suffix.size() && Type.substr(Type.size() - Suffix.size()) == Suffix;
}

std::vector<TRelationship> ParseRelationships(std::string_view Bytes) {
  std::vector<TRelationship> Rels;
  if (Bytes.empty()) return Rels;
  TQDXMLEngine E;
  E.OnTag = [&](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view, std::u16string_view Attrs,
                bool& Accept) {
    if (LocalName(Name) == u"Relationship") {
      TRelationship R;
      R.Id = WideToUtf8(GetXMLAttribute(Attrs, u"Id"));
      R.Type = WideToUtf8(GetXMLAttribute(Attrs, u"Type"));
      R.Target = WideToUtf8(GetXMLAttribute(Attrs, u"Target"));
      R.External = GetXMLAttribute(Attrs, u"TargetMode") == u"External";
      Rels.push_back(std::move(R));
      Accept = false;
    }
  };
  E.OnAfterTag = [](TQDXMLEngine*, TQDXMLItem*& Node, bool&) { TQDXMLItem::Free(Node); };
  E.LoadFromBytes(Bytes);
  return Rels;
}

std::string ResolveTarget(const std::string& Folder, std::string Target) {
  for (char& C : Target)
    if (C == '\\') C = '/';
  std::string Path = !Target.empty() && Target[0] == '/' ? Target.substr(1) : Folder + Target;
  std::vector<std::string> Parts;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t Slash = Path.find('/', Start);
    std::string Seg = Path.substr(Start, Slash == std::string::npos ? std::string::npos : Slash - Start);
    if (Seg == "..") {
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Seg.empty() && Seg != ".") {
      Parts.push_back(Seg);
    }
    if (Slash == std::string::npos) break;
    Start = Slash + 1;
  }
  std::string R;
  for (auto& P : Parts) R += (R.empty() ? "" : "/") + P;
  return R;
}

std::string FolderOf(const std::string& Part) {
  size_t Slash = Part.rfind('/');
  return Slash == std::string::npos ? std::string() : Part.substr(0, Slash + 1);
}

std::string RelsOf(const std::string& Part) {
  size_t Slash = Part.rfind('/');
  std::string Folder = Slash == std::string::npos ? "" : Part.substr(0, Slash + 1);
  std::string Name = Slash == std::string::npos ? Part : Part.substr(Slash + 1);
  return Folder + "_rels/" + Name + ".rels";
}

void ReadPackageProperties(std::string_view Bytes, TQDWordSummaryInformation& Sum) {
  if (Bytes.empty()) return;
  TQDXMLEngine E;
  E.LoadFromBytes(Bytes);
  // The property elements are direct children of the document element
  // (cp:coreProperties or Properties); prefixes vary between writers.
  std::vector<TQDXMLItem*> Stack{E.RootItem()};
  TQDXMLItem* Group = nullptr;
  for (int Guard = 0; !Stack.empty() && Guard < 4 && !Group; ++Guard) {
    TQDXMLItem* I = Stack.back();
    Stack.pop_back();
    std::u16string_view L = LocalName(I->TagName());
    if (L == u"coreProperties" || L == u"Properties") Group = I;
    else
      for (TQDXMLItem* C : I->Items()) Stack.push_back(C);
  }
  if (!Group) return;
  std::unordered_set<std::u16string_view> Seen;
  for (TQDXMLItem* C : Group->Items()) {
    if (C->Kind() != ikProperty) continue;
    std::u16string_view L = LocalName(C->TagName());
    if (!Seen.insert(L).second) continue;  // the first of each name counts
    WideString V = C->GetTagValue();
    if (L == u"title") Sum.Title = V;
    else if (L == u"subject") Sum.Subject = V;
    else if (L == u"creator") Sum.Author = V;
    else if (L == u"keywords") Sum.Keywords = V;
    else if (L == u"description") Sum.Comments = V;
    else if (L == u"lastModifiedBy") Sum.LastAuthor = V;
    else if (L == u"revision") Sum.RevNumber = V;
    else if (L == u"category") Sum.Category = V;
    else if (L == u"language") Sum.Language = V;
    else if (L == u"created") Sum.Created = XMLStringToDateTime(V);
    else if (L == u"modified") Sum.LastSaved = XMLStringToDateTime(V);
    else if (L == u"lastPrinted") Sum.LastPrinted = XMLStringToDateTime(V);
    else if (L == u"Template") Sum.Template = V;
    else if (L == u"TotalTime") Sum.EditTime = ToInt32(V);
    else if (L == u"Pages") Sum.PageCount = ToInt32(V);
    else if (L == u"Words") Sum.WordCount = ToInt32(V);
    else if (L == u"Characters") Sum.CharCount = ToInt32(V);
    else if (L == u"Application") Sum.AppName = V;
    else if (L == u"Lines") Sum.LineCount = ToInt32(V);
    else if (L == u"Paragraphs") Sum.ParagraphCount = ToInt32(V);
    else if (L == u"Manager") Sum.Manager = V;
    else if (L == u"Company") Sum.Company = V;
    else if (L == u"CharactersWithSpaces") Sum.CharCount2 = ToInt32(V);
    else if (L == u"Slides") Sum.SlideCount = ToInt32(V);
    else if (L == u"Notes") Sum.NoteCount = ToInt32(V);
    else if (L == u"HiddenSlides") Sum.HiddenSlideCount = ToInt32(V);
    else if (L == u"MMClips") Sum.MMClipCount = ToInt32(V);
    else if (L == u"PresentationFormat") Sum.PresentationTarget = V;
  }
}

}  // namespace docsift
