// The work one document may cost: bytes decoded (decompressed members and
// streams, together), content operators interpreted and text kept. Every
// container member, stream and nested document a reader opens for one
// document charges the same budget, so a small hostile file cannot make the
// reader spend gigabytes by repeating a part (a member read twice, eight
// references to one stream). Reaching a limit stops that kind of work: the
// decoder returns what it produced so far, the reader keeps the text it has
// and the document gets one warning per limit.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace docsift {

// The settings (0 for a limit means its default).
struct TWorkLimits {
  // The defaults grow with the input (a large file may hold that much real
  // work) from a floor that no small file needs to reach.
  // Decoded bytes: default max(256 MiB, 100 x the input size).
  uint64_t MaxDecoded = 0;
  // Content operators and operands (PDF page descriptions and forms):
  // default max(10 million, 4 x the input size).
  uint64_t MaxOperators = 0;
  // Text kept (bytes of the stored UTF-16 text and its per-line overhead):
  // default max(128 MiB, 32 x the input size).
  uint64_t MaxKeptText = 0;

  static constexpr uint64_t kDecodedFloor = 256ull << 20;
  static constexpr uint64_t kDecodedFactor = 100;
  static constexpr uint64_t kOperatorsFloor = 10'000'000;
  static constexpr uint64_t kOperatorsFactor = 4;
  static constexpr uint64_t kKeptTextFloor = 128ull << 20;
  static constexpr uint64_t kKeptTextFactor = 32;
};

enum TWorkKind { wkDecoded, wkOperators, wkKeptText };

class TWorkBudget {
public:
  // Starts a document of InputSize bytes: every limit full again.
  void Reset(uint64_t InputSize) {
    auto Default = [InputSize](uint64_t Set, uint64_t Floor, uint64_t Factor) {
      if (Set) return Set;
      return std::max(Floor, InputSize > UINT64_MAX / Factor ? UINT64_MAX : InputSize * Factor);
    };
    FLeft[wkDecoded] = Default(FLimits.MaxDecoded, TWorkLimits::kDecodedFloor, TWorkLimits::kDecodedFactor);
    FLeft[wkOperators] = Default(FLimits.MaxOperators, TWorkLimits::kOperatorsFloor, TWorkLimits::kOperatorsFactor);
    FLeft[wkKeptText] = Default(FLimits.MaxKeptText, TWorkLimits::kKeptTextFloor, TWorkLimits::kKeptTextFactor);
    for (int K = 0; K < 3; ++K) {
      FLimit[K] = FLeft[K];
      FReached[K] = false;
    }
  }
  // The limit in force for the current document.
  uint64_t Limit(TWorkKind Kind) const { return FLimit[Kind]; }

  const TWorkLimits& Limits() const { return FLimits; }
  void SetLimits(const TWorkLimits& Value) { FLimits = Value; }

  // What is left of one kind.
  uint64_t Left(TWorkKind Kind) const { return FLeft[Kind]; }
  bool Exhausted(TWorkKind Kind) const { return FLeft[Kind] == 0; }
  bool Reached(TWorkKind Kind) const { return FReached[Kind]; }

  // Takes N units. True when they were all available; otherwise what was
  // left is taken, the limit counts as reached (one warning) and the
  // caller stops that work.
  bool Charge(TWorkKind Kind, uint64_t N) {
    if (N <= FLeft[Kind]) {
      FLeft[Kind] -= N;
      return true;
    }
    FLeft[Kind] = 0;
    Reach(Kind);
    return false;
  }

  // The largest output a decoder may produce now: Cap, or less when the
  // budget has less left. After decoding, the caller charges the bytes it
  // got; Cut says the output stopped at a cap that came from the budget
  // (the limit is then reached and reported).
  uint64_t DecodeCap(uint64_t Cap) const { return std::min(Cap, FLeft[wkDecoded]); }
  void ChargeDecoded(uint64_t Produced, bool Cut) {
    FLeft[wkDecoded] -= std::min(Produced, FLeft[wkDecoded]);
    if (Cut) {
      FLeft[wkDecoded] = 0;
      Reach(wkDecoded);
    }
  }

  // Marks a limit as reached (one warning per document and kind).
  void Reach(TWorkKind Kind) {
    if (FReached[Kind]) return;
    FReached[Kind] = true;
    if (OnLimit) OnLimit(Kind, Message(Kind));
  }

  // Called once per limit reached, with a one-line message.
  std::function<void(TWorkKind Kind, const std::string& Message)> OnLimit;

  std::string Message(TWorkKind Kind) const {
    switch (Kind) {
      case wkDecoded:
        return "limit of decoded data reached (" + std::to_string(FLimit[wkDecoded]) +
               " bytes): the rest of the document was not read";
      case wkOperators:
        return "limit of content operators reached (" + std::to_string(FLimit[wkOperators]) +
               "): the rest of the document was not read";
      default:
        return "limit of kept text reached (" + std::to_string(FLimit[wkKeptText]) +
               " bytes): the rest of the document was not read";
    }
  }

private:
  TWorkLimits FLimits;
  uint64_t FLimit[3] = {TWorkLimits::kDecodedFloor, TWorkLimits::kOperatorsFloor, TWorkLimits::kKeptTextFloor};
  uint64_t FLeft[3] = {TWorkLimits::kDecodedFloor, TWorkLimits::kOperatorsFloor, TWorkLimits::kKeptTextFloor};
  bool FReached[3] = {false, false, false};
};

}  // namespace docsift
