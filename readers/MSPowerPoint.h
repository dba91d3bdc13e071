// PowerPoint 97-2003 presentations (.ppt, .pps, .pot): a compound file whose
// "PowerPoint Document" stream is a tree of records. The "Current User"
// stream points at the newest user edit; the chain of edits back to the
// first gives the persist directory (the newest offset of every persist
// object wins), and the document container found through it lists the
// slides and notes in order. Each slide's drawing holds its shapes with
// their anchors, placeholder kinds and text (its own, or the outline text
// of the slide list that a shape refers to); tables are groups of cell
// shapes. The text boxes of the masters are given once, with the first
// slide that shows them (their placeholders never); the footer the
// header-and-footer settings show goes to the footers. PowerPoint 95 files
// are read through their search text. Presentations encrypted with RC4 CryptoAPI
// are decrypted with the document password; summary properties come from
// the property-set streams.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "readers/SlideShow.h"

namespace docsift {

class TOleStorage;
class TWordRC4Decryptor;

class TMSPowerPointDocument : public TSlideShowDocument {
public:
  explicit TMSPowerPointDocument(TComponent* AOwner = nullptr);
  ~TMSPowerPointDocument() override;

  void LoadFromFile(const std::string& AFileName) override;
  void LoadFromStream(TStream& Stream) override;
  // The property sets' file times are kept as local times, like Word's.
  bool LocalPropertyDates() const override { return true; }

  // 3 for a compound file with a "PowerPoint Document" stream, else 0.
  static int DetectSignature(TDetectProbe& Probe);

  // Most user edits followed back from the newest.
  static constexpr int kMaxEdits = 4096;

private:
  void ReadDocumentStream(const TOleStorage& Storage);
  // Follows the user edits from the newest back, filling the persist
  // directory; returns the newest edit's document persist id.
  uint32_t ReadEdits(uint32_t NewestEdit, uint32_t* CryptSessionId);
  void Decrypt(uint32_t CryptSessionId);
  void ReleaseStream();
  // The text kept for searching (PowerPoint 95 and older), in the code page
  // of the property sets.
  void ReadSearchText(std::string_view Text);
  // The record of a persist object (its header and body), or "".
  std::string_view PersistRecord(uint32_t Id) const;

  // The document stream (decrypted when it was encrypted): a view of the
  // file's bytes where its sectors follow one another, else of a copy.
  std::string_view FStream;
  std::unique_ptr<TMemoryStream> FStreamData;
  std::string FDecrypted;
  std::map<uint32_t, uint32_t> FPersist;   // persist id -> offset
  int FPropertyCodePage = 0;               // the summary property set's code page
};

}  // namespace docsift
