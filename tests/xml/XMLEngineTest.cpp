#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>

#include "support/TestSupport.h"
#include "xml/QDWXML.h"

using namespace docsift;
using namespace docsift::test;

namespace {
struct TEvent {
  std::string Kind, Parent, Name, Value, Attrs;
};

// Records OnTag / OnAfterTag calls; refuses the names in Refuse.
struct TRecorder {
  std::vector<TEvent> Events;
  std::vector<std::string> Refuse;
  std::string CancelAfter;
  void Attach(TQDXMLEngine& E) {
    E.OnTag = [this](TQDXMLEngine*, TQDXMLItem* Parent, std::u16string_view Name, std::u16string_view Value,
                     std::u16string_view Attrs, bool& Accept) {
      std::string N = Utf8(WideString(Name));
      Events.push_back({"tag", Parent ? Utf8(Parent->TagName()) : "", N, Utf8(WideString(Value)), Utf8(WideString(Attrs))});
      for (auto& R : Refuse)
        if (R == N) Accept = false;
    };
    E.OnAfterTag = [this](TQDXMLEngine*, TQDXMLItem*& Node, bool& Cancel) {
      Events.push_back({"end", "", Utf8(Node->TagName()), Utf8(Node->Value()), ""});
      if (Utf8(Node->TagName()) == CancelAfter) Cancel = true;
    };
  }
  std::string Names() const {
    std::string R;
    for (auto& E : Events) R += (R.empty() ? "" : " ") + E.Kind + ":" + E.Name;
    return R;
  }
};

std::unique_ptr<TQDXMLEngine> Parse(const std::string& Bytes, TRecorder* Rec = nullptr) {
  auto E = std::make_unique<TQDXMLEngine>();
  if (Rec) Rec->Attach(*E);
  E->LoadFromBytes(Bytes);
  return E;
}

std::string Decode(const std::string& S) { return Utf8(DecodeHTMLChars(Utf8ToWide(S))); }
}  // namespace

TEST(XMLEngine, DeclarationIsRootAndDocumentElementItsChild) {
  TRecorder Rec;
  auto E = Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"1\">x</r>", &Rec);
  TQDXMLItem* Root = E->RootItem();
  EXPECT_EQ(Utf8(Root->TagName()), "?xml");
  ASSERT_NE(Root->GetChild(u"version"), nullptr);
  EXPECT_EQ(Utf8(Root->GetChild(u"encoding")->GetTagValue()), "UTF-8");
  EXPECT_EQ(Utf8(E->DeclaredEncoding()), "UTF-8");
  ASSERT_EQ(Rec.Events.size(), 2u);
  EXPECT_EQ(Rec.Events[0].Parent, "?xml");
  EXPECT_EQ(Rec.Events[0].Name, "r");
  EXPECT_EQ(Rec.Events[0].Value, "x");
  EXPECT_EQ(Rec.Events[0].Attrs, " a=\"1\"");
  TQDXMLItem* R = E->GetItemByTag(nullptr, u"R");
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(R->Level(), 1);
  EXPECT_EQ(R->ParentItem(), Root);
}

TEST(XMLEngine, NoDeclarationMakesDocumentElementTheRoot) {
  TRecorder Rec;
  auto E = Parse("<!-- lead --><doc><p>one</p></doc>", &Rec);
  EXPECT_EQ(Utf8(E->RootItem()->TagName()), "doc");
  EXPECT_EQ(Rec.Names(), "tag:p end:p end:doc");
}

TEST(XMLEngine, ValuesConcatenateTextAfterChildren) {
  auto E = Parse("<a>Hi<b/>there</a>");
  EXPECT_EQ(Utf8(E->RootItem()->Value()), "Hithere");
  EXPECT_EQ(Utf8(E->RootItem()->GetChild(u"b")->Value()), "");
  EXPECT_FALSE(E->RootItem()->GetChild(u"b")->ValueAssigned());
}

TEST(XMLEngine, RefusedElementIsSkippedWholeAndNextSiblingReported) {
  TRecorder Rec;
  Rec.Refuse = {"skip"};
  auto E = Parse("<d><skip a=\"x>y\"><in>no</in><!-- <c> --><![CDATA[</skip>]]><e/></skip><next>yes</next></d>", &Rec);
  EXPECT_EQ(Rec.Names(), "tag:skip tag:next end:next end:d");
  EXPECT_EQ(E->GetItemByTag(nullptr, u"in"), nullptr);
  EXPECT_NE(E->GetItemByTag(nullptr, u"next"), nullptr);
}

TEST(XMLEngine, CancelStopsParse) {
  TRecorder Rec;
  Rec.CancelAfter = "a";
  Parse("<d><a/><b/></d>", &Rec);
  EXPECT_EQ(Rec.Names(), "tag:a end:a");
}

TEST(XMLEngine, SpacePreserveKeepsBlanks) {
  auto E = Parse("<d><t xml:space=\"preserve\"> a b </t><u>  c  </u></d>");
  EXPECT_EQ(Utf8(E->GetItemByTag(nullptr, u"t")->Value()), " a b ");
  EXPECT_EQ(Utf8(E->GetItemByTag(nullptr, u"u")->Value()), "c");
}

TEST(XMLEngine, NamesTakeEveryXmlNameCharacter) {
  TRecorder Rec;
  Parse("<r><dc.title-x_1>t</dc.title-x_1><\xC3\xA9l\xC3\xA9ment/></r>", &Rec);
  EXPECT_EQ(Rec.Names(), "tag:dc.title-x_1 end:dc.title-x_1 tag:\xC3\xA9l\xC3\xA9ment end:\xC3\xA9l\xC3\xA9ment end:r");
}

TEST(XMLEngine, Encodings) {
  // UTF-16 LE with a mark.
  std::string U16 = "\xFF\xFE";
  for (char C : std::string("<a>\xE9</a>")) U16 += std::string(1, C) + std::string(1, '\0');
  EXPECT_EQ(Utf8(Parse(U16)->RootItem()->Value()), "\xC3\xA9");
  // UTF-16 BE with a mark.
  std::string U16BE = "\xFE\xFF";
  for (char C : std::string("<a>z</a>")) U16BE += std::string(1, '\0') + std::string(1, C);
  EXPECT_EQ(Utf8(Parse(U16BE)->RootItem()->Value()), "z");
  // UTF-8 with a mark, and without one.
  EXPECT_EQ(Utf8(Parse("\xEF\xBB\xBF<a>\xD0\x96</a>")->RootItem()->Value()), "\xD0\x96");
  EXPECT_EQ(Utf8(Parse("<a>\xD0\x96</a>")->RootItem()->Value()), "\xD0\x96");
  // Declared Windows code page.
  auto E = Parse("<?xml version=\"1.0\" encoding=\"windows-1251\"?><a v=\"\xC6\">\xC6</a>");
  TQDXMLItem* A = E->GetItemByTag(nullptr, u"a");
  EXPECT_EQ(Utf8(A->Value()), "\xD0\x96");
  EXPECT_EQ(Utf8(A->GetAttribute(u"v")), "\xD0\x96");
}

TEST(XMLEngine, ProcessAttributesMakesQuotedChildren) {
  auto E = Parse("<d><x w:val=\"x\" w:b='y &amp; z'/></d>");
  TQDXMLItem* X = E->GetItemByTag(nullptr, u"x");
  EXPECT_EQ(Utf8(X->GetAttribute(u"w:b")), "y & z");
  X->ProcessAttributes();
  EXPECT_TRUE(X->Attributes().empty());
  ASSERT_EQ(X->Items().Count(), 2);
  EXPECT_EQ(X->Items()[0]->Kind(), ikAttribute);
  EXPECT_EQ(Utf8(X->Items()[0]->Value()), "\"x\"");
  EXPECT_EQ(Utf8(X->Items()[0]->GetTagValue()), "x");
  EXPECT_EQ(Utf8(X->GetAttribute(u"w:val")), "x");
}

TEST(XMLEngine, AutoProcessAndLookups) {
  TQDXMLEngine E;
  E.SetAttributesAutoProcess(true);
  E.LoadFromBytes("<Relationships><Relationship Id=\"rId1\" Target=\"/header1.xml\"/></Relationships>");
  TQDXMLItem* Rel = E.GetItemByTag(nullptr, u"relationship");
  ASSERT_NE(Rel, nullptr);
  EXPECT_EQ(Utf8(Rel->GetChild(u"Target")->GetTagValue()), "/header1.xml");
  EXPECT_EQ(Rel->GetChild(u"target"), nullptr);  // GetChild is case-sensitive
  EXPECT_NE(E.RootItem()->FindDirectChild(u"RELATIONSHIP"), nullptr);
  WideString Path = u"a/b/c";
  EXPECT_EQ(TQDXMLEngine::GetFirstTagName(Path), u"a");
  EXPECT_EQ(Path, u"b/c");
  EXPECT_EQ(TQDXMLEngine::GetLastTagName(Path), u"c");
  EXPECT_EQ(Path, u"b");
}

TEST(XMLEngine, EntityReplacementIsOnePass) {
  struct {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"a &lt;b&gt; &amp; &quot;c&quot; &apos;", "a <b> & \"c\" '"},
      {"&amp;lt;", "&lt;"},
      {"&#65;&#x42;", "AB"},
      {"&#70000;", "\xF0\x91\x85\xB0"},  // above U+FFFF: a surrogate pair
      {"&#1114112;", "&#1114112;"},       // beyond Unicode: kept
      {"&#;&#x;&#12", "&#;&#x;&#12"},
      {"&nbsp;&copy;&eacute;&mdash;&euro;", "\xC2\xA0\xC2\xA9\xC3\xA9\xE2\x80\x94\xE2\x82\xAC"},
      {"&copyright; &amp &unknown; & alone", "&copyright; &amp &unknown; & alone"},
  };
  for (auto& C : Cases) EXPECT_EQ(Decode(C.In), C.Out) << C.In;
  WideString S = u"x&lt;y";
  ReplaceHTMLChars(S);
  EXPECT_EQ(S, u"x<y");
}

TEST(XMLEngine, DateTimes) {
  EXPECT_DOUBLE_EQ(XMLStringToDateTime(u"2012-05-01T10:20:30Z"), EncodeDateTime(2012, 5, 1, 10, 20, 30));
  EXPECT_DOUBLE_EQ(XMLStringToDateTime(u"2012-05-01"), EncodeDateTime(2012, 5, 1));
  EXPECT_EQ(XMLStringToDateTime(u""), 0);
  EXPECT_EQ(XMLStringToDateTime(u"2012-13-01T00:00:00Z"), 0);
  EXPECT_EQ(XMLStringToDateTime(u"yesterday"), 0);
  EXPECT_TRUE(SameStrings(false, u"AbC", u"aBc"));
  EXPECT_FALSE(SameStrings(true, u"AbC", u"aBc"));
}

TEST(XMLEngine, DeepNestingDoesNotOverflow) {
  std::string Deep;
  for (int I = 0; I < 200000; ++I) Deep += "<a>";
  Deep += "x";
  {
    TQDXMLEngine E;
    E.LoadFromBytes(Deep);
    EXPECT_NE(E.GetItemByTag(nullptr, u"b"), E.RootItem());
  }
  TQDXMLEngine E;
  E.SetMaxDepth(1000000);
  E.LoadFromBytes(Deep);  // a 200000-level tree, freed without recursion
  EXPECT_EQ(E.RootItem()->GetChild(u"zz"), nullptr);
}

TEST(XMLEngine, FreeingNodesInAfterTag) {
  TQDXMLEngine E;
  int Closed = 0;
  E.OnAfterTag = [&](TQDXMLEngine*, TQDXMLItem*& Node, bool&) {
    if (Node->TagName() == u"p") {
      ++Closed;
      TQDXMLItem::Free(Node);
    }
  };
  E.LoadFromBytes("<?xml version=\"1.0\"?><d><p>1</p><p>2</p><q/></d>");
  EXPECT_EQ(Closed, 2);
  TQDXMLItem* D = E.GetItemByTag(nullptr, u"d");
  ASSERT_EQ(D->Items().Count(), 1);
  EXPECT_EQ(Utf8(D->Items()[0]->TagName()), "q");
}

TEST(XMLEngine, OnTextGivesMixedContentExactly) {
  TQDXMLEngine E;
  std::string Text;
  E.OnText = [&](TQDXMLEngine*, TQDXMLItem* Node, std::u16string_view T) {
    Text += Utf8(Node->TagName()) + ":" + Utf8(WideString(T)) + "|";
  };
  // Text after an end tag comes after the element is reported closed.
  E.OnAfterTag = [&](TQDXMLEngine*, TQDXMLItem*& Node, bool&) { Text += "/" + Utf8(Node->TagName()) + "|"; };
  E.LoadFromBytes("<p>a <b>b</b> c<br/> d</p>");
  EXPECT_EQ(Text, "p:a |b:b|/b|p: c|/br|p: d|/p|");
}

TEST(XMLEngine, MalformedInputNeverRaises) {
  const char* Inputs[] = {"", "<", "<<<>>>", "</a></b>", "<a b=\"unterminated", "<!-- open", "<![CDATA[ open",
                          "<?xml", "text only", "<a><b></a>", "<!DOCTYPE x [<!ENTITY y \">\">]><x>1</x>", "\0<a/>"};
  for (const char* In : Inputs) {
    TRecorder Rec;
    EXPECT_NO_THROW(Parse(In, &Rec)) << In;
  }
  auto E = Parse("<!DOCTYPE x [<!ENTITY y \">\">]><x>1</x>");
  EXPECT_EQ(Utf8(E->RootItem()->TagName()), "x");
  EXPECT_EQ(Utf8(E->RootItem()->Value()), "1");
}

TEST(XMLEngine, FreeingTheClosedRootOnlyClearsIt) {
  TQDXMLEngine E;
  int Closed = 0;
  E.OnAfterTag = [&](TQDXMLEngine*, TQDXMLItem*& Node, bool&) {
    ++Closed;
    TQDXMLItem::Free(Node);
  };
  E.LoadFromBytes("<doc><p>1</p></doc><after/></extra>");
  EXPECT_EQ(Closed, 4);
  EXPECT_EQ(E.RootItem()->Items().Count(), 0);
}

namespace {
// Everything a parse reports, in order: tags (parent, value, attributes),
// texts, closings (value), then the tree that is left.
struct TTrace {
  std::string Log;
  std::vector<std::string> Refuse;
  std::string CancelAfter;
  bool FreeClosed = false;
  void Attach(TQDXMLEngine& E) {
    E.OnTag = [this](TQDXMLEngine*, TQDXMLItem* Parent, std::u16string_view Name, std::u16string_view Value,
                     std::u16string_view Attrs, bool& Accept) {
      std::string N = Utf8(WideString(Name));
      Log += "<" + N + " in " + (Parent ? Utf8(Parent->TagName()) : "-") + " [" + Utf8(WideString(Attrs)) + "] " +
             Utf8(WideString(Value)) + "\n";
      for (auto& R : Refuse)
        if (R == N) Accept = false;
    };
    E.OnText = [this](TQDXMLEngine*, TQDXMLItem* Node, std::u16string_view T) {
      Log += "text " + Utf8(Node->TagName()) + ": " + Utf8(WideString(T)) + "\n";
    };
    E.OnAfterTag = [this](TQDXMLEngine*, TQDXMLItem*& Node, bool& Cancel) {
      Log += "/" + Utf8(Node->TagName()) + " " + Utf8(Node->Value()) + "\n";
      if (Utf8(Node->TagName()) == CancelAfter) Cancel = true;
      if (FreeClosed) TQDXMLItem::Free(Node);
    };
  }
  static void Dump(const TQDXMLItem* I, std::string& Out) {
    Out += "(" + Utf8(I->TagName()) + " " + Utf8(I->Value());
    for (const TQDXMLItem* C : I->Items()) Dump(C, Out);
    Out += ")";
  }
};

std::string TraceBytes(const std::string& Bytes, TTrace T, size_t MaxTextRun = 16u << 20) {
  TQDXMLEngine E;
  E.SetMaxTextRun(MaxTextRun);
  T.Attach(E);
  E.LoadFromBytes(Bytes);
  TTrace::Dump(E.RootItem(), T.Log);
  return T.Log;
}

std::string TracePieces(const std::string& Bytes, TTrace T, size_t Piece, size_t MaxTextRun = 16u << 20) {
  TQDXMLEngine E;
  E.SetMaxTextRun(MaxTextRun);
  T.Attach(E);
  TViewSource Source(Bytes, 3);  // the source itself gives at most 3 bytes a call
  E.LoadFromSource(Source, Piece);
  TTrace::Dump(E.RootItem(), T.Log);
  return T.Log;
}

const size_t kPieces[] = {1, 2, 3, 5, 8, 13, 64};

// The engine decides the encoding on the first 512 bytes at least: longer
// texts are parsed piece by piece.
std::string Padded(const std::string& Doc) { return Doc + std::string(600, ' '); }
}  // namespace

TEST(XMLEngine, TextReadInPiecesParsesAsWhole) {
  // Whatever the piece size, the events and the tree are those of the
  // whole text: constructs split anywhere, "<" and ">" inside comments,
  // CDATA, instructions, quoted attributes and declarations, refused
  // elements spanning pieces, multi-byte characters, truncated endings.
  const std::string Docs[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d><p a=\"1 > 0\">one <b>two</b> three</p><q/>tail</d>",
      "\xEF\xBB\xBF<d><!-- a <comment> with > inside --><p>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</p></d>",
      "<d><![CDATA[ <not> a tag ]] still ]]>after<?pi some <stuff> ?>x</d>",
      "<!DOCTYPE d [<!ENTITY e \"<>\">]><d>&amp;&#233;&e;<p xml:space=\"preserve\">  kept  </p></d>",
      "<d><skip a=\"<x>\"><in>no</in><!-- </skip> --><![CDATA[</skip>]]><e/><deep><deeper/></deep></skip>after "
      "skip<next>yes</next></d>",
      "<d><p>1</p><p>2</p><p>3</p><p>4</p><p>5</p><p>6</p><p>7</p><p>8</p></d>",
      "<d>a < b and <3 <p>x</p></d>",
      "<d><p>cut here",
      "<d><p a=\"unterminated",
      "<d><!-- open comment",
      "<d><skip><x>never closed",
      std::string("<d><p>before a NUL</p>\0<p>after</p></d>", 39),
      "<d><p>ends with escape</p></d>" + std::string(600, ' ') + "\x1B",
      "</stray><d>text</d></more><after/>",
      "<d><cancel/><p>not reached</p></d>",
  };
  for (const std::string& D : Docs) {
    const std::string Doc = D.back() == '\x1B' ? D : Padded(D);
    for (bool Free : {false, true}) {
      TTrace T;
      T.Refuse = {"skip"};
      T.CancelAfter = "cancel";
      T.FreeClosed = Free;
      const std::string Whole = TraceBytes(Doc, T);
      for (size_t Piece : kPieces) {
        SCOPED_TRACE(Doc + " / piece " + std::to_string(Piece));
        EXPECT_EQ(TracePieces(Doc, T, Piece), Whole);
      }
    }
  }
}

TEST(XMLEngine, LongTextsInPiecesAreCutAsWhole) {
  // A text longer than MaxTextRun is cut at the same character whether it
  // comes whole or in pieces; the rest of it is dropped and the markup
  // after it read.
  const std::string Docs[] = {
      "<d><p>" + std::string(40, 'a') + "</p><q>short</q></d>",
      "<d><p>" + std::string(7, 'b') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(30, 'c') + "<q/>after</p></d>",
      "<d><skip>" + std::string(50, 's') + "</skip>" + std::string(30, 't') + "<q/></d>",
      "<d>" + std::string(25, 'x') + "<q/>" + std::string(25, 'y') + "</d>",
  };
  for (const std::string& D : Docs) {
    const std::string Doc = Padded(D);
    TTrace T;
    T.Refuse = {"skip"};
    const std::string Whole = TraceBytes(Doc, T, 10);
    for (size_t Piece : kPieces) {
      SCOPED_TRACE(Doc + " / piece " + std::to_string(Piece));
      EXPECT_EQ(TracePieces(Doc, T, Piece, 10), Whole);
    }
  }
}

TEST(XMLEngine, OverlongMarkupInPiecesIsDroppedAndParsingGoesOn) {
  // Markup longer than MaxTextRun that a piece cannot complete is not kept
  // waiting for its end: it is dropped up to its end mark.
  const std::string Doc = std::string(600, ' ') + "<r><a attribute=\"0123456789012345\"/><!-- a comment well over ten -->"
                          "<![CDATA[ a long cdata section ]]><?pi and a long instruction ?><b>kept</b></r>";
  for (size_t Piece : {size_t(1), size_t(2), size_t(5)}) {
    SCOPED_TRACE(Piece);
    TTrace T;
    EXPECT_EQ(TracePieces(Doc, T, Piece, 10), "<b in r [] kept\ntext b: kept\n/b kept\n/r \n(r (b kept))");
  }
}

namespace {
// A document produced as it is read: Head, then Unit Count times, then Tail.
class TRepeatSource : public TByteSource {
public:
  TRepeatSource(std::string Head, std::string Unit, size_t Count, std::string Tail)
      : FHead(std::move(Head)), FUnit(std::move(Unit)), FTail(std::move(Tail)), FCount(Count) {}
  size_t ReadSome(char* Buffer, size_t Size) override {
    size_t Done = 0;
    while (Done < Size) {
      if (FPart.empty()) {
        if (FStage == 0) FPart = FHead, FStage = 1;
        else if (FStage == 1 && FCount > 0) FPart = FUnit, --FCount;
        else if (FStage == 1) FPart = FTail, FStage = 2;
        else break;
      }
      size_t N = std::min(Size - Done, FPart.size());
      std::memcpy(Buffer + Done, FPart.data(), N);
      FPart.remove_prefix(N);
      Done += N;
    }
    return Done;
  }

private:
  std::string FHead, FUnit, FTail;
  std::string_view FPart;
  size_t FCount;
  int FStage = 0;
};

size_t HeapInUse() { return mallinfo2().uordblks; }
}  // namespace

TEST(XMLEngine, TextReadInPiecesCostsMemoryByConstructNotByDocument) {
  // 48 MiB of paragraphs and a 64 MiB paragraph, parsed as they are
  // produced: the heap in use stays within a few pieces (plus the kept
  // part of the long text), and every paragraph is seen.
  struct TCase {
    std::string Unit;
    size_t Count;
    size_t MaxTextRun;
    size_t Paragraphs;
    size_t Bound;
  };
  const TCase Cases[] = {
      {"<p><r><t>a few words of text</t></r></p>", (48u << 20) / 40, 16u << 20, (48u << 20) / 40, 12u << 20},
      {"words ", (64u << 20) / 6, 1u << 20, 1, 16u << 20},
  };
  for (const TCase& C : Cases) {
    TQDXMLEngine E;
    E.SetMaxTextRun(C.MaxTextRun);
    size_t Base = HeapInUse(), Peak = 0, Closed = 0, LastLength = 0;
    E.OnAfterTag = [&](TQDXMLEngine*, TQDXMLItem*& Node, bool&) {
      if (Node->TagName() == u"p") {
        ++Closed;
        LastLength = Node->Value().size();
        if (Closed % 4096 == 1) Peak = std::max(Peak, HeapInUse());
        TQDXMLItem::Free(Node);
      }
    };
    const bool OneParagraph = C.Paragraphs == 1;
    TRepeatSource Source(OneParagraph ? "<d><p>" : "<d>", C.Unit, C.Count, OneParagraph ? "</p><p>x</p></d>" : "</d>");
    E.LoadFromSource(Source);
    EXPECT_EQ(Closed, C.Paragraphs + (OneParagraph ? 1 : 0));
    if (OneParagraph) {
      EXPECT_EQ(LastLength, 1u);  // the paragraph after the cut text
    }
    EXPECT_LT(Peak > Base ? Peak - Base : 0, C.Bound);
  }
}
