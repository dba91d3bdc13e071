// The C interface over Extract: a result keeps the extraction and the JSON
// strings made for it on demand.
#include <new>
#include <optional>

#include "extract/Extract.h"
#include "extract/Record.h"
#include "extract/docsift.h"

struct docsift_result {
  docsift::TExtraction Extraction;
  std::optional<std::string> PropertiesJson;
  std::optional<std::string> RecordJson;
};

namespace {

docsift::TExtractOptions ToOptions(const docsift_options* O) {
  docsift::TExtractOptions R;
  if (!O) return R;
  R.Form = O->form == DOCSIFT_RTF        ? docsift::ofRTF
           : O->form == DOCSIFT_HTML     ? docsift::ofHTML
           : O->form == DOCSIFT_MARKDOWN ? docsift::ofMarkdown
           : O->form == DOCSIFT_BLOCKS   ? docsift::ofBlocks
                                         : docsift::ofPlain;
  R.BodyOnly = O->body_only != 0;
  R.MaxLength = O->max_length > 0 && O->max_length <= 0x7FFFFFFF ? static_cast<int32_t>(O->max_length) : 0;
  if (O->password) R.Passwords.push_back(O->password);
  R.IncludeHidden = O->include_hidden != 0;
  R.AnsiCodePage = O->ansi_codepage > 0 ? O->ansi_codepage : 0;
  if (O->reader) R.Reader = O->reader;
  if (O->file_name) R.FileName = O->file_name;
  R.FirstPage = O->first_page > 0 ? O->first_page : 0;
  R.LastPage = O->last_page > 0 ? O->last_page : 0;
  return R;
}

docsift_result* Wrap(docsift::TExtraction&& E) {
  auto* R = new (std::nothrow) docsift_result;
  if (R) R->Extraction = std::move(E);
  return R;
}

const char* Str(const docsift_result* R, const std::string docsift::TExtraction::*Field) {
  return R ? (R->Extraction.*Field).c_str() : "";
}

}  // namespace

extern "C" {

docsift_result* docsift_extract_file(const char* path, const docsift_options* options) {
  try {
    return Wrap(docsift::Extract(path ? path : "", ToOptions(options)));
  } catch (...) {
    return nullptr;
  }
}

docsift_result* docsift_extract_memory(const void* data, size_t size, const docsift_options* options) {
  try {
    std::string_view Bytes(data ? static_cast<const char*>(data) : "", data ? size : 0);
    return Wrap(docsift::ExtractBytes(Bytes, ToOptions(options)));
  } catch (...) {
    return nullptr;
  }
}

void docsift_free(docsift_result* result) { delete result; }

const char* docsift_status(const docsift_result* result) {
  return result ? docsift::ExtractStatusName(result->Extraction.Status) : "out-of-memory";
}

int docsift_succeeded(const docsift_result* result) { return result && result->Extraction.Succeeded(); }

const char* docsift_message(const docsift_result* result) {
  return result ? result->Extraction.Message.c_str() : "out of memory";
}

const char* docsift_text(const docsift_result* result, size_t* length) {
  if (length) *length = result ? result->Extraction.Text.size() : 0;
  return Str(result, &docsift::TExtraction::Text);
}

size_t docsift_part_count(const docsift_result* result) { return result ? result->Extraction.Parts.size() : 0; }

const char* docsift_part_name(const docsift_result* result, size_t index) {
  if (!result || index >= result->Extraction.Parts.size()) return "";
  return result->Extraction.Parts[index].Name.c_str();
}

const char* docsift_part_text(const docsift_result* result, size_t index, size_t* length) {
  if (length) *length = 0;
  if (!result || index >= result->Extraction.Parts.size()) return "";
  if (length) *length = result->Extraction.Parts[index].Text.size();
  return result->Extraction.Parts[index].Text.c_str();
}

const char* docsift_reader(const docsift_result* result) { return Str(result, &docsift::TExtraction::Reader); }

const char* docsift_mime_type(const docsift_result* result) { return Str(result, &docsift::TExtraction::MimeType); }

const char* docsift_properties_json(const docsift_result* result) {
  if (!result) return "{}";
  try {
    if (!result->PropertiesJson) {
      std::string J;
      docsift::AppendPropertiesJson(J, result->Extraction.HasProperties ? &result->Extraction.Properties : nullptr);
      const_cast<docsift_result*>(result)->PropertiesJson = std::move(J);
    }
    return result->PropertiesJson->c_str();
  } catch (...) {
    return "{}";
  }
}

const char* docsift_record_json(const docsift_result* result) {
  if (!result) return "{}";
  try {
    if (!result->RecordJson) {
      std::string J;
      docsift::AppendRecordJson(J, result->Extraction);
      const_cast<docsift_result*>(result)->RecordJson = std::move(J);
    }
    return result->RecordJson->c_str();
  } catch (...) {
    return "{}";
  }
}

size_t docsift_warning_count(const docsift_result* result) { return result ? result->Extraction.Warnings.size() : 0; }

const char* docsift_warning(const docsift_result* result, size_t index) {
  if (!result || index >= result->Extraction.Warnings.size()) return "";
  return result->Extraction.Warnings[index].c_str();
}

int docsift_page_count(const docsift_result* result) { return result ? result->Extraction.Pages : 0; }

const char* docsift_version(void) { return docsift::Version(); }

}  // extern "C"
