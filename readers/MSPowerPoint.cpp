#include "readers/MSPowerPoint.h"

#include <algorithm>
#include <memory>
#include <set>

#include "archive/DetectProbe.h"
#include "archive/OleStorage.h"
#include "framework/ByteOrder.h"
#include "framework/CodePage.h"
#include "framework/Exception.h"
#include "framework/MSWordCnst.h"
#include "framework/QDWCrypt.h"
#include "word/MSWord.h"
#include "word/MSWordCrypt.h"

namespace docsift {

namespace {

using le::Get16;
using le::Get32;

// Record types of the document stream and of the drawings in it.
enum : uint16_t {
  rtDocument = 0x03E8,
  rtSlide = 0x03EE,
  rtSlideAtom = 0x03EF,
  rtNotes = 0x03F0,
  rtSlidePersistAtom = 0x03F3,
  rtMainMaster = 0x03F8,
  rtSlideShowSlideInfoAtom = 0x03F9,
  rtPPDrawing = 0x040C,
  rtPlaceholderAtom = 0x0BC3,
  rtOutlineTextRefAtom = 0x0F9E,
  rtTextHeaderAtom = 0x0F9F,
  rtTextCharsAtom = 0x0FA0,
  rtStyleTextPropAtom = 0x0FA1,
  rtTextBytesAtom = 0x0FA8,
  rtCString = 0x0FBA,
  rtHeadersFooters = 0x0FD9,
  rtHeadersFootersAtom = 0x0FDA,
  rtSlideListWithText = 0x0FF0,
  rtUserEditAtom = 0x0FF5,
  rtCurrentUserAtom = 0x0FF6,
  rtPersistDirectoryAtom = 0x1772,
  rtProgBinaryTagData = 0x138B,
  rtComment10 = 0x2EE0,
  rtCryptSession10 = 0x2F14,
  rtDgContainer = 0xF002,
  rtSpgrContainer = 0xF003,
  rtSpContainer = 0xF004,
  rtFSP = 0xF00A,
  rtFOPT = 0xF00B,
  rtClientTextbox = 0xF00D,
  rtChildAnchor = 0xF00F,
  rtClientAnchor = 0xF010,
  rtClientData = 0xF011,
  rtTertiaryFOPT = 0xF122,
};

constexpr uint32_t kHeaderTokenPlain = 0xE391C05F;
constexpr uint32_t kHeaderTokenEncrypted = 0xF3D1C4DF;
// The password PowerPoint encrypts with when none was given (files saved
// as read-only recommended).
const char* const kDefaultPassword = "/01Hannes Ruescher/01";
constexpr int kMaxDepth = 32;

struct TRec {
  uint16_t Ver = 0, Inst = 0, Type = 0;
  uint32_t Len = 0;
  std::string_view Body;  // as much of the body as the data holds
  bool Cut = false;
  bool Container() const { return Ver == 0xF; }
};

// The record at Off; false when not even its header is there.
bool ReadRec(std::string_view D, size_t Off, TRec& R) {
  if (Off > D.size() || D.size() - Off < 8) return false;
  uint16_t VI = Get16(D, Off);
  R.Ver = VI & 0xF;
  R.Inst = VI >> 4;
  R.Type = Get16(D, Off + 2);
  R.Len = Get32(D, Off + 4);
  size_t Avail = D.size() - Off - 8;
  R.Cut = R.Len > Avail;
  R.Body = D.substr(Off + 8, std::min<size_t>(R.Len, Avail));
  return true;
}

// Calls Fn for each record in Body (a container's children), a cut last
// record included; false from Fn stops.
template <typename F>
void ForEachChild(std::string_view Body, F&& Fn) {
  size_t P = 0;
  TRec R;
  while (ReadRec(Body, P, R)) {
    if (!Fn(R)) return;
    if (R.Cut) return;
    P += 8 + size_t(R.Len);
  }
}

WideString Utf16Text(std::string_view B) {
  WideString W;
  W.reserve(B.size() / 2);
  for (size_t I = 0; I + 1 < B.size(); I += 2) W.push_back(static_cast<char16_t>(Get16(B, I)));
  return W;
}

// 8-bit text atoms hold the low bytes of UTF-16 code units.
WideString ByteText(std::string_view B) {
  WideString W(B.size(), u'\0');
  for (size_t I = 0; I < B.size(); ++I) W[I] = static_cast<unsigned char>(B[I]);
  return W;
}

// The size of one paragraph-format exception (and its bullet flag: -1
// unset, 0 off, 1 on); 0 when it does not fit.
size_t ParseParagraphFormat(std::string_view B, int& Bullet) {
  if (B.size() < 4) return 0;
  uint32_t M = Get32(B, 0);
  size_t Off = 4;
  Bullet = -1;
  if (M & 0x000F) {
    uint16_t Flags = Get16(B, Off);
    if (M & 0x0001) Bullet = Flags & 1;
    Off += 2;
  }
  // bullet character, font, size (2 each), colour (4), alignment, line
  // spacing, space before and after, left margin, indent, tab size (2 each).
  static const std::pair<uint32_t, size_t> kFields[] = {
      {0x0080, 2}, {0x0010, 2}, {0x0040, 2}, {0x0020, 4}, {0x0800, 2}, {0x1000, 2},
      {0x2000, 2}, {0x4000, 2}, {0x0100, 2}, {0x0400, 2}, {0x8000, 2}};
  for (auto [Bit, Size] : kFields)
    if (M & Bit) Off += Size;
  if (M & 0x100000) {  // tab stops: a count, then 4 bytes each
    if (Off + 2 > B.size()) return 0;
    Off += 2 + size_t(Get16(B, Off)) * 4;
  }
  if (M & 0x10000) Off += 2;   // font alignment
  if (M & 0xE0000) Off += 2;   // wrap flags
  if (M & 0x200000) Off += 2;  // text direction
  return Off <= B.size() ? Off : 0;
}

// Text split into paragraphs with their outline levels and bullets from
// the paragraph runs of the style atom.
std::vector<TSlideParagraph> SplitParagraphs(const WideString& Text, std::string_view Style) {
  struct TRun {
    uint64_t End;
    int Level, Bullet;
  };
  std::vector<TRun> Runs;
  uint64_t Covered = 0;
  for (size_t P = 0; P + 6 <= Style.size() && Covered <= Text.size() && Runs.size() < 65536;) {
    uint32_t Count = Get32(Style, P);
    uint16_t Indent = Get16(Style, P + 4);
    int Bullet = -1;
    size_t Used = ParseParagraphFormat(Style.substr(P + 6), Bullet);
    if (Used == 0 || Count == 0) break;
    P += 6 + Used;
    Covered += Count;
    Runs.push_back({Covered, std::min<int>(Indent, 8), Bullet});
  }
  std::vector<TSlideParagraph> Out;
  size_t Start = 0, RunIndex = 0;
  for (size_t I = 0; I <= Text.size(); ++I) {
    if (I < Text.size() && Text[I] != u'\r') continue;
    TSlideParagraph P;
    for (size_t K = Start; K < I; ++K) {
      char16_t C = Text[K];
      if (C == u'\v' || C == u'\t' || C >= 0x20) P.Text.push_back(C == 0xFFFF ? u' ' : C);
      else if (C == u'\n') P.Text.push_back(u'\v');
    }
    while (RunIndex < Runs.size() && Runs[RunIndex].End <= Start) ++RunIndex;
    if (RunIndex < Runs.size()) {
      P.Level = Runs[RunIndex].Level + 1;
      if (Runs[RunIndex].Bullet >= 0) P.Bullet = Runs[RunIndex].Bullet ? sbChar : sbNone;
    }
    Out.push_back(std::move(P));
    Start = I + 1;
  }
  return Out;
}

TSlideRole RoleOfTextType(uint32_t Type) {
  switch (Type) {
    case 0:
    case 6: return srTitle;
    case 5: return srSubtitle;
    case 1:
    case 2:
    case 7:
    case 8: return srBody;
    default: return srNone;
  }
}

TSlideRole RoleOfPlaceholder(uint8_t Id) {
  switch (Id) {
    case 0x00: return srNone;
    case 0x01: case 0x03: case 0x0D: case 0x0F: case 0x11: return srTitle;
    case 0x04: case 0x10: return srSubtitle;
    case 0x02: case 0x06: case 0x0C: case 0x0E: case 0x12: case 0x13: return srBody;
    case 0x07: case 0x08: case 0x09: case 0x0A: return srFooter;
    default: return srOther;
  }
}

// The footer text of a headers-and-footers container when its settings
// show it, else empty.
WideString ShownFooter(const TRec& Container) {
  bool Shown = false;
  WideString Text;
  ForEachChild(Container.Body, [&](const TRec& C) {
    if (C.Type == rtHeadersFootersAtom && C.Body.size() >= 4) Shown = (Get16(C.Body, 2) & 0x0020) != 0;
    if (C.Type == rtCString && C.Inst == 2) Text = Utf16Text(C.Body);
    return true;
  });
  for (char16_t& Ch : Text)
    if (Ch == u'\r' || Ch == u'\n') Ch = u'\v';
  return Shown ? Text : WideString();
}

// True when an OfficeArt property table names a table property.
bool HasTableProperty(const TRec& R) {
  size_t N = std::min<size_t>(R.Inst, R.Body.size() / 6);
  for (size_t I = 0; I < N; ++I) {
    uint16_t Pid = Get16(R.Body, I * 6) & 0x3FFF;
    if (Pid == 0x039F || Pid == 0x03A0) return true;
  }
  return false;
}

}  // namespace

namespace {

// A text of the slide list: its kind and characters, used once by the
// shape that refers to it.
struct TListText {
  uint32_t Type = 4;
  WideString Text;
  std::string_view Style;
  bool Used = false;
};

// A slide-list entry: the slide's (or notes page's) persist object, its id
// and its outline texts.
struct TListEntry {
  uint32_t PersistId = 0, SlideId = 0;
  std::vector<TListText> Texts;
};

// The shapes of one drawing and what its slide record says about the slide.
class TSlideRecordReader {
public:
  TSlideRecordReader(std::vector<TListText>* Texts) : FTexts(Texts) {}

  std::vector<TSlideShape> Shapes;
  std::vector<WideString> Comments;
  uint32_t NotesId = 0, MasterId = 0;
  bool FollowsMaster = true;  // the master's shapes show on the slide
  bool Hidden = false;
  bool Damaged = false;
  bool HasFooterSettings = false;  // the slide has its own header/footer settings
  WideString Footer;               // shown on the slide (own settings)

  void Read(std::string_view Body) {
    ForEachChild(Body, [&](const TRec& R) {
      if (R.Cut) Damaged = true;
      switch (R.Type) {
        case rtSlideAtom:
          MasterId = Get32(R.Body, 12);
          NotesId = Get32(R.Body, 16);
          if (R.Body.size() >= 22) FollowsMaster = (Get16(R.Body, 20) & 0x0001) != 0;
          break;
        case rtHeadersFooters:
          HasFooterSettings = true;
          Footer = ShownFooter(R);
          break;
        case rtSlideShowSlideInfoAtom:
          Hidden = (Get16(R.Body, 10) & 0x0004) != 0;
          break;
        case rtPPDrawing:
          ForEachChild(R.Body, [&](const TRec& Dg) {
            if (Dg.Type == rtDgContainer)
              ForEachChild(Dg.Body, [&](const TRec& C) {
                if (C.Type == rtSpgrContainer) Group(C.Body, Shapes, 0);
                return true;
              });
            return true;
          });
          break;
        default:
          if (R.Container()) FindComments(R, 0);
          break;
      }
      return true;
    });
    // Outline texts no shape referred to (older files keep placeholder
    // text only in the slide list).
    if (FTexts)
      for (TListText& T : *FTexts)
        if (!T.Used) {
          TSlideShape S;
          S.Role = RoleOfTextType(T.Type);
          S.Paragraphs = SplitParagraphs(T.Text, T.Style);
          T.Used = true;
          Shapes.push_back(std::move(S));
        }
  }

private:
  // A group container: its first shape is the group itself.
  void Group(std::string_view Body, std::vector<TSlideShape>& Out, int Depth) {
    if (Depth > kMaxDepth) {
      Damaged = true;
      return;
    }
    bool First = true, Table = false;
    TSlideShape G;
    G.Kind = TSlideShape::skGroup;
    ForEachChild(Body, [&](const TRec& R) {
      if (R.Type == rtSpContainer) {
        TSlideShape S;
        bool IsTable = false, IsLine = false;
        Shape(R.Body, S, IsTable, IsLine);
        if (First) {
          G.X = S.X;
          G.Y = S.Y;
          G.HasPosition = S.HasPosition;
          Table = IsTable;
        } else if (!IsLine || S.HasText()) {
          G.Children.push_back(std::move(S));
        }
        First = false;
      } else if (R.Type == rtSpgrContainer) {
        Group(R.Body, G.Children, Depth + 1);
        First = false;
      }
      return true;
    });
    if (Table) MakeTable(G);
    if (Depth == 0) {
      for (TSlideShape& C : G.Children) Out.push_back(std::move(C));
    } else if (!G.Children.empty() || G.Kind == TSlideShape::skTable) {
      Out.push_back(std::move(G));
    }
  }

  // Cells of a table group: rows by their tops, cells by their lefts.
  static void MakeTable(TSlideShape& G) {
    std::vector<TSlideShape> Cells = std::move(G.Children);
    G.Children.clear();
    std::stable_sort(Cells.begin(), Cells.end(), [](const TSlideShape& A, const TSlideShape& B) {
      return A.Y != B.Y ? A.Y < B.Y : A.X < B.X;
    });
    G.Kind = TSlideShape::skTable;
    int64_t RowTop = 0;
    for (TSlideShape& C : Cells) {
      if (G.Rows.empty() || C.Y - RowTop > 4) {
        G.Rows.emplace_back();
        RowTop = C.Y;
      }
      TSlideCell Cell;
      Cell.Paragraphs = std::move(C.Paragraphs);
      for (TSlideParagraph& P : Cell.Paragraphs) P.Bullet = sbNone;
      G.Rows.back().push_back(std::move(Cell));
    }
  }

  void Shape(std::string_view Body, TSlideShape& S, bool& IsTable, bool& IsLine) {
    uint32_t TextType = 4;
    bool HasTextType = false;
    uint8_t Placement = 0;
    ForEachChild(Body, [&](const TRec& R) {
      switch (R.Type) {
        case rtFSP:
          IsLine = R.Inst == 20;  // a line shape (table borders)
          break;
        case rtFOPT:
        case rtTertiaryFOPT:
          if (HasTableProperty(R)) IsTable = true;
          break;
        case rtClientAnchor:
          if (R.Body.size() >= 16) {
            S.Y = static_cast<int32_t>(Get32(R.Body, 0));
            S.X = static_cast<int32_t>(Get32(R.Body, 4));
          } else {
            S.Y = static_cast<int16_t>(Get16(R.Body, 0));
            S.X = static_cast<int16_t>(Get16(R.Body, 2));
          }
          S.HasPosition = R.Body.size() >= 8;
          break;
        case rtChildAnchor:
          if (R.Body.size() >= 16) {
            S.X = static_cast<int32_t>(Get32(R.Body, 0));
            S.Y = static_cast<int32_t>(Get32(R.Body, 4));
            S.HasPosition = true;
          }
          break;
        case rtClientData:
          ForEachChild(R.Body, [&](const TRec& C) {
            if (C.Type == rtPlaceholderAtom && C.Body.size() >= 5) Placement = static_cast<uint8_t>(C.Body[4]);
            return true;
          });
          break;
        case rtClientTextbox: {
          WideString Text;
          std::string_view Style;
          bool Any = false;
          ForEachChild(R.Body, [&](const TRec& C) {
            switch (C.Type) {
              case rtTextHeaderAtom:
                TextType = Get32(C.Body, 0);
                HasTextType = true;
                break;
              case rtTextCharsAtom:
                Text = Utf16Text(C.Body);
                Any = true;
                break;
              case rtTextBytesAtom:
                Text = ByteText(C.Body);
                Any = true;
                break;
              case rtStyleTextPropAtom:
                Style = C.Body;
                break;
              case rtOutlineTextRefAtom: {
                uint32_t Index = Get32(C.Body, 0);
                if (FTexts && Index < FTexts->size() && !(*FTexts)[Index].Used) {
                  TListText& T = (*FTexts)[Index];
                  T.Used = true;
                  Text = T.Text;
                  Style = T.Style;
                  TextType = T.Type;
                  HasTextType = true;
                  Any = true;
                }
                break;
              }
              default:
                break;
            }
            return true;
          });
          if (Any) S.Paragraphs = SplitParagraphs(Text, Style);
          break;
        }
        default:
          break;
      }
      return true;
    });
    S.Role = Placement ? RoleOfPlaceholder(Placement) : HasTextType ? RoleOfTextType(TextType) : srNone;
    // Text types say more than the placeholder's slot for titles and bodies.
    if (HasTextType && S.Role != srFooter && RoleOfTextType(TextType) != srNone) S.Role = RoleOfTextType(TextType);
  }

  // Comments of the slide, wherever its extension blobs keep them.
  void FindComments(const TRec& R, int Depth) {
    if (Depth > kMaxDepth) return;
    ForEachChild(R.Body, [&](const TRec& C) {
      if (C.Type == rtComment10) {
        WideString Author, Text;
        ForEachChild(C.Body, [&](const TRec& S) {
          if (S.Type == rtCString && S.Inst == 0) Author = Utf16Text(S.Body);
          if (S.Type == rtCString && S.Inst == 1) Text = Utf16Text(S.Body);
          return true;
        });
        for (char16_t& Ch : Text)
          if (Ch == u'\r' || Ch == u'\n') Ch = u'\v';
        if (!Text.empty() && Comments.size() < 100000) Comments.push_back(std::move(Text));
      } else if (C.Container() || C.Type == rtProgBinaryTagData) {
        FindComments(C, Depth + 1);
      }
      return true;
    });
  }

  std::vector<TListText>* FTexts;
};

}  // namespace

TMSPowerPointDocument::TMSPowerPointDocument(TComponent* AOwner) : TSlideShowDocument(AOwner) {}

TMSPowerPointDocument::~TMSPowerPointDocument() = default;

int TMSPowerPointDocument::DetectSignature(TDetectProbe& Probe) {
  if (!Probe.IsStorage()) return 0;
  TOleStorage* Storage = Probe.Storage();
  return Storage && Storage->StreamExists("PowerPoint Document") ? 3 : 0;
}

void TMSPowerPointDocument::LoadFromFile(const std::string& AFileName) {
  TSlideShowDocument::LoadFromFile(AFileName);
  SetFileName(AFileName);
  TFileStream Stream(AFileName);
  LoadFromStream(Stream);
}

void TMSPowerPointDocument::LoadFromStream(TStream& Stream) {
  TSlideShowDocument::LoadFromStream(Stream);
  ReleaseStream();
  FPersist.clear();
  FPropertyCodePage = 0;
  std::string Holder;
  const std::string_view Bytes = StreamRest(Stream, Holder);
  if (!TOleStorage::IsStorageData(Bytes)) throw Exception("not a PowerPoint presentation");
  std::unique_ptr<TOleStorage> Own;
  const TOleStorage* Storage = &StorageOver(DetectProbe(), Bytes, Own);
  for (const std::string& W : Storage->Warnings()) AddWarning(W);
  if (!Storage->StreamExists("PowerPoint Document"))
    throw Exception("not a PowerPoint presentation (no PowerPoint Document stream)");
  if (FParseItems.Contains(wpiSummaryInformation)) {
    if (auto S = Storage->ReadStream(u"\x05SummaryInformation"))
      FPropertyCodePage = TMSCustomWordDocument::ReadPropertySet(*S, false, *FSummary);
    if (auto S = Storage->ReadStream(u"\x05DocumentSummaryInformation"))
      TMSCustomWordDocument::ReadPropertySet(*S, true, *FSummary);
  }
  ReadDocumentStream(*Storage);
  ReleaseStream();
  FPersist.clear();
}


void TMSPowerPointDocument::ReadSearchText(std::string_view Text) {
  AddWarning("a PowerPoint 95 presentation: its search text is read, without slides or their layout");
  if (!FParseItems.Contains(wpiText)) return;
  if (!Budget().Charge(wkDecoded, Text.size())) {
    IsCancelExtract = true;
    return;
  }
  int CodePage = FPropertyCodePage > 0 && FPropertyCodePage != 1200 && IsCodePageSupported(FPropertyCodePage)
                     ? FPropertyCodePage
                     : 0;
  WideString Wide = CodePageToWide(Text, CodePage);
  TSlide Slide;
  Slide.Shapes.emplace_back();
  TSlideShape& Shape = Slide.Shapes.back();
  // One line per paragraph; empty lines part the shapes.
  size_t Start = 0;
  for (size_t I = 0; I <= Wide.size(); ++I) {
    if (I < Wide.size() && Wide[I] != u'\r' && Wide[I] != u'\n') continue;
    TSlideParagraph P;
    for (size_t K = Start; K < I; ++K)
      if (Wide[K] == u'\v' || Wide[K] == u'\t' || Wide[K] >= 0x20) P.Text.push_back(Wide[K]);
    P.Bullet = sbNone;
    if (!P.Text.empty()) Shape.Paragraphs.push_back(std::move(P));
    Start = I + 1;
  }
  BeginSlides();
  WriteSlide(Slide);
  EndSlides();
}

std::string_view TMSPowerPointDocument::PersistRecord(uint32_t Id) const {
  auto It = FPersist.find(Id);
  if (It == FPersist.end() || It->second >= FStream.size()) return {};
  TRec R;
  if (!ReadRec(FStream, It->second, R)) return {};
  return std::string_view(FStream).substr(It->second, 8 + R.Body.size());
}

uint32_t TMSPowerPointDocument::ReadEdits(uint32_t NewestEdit, uint32_t* CryptSessionId) {
  std::set<uint32_t> Seen;
  uint32_t DocId = 0;
  bool First = true;
  for (uint32_t Off = NewestEdit; Seen.size() < kMaxEdits;) {
    if (!Seen.insert(Off).second) {
      AddWarning("the chain of saved edits loops; it was cut");
      break;
    }
    TRec Edit;
    if (!ReadRec(FStream, Off, Edit) || Edit.Type != rtUserEditAtom || Edit.Body.size() < 28) {
      if (First) throw Exception("damaged PowerPoint presentation: no user edit at the current edit's offset");
      AddWarning("a saved edit of the presentation is damaged; older edits were not read");
      break;
    }
    if (First) {
      DocId = Get32(Edit.Body, 16);
      if (CryptSessionId && Edit.Body.size() >= 32) *CryptSessionId = Get32(Edit.Body, 28);
    }
    First = false;
    // The persist directory of this edit: entries not already set by a
    // newer edit.
    TRec Dir;
    uint32_t DirOff = Get32(Edit.Body, 12);
    if (ReadRec(FStream, DirOff, Dir) && Dir.Type == rtPersistDirectoryAtom) {
      std::string_view B = Dir.Body;
      for (size_t P = 0; P + 4 <= B.size();) {
        uint32_t V = Get32(B, P);
        uint32_t Id = V & 0xFFFFF, Count = V >> 20;
        P += 4;
        for (uint32_t K = 0; K < Count && P + 4 <= B.size(); ++K, P += 4) FPersist.emplace(Id + K, Get32(B, P));
      }
    } else {
      AddWarning("a persist directory of the presentation is missing or damaged");
    }
    uint32_t Last = Get32(Edit.Body, 8);
    if (Last == 0) break;
    Off = Last;
  }
  return DocId;
}

void TMSPowerPointDocument::Decrypt(uint32_t CryptSessionId) {
  TRec Session;
  std::string_view Rec = PersistRecord(CryptSessionId);
  if (Rec.empty() || !ReadRec(Rec, 0, Session) || Session.Type != rtCryptSession10)
    throw EPasswordError(strEFileIsPasswordProtected);
  TWordRC4Decryptor Cipher;
  std::string Password = FHasPassword ? FPassword : kDefaultPassword;
  if (Cipher.Init(Session.Body, Password) != TWordCryptResult::wcOk) {
    if (FHasPassword || Cipher.Init(Session.Body, kDefaultPassword) != TWordCryptResult::wcOk)
      throw EPasswordError(strEFileIsPasswordProtected);
  }
  // Each persist object is encrypted on its own, header included, with the
  // key of its persist id; objects are decrypted once, in stream order.
  std::vector<std::pair<uint32_t, uint32_t>> Objects;  // offset, id
  for (auto [Id, Off] : FPersist)
    if (Id != CryptSessionId && Off < FStream.size()) Objects.push_back({Off, Id});
  std::sort(Objects.begin(), Objects.end());
  FDecrypted.assign(FStream);
  std::string& D = FDecrypted;
  size_t Done = 0;
  for (auto [Off, Id] : Objects) {
    if (Off < Done || D.size() - Off < 8) continue;
    std::string Key = Cipher.BlockKey(Id);
    TRC4Context Ctx;
    RC4Init(Ctx, reinterpret_cast<const uint8_t*>(Key.data()), Key.size());
    RC4Crypt(Ctx, D.data() + Off, D.data() + Off, 8);
    size_t Len = std::min<size_t>(Get32(D, Off + 4), D.size() - Off - 8);
    RC4Crypt(Ctx, D.data() + Off + 8, D.data() + Off + 8, Len);
    RC4Done(Ctx);
    Done = Off + 8 + Len;
  }
  FStream = D;
}

void TMSPowerPointDocument::ReleaseStream() {
  FStream = {};
  FStreamData.reset();
  FDecrypted.clear();
}

void TMSPowerPointDocument::ReadDocumentStream(const TOleStorage& Storage) {
  FStreamData = Storage.OpenStreamView("PowerPoint Document");
  FStream = FStreamData ? FStreamData->Bytes() : std::string_view();
  // The current user: where the newest edit is, and whether the document
  // is encrypted. Without it the last edit in the stream is the newest.
  uint32_t NewestEdit = 0;
  bool Encrypted = false, Found = false;
  if (auto User = Storage.ReadStream("Current User")) {
    TRec R;
    if (ReadRec(*User, 0, R) && R.Type == rtCurrentUserAtom && R.Body.size() >= 12) {
      uint32_t Token = Get32(R.Body, 4);
      Encrypted = Token == kHeaderTokenEncrypted;
      if (Token == kHeaderTokenPlain || Encrypted) {
        NewestEdit = Get32(R.Body, 8);
        Found = true;
      }
    }
  }
  TRec Probe;
  if (Found && !(ReadRec(FStream, NewestEdit, Probe) && Probe.Type == rtUserEditAtom)) Found = false;
  if (!Found) {
    size_t P = 0;
    TRec R;
    for (int N = 0; ReadRec(FStream, P, R) && N < 1000000; ++N) {
      if (R.Type == rtUserEditAtom) {
        NewestEdit = static_cast<uint32_t>(P);
        Found = true;
      }
      if (R.Cut) break;
      P += 8 + size_t(R.Len);
    }
    if (!Found) {
      // PowerPoint 95 and older keep their slides in another record format,
      // but also a plain copy of the text for searching.
      if (auto Search = Storage.ReadStream("Text_Content")) {
        ReadSearchText(*Search);
        return;
      }
      throw EUnsupportedFormat("PowerPoint 95 or older presentations are not supported (no user edit)");
    }
    AddWarning("the current user record is missing or damaged; the last saved edit was read");
  }
  uint32_t CryptSessionId = 0;
  uint32_t DocId = ReadEdits(NewestEdit, Encrypted ? &CryptSessionId : nullptr);
  if (Encrypted) Decrypt(CryptSessionId);

  TRec Doc;
  std::string_view DocRec = PersistRecord(DocId);
  if (DocRec.empty() || !ReadRec(DocRec, 0, Doc) || Doc.Type != rtDocument)
    throw Exception("damaged PowerPoint presentation: the document record is missing");
  if (Doc.Cut) AddWarning("the document record of the presentation is cut short");

  std::vector<TListEntry> Slides, Masters, Notes;
  WideString DocFooter;  // the footer the slides show by default
  ForEachChild(Doc.Body, [&](const TRec& R) {
    if (R.Type == rtHeadersFooters && R.Inst == 3) DocFooter = ShownFooter(R);
    if (R.Type != rtSlideListWithText || R.Inst > 2) return true;
    std::vector<TListEntry>& List = R.Inst == 0 ? Slides : R.Inst == 1 ? Masters : Notes;
    ForEachChild(R.Body, [&](const TRec& C) {
      if (C.Type == rtSlidePersistAtom) {
        List.emplace_back();
        List.back().PersistId = Get32(C.Body, 0);
        List.back().SlideId = Get32(C.Body, 12);
      } else if (!List.empty()) {
        std::vector<TListText>& Texts = List.back().Texts;
        if (C.Type == rtTextHeaderAtom) {
          Texts.emplace_back();
          Texts.back().Type = Get32(C.Body, 0);
        } else if (!Texts.empty()) {
          if (C.Type == rtTextCharsAtom) Texts.back().Text = Utf16Text(C.Body);
          else if (C.Type == rtTextBytesAtom) Texts.back().Text = ByteText(C.Body);
          else if (C.Type == rtStyleTextPropAtom) Texts.back().Style = C.Body;
        }
      }
      return true;
    });
    return true;
  });

  if (!FParseItems.Contains(wpiText)) return;
  // Each slide's record is read once per reference; the work is charged,
  // so a list naming one large slide many times stops at the limit.
  auto Record = [&](uint32_t PersistId, uint16_t Type) -> std::string_view {
    std::string_view Rec = PersistRecord(PersistId);
    TRec R;
    if (Rec.empty() || !ReadRec(Rec, 0, R) || R.Type != Type) return {};
    if (!Budget().Charge(wkDecoded, Rec.size())) {
      IsCancelExtract = true;
      return {};
    }
    return R.Body;
  };
  bool Damaged = false;
  // Text boxes of the masters (not their placeholders): given once, with
  // the first slide that shows them. A title master names its own master.
  std::set<uint32_t> MastersShown;
  auto MasterShapes = [&](uint32_t MasterId, std::vector<TSlideShape>& Out) {
    for (int Depth = 0; Depth < 2 && MasterId != 0 && !IsCancelExtract; ++Depth) {
      if (!MastersShown.insert(MasterId).second) return;
      const TListEntry* Entry = nullptr;
      for (const TListEntry& M : Masters)
        if (M.SlideId == MasterId) Entry = &M;
      if (!Entry) return;
      std::string_view Body = Record(Entry->PersistId, rtMainMaster);
      if (Body.empty()) Body = Record(Entry->PersistId, rtSlide);
      TSlideRecordReader Reader(nullptr);
      Reader.Read(Body);
      std::vector<TSlideShape*> Stack;
      for (TSlideShape& S : Reader.Shapes) Stack.push_back(&S);
      while (!Stack.empty()) {
        TSlideShape* S = Stack.back();
        Stack.pop_back();
        if (S->Kind == TSlideShape::skGroup) {
          for (TSlideShape& C : S->Children) Stack.push_back(&C);
        } else if (S->Role == srNone && S->HasText()) {
          Out.push_back(std::move(*S));
        }
      }
      MasterId = Reader.MasterId;
    }
  };
  BeginSlides();
  for (TListEntry& E : Slides) {
    if (IsCancelExtract) break;
    std::string_view Body = Record(E.PersistId, rtSlide);
    TSlide Slide;
    TSlideRecordReader Reader(&E.Texts);
    if (Body.empty() && !IsCancelExtract) Damaged = true;
    Reader.Read(Body);
    Damaged = Damaged || Reader.Damaged;
    Slide.Shapes = std::move(Reader.Shapes);
    Slide.Comments = std::move(Reader.Comments);
    Slide.Hidden = Reader.Hidden;
    if (Reader.FollowsMaster && !(Slide.Hidden && !IncludeHidden())) MasterShapes(Reader.MasterId, Slide.Shapes);
    WideString Footer = Reader.HasFooterSettings ? Reader.Footer : DocFooter;
    if (!Footer.empty()) Slide.Footers.push_back(std::move(Footer));
    if (Reader.NotesId != 0)
      for (TListEntry& N : Notes)
        if (N.SlideId == Reader.NotesId) {
          TSlideRecordReader NotesReader(&N.Texts);
          NotesReader.Read(Record(N.PersistId, rtNotes));
          std::vector<const TSlideShape*> Stack;
          for (auto I = NotesReader.Shapes.rbegin(); I != NotesReader.Shapes.rend(); ++I) Stack.push_back(&*I);
          while (!Stack.empty()) {
            const TSlideShape* S = Stack.back();
            Stack.pop_back();
            for (auto I = S->Children.rbegin(); I != S->Children.rend(); ++I) Stack.push_back(&*I);
            if (S->Kind == TSlideShape::skText && (S->Role == srBody || S->Role == srNone))
              for (const TSlideParagraph& P : S->Paragraphs) {
                Slide.Notes.push_back(P);
                Slide.Notes.back().Bullet = sbNone;
              }
          }
          break;
        }
    WriteSlide(Slide);
  }
  EndSlides();
  if (Damaged) AddWarning("some slides of the presentation are missing or damaged");
}

}  // namespace docsift
