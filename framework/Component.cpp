#include "framework/Component.h"

#include <algorithm>

namespace docsift {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  if (FOwner) {
    auto& V = FOwner->FComponents;
    V.erase(std::remove(V.begin(), V.end(), this), V.end());
  }
  for (TComponent* C : FComponents) C->FOwner = nullptr;
}

}  // namespace docsift
