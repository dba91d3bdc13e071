// Archives: ZIP (archive/QDWZipFile.h) and, through libarchive where the
// library was built with it, tar, gzip, bzip2, xz and 7z (compressed tar
// files too). An archive has no text of its own: each member is an embedded
// document handed to the host's handler (framework/Embedded.h).
#pragma once
#include <string>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"

namespace docsift {

class TArchiveFile : public TMSWBaseDocument {
public:
  using TMSWBaseDocument::TMSWBaseDocument;
  void LoadFromStream(TStream& Stream) override;

  // 1 for a ZIP archive that is no package of another format (a .zip name
  // takes any), else 0; package readers score higher.
  static int DetectZip(TDetectProbe& Probe);
  // 3 for a tar header ("ustar" at 257) or a gzip, bzip2, xz or 7z
  // signature, when libarchive is there; else 0.
  static int DetectTar(TDetectProbe& Probe);
  static int DetectGzip(TDetectProbe& Probe);
  static int DetectBzip2(TDetectProbe& Probe);
  static int DetectXz(TDetectProbe& Probe);
  static int Detect7z(TDetectProbe& Probe);
  // True when the library was built with libarchive.
  static bool HasLibArchive();

private:
  void ReadZip(std::string_view Data);
  void ReadOther(std::string_view Data);
};

}  // namespace docsift
