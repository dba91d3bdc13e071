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

}  // namespace docsift
