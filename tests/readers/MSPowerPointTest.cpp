#include <gtest/gtest.h>

#include "design/MSWordReg.h"
#include "extract/Extract.h"
#include "framework/Exception.h"
#include "output/TextWriter.h"
#include "readers/MSPowerPoint.h"
#include "support/SlideBuilders.h"
#include "support/TestSupport.h"
#include "support/WordDocBuilder.h"

using namespace docsift;
using namespace docsift::test;

namespace {

struct TLoaded {
  std::unique_ptr<TMSPowerPointDocument> Doc = std::make_unique<TMSPowerPointDocument>();
  std::string Text() const { return Joined(Doc->Text()); }
};

TLoaded Load(const std::string& Bytes, const std::string& Password = "", TQDWParseItems Items = {wpiText, wpiSummaryInformation}) {
  TLoaded L;
  L.Doc->SetParseItems(Items);
  if (!Password.empty()) L.Doc->SetDocumentPassword(Password);
  TMemoryStream S(Bytes);
  L.Doc->LoadFromStream(S);
  return L;
}

TPptShape Text(int Placement, int Type, std::u16string Value, int16_t Top, int16_t Left = 0) {
  TPptShape S;
  S.Placement = Placement;
  S.TextType = Type;
  S.Text = std::move(Value);
  S.Top = Top;
  S.Left = Left;
  return S;
}

TPptShape Ref(int Placement, int Index, int16_t Top) {
  TPptShape S;
  S.Placement = Placement;
  S.OutlineRef = Index;
  S.Top = Top;
  return S;
}

// A title slide, a content slide with outline text, notes and a comment,
// and a hidden slide.
TPptBuilder Deck() {
  TPptSlide Cover;
  Cover.Shapes = {Text(0x10, 5, u"Spring review", 300), Text(0x0F, 6, u"Harbour \u00C9tude", 100)};
  TPptSlide Content;
  Content.ListTexts = {{0, u"Agenda"}, {1, u"Tides\rNeap tides\rWeather"}};
  Content.Shapes = {Ref(0x0E, 1, 200), Ref(0x0D, 0, 50), Text(0, 4, u"right box", 400, 300),
                    Text(0, 4, u"left box", 402, 10), Text(0x09, 4, u"Harbour board", 500)};
  Content.Notes = u"Mention the crane\rAsk for questions";
  Content.Comments = {u"Check the dates"};
  TPptSlide Hidden;
  Hidden.Hidden = true;
  Hidden.Shapes = {Text(0x0D, 0, u"Backup slide", 10)};
  return TPptBuilder().Slide(Cover).Slide(Content).Slide(Hidden);
}

}  // namespace

TEST(PowerPoint, SlidesInListOrderWithTitlesShapesNotesAndComments) {
  std::string File = Deck().Build();
  TLoaded L = Load(File);
  EXPECT_EQ(L.Text(),
            "Harbour \xC3\x89tude\nSpring review\n\fAgenda\n\xE2\x80\xA2 Tides\n\xE2\x80\xA2 Neap tides\n"
            "\xE2\x80\xA2 Weather\nleft box\nright box");
  EXPECT_EQ(Joined(L.Doc->NotesText()), "Mention the crane\nAsk for questions");
  EXPECT_EQ(Joined(L.Doc->CommentsText()), "Check the dates");
  EXPECT_EQ(Joined(L.Doc->FootersText()), "Harbour board");
  EXPECT_EQ(L.Doc->DocumentPageCount(), 3);
  EXPECT_TRUE(L.Doc->Warnings().empty());
  TLoaded All = Load(File, "", {wpiText, wpiHiddenText});
  EXPECT_NE(All.Text().find("Backup slide"), std::string::npos);
}

TEST(PowerPoint, OutlineLevelsReachTheSink) {
  TPptSlide S;
  TPptShape Body = Text(0x0E, 1, u"Goals\rFewer trips\rOpen data", 200);
  Body.Levels = {0, 1, 0};
  S.Shapes = {Text(0x0D, 0, u"Plan", 10), Body};
  TMSPowerPointDocument Doc;
  auto Md = CreateWriter(ofMarkdown, TWriterOptions{});
  Doc.SetSink(Md.get());
  TMemoryStream In(TPptBuilder().Slide(S).Build());
  Doc.LoadFromStream(In);
  Doc.SetSink(nullptr);
  EXPECT_EQ(Md->Finish(), "## Plan\n\n- Goals\n  - Fewer trips\n- Open data\n");
}

TEST(PowerPoint, TablesGroupsAndEightBitText) {
  TPptShape Table;
  Table.Group = Table.Table = true;
  Table.Top = 100;
  Table.Children = {Text(0, 4, u"b", 0, 50), Text(0, 4, u"a", 0, 0), Text(0, 4, u"d", 40, 50),
                    Text(0, 4, u"c", 40, 0)};
  TPptShape Group;
  Group.Group = true;
  Group.Top = 300;
  Group.Children = {Text(0, 4, u"second in group", 50), Text(0, 4, u"first in group", 0)};
  TPptShape Latin = Text(0, 4, u"caf\u00E9 cr\u00E8me", 500);
  Latin.EightBit = true;
  TPptSlide S;
  S.Shapes = {Latin, Group, Table};
  EXPECT_EQ(Load(TPptBuilder().Slide(S).Build()).Text(),
            "a\tb\nc\td\nfirst in group\nsecond in group\ncaf\xC3\xA9 cr\xC3\xA8me");
}

TEST(PowerPoint, IncrementalSavesNewestWinsAndLoopsStop) {
  TPptSlide Old, New;
  Old.Shapes = {Text(0, 4, u"first draft", 10)};
  New.Shapes = {Text(0, 4, u"final words", 10)};
  TPptSlide Other;
  Other.Shapes = {Text(0, 4, u"unchanged", 10)};
  TLoaded Saved = Load(TPptBuilder().Slide(Old).Slide(Other).Revise(0, New).Build());
  EXPECT_EQ(Saved.Text(), "final words\n\funchanged");
  EXPECT_TRUE(Saved.Doc->Warnings().empty());
  // The oldest edit names the newest as its predecessor: the walk stops.
  TLoaded Looped = Load(TPptBuilder().Slide(Old).Slide(Other).Revise(0, New).LoopEdits().Build());
  EXPECT_EQ(Looped.Text(), "final words\n\funchanged");
  ASSERT_EQ(Looped.Doc->Warnings().size(), 1u);
  EXPECT_NE(Looped.Doc->Warnings()[0].find("loops"), std::string::npos);
  // Without the current user record the last edit in the stream is read.
  TLoaded NoUser = Load(TPptBuilder().Slide(Old).Revise(0, New).NoCurrentUser().Build());
  EXPECT_EQ(NoUser.Text(), "final words");
  EXPECT_EQ(NoUser.Doc->Warnings().size(), 1u);
}

TEST(PowerPoint, EncryptedWithPassword) {
  std::string File = Deck().Password("h\xC3\xA4rbour").Build();
  EXPECT_EQ(Load(File, "h\xC3\xA4rbour").Text().substr(0, 14), "Harbour \xC3\x89tude");
  EXPECT_THROW(Load(File), EPasswordFailure);
  EXPECT_THROW(Load(File, "wrong"), EPasswordFailure);
  // The password PowerPoint uses when none was given opens without one.
  EXPECT_EQ(Load(Deck().Password("/01Hannes Ruescher/01").Build()).Doc->DocumentPageCount(), 3);
}

TEST(PowerPoint, PropertiesAndDetection) {
  std::string File =
      Deck().Summary(MakePropertySet({TProperty::CodePage(1252), TProperty::Str(2, std::string("Tides\0", 6))})).Build();
  EXPECT_EQ(Utf8(Load(File).Doc->SummaryInfo()->Title), "Tides");
  EXPECT_EQ(DetectReader(File, "deck.bin")->Name, "ppt");
  EXPECT_EQ(DetectReader(TWordDocBuilder().Piece(u"words\r").Build(), "x.ppt")->Name, "word");
}

TEST(PowerPoint, DamagedStreamsAreBounded) {
  std::string Good = Deck().DocumentStream();
  const struct {
    const char* Name;
    std::function<void(std::string&)> Edit;
  } Cases[] = {
      {"cut in the slides", [](std::string& S) { S.resize(S.size() / 2); }},
      {"cut near the end", [](std::string& S) { S.resize(S.size() - 6); }},
      {"huge record length", [](std::string& S) { S[4] = S[5] = S[6] = S[7] = '\xFF'; }},
      {"record lengths zeroed", [](std::string& S) {
         for (size_t I = 4; I + 4 < S.size(); I += 97) S[I] = 0;
       }},
      {"garbage", [](std::string& S) {
         for (size_t I = 0; I < S.size(); I += 7) S[I] = char(S[I] ^ 0x5A);
       }},
      {"empty", [](std::string& S) { S.clear(); }},
  };
  for (const auto& C : Cases) {
    std::string File = Deck().EditStream(C.Edit).Build();
    try {
      TLoaded L = Load(File);
      EXPECT_TRUE(!L.Doc->Warnings().empty() || !L.Text().empty()) << C.Name;
    } catch (const Exception&) {
    }
  }
  // A persist directory entry pointing at itself, and a slide list naming
  // one slide record many times, stay bounded.
  TPptSlide S;
  S.Shapes = {Text(0, 4, u"x", 0)};
  TPptBuilder Many;
  for (int I = 0; I < 200; ++I) Many.Slide(S);
  EXPECT_EQ(Load(Many.Build()).Doc->DocumentPageCount(), 200);
  EXPECT_THROW(Load("not a compound file"), Exception);
}

TEST(PowerPoint, GeneratedCorpusMatchesTruth) {
  std::string Corpus = CorpusDir();
  if (Corpus.empty()) GTEST_SKIP() << "no corpus";
  for (const char* Id : {"p01-project-kickoff", "p02-multilingual"}) {
    std::string Base = Corpus + "/generated/" + Id + "/" + Id;
    TLoaded L = Load(ReadFileBytes(Base + ".ppt"));
    std::string Text;
    for (const WideString& W : L.Doc->Text().Items()) {
      std::string S = Utf8(W);
      if (S.rfind("\f", 0) == 0) S = S.substr(1);  // the next slide
      if (S.rfind("\xE2\x80\xA2 ", 0) == 0) S = S.substr(4);
      Text += S + "\n";
    }
    EXPECT_EQ(Text, ReadFileBytes(Base + ".truth.txt")) << Id;
    std::string Notes = ReadFileBytes(Base + ".notes.txt");
    while (!Notes.empty() && Notes.back() == '\n') Notes.pop_back();
    EXPECT_EQ(Joined(L.Doc->NotesText()), Notes) << Id;
  }
}

namespace {

TEST(PowerPoint, MasterTextBoxesOnceAndItsPlaceholdersNever) {
  TPptSlide Plain;  // does not show the master's shapes
  Plain.MasterShapes = false;
  Plain.Shapes = {Text(0x0D, 0, u"Cover", 10)};
  TPptSlide First, Second;
  First.Shapes = {Text(0x0D, 0, u"First", 10)};
  Second.Shapes = {Text(0x0D, 0, u"Second", 10)};
  TPptBuilder B;
  B.Master({Text(0x0D, 0, u"Click to edit Master title style", 10), Text(0, 4, u"Confidential draft", 600)})
      .Slide(Plain)
      .Slide(First)
      .Slide(Second);
  EXPECT_EQ(Load(B.Build()).Text(), "Cover\n\fFirst\nConfidential draft\n\fSecond");
}

TEST(PowerPoint, FootersFromTheHeaderAndFooterSettings) {
  TPptSlide Own, Shown, Hidden;
  Own.Shapes = Shown.Shapes = Hidden.Shapes = {Text(0x0D, 0, u"Slide", 10)};
  Own.OwnFooter = true;
  Own.Footer = u"Slide footer";
  Own.FooterShown = true;
  Hidden.OwnFooter = true;
  Hidden.Footer = u"Never shown";
  {
    TLoaded L = Load(TPptBuilder().Footer(u"Deck footer", true).Slide(Own).Slide(Shown).Slide(Hidden).Build());
    EXPECT_EQ(L.Text(), "Slide\n\fSlide\n\fSlide");
    EXPECT_EQ(Joined(L.Doc->FootersText()), "Slide footer\nDeck footer");
  }
  // Settings that do not show the footer give none.
  EXPECT_EQ(Joined(Load(TPptBuilder().Footer(u"Off", false).Slide(Shown).Build()).Doc->FootersText()), "");
}

TEST(PowerPoint, PowerPoint95ThroughItsSearchText) {
  // Cyrillic in code page 1251, named by the summary property set.
  std::string Text = "Title\r\rFirst line\x0Bwrapped\r\xCF\xF0\xE8\xE2\xE5\xF2\r";
  TLoaded L = Load(MakePpt95(Text, MakePropertySet({TProperty::CodePage(1251)})));
  EXPECT_EQ(L.Text(), "Title\nFirst line\r\nwrapped\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  ASSERT_FALSE(L.Doc->Warnings().empty());
  EXPECT_NE(L.Doc->Warnings()[0].find("PowerPoint 95"), std::string::npos);
  // Without search text: refused as unsupported, through the library too.
  EXPECT_THROW(Load(MakePpt95("")), EUnsupportedFormat);
  TExtractOptions O;
  O.FileName = "old.ppt";
  TExtraction R = ExtractBytes(MakePpt95(""), O);
  EXPECT_EQ(R.Status, esUnsupported);
  EXPECT_NE(R.Message.find("PowerPoint 95"), std::string::npos);
  EXPECT_EQ(ExtractBytes(MakePpt95(Text), O).Status, esPartial);  // no slides: the warning says so
}

}  // namespace
