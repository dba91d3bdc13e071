#include "pdf/PDFEmbedded.h"

#include <set>
#include <vector>

#include "framework/Exception.h"
#include "framework/MSWBase.h"
#include "framework/WorkBudget.h"
#include "pdf/PDFFile.h"
#include "pdf/PDFStrings.h"

namespace docsift {

namespace {

// Nodes of the name tree and of the page tree visited, at most.
constexpr size_t kMaxNodes = 100000;
constexpr int kMaxDepth = 64;

class TAttachments {
public:
  TAttachments(TMSWBaseDocument& Doc, TPDFFile& File) : FDoc(Doc), FFile(File), FHandler(*Doc.EmbeddedHandler()) {}

  // An attached file's dictionary: its name and its embedded stream.
  bool AttachedFile(const TPDFObject& Value, const WideString& Key) {
    TPDFObject Entry = FFile.Resolve(Value);
    if (!Entry.IsDict()) return true;
    const TPDFDict& D = Entry.AsDict();
    TPDFObject EF = FFile.Get(D, "EF");
    if (!EF.IsDict()) return true;
    TPDFObject StreamRef = EF.AsDict().Get("UF");
    if (StreamRef.IsNull()) StreamRef = EF.AsDict().Get("F");
    if (StreamRef.IsRef() && !FSeen.insert(StreamRef.AsRef().Num).second) return true;  // already handed on
    TPDFObject Stream = FFile.Resolve(StreamRef);
    if (!Stream.IsStream()) return true;
    WideString Name;
    for (const char* K : {"UF", "F", "Unix", "DOS", "Mac"}) {
      TPDFObject V = FFile.Get(D, K);
      if (V.IsString() && !V.AsString().empty()) {
        Name = PDFTextToWide(V.AsString());
        break;
      }
    }
    if (Name.empty()) Name = Key;
    std::string Utf8 = WideToUtf8(Name);
    if (Utf8.empty()) Utf8 = "attachment-" + std::to_string(FSeen.size());
    // Output that fills a decoding limit (of one stream, or what the
    // document's budget had left) is cut: the file is not what was
    // attached, so it is told, not handed on as a document.
    const TWorkBudget* Budget = FFile.Budget();
    if (Budget && Budget->Exhausted(wkDecoded)) {
      FDoc.AddWarning("the attached file " + Utf8 + " was not read: the decoding limit was reached before it");
      return true;
    }
    bool Damaged = false;
    std::string Data = FFile.DecodeStream(Stream, &Damaged);
    const int64_t StreamCap = FFile.Limits().MaxDecodedSize;
    if ((StreamCap >= 0 && Data.size() >= static_cast<uint64_t>(StreamCap)) ||
        (Budget && Budget->Exhausted(wkDecoded))) {
      FDoc.AddWarning("the attached file " + Utf8 + " decodes to more than the decoding limit allows (" +
                      std::to_string(Data.size()) + " bytes read): it was not read");
      return true;
    }
    if (Damaged) FDoc.AddWarning("the attached file " + Utf8 + " is damaged: its bytes are incomplete");
    std::string Mime;
    TPDFObject Subtype = FFile.Get(Stream.AsDict(), "Subtype");
    if (Subtype.IsName()) Mime = Subtype.AsString();
    return FHandler.Add({Utf8, Data, Mime});
  }

  bool NameTree(const TPDFObject& NodeValue, int Depth) {
    if (Depth > kMaxDepth || ++FNodes > kMaxNodes) return true;
    if (NodeValue.IsRef() && !FVisited.insert(NodeValue.AsRef().Num).second) return true;
    TPDFObject Node = FFile.Resolve(NodeValue);
    if (!Node.IsDict()) return true;
    TPDFObject Names = FFile.Get(Node.AsDict(), "Names");
    if (Names.IsArray()) {
      const TPDFArray& A = Names.AsArray();
      for (size_t I = 0; I + 1 < A.size(); I += 2) {
        TPDFObject Key = FFile.Resolve(A[I]);
        if (!AttachedFile(A[I + 1], Key.IsString() ? PDFTextToWide(Key.AsString()) : WideString())) return false;
      }
    }
    TPDFObject Kids = FFile.Get(Node.AsDict(), "Kids");
    if (Kids.IsArray())
      for (const TPDFObject& K : Kids.AsArray())
        if (!NameTree(K, Depth + 1)) return false;
    return true;
  }

  bool Pages(const TPDFObject& NodeValue, int Depth) {
    if (Depth > kMaxDepth || ++FNodes > kMaxNodes) return true;
    if (NodeValue.IsRef() && !FVisited.insert(NodeValue.AsRef().Num).second) return true;
    TPDFObject Node = FFile.Resolve(NodeValue);
    if (!Node.IsDict()) return true;
    TPDFObject Kids = FFile.Get(Node.AsDict(), "Kids");
    if (Kids.IsArray()) {
      for (const TPDFObject& K : Kids.AsArray())
        if (!Pages(K, Depth + 1)) return false;
      return true;
    }
    TPDFObject Annots = FFile.Get(Node.AsDict(), "Annots");
    if (!Annots.IsArray()) return true;
    for (const TPDFObject& AValue : Annots.AsArray()) {
      if (++FNodes > kMaxNodes) return true;
      TPDFObject A = FFile.Resolve(AValue);
      if (!A.IsDict() || !FFile.Get(A.AsDict(), "Subtype").IsName("FileAttachment")) continue;
      if (!AttachedFile(FFile.Get(A.AsDict(), "FS"), {})) return false;
    }
    return true;
  }

private:
  TMSWBaseDocument& FDoc;
  TPDFFile& FFile;
  TEmbeddedHandler& FHandler;
  std::set<int64_t> FSeen;     // embedded streams handed on
  std::set<int64_t> FVisited;  // tree nodes (loops end here)
  size_t FNodes = 0;
};

}  // namespace

void AddPDFAttachments(TMSWBaseDocument& Doc, TPDFFile& File) {
  if (!Doc.EmbeddedHandler()) return;
  TPDFObject Catalog = File.Catalog();
  if (!Catalog.IsDict()) return;
  TAttachments A(Doc, File);
  try {
    TPDFObject Names = File.Get(Catalog.AsDict(), "Names");
    if (Names.IsDict() && !A.NameTree(File.Get(Names.AsDict(), "EmbeddedFiles"), 0)) return;
    A.Pages(Catalog.AsDict().Get("Pages"), 0);
  } catch (const Exception& E) {
    Doc.AddWarning(std::string("the attached files could not all be read: ") + E.what());
  }
}

}  // namespace docsift
