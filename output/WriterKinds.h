// The writers behind CreateWriter, one per output form.
#pragma once
#include <memory>

#include "output/TextWriter.h"

namespace docsift {

std::unique_ptr<TTextWriter> NewPlainWriter(const TWriterOptions& Options);
std::unique_ptr<TTextWriter> NewRTFWriter(const TWriterOptions& Options);
std::unique_ptr<TTextWriter> NewHTMLWriter(const TWriterOptions& Options);
std::unique_ptr<TTextWriter> NewMarkdownWriter(const TWriterOptions& Options);
std::unique_ptr<TTextWriter> NewBlocksWriter(const TWriterOptions& Options);

// AppendEmbeddedOutput for each form that frames its document; false when
// Out or Child is not a document of that writer (Out unchanged).
bool AppendEmbeddedRTF(std::string& Out, std::string_view Path, std::string_view Child);
bool AppendEmbeddedHTML(std::string& Out, std::string_view Path, std::string_view Child, std::string_view Prefix);
void AppendEmbeddedMarkdown(std::string& Out, std::string_view Path, std::string_view Child, std::string_view Prefix);
bool AppendEmbeddedBlocks(std::string& Out, std::string_view Path, std::string_view Child);

}  // namespace docsift
