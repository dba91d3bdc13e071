#include "framework/DocumentSink.h"

namespace docsift {

namespace {
struct TPartName {
  TDocumentPart Part;
  const char* Name;
};
constexpr TPartName kPartNames[] = {
    {dpBody, "body"},         {dpHeaders, "headers"},       {dpFooters, "footers"},
    {dpFootnotes, "footnotes"}, {dpEndnotes, "endnotes"},   {dpComments, "comments"},
    {dpTextBoxes, "text_boxes"}, {dpSpeakerNotes, "speaker_notes"}, {dpMacros, "macros"},
};
}  // namespace

const char* DocumentPartName(TDocumentPart Part) {
  for (const TPartName& P : kPartNames)
    if (P.Part == Part) return P.Name;
  return "body";
}

TDocumentPart DocumentPartOfList(std::string_view ListName) {
  if (ListName == "annotations") return dpComments;
  if (ListName == "notes") return dpSpeakerNotes;
  for (const TPartName& P : kPartNames)
    if (ListName == P.Name) return P.Part;
  return dpBody;
}

}  // namespace docsift
