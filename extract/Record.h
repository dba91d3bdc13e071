// JSON forms of an extraction: the properties object and the one-line
// record the command, the batch runner and the server write.
#pragma once
#include <cstdint>
#include <string>

#include "extract/Extract.h"

namespace docsift {

// {"title":"...","author":"...",...}: empty and zero values left out, dates
// in ISO 8601 with "Z" (the record's dates are taken as UTC).
void AppendPropertiesJson(std::string& Out, const TQDWordSummaryInformation* Info);

// {"file":...,"reader":...,"status":...,"text":...,<part>:...,"properties":{...}}
struct TRecordOptions {
  bool Text = true;      // the text and parts; false: their sizes only
  bool Embedded = false; // "embedded": [the embedded documents' records]
};
void AppendRecordJson(std::string& Out, const TExtraction& E, const TRecordOptions& Options = {});

// What is known of an input file beside its extraction.
struct TInputFacts {
  std::string Sha256;    // lower-case hex; empty when not computed
  bool HasStat = false;  // a regular file: its modification time follows
  int64_t MTimeNs = 0;   // nanoseconds since 1970
};

// The record of a batch run, open: the extraction's record followed by
// "size", "mtime" (ISO 8601, UTC), "sha256" and "format" where known, and no
// closing brace (the runner adds its own fields, then the brace).
void AppendOpenBatchRecordJson(std::string& Out, const TExtraction& E, const TInputFacts& Facts,
                               const TRecordOptions& Options);

// One embedded document's record: {"path":...,"parent":...,"depth":N,
// "name":...,"size":N,"sha256":...,"format":<MIME type>, then the fields
// of AppendRecordJson (without "file")}.
void AppendEmbeddedRecordJson(std::string& Out, const TEmbeddedDocument& D, const TRecordOptions& Options = {});
// Each embedded document of E as such a record on a line of its own.
void AppendEmbeddedRecordLines(std::string& Out, const TExtraction& E, const TRecordOptions& Options = {});

// The embedded documents' text as the command shows it after the
// document's own: for each one that has text, a blank line, "==> PATH <==",
// then its text and parts. In the other forms each is taken into the one
// document (AppendEmbeddedOutput).
void AppendEmbeddedText(std::string& Out, const TExtraction& E, TOutputForm Form = ofPlain);

}  // namespace docsift
