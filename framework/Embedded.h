// Documents inside documents: a reader that holds other documents (archive
// members, e-mail attachments, embedded objects) hands each one to the
// host's handler while it reads. The host decides what to do with it (read
// it as a document of its own, keep its bytes) and keeps the limits that
// count across the whole tree of one input.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace docsift {

struct TEmbeddedItem {
  // The name inside the container: a member path ("documents/a.docx"), an
  // attachment's file name, a part name. May be empty or hostile: hosts
  // sanitise it before using it as a file name.
  std::string Name;
  // The embedded document's bytes (valid during the call only).
  std::string_view Data;
  // A MIME type the container declares for it, or "".
  std::string MimeType;
  // The document's full size when Data is not all of it (a member larger
  // than the tree may still decode is offered with its size only, and the
  // host refuses it); 0: Data is the whole document.
  uint64_t Size = 0;
  uint64_t FullSize() const { return Size ? Size : Data.size(); }
};

class TEmbeddedHandler {
public:
  virtual ~TEmbeddedHandler() = default;
  // One embedded document. False when a limit of the whole tree was reached:
  // the container stops handing out documents (the host has warned).
  virtual bool Add(const TEmbeddedItem& Item) = 0;
  // Bytes the container may still decode for embedded documents before the
  // tree's limit is reached (a cap for decompressing members).
  virtual uint64_t BytesLeft() const = 0;
};

}  // namespace docsift
