#include "extract/Extract.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include "design/MSWordReg.h"
#include "framework/Classes.h"
#include "framework/CodePage.h"
#include "framework/DRMError.h"
#include "framework/DateTime.h"
#include "framework/Exception.h"
#include "framework/MSWordCnst.h"
#include "framework/QDWCrypt.h"
#include "output/Render.h"

#ifndef DOCSIFT_VERSION
#define DOCSIFT_VERSION "0.0.0"
#endif

namespace docsift {

namespace {

const char* const kStatusNames[] = {"ok",      "partial", "empty",   "encrypted",     "unsupported",
                                    "damaged", "timeout", "crashed", "out-of-memory", "error"};

// A password failure of any reader (each raises it with its own message).
bool IsPasswordFailure(const std::exception& E) { return dynamic_cast<const EPasswordFailure*>(&E) != nullptr; }

// One list as UTF-8 lines: each element ends a line; CR LF and lone CR
// inside elements become LF. With TrimEnds, blank lines before the first
// and after the last text are dropped (plain text has empty framing lines).
std::string RenderList(const TWideStrings& List, bool TrimEnds) {
  std::string Text;
  size_t Size = 0;
  for (const WideString& Item : List.Items()) Size += Item.size() + 1;
  Text.reserve(Size + Size / 4);
  std::string Line;
  for (const WideString& Item : List.Items()) {
    Line = WideToUtf8(Item);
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
  if (!TrimEnds) return Text;
  size_t First = Text.find_first_not_of('\n');
  if (First == std::string::npos) return {};
  size_t Last = Text.find_last_not_of('\n');
  Text.erase(Last + 1);
  Text.erase(0, First);
  Text.push_back('\n');
  return Text;
}

bool ListHasText(const TWideStrings& List) {
  for (const auto& S : List.Items())
    if (!S.empty()) return true;
  return false;
}

bool HasVisibleText(std::string_view Text) {
  for (char C : Text)
    if (C != '\n' && C != '\r' && C != ' ' && C != '\t' && C != '\f') return true;
  return false;
}

// Readers give plain text; the other forms are written from it (or from the
// structure readers report) by a writer, whose limit counts document
// characters only.
void Configure(TMSWBaseDocument& Doc, const TExtractOptions& O) {
  Doc.SetTextFormating(tfPlainText);
  Doc.SetMaxTextLength(O.Form == ofPlain ? O.MaxLength
                                         : ReaderLimitFor(static_cast<size_t>(std::max<int32_t>(O.MaxLength, 0))));
  Doc.SetWorkLimits(O.Limits);
  TQDWParseItems Items = Doc.ParseItems();
  if (O.IncludeHidden) Items.Include(wpiHiddenText);
  if (O.IncludeVBA) Items.Include(wpiVBA);
  Doc.SetParseItems(Items);
  if (O.BodyOnly) Doc.SetNotesInText(false);
  Doc.SetFileName(O.FileName);
}

// Loads the document, trying each password in turn while the failure is a
// password failure. Throws the last failure.
void Load(TMSWBaseDocument& Doc, std::string_view Data, const TExtractOptions& O) {
  size_t Tries = O.Passwords.empty() ? 1 : O.Passwords.size();
  for (size_t I = 0; I < Tries; ++I) {
    if (!O.Passwords.empty()) Doc.SetDocumentPassword(O.Passwords[I]);
    auto Stream = TMemoryStream::View(Data);
    try {
      Doc.LoadFromStream(*Stream);
      return;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& E) {
      if (I + 1 == Tries || !IsPasswordFailure(E)) throw;
    }
  }
}

void Collect(TMSWBaseDocument& Doc, const TExtractOptions& O, TRenderer& Renderer, TExtraction& R) {
  // The text lists are plain whatever the form.
  R.Text = RenderList(Doc.Text(), true);
  bool AnyText = HasVisibleText(R.Text);
  if (!O.BodyOnly) {
    for (const TNamedTextList& L : Doc.SecondaryTexts()) {
      if (!L.List || !ListHasText(*L.List)) continue;
      R.Parts.push_back({L.Name, RenderList(*L.List, false)});
      AnyText = AnyText || HasVisibleText(R.Parts.back().Text);
    }
  }
  if (O.Form != ofPlain) {
    // One complete document: the secondary parts are inside it.
    R.Text = Renderer.Finish(Doc);
    R.Parts.clear();
  }
  R.Pages = Doc.DocumentPageCount();
  if (TQDWordSummaryInformation* Info = Doc.SummaryInfo()) {
    R.Properties = *Info;
    R.HasProperties = true;
    TQDWordSummaryInformation& P = R.Properties;
    // The extraction's dates are UTC whatever the reader keeps.
    if (Doc.LocalPropertyDates())
      for (TDateTime* D : {&P.Created, &P.LastSaved, &P.LastPrinted})
        if (*D != 0) *D = UnixToUtcDateTime(LocalDateTimeToUnix(*D));
    if (P.MimeType.empty()) P.MimeType = Utf8ToWide(R.MimeType);
    if (Doc.IsPasswordProtected()) P.Encrypted = true;
    if (P.PageCount == 0 && R.Pages > 0) P.PageCount = R.Pages;
    // A revision number of zero is no revision (zero values are left out).
    if (P.RevNumber == u"0") P.RevNumber.clear();
  }
  R.Warnings = Doc.Warnings();
  R.MoreProperties = Doc.MoreProperties();
  if (!R.Warnings.empty())
    R.Status = AnyText ? esPartial : esDamaged;
  else
    R.Status = AnyText ? esOk : esEmpty;
  if (R.Status == esDamaged) R.Message = R.Warnings.front();
}


// The documents inside one input: every container the reading meets hands
// its documents here; each is read as a document of its own (detection, its
// reader, its own budget) and recorded in the input's extraction, with the
// limits counted across the whole tree.
class TEmbeddedTree : public TEmbeddedHandler {
public:
  TEmbeddedTree(const TExtractOptions& Options, TExtraction& Root, std::string_view Data)
      : FOptions(Options), FRoot(Root), FStart(std::chrono::steady_clock::now()) {
    const TEmbeddedLimits& L = Options.EmbeddedLimits;
    uint64_t Scaled = Data.size() > UINT64_MAX / TEmbeddedLimits::kBytesFactor ? UINT64_MAX
                                                                               : Data.size() * TEmbeddedLimits::kBytesFactor;
    FMaxBytes = L.MaxBytes ? L.MaxBytes : std::max(TEmbeddedLimits::kBytesFloor, Scaled);
    std::string Name = Options.FileName;
    size_t Slash = Name.find_last_of("/\\");
    if (Slash != std::string::npos) Name.erase(0, Slash + 1);
    FRootPath = Name.empty() ? std::string("input") : Name;
  }

  // The document being read at the current level (the input first).
  void Enter(TMSWBaseDocument& Doc, const std::string& Path) { FChain.push_back({&Doc, Path}); }
  void Leave() {
    TLevel L = FChain.back();
    FChain.pop_back();
    // What a nested document decoded counts for the tree (the input's own
    // decoding is bounded by its own budget).
    if (!FChain.empty()) FUsed += Decoded(*L.Doc);
  }
  const std::string& RootPath() const { return FRootPath; }

  // What the next embedded document may take: within the tree's limit and
  // the most one document may hold in memory.
  uint64_t BytesLeft() const override { return std::min(TreeBytesLeft(), FOptions.EmbeddedLimits.MaxDocumentBytes); }
  uint64_t TreeBytesLeft() const {
    uint64_t Used = FUsed;
    for (size_t I = 1; I < FChain.size(); ++I) Used += Decoded(*FChain[I].Doc);
    return Used >= FMaxBytes ? 0 : FMaxBytes - Used;
  }

  bool Add(const TEmbeddedItem& Item) override;

  // Adds the tree's warnings to the input's extraction and settles its
  // status: a container without text of its own whose documents have text
  // has been read (with its warnings, partly: an archive with one damaged
  // member is not "damaged" when its documents were read).
  void Finish() {
    if (FRoot.Status == esEmpty || FRoot.Status == esDamaged)
      for (const TEmbeddedDocument& D : FRoot.Embedded)
        if (D.Doc.Status == esOk || D.Doc.Status == esPartial) {
          FRoot.Status = FRoot.Warnings.empty() ? esOk : esPartial;
          FRoot.Message.clear();
          break;
        }
    if (FWarnings.empty()) return;
    FRoot.Warnings.insert(FRoot.Warnings.end(), FWarnings.begin(), FWarnings.end());
    if (FRoot.Status == esOk || FRoot.Status == esEmpty) FRoot.Status = esPartial;
  }

private:
  struct TLevel {
    TMSWBaseDocument* Doc;
    std::string Path;
  };
  static uint64_t Decoded(TMSWBaseDocument& Doc) {
    const TWorkBudget& B = Doc.Budget();
    return B.Limit(wkDecoded) - B.Left(wkDecoded);
  }
  void Warn(const std::string& Message) {
    for (const std::string& W : FWarnings)
      if (W == Message) return;
    FWarnings.push_back(Message);
  }

  const TExtractOptions& FOptions;
  TExtraction& FRoot;
  std::chrono::steady_clock::time_point FStart;
  uint64_t FMaxBytes = 0, FUsed = 0;
  std::string FRootPath;
  std::vector<TLevel> FChain;
  std::vector<std::string> FWarnings;
  bool FStopped = false;
};

void ReadDocument(std::string_view Data, const TExtractOptions& Options, TExtraction& R, TEmbeddedTree* Tree,
                  const std::string& Path);

bool TEmbeddedTree::Add(const TEmbeddedItem& Item) {
  if (FStopped || FChain.empty()) return false;
  const TEmbeddedLimits& L = FOptions.EmbeddedLimits;
  int Depth = static_cast<int>(FChain.size());
  if (Depth > L.MaxDepth) {
    Warn("embedded documents nested more than " + std::to_string(L.MaxDepth) + " levels deep were not read");
    return true;
  }
  if (FRoot.Embedded.size() >= L.MaxDocuments) {
    Warn("limit of embedded documents reached (" + std::to_string(L.MaxDocuments) + "): the others were not read");
    FStopped = true;
    return false;
  }
  if (L.Seconds > 0 &&
      std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count() > L.Seconds) {
    Warn("time limit reached: the remaining embedded documents were not read");
    FStopped = true;
    return false;
  }
  uint64_t Left = TreeBytesLeft();
  if (Item.FullSize() > Left) {
    Warn("limit of embedded data reached (" + std::to_string(FMaxBytes) +
         " bytes): the remaining embedded documents were not read");
    FStopped = true;
    return false;
  }
  if (Item.FullSize() > L.MaxDocumentBytes) {
    Warn("embedded documents larger than " + std::to_string(L.MaxDocumentBytes) + " bytes were not read");
    return true;
  }
  FUsed += Item.Data.size();
  Left -= Item.Data.size();

  size_t Index = FRoot.Embedded.size();
  {
    TEmbeddedDocument D;
    D.Name = Item.Name;
    D.Parent = FChain.back().Path;
    D.Path = D.Parent + "/" + Item.Name;
    D.Depth = Depth;
    if (FOptions.HashEmbedded) D.Sha256 = SHA256Hex(Item.Data);
    if (FOptions.KeepEmbeddedBytes) D.Bytes.assign(Item.Data);
    FRoot.Embedded.push_back(std::move(D));
  }
  TExtractOptions O = FOptions;
  O.Reader.clear();
  O.FileName = Item.Name;
  // A page range is the input's: embedded documents are read whole.
  O.FirstPage = O.LastPage = 0;
  // The document decodes within what the tree has left.
  uint64_t Own = O.Limits.MaxDecoded
                     ? O.Limits.MaxDecoded
                     : std::max(TWorkLimits::kDecodedFloor, Item.Data.size() > UINT64_MAX / TWorkLimits::kDecodedFactor
                                                                ? UINT64_MAX
                                                                : Item.Data.size() * TWorkLimits::kDecodedFactor);
  O.Limits.MaxDecoded = std::max<uint64_t>(1, std::min(Own, Left));
  TExtraction E;
  std::string Path = FRoot.Embedded[Index].Path;
  ReadDocument(Item.Data, O, E, this, Path);
  E.FileName = Item.Name;
  if (E.MimeType.empty()) E.MimeType = Item.MimeType;
  FRoot.Embedded[Index].Doc = std::move(E);
  return !FStopped;
}

}  // namespace

const char* ExtractStatusName(TExtractStatus Status) {
  auto I = static_cast<size_t>(Status);
  return I < std::size(kStatusNames) ? kStatusNames[I] : "error";
}

bool ExtractStatusFromName(std::string_view Name, TExtractStatus& Status) {
  for (size_t I = 0; I < std::size(kStatusNames); ++I)
    if (Name == kStatusNames[I]) {
      Status = static_cast<TExtractStatus>(I);
      return true;
    }
  return false;
}

const char* Version() { return DOCSIFT_VERSION; }

bool ParsePageRange(std::string_view Text, int32_t& First, int32_t& Last) {
  auto Number = [](std::string_view S, int32_t& V) {
    if (S.empty() || S.size() > 9) return false;
    V = 0;
    for (char C : S) {
      if (C < '0' || C > '9') return false;
      V = V * 10 + (C - '0');
    }
    return V > 0;
  };
  size_t Dash = Text.find('-');
  int32_t A = 0, B = 0;
  if (!Number(Text.substr(0, Dash), A)) return false;
  if (Dash == std::string_view::npos) B = A;
  else if (Dash + 1 < Text.size() && (!Number(Text.substr(Dash + 1), B) || B < A)) return false;
  First = A;
  Last = B;
  return true;
}


namespace {

void ReadDocument(std::string_view Data, const TExtractOptions& Options, TExtraction& R, TEmbeddedTree* Tree,
                  const std::string& Path) {
  R.FileName = Options.FileName;
  R.Size = Data.size();
  TAnsiCodePageScope CodePage(Options.AnsiCodePage);
  const TReaderInfo* Info = nullptr;
  // The reader loads from the containers detection opened (declared before
  // the document, which borrows it).
  TDetectProbe Probe(Data, Options.FileName);
  if (!Options.Reader.empty()) {
    Info = FindReaderByName(Options.Reader);
    if (!Info) {
      R.Status = esUnsupported;
      R.Message = "unknown reader '" + Options.Reader + "'";
      return;
    }
  } else {
    Info = DetectReader(Probe);
  }
  if (!Info) {
    R.Status = esUnsupported;
    R.Message = "unknown or unsupported file format";
    return;
  }
  R.Reader = Info->Name;
  R.MimeType = Info->MimeType;
  std::unique_ptr<TMSWBaseDocument> Doc;
  try {
    Doc = Info->Create(nullptr);
    Doc->SetDetectProbe(&Probe);
    if (Options.FirstPage > 0 || Options.LastPage > 0) {
      if (!Doc->KnowsPages()) {
        R.Status = esUnsupported;
        R.Message = "a page range was asked for, but " + R.Reader + " documents have no pages";
        return;
      }
      Doc->SetPageRange(Options.FirstPage, Options.LastPage);
    }
    Configure(*Doc, Options);
    TRenderer Renderer({Options.Form, Options.BodyOnly, static_cast<size_t>(std::max<int32_t>(Options.MaxLength, 0))});
    if (Options.Form != ofPlain) Renderer.Attach(*Doc);
    if (Tree) {
      Doc->SetEmbeddedHandler(Tree);
      Tree->Enter(*Doc, Path);
    }
    struct TLeave {
      TEmbeddedTree* Tree;
      ~TLeave() {
        if (Tree) Tree->Leave();
      }
    } Leave{Tree};
    Load(*Doc, Data, Options);
    Collect(*Doc, Options, Renderer, R);
  } catch (const std::bad_alloc&) {
    R.Text.clear();
    R.Text.shrink_to_fit();
    R.Parts.clear();
    R.Status = esOutOfMemory;
    R.Message = "out of memory";
  } catch (const std::exception& E) {
    std::string Message = E.what();
    bool Password = IsPasswordFailure(E);
    R.Text.clear();
    R.Parts.clear();
    R.Status = Password ? esEncrypted : dynamic_cast<const EUnsupportedFormat*>(&E) ? esUnsupported : esDamaged;
    if (dynamic_cast<const EDRMProtected*>(&E))
      R.Message = Message;
    else if (Password && Options.Passwords.empty())
      R.Message = "the document is encrypted: a password is needed";
    else if (Password)
      R.Message = "the document is encrypted: the password is not right";
    else
      R.Message = Message.empty() ? "the document could not be read" : Message;
    if (Doc) R.Warnings = Doc->Warnings();
  }
}

}  // namespace

TExtraction ExtractBytes(std::string_view Data, const TExtractOptions& Options) {
  TExtraction R;
  if (!Options.Embedded) {
    ReadDocument(Data, Options, R, nullptr, {});
    return R;
  }
  TEmbeddedTree Tree(Options, R, Data);
  ReadDocument(Data, Options, R, &Tree, Tree.RootPath());
  Tree.Finish();
  return R;
}

TExtraction Extract(const std::string& Path, const TExtractOptions& Options) {
  TExtractOptions O = Options;
  if (O.FileName.empty()) O.FileName = Path;
  std::unique_ptr<TFileStream> File;
  try {
    if (!FileExists(Path)) {
      TExtraction R;
      R.FileName = O.FileName;
      R.Status = esError;
      R.Message = "file not found";
      return R;
    }
    File = std::make_unique<TFileStream>(Path);
  } catch (const std::bad_alloc&) {
    TExtraction R;
    R.FileName = O.FileName;
    R.Status = esOutOfMemory;
    R.Message = "out of memory";
    return R;
  } catch (const std::exception& E) {
    TExtraction R;
    R.FileName = O.FileName;
    R.Status = esError;
    R.Message = E.what();
    return R;
  }
  return ExtractBytes(File->Data(), O);
}

}  // namespace docsift
