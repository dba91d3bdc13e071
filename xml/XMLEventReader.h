// The streaming pattern of the XML document readers, written once: the
// engine's events drive a handler that keeps only the elements it cares
// about. Each closed element is freed at once, so memory stays flat however
// long the text; elements that a truncated text leaves open are ended, so
// what they hold is not lost.
#pragma once
#include <string_view>

#include "xml/QDWXML.h"

namespace docsift {

class TXMLEventReader {
public:
  virtual ~TXMLEventReader() = default;
  // True when the last text parsed was not empty but held no markup.
  bool HeldNoMarkup() const { return FHeldNoMarkup; }

protected:
  // Parses Xml with an engine owned by Owner, until the end or Cancelled().
  void ParseEvents(std::string_view Xml, TComponent* Owner);
  // The same, reading the text piece by piece (a ZIP member as it is
  // inflated): a large part costs time, not memory.
  void ParseEvents(TByteSource& Source, TComponent* Owner);

  // An element starts: Accept = false skips its whole subtree.
  virtual void OnTag(std::u16string_view Name, std::u16string_view Attrs, bool& Accept) = 0;
  // Character data, in document order.
  virtual void OnText(std::u16string_view Text) = 0;
  // The content of a CDATA section (no references in it), before the
  // section's own OnTag (named "![CDATA[").
  virtual void OnCData(std::u16string_view) {}
  // The innermost element the handler accepted ends.
  virtual void OnEnd() = 0;
  // After OnEnd: true when the closed node may be freed now. A handler that
  // reads a closed subtree as a whole (a metadata block) keeps it until its
  // outermost element is closed.
  virtual bool OnClosed(TQDXMLItem* Node) { return true; }
  virtual bool Cancelled() const = 0;
  // Elements the handler still holds open (the text ended early).
  virtual bool HasOpenElements() const = 0;

private:
  template <typename TLoad>
  void Parse(TComponent* Owner, TLoad Load);
  bool FHeldNoMarkup = false;
};

template <typename TLoad>
void TXMLEventReader::Parse(TComponent* Owner, TLoad Load) {
  TQDXMLEngine Engine(Owner);
  Engine.OnTag = [this](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Name, std::u16string_view Value,
                        std::u16string_view Attrs, bool& Accept) {
    if (Name == u"![CDATA[") OnCData(Value);
    OnTag(Name, Attrs, Accept);
  };
  Engine.OnText = [this](TQDXMLEngine*, TQDXMLItem*, std::u16string_view Text) { OnText(Text); };
  Engine.OnAfterTag = [this, &Engine](TQDXMLEngine*, TQDXMLItem*& Node, bool& Cancel) {
    if (Node == Engine.RootItem()) return;
    OnEnd();
    if (OnClosed(Node) && Node->ParentItem()) TQDXMLItem::Free(Node);
    if (Cancelled()) Cancel = true;
  };
  Load(Engine);
  FHeldNoMarkup = Engine.HeldNoMarkup();
  while (HasOpenElements() && !Cancelled()) OnEnd();
}

inline void TXMLEventReader::ParseEvents(std::string_view Xml, TComponent* Owner) {
  Parse(Owner, [Xml](TQDXMLEngine& Engine) { Engine.LoadFromBytes(Xml); });
}

inline void TXMLEventReader::ParseEvents(TByteSource& Source, TComponent* Owner) {
  Parse(Owner, [&Source](TQDXMLEngine& Engine) { Engine.LoadFromSource(Source); });
}

}  // namespace docsift
