// _docsift: the compiled core of the Python package. It turns Python
// arguments into TExtractOptions, runs the one-call extraction with the GIL
// released and returns each result as a record (a dict); the pure-Python
// package on top adds the Extraction class, the exceptions and the batch and
// Dask helpers.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/WorkerPool.h"
#include "design/MSWordReg.h"
#include "extract/Extract.h"
#include "framework/CodePage.h"
#include "framework/DateTime.h"

namespace py = pybind11;
using namespace docsift;

namespace {

// UTF-8 from the library as str; a malformed sequence becomes U+FFFD
// instead of an exception in the middle of a document.
py::str Utf8(std::string_view S) {
  PyObject* O = PyUnicode_DecodeUTF8(S.data(), static_cast<Py_ssize_t>(S.size()), "replace");
  if (!O) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(O);
}

// A file name as the file system encodes it, back to str (os.fsdecode).
py::str FsName(const std::string& S) {
  PyObject* O = PyUnicode_DecodeFSDefaultAndSize(S.data(), static_cast<Py_ssize_t>(S.size()));
  if (!O) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(O);
}

// datetime.datetime, looked up once when the module is loaded (a static
// initialised on first use could deadlock: its guard would be held while
// the import gives up the GIL). Never released.
PyObject* GDateTimeClass = nullptr;
PyObject* GUtc = nullptr;  // datetime.timezone.utc

// Local date-time (days since 1899-12-30) as a naive datetime; None when
// unset or outside datetime's range.
py::object DateTime(TDateTime Value) {
  if (Value == 0) return py::none();
  TDateTimeParts P = DecodeDateTime(Value);
  if (P.Year < 1 || P.Year > 9999 || P.Month < 1 || P.Day < 1) return py::none();
  return py::handle(GDateTimeClass)(P.Year, P.Month, P.Day, P.Hour, P.Minute, P.Second, 0, py::handle(GUtc));
}

// The same property names and omissions as the JSON record; dates as datetime.
py::dict Properties(const TExtraction& E) {
  py::dict D;
  if (!E.HasProperties) return D;
  E.Properties.ForEachField([&](const char* Name, const auto& Value) {
    using T = std::decay_t<decltype(Value)>;
    if (!*Name) return;
    if constexpr (std::is_same_v<T, bool>) {
      if (Value) D[Name] = true;
    } else if constexpr (std::is_same_v<T, WideString>) {
      if (!Value.empty()) D[Name] = Utf8(WideToUtf8(Value));
    } else if constexpr (std::is_same_v<T, double>) {
      py::object Date = DateTime(Value);
      if (!Date.is_none()) D[Name] = Date;
    } else {
      if (Value != 0) D[Name] = Value;
    }
  });
  return D;
}

py::dict Record(const TExtraction& E) {
  py::dict R;
  R["file"] = FsName(E.FileName);
  R["status"] = ExtractStatusName(E.Status);
  R["reader"] = E.Reader;
  R["format"] = E.MimeType;
  R["message"] = Utf8(E.Message);
  py::list Warnings;
  for (const std::string& W : E.Warnings) Warnings.append(Utf8(W));
  R["warnings"] = Warnings;
  R["pages"] = E.Pages;
  R["size"] = E.Size;
  R["text"] = Utf8(E.Text);
  py::dict Parts;
  for (const TExtractedPart& P : E.Parts) Parts[Utf8(P.Name)] = Utf8(P.Text);
  R["parts"] = Parts;
  R["properties"] = Properties(E);
  for (const auto& [Name, Value] : E.MoreProperties) R["properties"][py::str(Name)] = Utf8(Value);
  py::list Embedded;
  for (const TEmbeddedDocument& D : E.Embedded) {
    py::dict Child = Record(D.Doc);
    Child["path"] = Utf8(D.Path);
    Child["parent"] = Utf8(D.Parent);
    Child["depth"] = D.Depth;
    Child["name"] = Utf8(D.Name);
    Child["sha256"] = D.Sha256;
    Embedded.append(Child);
  }
  R["embedded"] = Embedded;
  return R;
}

// Arguments already checked by the Python layer (form 0..4, max_length >= 0,
// a known reader, a supported code page); checked again here because the
// module can be called directly.
// Pages: (first, last), first page 1, 0 = from the first / to the last.
using TPages = std::pair<int64_t, int64_t>;

TExtractOptions Options(int Form, bool BodyOnly, int64_t MaxLength, const std::vector<std::string>& Passwords,
                        const std::string& Reader, int AnsiCodePage, const std::string& FileName,
                        const TPages& Pages) {
  if (Form < ofPlain || Form > ofBlocks) throw py::value_error("form must be plain, rtf, html, md or blocks");
  if (MaxLength < 0 || MaxLength > 0x7FFFFFFF) throw py::value_error("max_length must be 0 .. 2147483647");
  if (!Reader.empty() && !FindReaderByName(Reader)) throw py::value_error("unknown reader '" + Reader + "'");
  if (AnsiCodePage != 0 && !IsCodePageSupported(AnsiCodePage))
    throw py::value_error("unsupported code page " + std::to_string(AnsiCodePage));
  if (Pages.first < 0 || Pages.first > 0x7FFFFFFF || Pages.second < 0 || Pages.second > 0x7FFFFFFF ||
      (Pages.second > 0 && Pages.second < std::max<int64_t>(Pages.first, 1)))
    throw py::value_error("pages must be (first, last) with 1 <= first <= last, 0 = open");
  TExtractOptions O;
  O.FirstPage = static_cast<int32_t>(Pages.first);
  O.LastPage = static_cast<int32_t>(Pages.second);
  O.Form = static_cast<TOutputForm>(Form);
  O.BodyOnly = BodyOnly;
  O.MaxLength = static_cast<int32_t>(MaxLength);
  O.Passwords = Passwords;
  O.Reader = Reader;
  O.AnsiCodePage = AnsiCodePage;
  O.FileName = FileName;
  return O;
}

// The bytes of a buffer object for the time of one call: a view of
// read-only buffers (bytes, memoryviews of bytes), a copy of writable ones,
// which another thread could change while the document is read.
class TInputBytes {
public:
  explicit TInputBytes(const py::handle& Source) {
    if (PyObject_GetBuffer(Source.ptr(), &FBuffer, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      if (PyObject_GetBuffer(Source.ptr(), &FBuffer, PyBUF_FULL_RO) != 0) throw py::error_already_set();
      if (!PyBuffer_IsContiguous(&FBuffer, 'C')) {
        PyBuffer_Release(&FBuffer);
        throw py::type_error("the buffer must be contiguous");
      }
    }
    std::string_view Data(static_cast<const char*>(FBuffer.buf), static_cast<size_t>(FBuffer.len));
    if (FBuffer.readonly) {
      FView = Data;
    } else {
      FCopy.assign(Data);
      FView = FCopy;
      PyBuffer_Release(&FBuffer);
      FHeld = false;
    }
  }
  ~TInputBytes() {
    if (FHeld) PyBuffer_Release(&FBuffer);
  }
  TInputBytes(const TInputBytes&) = delete;
  TInputBytes& operator=(const TInputBytes&) = delete;
  std::string_view View() const { return FView; }

private:
  Py_buffer FBuffer{};
  bool FHeld = true;
  std::string FCopy;
  std::string_view FView;
};

py::dict ExtractPath(const py::bytes& Path, int Form, bool BodyOnly, int64_t MaxLength,
                     const std::vector<std::string>& Passwords, const std::string& Reader, int AnsiCodePage,
                     const TPages& Pages) {
  std::string P = Path;
  TExtractOptions O = Options(Form, BodyOnly, MaxLength, Passwords, Reader, AnsiCodePage, "", Pages);
  TExtraction E;
  {
    py::gil_scoped_release Release;
    E = Extract(P, O);
  }
  return Record(E);
}

py::dict ExtractData(const py::handle& Data, const py::bytes& Name, int Form, bool BodyOnly, int64_t MaxLength,
                     const std::vector<std::string>& Passwords, const std::string& Reader, int AnsiCodePage,
                     const TPages& Pages) {
  TExtractOptions O = Options(Form, BodyOnly, MaxLength, Passwords, Reader, AnsiCodePage, Name, Pages);
  TInputBytes Bytes(Data);
  TExtraction E;
  {
    py::gil_scoped_release Release;
    E = ExtractBytes(Bytes.View(), O);
  }
  return Record(E);
}

py::object DetectInfo(const TReaderInfo* Info) {
  if (!Info) return py::none();
  return py::make_tuple(Info->Name, Info->MimeType);
}

py::object DetectData(const py::handle& Data, const py::bytes& Name) {
  TInputBytes Bytes(Data);
  std::string N = Name;
  const TReaderInfo* Info;
  {
    py::gil_scoped_release Release;
    Info = DetectReader(Bytes.View(), N);
  }
  return DetectInfo(Info);
}

py::list Readers() {
  py::list L;
  for (const TReaderInfo& R : ReaderRegistry())
    L.append(py::make_tuple(R.Name, R.Description, R.MimeType, py::tuple(py::cast(R.Extensions))));
  return L;
}

// The batch engine's worker processes: each call runs one document in a
// worker, so a crash, a hang or a memory blow-up ends only that worker.
class TPyWorkerPool {
public:
  TPyWorkerPool(int Workers, double TimeoutSeconds, uint64_t MaxMemory)
      : FPool(Workers, TWorkerLimits{TimeoutSeconds, MaxMemory}) {}

  py::dict RunPath(const py::bytes& Path, int Form, bool BodyOnly, int64_t MaxLength,
                   const std::vector<std::string>& Passwords, const std::string& Reader, int AnsiCodePage,
                   const TPages& Pages) {
    TWorkerJob Job;
    Job.Path = Path;
    Job.Options = Options(Form, BodyOnly, MaxLength, Passwords, Reader, AnsiCodePage, "", Pages);
    return Run(Job);
  }

  py::dict RunData(const py::handle& Data, const py::bytes& Name, int Form, bool BodyOnly, int64_t MaxLength,
                   const std::vector<std::string>& Passwords, const std::string& Reader, int AnsiCodePage,
                   const TPages& Pages) {
    TWorkerJob Job;
    Job.Options = Options(Form, BodyOnly, MaxLength, Passwords, Reader, AnsiCodePage, Name, Pages);
    {
      TInputBytes Bytes(Data);
      Job.Bytes.assign(Bytes.View());
    }
    Job.FromBytes = true;
    return Run(Job);
  }

  int Workers() const { return FPool.Workers(); }
  uint64_t Started() const { return FPool.Started(); }

private:
  py::dict Run(const TWorkerJob& Job) {
    TExtraction E;
    {
      py::gil_scoped_release Release;
      E = FPool.Run(Job);
    }
    return Record(E);
  }

  TWorkerPool FPool;
};

}  // namespace

PYBIND11_MODULE(_docsift, m) {
  m.doc() = "Compiled core of the docsift package; use the docsift module.";
  m.attr("__version__") = Version();
  GDateTimeClass = py::object(py::module_::import("datetime").attr("datetime")).release().ptr();
  GUtc = py::object(py::module_::import("datetime").attr("timezone").attr("utc")).release().ptr();

  m.def("extract_path", &ExtractPath, py::arg("path"), py::arg("form"), py::arg("body_only"),
        py::arg("max_length"), py::arg("passwords"), py::arg("reader"), py::arg("ansi_codepage"),
        py::arg("pages"), "Extracts a file (path as bytes); returns the record.");
  m.def("extract_data", &ExtractData, py::arg("data"), py::arg("name"), py::arg("form"), py::arg("body_only"),
        py::arg("max_length"), py::arg("passwords"), py::arg("reader"), py::arg("ansi_codepage"),
        py::arg("pages"), "Extracts a buffer; name is the file-name hint; returns the record.");
  m.def(
      "parse_pages",
      [](const std::string& Text) {
        int32_t First = 0, Last = 0;
        if (!ParsePageRange(Text, First, Last))
          throw py::value_error("pages must be 'A-B', 'A-' or 'A' (first page 1), not '" + Text + "'");
        return py::make_tuple(First, Last);
      },
      py::arg("text"), "(first, last) of a page range written as the command takes it; last 0 = to the end.");
  m.def("detect_data", &DetectData, py::arg("data"), py::arg("name"),
        "(reader, mime type) of a buffer, or None.");
  m.def("readers", &Readers, "(name, description, mime type, extensions) of each reader.");
  m.def("status_names", [] {
    py::list L;
    for (int S = esOk; S <= esError; ++S) L.append(ExtractStatusName(static_cast<TExtractStatus>(S)));
    return L;
  });

  py::class_<TPyWorkerPool>(m, "WorkerPool")
      .def(py::init<int, double, uint64_t>(), py::arg("workers"), py::arg("timeout"), py::arg("max_memory"))
      .def("run_path", &TPyWorkerPool::RunPath, py::arg("path"), py::arg("form"), py::arg("body_only"),
           py::arg("max_length"), py::arg("passwords"), py::arg("reader"), py::arg("ansi_codepage"),
           py::arg("pages"))
      .def("run_data", &TPyWorkerPool::RunData, py::arg("data"), py::arg("name"), py::arg("form"),
           py::arg("body_only"), py::arg("max_length"), py::arg("passwords"), py::arg("reader"),
           py::arg("ansi_codepage"), py::arg("pages"))
      .def_property_readonly("workers", &TPyWorkerPool::Workers)
      .def_property_readonly("started", &TPyWorkerPool::Started,
                             "Worker processes started so far (replacements included).");
}
