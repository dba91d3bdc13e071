// Pieces every reader of Office Open XML packages needs: the relationship
// parts that link the package's parts, part names resolved against the
// folder of the part that names them, and the core and extended properties
// (docProps/core.xml, docProps/app.xml).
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

// The Relationship elements of a relationship part, in document order.
std::vector<TRelationship> ParseRelationships(std::string_view Bytes);

// A relationship target resolved against the folder of its source part
// ("ppt/slides/"): "/x" is from the package root, ".." steps up, "\" is
// read as "/".
std::string ResolvePartTarget(const std::string& Folder, std::string Target);
// "ppt/slides/slide1.xml" -> "ppt/slides/".
std::string PartFolder(const std::string& Part);
// "ppt/slides/slide1.xml" -> "ppt/slides/_rels/slide1.xml.rels".
std::string PartRelsName(const std::string& Part);
// True when the relationship type ends with "/" + Kind (".../slide").
bool RelationshipIs(const TRelationship& R, std::string_view Kind);

// Reads docProps/core.xml or docProps/app.xml into Sum (the first of each
// property counts; prefixes vary between writers).
void ReadOpenXmlProperties(std::string_view Bytes, TQDWordSummaryInformation& Sum);

}  // namespace docsift
