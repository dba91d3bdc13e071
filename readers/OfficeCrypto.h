// Encrypted Office packages (ECMA-376 agile encryption): a compound file
// with an "EncryptionInfo" stream (version 4.4, an XML description of the
// key derivation) and an "EncryptedPackage" stream (the ZIP package,
// AES-CBC in 4096-byte segments). Hash algorithms SHA-1, SHA-256, SHA-384
// and SHA-512 are supported, and so is the older standard encryption
// (AES-ECB with a SHA-1 derived key).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "framework/QDWUtils.h"

namespace docsift {

class TOleStorage;

enum class TOfficeDecryptResult { odOk, odWrongPassword, odUnsupported };

// Decrypts the package of Storage with Password (UTF-8). On success Package
// holds the ZIP bytes.
TOfficeDecryptResult DecryptOfficePackage(const TOleStorage& Storage, const std::string& Password, std::string& Package);

}  // namespace docsift
