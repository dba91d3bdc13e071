#include <gtest/gtest.h>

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
