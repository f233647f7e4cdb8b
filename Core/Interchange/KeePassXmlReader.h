#pragma once

#include "Interchange/ImportBatch.h"
#include "Interchange/InterchangeError.h"
#include "Interchange/KdbxCrypto.h"

#include <QByteArrayView>

#include <expected>

// The XML document inside a KeePass database, and the unencrypted KeePass 2 XML export.
namespace KeePassXmlReader {
// innerStream decrypts the values marked Protected="True", in document order (history included);
// without one (a plain XML export) such a value is malformed.
[[nodiscard]] std::expected<ImportBatch, InterchangeError> read(QByteArrayView xml,
                                                                KdbxCrypto::InnerStream *innerStream);
} // namespace KeePassXmlReader
