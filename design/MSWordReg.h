// The registry of document readers: one entry per reader class with its
// file extensions, a content signature test and a factory. The command line
// and design-time hosts use the same table.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DetectProbe.h"
#include "framework/MSWBase.h"

namespace docsift {

struct TReaderInfo {
  std::string Name;                     // short name used on the command line ("palmdoc")
  std::string ClassName;                // "TPalmDocFile"
  std::string Description;              // "PalmDoc e-book"
  std::string MimeType;                 // "application/vnd.palm"
  std::vector<std::string> Extensions;  // lower case, without dot
  // How surely the file (all its bytes, seen through the probe) belongs to
  // this reader: 0 = not at all, 1 = possible, 2 = likely, 3 = certain.
  std::function<int(TDetectProbe& Probe)> Detect;
  std::function<std::unique_ptr<TMSWBaseDocument>(TComponent* Owner)> Create;
};

const std::vector<TReaderInfo>& ReaderRegistry();
const TReaderInfo* FindReaderByName(std::string_view Name);
// Signature first; the extension decides between equally likely readers and
// picks a reader when no signature matches. nullptr when nothing fits.
const TReaderInfo* DetectReader(std::string_view Data, const std::string& FileName);
// The same over a probe: every detector looks through it, so a ZIP archive
// or compound file is opened at most once for all of them.
const TReaderInfo* DetectReader(TDetectProbe& Probe);
const TReaderInfo* FindReaderByClassName(std::string_view ClassName);
// The class name of a reader object ("TWordPerfectFile"), from the palette
// classes and the reader registry; "" for a class known to neither.
std::string ComponentClassName(const TMSWBaseDocument& Component);

// ---- Design-time integration ----
// The components are offered on one palette page of a visual design
// environment, with property editors for "FileName" and "About". The
// environment is reached through the abstract interfaces below, so any host
// (or a test) that can list classes on a page, attach editors to properties
// and show a file-open dialog can drive them.

extern const char* const kPalettePage;  // "QDWord"

// One component class on the palette with its factory.
struct TComponentClass {
  std::string ClassName;
  std::function<std::unique_ptr<TMSWBaseDocument>(TComponent* Owner)> Create;
};

// The eleven palette classes in palette order, and their names.
const std::vector<TComponentClass>& PaletteClasses();
const std::vector<std::string>& PaletteClassNames();

// Property editor attributes (a bit set).
enum TPropertyAttribute : unsigned { paDialog = 1, paMultiSelect = 2, paReadOnly = 4 };

// The environment's file-open dialog.
class TOpenDialog {
public:
  virtual ~TOpenDialog() = default;
  // Shows the dialog; true when the user confirmed a file (then in FileName).
  virtual bool Execute() = 0;
  std::string DefaultExt;
  std::string Filter;
  std::string FileName;
};

class TPropertyEditor;
class TDesignEnvironment;
using TPropertyEditorFactory =
    std::function<std::unique_ptr<TPropertyEditor>(TDesignEnvironment& Designer, TMSWBaseDocument& Component)>;

class TDesignEnvironment {
public:
  virtual ~TDesignEnvironment() = default;
  virtual void RegisterComponents(const std::string& Page, const std::vector<TComponentClass>& Classes) = 0;
  // Attaches an editor to the property PropertyName of type PropertyType of
  // ComponentClass and its descendants.
  virtual void RegisterPropertyEditor(const std::string& PropertyType, const std::string& ComponentClass,
                                      const std::string& PropertyName, TPropertyEditorFactory Factory) = 0;
  // The designer's notification that a component was changed.
  virtual void Modified(TMSWBaseDocument& Component) = 0;
  virtual std::unique_ptr<TOpenDialog> CreateOpenDialog() = 0;
};

// Base of the property editors: edits one property of one component.
class TPropertyEditor {
public:
  TPropertyEditor(TDesignEnvironment& Designer, TMSWBaseDocument& Component)
      : FDesigner(Designer), FComponent(Component) {}
  virtual ~TPropertyEditor() = default;
  virtual unsigned GetAttributes() const { return 0; }
  virtual std::string GetValue() const = 0;
  virtual void SetValue(const std::string& Value) {}
  virtual void Edit() {}
  TMSWBaseDocument& Component() const { return FComponent; }
  TDesignEnvironment& Designer() const { return FDesigner; }

protected:
  void Modified() { FDesigner.Modified(FComponent); }

private:
  TDesignEnvironment& FDesigner;
  TMSWBaseDocument& FComponent;
};

// The environment's editor for string properties.
class TStringProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
};

// "FileName": a string edited in place or chosen with a file-open dialog.
class TDocumentNameProperty : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  unsigned GetAttributes() const override { return paDialog | paMultiSelect; }
  std::string GetValue() const override;
  void SetValue(const std::string& Value) override;
  void Edit() override;
};

// "About": the read-only version label.
class TQDWAboutProperty : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  unsigned GetAttributes() const override { return paReadOnly; }
  std::string GetValue() const override;
};

// Registers the palette page and the two property editors (called once by
// the environment when the components are installed).
void Register(TDesignEnvironment& Environment);

}  // namespace docsift
