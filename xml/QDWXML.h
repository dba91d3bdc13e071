// A small, forgiving, single-pass XML reader with tag events.
//
// The engine decodes the input once to UTF-16 (byte-order mark, else the
// declared encoding, else UTF-8 when the bytes are valid UTF-8, else the ANSI
// code page) and walks that buffer once, building a tree of TQDXMLItem nodes
// under RootItem() while it fires events:
//
//   OnTag(Sender, ParentNode, Name, Value, Attributes, Accept)
//       before an element is added under ParentNode. Value is the text right
//       after the start tag (up to the next markup), trimmed unless the
//       start tag carries xml:space="preserve"; Attributes is the raw
//       attribute text (leading blank included). Setting Accept = false
//       skips the element with all its content (nothing of it is added or
//       reported). Not fired for the first construct, which becomes the root
//       item (normally the "?xml" declaration, which then stays open so the
//       document element is its child).
//   OnAfterTag(Sender, Node, Cancel)
//       when an element is closed (by its end tag or "/>"). The handler may
//       free the node (TQDXMLItem::Free(Node)) to keep the tree small, and
//       may set Cancel to end the parse.
//   OnText(Sender, Node, Text)
//       every run of character data, untrimmed, in document order, with the
//       open item it belongs to (an extension for readers that need mixed
//       content exactly: "a <b>b</b> c" gives "a ", then "b", then b's
//       OnAfterTag, then " c" for the parent).
//
// Values, attribute values and OnText texts are raw XML text: entity and
// character references are still in them. Decode them once with
// ReplaceHTMLChars (or TQDXMLItem::GetTagValue, GetAttribute). Names keep
// their prefixes ("w:p"); end tags close the innermost open element whatever
// their name; malformed input never raises. Nesting deeper than MaxDepth is
// skipped; the tree is built and freed without recursion.
//
// Element values: the text after the start tag, followed by the (trimmed)
// text after the end tag of each child, concatenated without separator.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ByteSource.h"
#include "framework/Classes.h"
#include "framework/CodePage.h"
#include "framework/DateTime.h"
#include "framework/Component.h"

namespace docsift {

enum TQDXMLItemKind { ikProperty, ikAttribute, ikComment, ikCDATA };

class TQDXMLItem;
class TQDXMLEngine;

// The children of an item; the list owns them.
class TQDXMLItems {
public:
  TQDXMLItems() = default;
  ~TQDXMLItems() { Clear(); }
  TQDXMLItems(const TQDXMLItems&) = delete;
  TQDXMLItems& operator=(const TQDXMLItems&) = delete;

  int Count() const { return static_cast<int>(FList.size()); }
  // nullptr for an index outside the list.
  TQDXMLItem* Items(int Index) const;
  TQDXMLItem* operator[](int Index) const { return Items(Index); }
  std::vector<TQDXMLItem*>::const_iterator begin() const { return FList.begin(); }
  std::vector<TQDXMLItem*>::const_iterator end() const { return FList.end(); }
  // A new item under ParentItem (level = parent's level + 1), appended.
  TQDXMLItem* AddItem(TQDXMLItem* ParentItem);
  // Frees every item (and its subtree), last to first.
  void Clear();

private:
  friend class TQDXMLItem;
  std::vector<TQDXMLItem*> FList;
};

class TQDXMLItem {
public:
  explicit TQDXMLItem(TQDXMLItem* AOwner = nullptr);
  // Frees the subtree (iteratively) and removes the item from its parent.
  ~TQDXMLItem();
  TQDXMLItem(const TQDXMLItem&) = delete;
  TQDXMLItem& operator=(const TQDXMLItem&) = delete;
  // Frees Item (see the destructor) and sets it to nullptr. The engine's
  // root item is owned by the engine: freeing it only frees its children.
  static void Free(TQDXMLItem*& Item);

  TQDXMLItem* ParentItem() const { return FParentItem; }
  int Level() const { return FLevel; }
  const WideString& Attributes() const { return FAttributes; }
  void SetAttributes(std::u16string_view Value) { FAttributes.assign(Value); }
  TQDXMLItemKind Kind() const { return FKind; }
  void SetKind(TQDXMLItemKind Value) { FKind = Value; }
  const WideString& TagName() const { return FTagName; }
  void SetTagName(std::u16string_view Value) { FTagName.assign(Value); }
  // Raw text (references not decoded); "" and !ValueAssigned() when no text
  // was ever appended.
  const WideString& Value() const { return FValue; }
  bool ValueAssigned() const { return FValueAssigned; }
  void SetValue(std::u16string_view Value);
  void AppendValue(std::u16string_view Text);
  TQDXMLItems& Items() { return FItems; }
  const TQDXMLItems& Items() const { return FItems; }

  // First item named XMLTag (exact case) in a pre-order walk that starts at
  // this item itself and covers every level. ExpandAllLevels is accepted
  // for compatibility; the search always covers all levels.
  TQDXMLItem* GetChild(std::u16string_view XMLTag, bool ExpandAllLevels = false);
  // First direct child named XMLTag (ASCII case ignored), or nullptr.
  TQDXMLItem* FindDirectChild(std::u16string_view XMLTag) const;
  // The value without surrounding quotes (attribute items keep them).
  WideString GetTagXMLValue() const;
  // GetTagXMLValue with references decoded.
  WideString GetTagValue() const;
  // Turns the raw attribute text into ikAttribute children named as the
  // attributes, with their quoted values ("\"x\""), then empties it.
  void ProcessAttributes();
  // The decoded value of attribute Name in this item's raw attribute text,
  // or among its ikAttribute children; "" when absent.
  WideString GetAttribute(std::u16string_view Name) const;

private:
  friend class TQDXMLItems;
  friend class TQDXMLEngine;
  TQDXMLItemKind FKind = ikProperty;
  WideString FTagName;
  WideString FValue;
  bool FValueAssigned = false;
  WideString FAttributes;
  int FLevel = 0;
  TQDXMLItems FItems;
  TQDXMLItem* FParentItem = nullptr;
  bool FIsRoot = false;
};

using TQDIXMLOnTagEvent =
    std::function<void(TQDXMLEngine* Sender, TQDXMLItem* ParentNode, std::u16string_view ATagName,
                       std::u16string_view ATagValue, std::u16string_view ATagAttributes, bool& Accept)>;
using TQDIXMLOnAfterTagEvent = std::function<void(TQDXMLEngine* Sender, TQDXMLItem*& Node, bool& Cancel)>;
using TQDIXMLOnTextEvent = std::function<void(TQDXMLEngine* Sender, TQDXMLItem* Node, std::u16string_view AText)>;

class TQDXMLEngine : public TComponent {
public:
  explicit TQDXMLEngine(TComponent* AOwner = nullptr);
  ~TQDXMLEngine() override;

  void LoadFromFile(const std::string& AFileName);
  // Reads the stream from its position to its end (AStreamSize 0) or to the
  // position AStreamSize, decodes and parses it. A null stream only clears.
  void LoadFromStream(int64_t AStreamSize, TStream* AStream);
  // Decodes and parses bytes.
  void LoadFromBytes(std::string_view Bytes);
  // Parses bytes read piece by piece (a ZIP member as it is inflated).
  // UTF-8 text is parsed as it comes, so memory follows the longest
  // construct (bounded by MaxTextRun), not the size of the text; the
  // encoding is decided on the first piece (a text that ends within it is
  // parsed exactly as LoadFromBytes does), and text in another encoding is
  // read whole first.
  void LoadFromSource(TByteSource& Source, size_t PieceSize = 1u << 20);
  // Parses the first Size characters of S (already decoded text).
  void ParseXMLFromString(std::u16string_view S, size_t Size);
  void ParseXMLFromString(std::u16string_view S) { ParseXMLFromString(S, S.size()); }

  // Depth-first pre-order search from ARoot (RootItem when nullptr), ARoot
  // included, for the first item named XMLTag ignoring ASCII case.
  TQDXMLItem* GetItemByTag(TQDXMLItem* ARoot, std::u16string_view XMLTag) const;
  // "a/b/c": returns "a" and leaves "b/c"; without "/" returns all, leaves "".
  static WideString GetFirstTagName(WideString& AXMLPath);
  // "a/b/c": returns "c" and leaves "a/b"; without "/" returns all, leaves "".
  static WideString GetLastTagName(WideString& AXMLPath);

  // Bytes to text: BOM, then the encoding declared in "<?xml ...?>", then
  // UTF-8 when valid, else the ANSI code page. Unicode is set when the text
  // came from UTF-8 or UTF-16.
  static WideString DecodeXMLBytes(std::string_view Bytes, bool& Unicode);
  // Code page number of an encoding name ("windows-1251", "utf-8",
  // "iso-8859-5", "koi8-r", ...); 0 when unknown.
  static int EncodingToCodePage(std::u16string_view Name);

  TQDXMLItem* RootItem() const { return FRootItem.get(); }
  bool AttributesAutoProcess() const { return FAttributesAutoProcess; }
  void SetAttributesAutoProcess(bool Value) { FAttributesAutoProcess = Value; }
  // The encoding named by the "?xml" declaration ("" when none).
  const WideString& DeclaredEncoding() const { return FDeclaredEncoding; }
  // Elements nested deeper than this are skipped with their content.
  int MaxDepth() const { return FMaxDepth; }
  void SetMaxDepth(int Value) { FMaxDepth = Value; }
  // Longest text without markup reported in one piece (value, text run or
  // tail), in input units; longer ones are cut (a warning goes to the owner
  // when it is a document). Bounds the memory of one event.
  size_t MaxTextRun() const { return FMaxTextRun; }
  void SetMaxTextRun(size_t Value) { FMaxTextRun = Value; }

  TQDIXMLOnTagEvent OnTag;
  TQDIXMLOnAfterTagEvent OnAfterTag;
  TQDIXMLOnTextEvent OnText;
  // True when the text was decoded from UTF-8 or UTF-16.
  bool UTF8Processed = false;
  // True when the last text parsed was not empty but held no markup at
  // all (zeros, plain text): a damaged part rather than an empty one.
  bool HeldNoMarkup() const { return FHeldNoMarkup; }

private:
  bool FAttributesAutoProcess = false;
  std::unique_ptr<TQDXMLItem> FRootItem;
  WideString FDeclaredEncoding;
  int FMaxDepth = 4096;
  size_t FMaxTextRun = 16u << 20;
  bool FHeldNoMarkup = false;
};

// Decodes, in one pass, the five XML entities, decimal and hexadecimal
// character references (above U+FFFF as surrogate pairs) and the HTML named
// entities ("&nbsp;" U+00A0, "&copy;" U+00A9, ...). Only complete references
// (ending with ";") are replaced; unknown or malformed ones stay as they are;
// replaced text is not decoded again ("&amp;lt;" gives "&lt;").
void ReplaceHTMLChars(WideString& S);
// The same, appending the decoded Text to Out.
void AppendHTMLDecoded(WideString& Out, std::u16string_view Text);
WideString DecodeHTMLChars(std::u16string_view Text);

// Exact comparison, or ignoring ASCII case when CaseSensitive is false.
bool SameStrings(bool CaseSensitive, std::u16string_view S1, std::u16string_view S2);

// "YYYY-MM-DDTHH:MM:SS" (anything after the seconds, such as "Z" or a zone
// offset, is ignored) or "YYYY-MM-DD" to a date-time; 0 when empty or
// invalid.
TDateTime XMLStringToDateTime(std::u16string_view S);

// The decoded value of attribute Name in a raw attribute text (as OnTag
// delivers it), or "" when absent. Found tells whether it was there.
WideString GetXMLAttribute(std::u16string_view Attributes, std::u16string_view Name, bool* Found = nullptr);

}  // namespace docsift
