// The public messages of the corpus (skipped without ../shared/corpus):
// every one is read with its sender and body, and the messages that carry
// attachments or attached messages have them as embedded documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "extract/Extract.h"
#include "support/TestSupport.h"

using namespace docsift;
using namespace docsift::test;

TEST(EmbeddedCorpus, PublicMessages) {
  std::string Corpus = CorpusDir();
  if (Corpus.empty()) GTEST_SKIP() << "no corpus";
  std::ifstream Manifest(Corpus + "/MANIFEST.tsv");
  std::string Line;
  int Read = 0;
  while (std::getline(Manifest, Line)) {
    std::vector<std::string> Col;
    std::stringstream S(Line);
    for (std::string C; std::getline(S, C, '\t');) Col.push_back(C);
    if (Col.size() < 7 || (Col[1] != "eml" && Col[1] != "msg") || Col[0].rfind("public/", 0) != 0) continue;
    SCOPED_TRACE(Col[0]);
    TExtraction E = Extract(Corpus + "/" + Col[0]);
    ++Read;
    EXPECT_EQ(E.Reader, Col[1]);
    EXPECT_TRUE(E.Status == esOk || E.Status == esPartial) << E.Message;
    EXPECT_FALSE(E.Text.empty());
    bool HasFrom = false;
    for (const auto& [Name, Value] : E.MoreProperties) HasFrom = HasFrom || (Name == "from" && !Value.empty());
    EXPECT_TRUE(HasFrom || Col[0].find("lotus") != std::string::npos);
    if (Col[6].find("EMBEDDED") != std::string::npos) {
      EXPECT_FALSE(E.Embedded.empty());
      for (const TEmbeddedDocument& D : E.Embedded) {
        EXPECT_EQ(D.Path.rfind(std::filesystem::path(Col[0]).filename().string() + "/", 0), 0u) << D.Path;
        EXPECT_EQ(D.Sha256.size(), 64u);
      }
    }
  }
  EXPECT_GE(Read, 20);
}
