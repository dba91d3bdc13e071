// Embedded objects of the office formats, handed to the host's handler
// (framework/Embedded.h) by the readers that meet them: OLE objects (the
// file inside a "Package" or "\x01Ole10Native" stream, a "CONTENTS" stream,
// or the object's storage as a compound file), the "embeddings" parts of
// Office Open XML packages and the object folders of OpenDocument packages.
#pragma once
#include <string>
#include <string_view>

namespace docsift {

class TMSWBaseDocument;
class TOleStorage;
class TZipArchive;
class TEmbeddedHandler;

// One OLE object storage. Name is used when the object carries no file
// name of its own. False when the handler stops.
bool AddOleObject(TMSWBaseDocument& Doc, const TOleStorage& Object, const std::string& Name);
// Bytes of an embedded part: a compound file is taken as an OLE object,
// anything else handed on as it is.
bool AddEmbeddedPart(TMSWBaseDocument& Doc, const std::string& Name, std::string_view Data);
// The file inside an "\x01Ole10Native" stream: its label (or file name)
// and bytes; false when the stream holds no packaged file.
bool ParseOle10Native(std::string_view Stream, std::string& Name, std::string_view& Data);

// Office Open XML: every member in an "embeddings" folder.
void AddPackageEmbeddings(TMSWBaseDocument& Doc, const TZipArchive& Zip);
// OpenDocument: each "Object N/" sub-document (as a package of its own) and
// each OLE object member.
void AddOpenDocumentObjects(TMSWBaseDocument& Doc, const TZipArchive& Zip);
// Word binary documents: each object storage of "ObjectPool".
void AddObjectPool(TMSWBaseDocument& Doc, const TOleStorage& Root);

}  // namespace docsift
