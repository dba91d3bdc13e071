// Library-wide error types. Every failure the library raises derives from
// docsift::Exception and carries a finished, human-readable message.
#pragma once
#include <stdexcept>
#include <string>

namespace docsift {

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
};

// Reading past the end of a stream or failing to open / read a file.
class EStreamError : public Exception {
public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// A document that cannot be read without the right password (none given, or
// a wrong one). Readers raise it with their own messages; hosts tell it
// from damage by this type (a mix-in, so each reader's own error family can
// carry it too).
class EPasswordFailure {
public:
  virtual ~EPasswordFailure() = default;
};
class EPasswordError : public Exception, public EPasswordFailure {
public:
  using Exception::Exception;
};

// A file of a version or variant of its format that is not read (an older
// record format); hosts report it as unsupported rather than damaged.
class EUnsupportedFormat : public Exception {
public:
  using Exception::Exception;
};

// A list or value accessed with an argument outside its range.
class EListError : public Exception {
public:
  using Exception::Exception;
};

// Assign between unrelated classes.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

}  // namespace docsift
