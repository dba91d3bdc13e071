// Internet message pieces: encoded words, parameters, dates, multipart
// bodies and the non-plain body forms.
#include <gtest/gtest.h>

#include "framework/QDWUtils.h"
#include "output/TextWriter.h"
#include "readers/HTMLReader.h"
#include "readers/MailBody.h"
#include "readers/Mime.h"

using namespace docsift;

TEST(Mime, HeadersDecodeToUtf8) {
  struct TCase {
    std::string Raw, Want;
  } Cases[] = {
      {"=?UTF-8?Q?Caf=C3=A9?= au lait", "Caf\u00e9 au lait"},
      // White space between encoded words goes; around plain words it stays.
      {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
       "If you can read this you understand the example."},
      {"=?koi8-r?B?8NLJ18XU?= and =?utf-8?q?more_text?=", "\u041f\u0440\u0438\u0432\u0435\u0442 and more text"},
      {"=?UTF-8*en?Q?tagged?=", "tagged"},
      {"plain   folded\r\n\ttext", "plain folded text"},
      {"broken =?utf-8?x", "broken =?utf-8?x"},
      {"=?unknown-charset?Q?abc?=", "abc"},
      {"raw utf-8 \xC3\xA9t\xC3\xA9", "raw utf-8 \u00e9t\u00e9"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(mime::DecodeHeader(C.Raw), C.Want) << C.Raw;
}

TEST(Mime, ParametersAndContinuations) {
  mime::TFieldValue V = mime::ParseFieldValue(
      "Attachment; filename*0*=UTF-8''na%C3%AF; filename*1=\"ve.txt\"; size=12; name=\"=?utf-8?Q?ignored?=\"");
  EXPECT_EQ(V.Value, "attachment");
  EXPECT_EQ(V.Param("filename"), "na\u00efve.txt");
  EXPECT_EQ(V.Param("size"), "12");
  EXPECT_EQ(V.Param("name"), "ignored");
  V = mime::ParseFieldValue("multipart/mixed;\r\n boundary=\"--=_a;b\"");
  EXPECT_EQ(V.Value, "multipart/mixed");
  EXPECT_EQ(V.Param("boundary"), "--=_a;b");
}

TEST(Mime, TransferEncodingsAndDates) {
  EXPECT_EQ(mime::DecodeQuotedPrintable("soft=\r\nbreak =3D done  \r\nnext"), "softbreak = done\r\nnext");
  EXPECT_EQ(DecodeBase64("SGVs\r\nbG8=\r\n", b64Lenient), "Hello");
  EXPECT_EQ(DecodeBase64("!!!", b64Lenient), "");
  // Bodies: characters outside the alphabet skipped, padding in the middle
  // of a body (two parts pasted together) starts a new group.
  EXPECT_EQ(DecodeBase64("SGk=\r\nIQ==", b64Lenient), "Hi!");
  EXPECT_EQ(DecodeBase64("SG*Vs.bG8", b64Lenient), "Hello");
  EXPECT_EQ(DecodeBase64("SGk=IQ=="), "Hi");  // strict: the first padding ends it
  struct TDate {
    std::string Text;
    bool Ok;
    int64_t Unix;
  } Dates[] = {
      {"Sat, 02 Mar 2024 14:05:00 +0000", true, 1709388300},
      {"2 Mar 2024 16:05 +0200", true, 1709388300},
      {"Sat, 2 Mar 24 09:05:00 EST", true, 1709388300},
      {"yesterday", false, 0},
      {"Sat, 32 Mar 2024 14:05:00 +0000", false, 0},
  };
  for (const TDate& D : Dates) {
    int64_t U = 0;
    EXPECT_EQ(mime::ParseDate(D.Text, U), D.Ok) << D.Text;
    if (D.Ok) {
      EXPECT_EQ(U, D.Unix) << D.Text;
    }
  }
}

TEST(Mime, MultipartBodiesSplitAtBoundaryLines) {
  std::string Body = "preamble\r\n--b\r\nContent-Type: text/plain\r\n\r\none\r\n--bx not a delimiter\r\n--b\r\n\r\ntwo\r\n--b--\r\nepilogue";
  auto Parts = mime::SplitMultipart(Body, "b", 100);
  ASSERT_EQ(Parts.size(), 2u);
  EXPECT_EQ(Parts[0], "Content-Type: text/plain\r\n\r\none\r\n--bx not a delimiter");
  EXPECT_EQ(Parts[1], "\r\ntwo");
  // An unterminated body ends at its end; MaxParts bounds the list.
  EXPECT_EQ(mime::SplitMultipart("--b\r\n\r\nlast", "b", 100).size(), 1u);
  std::string Many;
  for (int I = 0; I < 50; ++I) Many += "--b\r\n\r\nx\r\n";
  EXPECT_EQ(mime::SplitMultipart(Many, "b", 10).size(), 10u);
}

namespace {

// A body written by the mail readers' one path, in an output form.
template <typename F>
std::string Body(TOutputForm Form, F&& Write) {
  std::unique_ptr<TTextWriter> W = CreateWriter(Form, {});
  Write(*W);
  return W->Finish();
}

}  // namespace

TEST(Mime, BodiesGoThroughTheHtmlAndRtfReaders) {
  std::vector<std::string> Warnings;
  // RTF: code page, \uN with its fallback, ignorable destinations, tabs.
  EXPECT_EQ(Body(ofPlain, [&](TDocumentSink& S) {
              WriteRtfBody("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0 Hello \\'e9t\\'e9\\par "
                           "{\\*\\generator x;}Second\\tab line \\u8364?\\par}",
                           S, Warnings);
            }),
            "Hello \u00e9t\u00e9\nSecond\tline \u20ac\n");
  // HTML wrapped in RTF is unwrapped and read as HTML: the RTF-only runs
  // go, the heading stays a heading.
  const char* Wrapped =
      "{\\rtf1\\ansi\\ansicpg1251\\fromhtml1 {\\fonttbl{\\f0 Arial;}}{\\*\\htmltag19 <html>}{\\*\\htmltag64 <h1>}"
      "\\htmlrtf {\\htmlrtf0 Title{\\*\\htmltag72 </h1>}\\htmlrtf \\par \\htmlrtf0 {\\*\\htmltag64 <p>}"
      "\\'cf\\'f0\\'e8\\u8364?{\\*\\htmltag72 </p>}}}";
  std::string Html;
  ASSERT_TRUE(HtmlFromRtf(Wrapped, Html));
  EXPECT_EQ(Html, "<html><h1>Title</h1><p>\u041f\u0440\u0438\u20ac</p>");
  EXPECT_FALSE(HtmlFromRtf("{\\rtf1\\ansi plain\\par}", Html));
  if (!HTMLReaderAvailable()) GTEST_SKIP() << "built without the HTML parser";
  EXPECT_EQ(Body(ofMarkdown, [&](TDocumentSink& S) { WriteRtfBody(Wrapped, S, Warnings); }),
            "# Title\n\n\u041f\u0440\u0438\u20ac\n");
  // HTML: head, comments and scripts left out, lists and tables kept; the
  // decoded text's charset outranks what the markup declares.
  std::u16string Page = u"<html><head><meta charset=\"iso-8859-1\"><title>t</title></head><body><p>a<br>b</p>"
                        u"<!-- c --><script>d</script><ul><li>e &lt;f&gt;</li></ul>"
                        u"<table><tr><td>\u00e91</td><td>2</td></tr></table></body></html>";
  EXPECT_EQ(Body(ofPlain, [&](TDocumentSink& S) { WriteHtmlBody(Page, S, Warnings); }),
            "a\nb\n\u2022 e <f>\n\u00e91\t2\n");
  EXPECT_EQ(Body(ofMarkdown, [&](TDocumentSink& S) { WriteHtmlBody(Page, S, Warnings); }),
            "a\\\nb\n\n- e \\<f\\>\n\n| \u00e91 | 2 |\n| --- | --- |\n");
  EXPECT_TRUE(Warnings.empty());
}
