#pragma once

// Why an import or an export failed. None carries user-facing text.
enum class InterchangeError {
    unreadableFile, // the file (or key file) could not be opened or read
    fileTooLarge, // over the import size bound
    unknownFormat, // the content matches no supported format
    invalidUtf8, // a text format that is not valid UTF-8
    missingColumn, // a CSV header lacks a column the format needs
    malformed, // broken structure: truncated database, bad XML, JSON or CSV
    wrongKey, // the password or key file does not open the database
    tampered, // an integrity check failed (header hash, block HMAC or block hash)
    unsupportedCipher, // an outer or inner cipher we do not read
    unsupportedKdf, // an unknown key derivation, or parameters beyond our bounds
    unsupportedVersion,
    noOpenVault,
    vaultWriteFailed, // the vault could not be sealed or written; nothing was added
    writeFailed, // the export file could not be written
    cryptoFailed, // the random source or a cipher primitive failed
};
