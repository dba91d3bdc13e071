// The object and component bases: a component knows its owner, and an
// owner knows the components it holds. Containers (ZIP archives, the XML
// engine) and documents share them without knowing about each other.
#pragma once
#include <string>
#include <vector>

namespace docsift {

class TObject {
public:
  virtual ~TObject() = default;
};

// Owner-aware component base: an owner does not delete the components it holds.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  TComponent* Owner() const { return FOwner; }
  const std::vector<TComponent*>& Components() const { return FComponents; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }

private:
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
  std::string FName;
};

}  // namespace docsift
