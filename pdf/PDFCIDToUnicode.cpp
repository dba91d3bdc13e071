#include <algorithm>

#include "pdf/generated/PDFCIDToUnicodeData.h"

namespace docsift {

const TQDCIDCollection* FindCIDCollection(std::string_view Ordering) {
  for (size_t I = 0; I < kCIDCollectionCount; ++I)
    if (Ordering == kCIDCollections[I].Ordering) return &kCIDCollections[I];
  return nullptr;
}

uint32_t CIDToUnicode(const TQDCIDCollection& C, uint32_t CID) {
  const TQDCIDRange* End = C.Ranges + C.Count;
  const TQDCIDRange* It =
      std::upper_bound(C.Ranges, End, CID, [](uint32_t V, const TQDCIDRange& R) { return V < R.CID; });
  if (It == C.Ranges) return 0;
  --It;
  return CID - It->CID < It->Count ? It->Unicode + (CID - It->CID) : 0;
}

}  // namespace docsift
