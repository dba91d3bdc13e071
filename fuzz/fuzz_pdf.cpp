// PDF object layer: cross-reference reading and repair, object lookup,
// object streams, filters, the security handler and the document
// information, through a whole load; then every object of the table is
// fetched and every stream decoded.
#include "fuzz/FuzzReader.h"
#include "pdf/QDWPDF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace docsift;
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  // The real limits: the document's work budget bounds the decoding of
  // the load and of the streams decoded below.
  TQDPDFReader Doc;
  Doc.SetPassword("user");
  auto S = TMemoryStream::View(Bytes);
  try {
    Doc.LoadFromStream(*S);
  } catch (const Exception&) {
  }
  TPDFFile& F = Doc.File();
  int Count = std::min(F.XRefs().Count(), 2000);
  for (int N = 1; N < Count; ++N) {
    try {
      TPDFObject O = F.GetObject(N);
      if (O.IsStream()) F.DecodeStream(O);
      Doc.GetBodyByRefNo(nullptr, N);
    } catch (const Exception&) {
    }
  }
  return 0;
}
