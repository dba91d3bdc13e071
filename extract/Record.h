// JSON forms of an extraction: the properties object and the one-line
// record the command, the batch runner and the server write.
#pragma once
#include <string>

#include "extract/Extract.h"

namespace docsift {

// {"title":"...","author":"...",...}: empty and zero values left out, dates
// in ISO 8601.
void AppendPropertiesJson(std::string& Out, const TQDWordSummaryInformation* Info);

// {"file":...,"reader":...,"status":...,"text":...,<part>:...,"properties":{...}}
struct TRecordOptions {
  bool Text = true;      // the text and parts; false: their sizes only
  bool Embedded = false; // "embedded": [the embedded documents' records]
};
void AppendRecordJson(std::string& Out, const TExtraction& E, const TRecordOptions& Options = {});

// One embedded document's record: {"path":...,"parent":...,"depth":N,
// "name":...,"size":N,"sha256":...,"format":<MIME type>, then the fields
// of AppendRecordJson (without "file")}.
void AppendEmbeddedRecordJson(std::string& Out, const TEmbeddedDocument& D, const TRecordOptions& Options = {});

// The embedded documents' text as the command shows it after the
// document's own: for each one that has text, a blank line, "==> PATH <==",
// then its text and parts.
void AppendEmbeddedText(std::string& Out, const TExtraction& E);

}  // namespace docsift
