#include <algorithm>
#include <cctype>

#include "design/MSWordReg.h"
#include "pdf/QDWPDF.h"
#include "readers/MSPalmDoc.h"
#include "word/MSWord.h"
#include "readers/MSWordX.h"
#include "readers/MSWPD.h"
#include "readers/MSWRI.h"
#include "readers/MSWEPub.h"
#include "readers/MSWFB2.h"
#include "readers/MSWOO.h"
#include "readers/MSExcel.h"
#include "readers/MSExcelX.h"
#include "readers/RTFReader.h"
#include "readers/HTMLReader.h"
#include "readers/PlainText.h"
#include "readers/MobiReader.h"
#include "readers/MSPowerPoint.h"
#include "readers/MSPowerPointX.h"
#include "readers/ArchiveFile.h"
#include "readers/MailMessage.h"
#include "readers/OutlookMessage.h"

namespace docsift {

namespace {
// "%PDF-" (any case) within the first 1024 bytes.
int PDFDetectSignature(TDetectProbe& Probe) {
  std::string_view Data = Probe.Data();
  std::string_view Head = Data.substr(0, 1024 + 5);
  for (size_t I = 0; I + 5 <= Head.size() && I < 1024; ++I)
    if (Head[I] == '%' && (Head[I + 1] | 0x20) == 'p' && (Head[I + 2] | 0x20) == 'd' && (Head[I + 3] | 0x20) == 'f' &&
        Head[I + 4] == '-')
      return I == 0 ? 3 : 2;
  return 0;
}

template <typename T>
int Detector(TDetectProbe& Probe) {
  return T::DetectSignature(Probe);
}

template <typename T>
std::function<std::unique_ptr<TMSWBaseDocument>(TComponent*)> Factory() {
  return [](TComponent* Owner) { return std::make_unique<T>(Owner); };
}

// Text of no known format: a file named for another reader is that
// reader's to read (or to refuse), not text.
int PlainTextDetector(TDetectProbe& Probe) {
  const std::string& Ext = Probe.Extension();
  if (!Ext.empty())
    for (const TReaderInfo& R : ReaderRegistry())
      if (R.Name != "text" && std::find(R.Extensions.begin(), R.Extensions.end(), Ext) != R.Extensions.end())
        return 0;
  return TPlainTextDocument::DetectSignature(Probe);
}

std::vector<TReaderInfo> BuildRegistry() {
  std::vector<TReaderInfo> R;
  R.push_back({"palmdoc", "TPalmDocFile", "PalmDoc e-book (Palm database TEXt/REAd, PNRD/PPRS)",
               "application/vnd.palm", {"pdb", "prc"},
               Detector<TPalmDocFile>, Factory<TPalmDocFile>()});
  R.push_back({"word", "TMSWordDocument", "Word binary document (Word 2 to Word 97 and later)",
               "application/msword", {"doc", "dot"},
               Detector<TMSWordDocument>, Factory<TMSWordDocument>()});
  R.push_back({"docx", "TMSWordXDocument", "Word XML document (.docx, .docm, .dotx, .dotm)",
               "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
               {"docx", "docm", "dotx", "dotm"}, Detector<TMSWordXDocument>, Factory<TMSWordXDocument>()});
  R.push_back({"pdf", "TQDPDFReader", "PDF document (with the standard security handler)",
               "application/pdf", {"pdf"},
               PDFDetectSignature, Factory<TQDPDFReader>()});
  R.push_back({"wordperfect", "TWordPerfectFile", "WordPerfect document (6 to 9; also 5.x and 4.2)",
               "application/vnd.wordperfect",
               {"wpd", "wp", "wp6", "wp5", "wp4"}, Detector<TWordPerfectFile>, Factory<TWordPerfectFile>()});
  R.push_back({"write", "TWRIFile", "Write document (also Word for DOS files of the same layout)",
               "application/x-mswrite", {"wri"},
               Detector<TWRIFile>, Factory<TWRIFile>()});
  R.push_back({"opendocument", "TOpenOfficeDocument", "OpenDocument text, spreadsheet or presentation",
               "application/vnd.oasis.opendocument.text",
               {"odt", "ott", "ods", "ots", "odp", "otp"}, Detector<TCustomOpenOfficeDocument>,
               Factory<TOpenOfficeDocument>()});
  R.push_back({"fictionbook", "TFictionBook", "FictionBook 2 e-book (also zipped, .fb2.zip)",
               "application/x-fictionbook+xml", {"fb2", "fbz"},
               Detector<TFictionBook>, Factory<TFictionBook>()});
  R.push_back({"epub", "TQDWEPub", "EPUB e-book (EPUB 2 and 3)",
               "application/epub+zip", {"epub"}, Detector<TQDWEPub>,
               Factory<TQDWEPub>()});
  R.push_back({"xlsx", "TMSExcelXDocument", "Excel XML workbook (.xlsx, .xlsm, .xltx, .xltm)",
               "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
               {"xlsx", "xlsm", "xltx", "xltm"}, Detector<TMSExcelXDocument>, Factory<TMSExcelXDocument>()});
  R.push_back({"xls", "TMSExcelDocument", "Excel binary workbook (Excel 97-2003 BIFF8, Excel 5/95 BIFF5, Excel 2-4 sheets)",
               "application/vnd.ms-excel", {"xls", "xlt", "xlw"}, Detector<TMSExcelDocument>,
               Factory<TMSExcelDocument>()});
  R.push_back({"pptx", "TMSPowerPointXDocument", "PowerPoint XML presentation (.pptx, .pptm, .ppsx, .potx)",
               "application/vnd.openxmlformats-officedocument.presentationml.presentation",
               {"pptx", "pptm", "ppsx", "ppsm", "potx", "potm"}, Detector<TMSPowerPointXDocument>,
               Factory<TMSPowerPointXDocument>()});
  R.push_back({"ppt", "TMSPowerPointDocument", "PowerPoint 97-2003 presentation (.ppt, .pps, .pot)",
               "application/vnd.ms-powerpoint", {"ppt", "pps", "pot"}, Detector<TMSPowerPointDocument>,
               Factory<TMSPowerPointDocument>()});
  R.push_back({"rtf", "TRTFDocument", "Rich Text Format document", "application/rtf", {"rtf"},
               Detector<TRTFDocument>, Factory<TRTFDocument>()});
  if (HTMLReaderAvailable())
    R.push_back({"html", "THTMLDocument", "HTML or XHTML document (also MHTML archives)", "text/html",
                 {"html", "htm", "xhtml", "xht", "mht", "mhtml"}, Detector<THTMLDocument>, Factory<THTMLDocument>()});
  if (HTMLReaderAvailable())
    R.push_back({"mobi", "TMobiBook", "Mobipocket and KF8 e-book (also the KF8 part of combined files)",
                 "application/x-mobipocket-ebook", {"mobi", "azw", "azw3", "prc"}, Detector<TMobiBook>,
                 Factory<TMobiBook>()});
  // A mailbox and a message that starts with a "From " line score alike:
  // without a name the mailbox wins, a .eml name makes it a message.
  R.push_back({"mbox", "TMailbox", "Mailbox (mbox: each message a document)", "application/mbox", {"mbox", "mbx"},
               Detector<TMailbox>, Factory<TMailbox>()});
  R.push_back({"eml", "TMailMessage", "E-mail message (RFC 5322 / MIME)", "message/rfc822", {"eml"},
               Detector<TMailMessage>, Factory<TMailMessage>()});
  R.push_back({"msg", "TOutlookMessage", "Outlook message (.msg)", "application/vnd.ms-outlook", {"msg"},
               Detector<TOutlookMessage>, Factory<TOutlookMessage>()});
  R.push_back({"zip", "TArchiveFile", "ZIP archive (each member a document)", "application/zip", {"zip"},
               TArchiveFile::DetectZip, Factory<TArchiveFile>()});
  if (TArchiveFile::HasLibArchive()) {
    R.push_back({"tar", "TArchiveFile", "tar archive (also compressed: .tar.gz, .tgz, .tar.bz2, .tar.xz)",
                 "application/x-tar", {"tar"}, TArchiveFile::DetectTar, Factory<TArchiveFile>()});
    R.push_back({"gzip", "TArchiveFile", "gzip-compressed file or tar archive", "application/gzip",
                 {"gz", "tgz"}, TArchiveFile::DetectGzip, Factory<TArchiveFile>()});
    R.push_back({"bzip2", "TArchiveFile", "bzip2-compressed file or tar archive", "application/x-bzip2",
                 {"bz2", "tbz2", "tbz"}, TArchiveFile::DetectBzip2, Factory<TArchiveFile>()});
    R.push_back({"xz", "TArchiveFile", "xz-compressed file or tar archive", "application/x-xz", {"xz", "txz"},
                 TArchiveFile::DetectXz, Factory<TArchiveFile>()});
    R.push_back({"7z", "TArchiveFile", "7z archive (each member a document)", "application/x-7z-compressed", {"7z"},
                 TArchiveFile::Detect7z, Factory<TArchiveFile>()});
  }
  // Last: any other reader that knows the bytes wins over text.
  R.push_back({"text", "TPlainTextDocument", "Plain text (any encoding; also .csv, .md, .log)", "text/plain",
               {"txt", "text", "csv", "tsv", "md", "markdown", "log"}, PlainTextDetector,
               Factory<TPlainTextDocument>()});
  return R;
}
}  // namespace

const std::vector<TReaderInfo>& ReaderRegistry() {
  static const std::vector<TReaderInfo> Registry = BuildRegistry();
  return Registry;
}

const TReaderInfo* FindReaderByName(std::string_view Name) {
  for (const TReaderInfo& R : ReaderRegistry())
    if (R.Name == Name) return &R;
  return nullptr;
}

const TReaderInfo* FindReaderByClassName(std::string_view ClassName) {
  for (const TReaderInfo& R : ReaderRegistry())
    if (R.ClassName == ClassName) return &R;
  return nullptr;
}

const TReaderInfo* DetectReader(std::string_view Data, const std::string& FileName) {
  TDetectProbe Probe(Data, FileName);
  return DetectReader(Probe);
}

const TReaderInfo* DetectReader(TDetectProbe& Probe) {
  const std::string& Ext = Probe.Extension();
  auto Named = [&](const TReaderInfo& R) {
    return !Ext.empty() && std::find(R.Extensions.begin(), R.Extensions.end(), Ext) != R.Extensions.end();
  };
  const TReaderInfo* Best = nullptr;
  int BestScore = 0;
  bool BestHasExt = false;
  for (const TReaderInfo& R : ReaderRegistry()) {
    int Score = R.Detect ? R.Detect(Probe) : 0;
    if (Score == 0) continue;
    bool HasExt = Named(R);
    if (Score > BestScore || (Score == BestScore && HasExt && !BestHasExt)) {
      Best = &R;
      BestScore = Score;
      BestHasExt = HasExt;
    }
  }
  if (Best) return Best;
  // No signature matched: formats without one (plain Write or text-like
  // files) are still tried by extension, then any reader named by the
  // extension (it reads what it can, or reports why it cannot).
  for (const TReaderInfo& R : ReaderRegistry())
    if (Named(R) && !R.Detect) return &R;
  for (const TReaderInfo& R : ReaderRegistry())
    if (Named(R)) return &R;
  return nullptr;
}

}  // namespace docsift
