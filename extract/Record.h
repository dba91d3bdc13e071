// JSON forms of an extraction: the properties object and the one-line
// record the command, the batch runner and the server write.
#pragma once
#include <string>

#include "extract/Extract.h"

namespace docsift {

// {"title":"...","author":"...",...}: empty and zero values left out, dates
// in ISO 8601 with "Z" (the record's dates are taken as UTC).
void AppendPropertiesJson(std::string& Out, const TQDWordSummaryInformation* Info);

// {"file":...,"reader":...,"status":...,"text":...,<part>:...,"properties":{...}}
struct TRecordOptions {
  bool Text = true;      // the text and parts; false: their sizes only
};
void AppendRecordJson(std::string& Out, const TExtraction& E, const TRecordOptions& Options = {});

}  // namespace docsift
