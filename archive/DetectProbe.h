// What format detection looks at: the bytes, the file name's extension, and
// the ZIP archive or compound file the bytes hold, each opened at most once
// and only when a detector asks for it. Every reader's detector gets the
// same probe, so containers are not reopened reader after reader.
#pragma once
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace docsift {

class TZipArchive;
class TOleStorage;

// True when Data starts like a ZIP archive (a local header or an empty
// archive's end record), or its end record is still there (a damaged first
// header). The one ZIP signature test of detection and the ZIP readers.
bool LooksLikeZip(std::string_view Data);

class TDetectProbe {
public:
  explicit TDetectProbe(std::string_view Data, std::string_view FileName = {});
  ~TDetectProbe();
  TDetectProbe(const TDetectProbe&) = delete;
  TDetectProbe& operator=(const TDetectProbe&) = delete;

  std::string_view Data() const { return FData; }
  // The first bytes (at most N), where signatures and root elements are.
  std::string_view Head(size_t N = 4096) const { return FData.substr(0, N); }
  // Lower case, without the dot; "" when the name has none.
  const std::string& Extension() const { return FExtension; }

  bool IsZip() const { return FIsZip; }
  // The archive, opened on first use; nullptr when the bytes are no
  // readable ZIP archive.
  const TZipArchive* Zip();
  // The content of the "mimetype" member (trimmed), or "". The common
  // layout (stored first, as package formats require) is read in place.
  std::string ZipMimeType();
  // A member of that name (ASCII case ignored).
  bool ZipHasMember(std::string_view Name);
  // The name of the first member whose name ends with Suffix (ASCII case ignored), or "".
  std::string ZipFindMemberBySuffix(std::string_view Suffix);

  bool IsStorage() const { return FIsStorage; }
  // The compound file, opened on first use; nullptr when unreadable.
  TOleStorage* Storage();

  // Containers opened so far (each kind once at most).
  int ContainerOpens() const { return FOpens; }

  // For the chosen reader, loading Data: when Data are the bytes the probe
  // looked at, the archive (compound file) it opened, or opens now, over
  // them; a failure to open it is raised again, as opening would raise it.
  // nullptr for other bytes, or bytes that are no such container.
  TZipArchive* ZipFor(std::string_view Data);
  TOleStorage* StorageFor(std::string_view Data);

private:
  bool Same(std::string_view Data) const;

  std::string_view FData;
  std::string FExtension;
  bool FIsZip, FIsStorage;
  bool FZipTried = false, FStorageTried = false;
  std::unique_ptr<TZipArchive> FZip;
  std::unique_ptr<TOleStorage> FStorage;
  std::exception_ptr FZipError, FStorageError;
  int FOpens = 0;
};

// A reader's archive over Data (which must outlive it): the probe's when it
// looked at the same bytes, else Own loaded over them. Raises what loading
// raises.
TZipArchive& ZipOver(TDetectProbe* Probe, std::string_view Data, TZipArchive& Own);
// A reader's compound file over Data (which must outlive it), the same way.
TOleStorage& StorageOver(TDetectProbe* Probe, std::string_view Data, std::unique_ptr<TOleStorage>& Own);

}  // namespace docsift
