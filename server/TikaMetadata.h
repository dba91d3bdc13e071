// An extraction's properties under the metadata keys of the Tika server
// ("dc:title", "dcterms:created", "xmpTPg:NPages", ...) and the answer forms
// built from them: JSON objects (one value: a string, several: an array;
// values are strings as Tika writes them) and CSV lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/Extract.h"

namespace docsift::server {

struct TMetaField {
  std::string Key;
  std::vector<std::string> Values;
};
using TMetadata = std::vector<TMetaField>;

// What the server knows besides the extraction.
struct TMetaContext {
  std::string ContentType;   // the document's MIME type ("" = the reader's)
  std::string ResourceName;  // the name the client gave
  int64_t ParseMillis = -1;  // < 0: left out
  bool Embedded = false;     // add X-TIKA:embedded_depth (the recursive form)
  int Depth = 0;             // its value: 0 for the input, N for a document N levels inside
  std::string ResourcePath;  // X-TIKA:embedded_resource_path of an embedded document ("/a.zip/b.pdf")
};

TMetadata TikaMetadata(const TExtraction& E, const TMetaContext& C);
// The field with exactly this key, or nullptr.
const TMetaField* FindMetaField(const TMetadata& M, std::string_view Key);

// The text of an extraction as the command prints it: the body, then each
// secondary part after a line break, then (WithEmbedded) the embedded
// documents' text, each after a line naming its path.
std::string ContentText(const TExtraction& E, bool WithEmbedded = true, TOutputForm Form = ofPlain);

// {"Content-Type":"application/pdf",...}; with Content, "X-TIKA:content" last.
void AppendMetadataJson(std::string& Out, const TMetadata& M, const std::string* Content);
// "key","value" lines; several values of one key follow each other on its line.
void AppendMetadataCsv(std::string& Out, const TMetadata& M);

}  // namespace docsift::server
