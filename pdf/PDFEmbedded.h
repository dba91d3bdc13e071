// Files attached to a PDF document: the EmbeddedFiles name tree of the
// catalog and the file-attachment annotations of the pages, each handed to
// the document's embedded-document handler once.
#pragma once

namespace docsift {

class TMSWBaseDocument;
class TPDFFile;

void AddPDFAttachments(TMSWBaseDocument& Doc, TPDFFile& File);

}  // namespace docsift
