// Pieces shared by the readers of Office XML packages (DOCX, XLSX): the
// relationship parts, relationship targets resolved to member names, and
// the core and extended properties (docProps/core.xml, docProps/app.xml).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace docsift {

class TQDWordSummaryInformation;

struct TRelationship {
  std::string Id, Type, Target;
  bool External = false;
};

// The Relationship elements of a ".rels" part (empty for empty bytes).
std::vector<TRelationship> ParseRelationships(std::string_view Bytes);
// A relationship target resolved against the folder of its source part
// ("word/"): "/x" is from the package root, ".." steps up.
std::string ResolveTarget(const std::string& Folder, std::string Target);
// "xl/workbook.xml" -> "xl/".
std::string FolderOf(const std::string& Part);
// "word/document.xml" -> "word/_rels/document.xml.rels".
std::string RelsOf(const std::string& Part);
// True when Type ends with Suffix ("/officeDocument").
bool RelTypeIs(std::string_view Type, std::string_view Suffix);
// The package's main part: the target of its officeDocument relationship
// (in _rels/.rels bytes PackageRels) when Has says the package holds it,
// else Fallback.
template <typename THas>
std::string MainPartOf(std::string_view PackageRels, THas&& Has, const std::string& Fallback) {
  for (const TRelationship& R : ParseRelationships(PackageRels))
    if (!R.External && RelTypeIs(R.Type, "/officeDocument")) {
      std::string Target = ResolveTarget("", R.Target);
      if (Has(Target)) return Target;
    }
  return Fallback;
}
// Reads docProps/core.xml or docProps/app.xml (bytes) into Sum; the first
// element of each name counts.
void ReadPackageProperties(std::string_view Bytes, TQDWordSummaryInformation& Sum);

}  // namespace docsift
