#include "support/PdbBuilder.h"

#include "support/TestSupport.h"

namespace docsift::test {

std::string TPdbBuilder::Build() const {
  TBytes Record0;
  if (Peanut) {
    Record0.U16BE(Compression).Zeros(6).U16BE(static_cast<uint16_t>(Records.size() + 1)).Zeros(106);
  } else {
    Record0.U16BE(Compression).U16BE(Encryption).U32BE(0).U16BE(static_cast<uint16_t>(Records.size()))
        .U16BE(4096).U32BE(0);
  }
  TBytes F;
  F.Raw("Test book").Zeros(32 - 9).Zeros(28);
  F.Raw(Peanut ? "PNRD" : Type).Raw(Peanut ? "PPRS" : Creator).Zeros(8);
  uint16_t Count = static_cast<uint16_t>(Records.size() + 1);
  F.U16BE(Count);
  uint32_t Offset = 78 + 8u * Count;
  F.U32BE(Offset).U32BE(0);
  Offset += static_cast<uint32_t>(Record0.Size());
  for (const auto& R : Records) {
    F.U32BE(Offset).U32BE(0);
    Offset += static_cast<uint32_t>(R.size());
  }
  F.Raw(Record0.Data);
  for (std::string R : Records) {
    if (Peanut)
      for (char& C : R) C = static_cast<char>(C ^ 0xA5);
    F.Raw(R);
  }
  return F.Data;
}

std::string PdbBook(const std::string& Text) {
  TPdbBuilder B;
  B.Records = {Text};
  return B.Build();
}

}  // namespace docsift::test
