/*
 * Opens a KeePass database held in memory and turns it into an ImportBatch. The outer header is
 * parsed first, the credentials are merged into a composite key, and the key derivation that the
 * header names stretches that key. The major version then picks one of two paths, and both hash
 * the master seed with the stretched key to get the cipher key, decrypt, check the blocks, inflate
 * when asked and hand the XML to KeePassXmlReader with an inner key stream. Version 4
 * authenticates every block before it decrypts, while version 3 decrypts first and checks the
 * plaintext. Errors travel up unchanged except where a step knows better what a wrong key can
 * mean.
 */
#include "Interchange/KdbxReader.h"

#include "Interchange/KdbxCrypto.h"
#include "Interchange/KdbxFormat.h"
#include "Interchange/KeePassXmlReader.h"

#include <QtEndian>

#include <map>

using namespace KdbxFormat;

// The contents are overwritten before each reset, because a reset alone releases the memory with
// the secret still in it. Afterwards neither part is present, and read() answers wrongKey for such
// credentials.
void KeePassCredentials::wipe()
{
    if (password) {
        password->fill(QLatin1Char('\0'));
        password.reset();
    }
    if (keyFile) {
        wipeMemory(keyFile->data(), std::size_t(keyFile->size()));
        keyFile.reset();
    }
}

namespace {

// Reads little-endian fields; any read past the end sets the failure mark and gives zeros.
class ByteReader
{
public:
    explicit ByteReader(QByteArrayView data)
        : m_data(data)
    {
    }
    bool failed() const { return m_failed; }
    qsizetype position() const { return m_position; }
    bool atEnd() const { return m_position >= m_data.size(); }

    // The count is compared with what is left rather than added to the position, so a huge count
    // cannot overflow. At position 8 of 10 bytes, a count of 4 exceeds the remaining 2 and fails.
    // Negative counts come from signed size fields and fail too. A failed call leaves the position
    // where it was.
    QByteArrayView take(qsizetype count)
    {
        if (count < 0 || count > m_data.size() - m_position) {
            m_failed = true;
            return {};
        }
        const QByteArrayView out = m_data.sliced(m_position, count);
        m_position += count;
        return out;
    }
    // The failure mark is never cleared, so after one failed read every later number is zero as
    // well. Zero is also a legal value, so callers must ask failed() before they act on it.
    template<typename T> T number()
    {
        const QByteArrayView raw = take(sizeof(T));
        return m_failed ? T {} : qFromLittleEndian<T>(raw.data());
    }

private:
    // A view, not a copy: the bytes must outlive the reader and the slices that take() hands out.
    QByteArrayView m_data;
    qsizetype m_position = 0;
    bool m_failed = false;
};

QByteArray littleEndian64(quint64 value)
{
    QByteArray out(8, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

// A field the file leaves out keeps its default, and a repeated field takes the last value.
struct Header
{
    quint32 version = 0;
    QByteArray cipherID;
    quint32 compression = 0;
    QByteArray masterSeed;
    QByteArray encryptionIV;
    // KDBX 3.1
    QByteArray transformSeed;
    quint64 transformRounds = 0;
    QByteArray protectedStreamKey;
    QByteArray streamStartBytes;
    quint32 innerStreamID = 0;
    // KDBX 4
    QByteArray kdfParameters;
    // Splits the file in two: version 4 hashes and authenticates the bytes before this point, and
    // the payload follows it.
    qsizetype length = 0; // bytes from the signature to the end of the header
};

// Each turn of the loop uses up at least three bytes or fails, so it ends even when no end field
// ever comes.
std::expected<Header, InterchangeError> readHeader(QByteArrayView file)
{
    ByteReader reader(file);
    Header header;
    if (reader.number<quint32>() != signature1 || reader.number<quint32>() != signature2)
        return std::unexpected(InterchangeError::unknownFormat);
    header.version = reader.number<quint32>();
    // The major version is the high half, so 0x00030001 gives 3. The minor half is not checked.
    const quint32 major = header.version >> 16;
    if (major != 3 && major != 4)
        return std::unexpected(InterchangeError::unsupportedVersion);
    while (true) {
        const quint8 id = reader.number<quint8>();
        // Version 4 widened the size from two bytes to four. Reading the wrong width would put
        // every later field out of step.
        const quint32 size = major == 4 ? reader.number<quint32>() : reader.number<quint16>();
        const QByteArrayView value = reader.take(size);
        // This one check covers id, size and value. It has to precede the switch, because a failed
        // read yields id 0, which is endOfHeader.
        if (reader.failed())
            return std::unexpected(InterchangeError::malformed);
        switch (id) {
        case endOfHeader:
            // The end field's own value has been taken by now, so it counts as part of the header.
            header.length = reader.position();
            return header;
        case cipherID:
            header.cipherID = value.toByteArray();
            break;
        case compressionFlags:
            // The conversion below reads four bytes whatever the field's length, so the size must
            // be exact.
            if (value.size() != 4)
                return std::unexpected(InterchangeError::malformed);
            header.compression = qFromLittleEndian<quint32>(value.data());
            break;
        case masterSeed:
            header.masterSeed = value.toByteArray();
            break;
        case encryptionIV:
            header.encryptionIV = value.toByteArray();
            break;
        case transformSeed:
            header.transformSeed = value.toByteArray();
            break;
        case transformRounds:
            if (value.size() != 8)
                return std::unexpected(InterchangeError::malformed);
            header.transformRounds = qFromLittleEndian<quint64>(value.data());
            break;
        case protectedStreamKey:
            header.protectedStreamKey = value.toByteArray();
            break;
        case streamStartBytes:
            header.streamStartBytes = value.toByteArray();
            break;
        case innerRandomStreamID:
            if (value.size() != 4)
                return std::unexpected(InterchangeError::malformed);
            header.innerStreamID = qFromLittleEndian<quint32>(value.data());
            break;
        case kdfParameters:
            header.kdfParameters = value.toByteArray();
            break;
        default:
            break; // comments and public custom data
        }
    }
}

// KeePass's VariantDictionary: a version, then typed key/value items up to a zero type.
std::expected<std::map<QString, QByteArray>, InterchangeError> readVariantDictionary(QByteArrayView data)
{
    ByteReader reader(data);
    const quint16 version = reader.number<quint16>();
    // Only the high byte has to match: 0x0100 to 0x01FF pass. Empty input reads as version 0 and
    // ends here as unsupportedKdf.
    if ((version & 0xFF00) != 0x0100)
        return std::unexpected(InterchangeError::unsupportedKdf);
    std::map<QString, QByteArray> items;
    while (true) {
        const quint8 type = reader.number<quint8>();
        // Tested before the zero type, since a read past the end also gives 0 and would pass for a
        // proper end.
        if (reader.failed())
            return std::unexpected(InterchangeError::malformed);
        if (type == 0)
            return items;
        const QByteArrayView key = reader.take(reader.number<qint32>());
        const QByteArrayView value = reader.take(reader.number<qint32>());
        if (reader.failed())
            return std::unexpected(InterchangeError::malformed);
        // The item's type is dropped here, so numberItem() relies on the stored width instead. For
        // a repeated key the last value wins.
        items[QString::fromUtf8(key)] = value.toByteArray();
    }
}

// The width must match T exactly: a 4-byte item asked for as quint64 gives nullopt and is not
// widened.
template<typename T> std::optional<T> numberItem(const std::map<QString, QByteArray> &items, const QString &key)
{
    const auto found = items.find(key);
    if (found == items.end() || found->second.size() != qsizetype(sizeof(T)))
        return std::nullopt;
    return qFromLittleEndian<T>(found->second.constData());
}

// Version 3 keeps its seed and rounds in header fields, version 4 in a dictionary. Either way the
// file's cost figures are held against the limits before any derivation starts, as the work grows
// with them.
std::expected<SecureBytes, InterchangeError> transformKey(const Header &header, const SecureBytes &composite)
{
    if (header.version >> 16 == 3) {
        if (header.transformRounds > maxAesRounds)
            return std::unexpected(InterchangeError::unsupportedKdf);
        return KdbxCrypto::aesKdf(composite, header.transformSeed, header.transformRounds);
    }
    auto items = readVariantDictionary(header.kdfParameters);
    if (!items)
        return std::unexpected(items.error());
    // Looking up a missing key this way yields an empty array, which equals none of the known
    // identifiers, so a dictionary without one ends as unsupportedKdf.
    const QByteArray uuid = (*items)[QStringLiteral("$UUID")];
    const QByteArray salt = (*items)[QStringLiteral("S")];
    // Unqualified, aesKdf is the identifier from KdbxFormat; the derivation itself is
    // KdbxCrypto::aesKdf.
    if (uuid == aesKdf) {
        const auto rounds = numberItem<quint64>(*items, QStringLiteral("R"));
        if (!rounds || *rounds > maxAesRounds)
            return std::unexpected(InterchangeError::unsupportedKdf);
        return KdbxCrypto::aesKdf(composite, salt, *rounds);
    }
    if (uuid != argon2dKdf && uuid != argon2idKdf)
        return std::unexpected(InterchangeError::unsupportedKdf);
    KdbxCrypto::Argon2Parameters parameters;
    parameters.type = uuid == argon2dKdf ? KdbxCrypto::Argon2Type::d : KdbxCrypto::Argon2Type::id;
    parameters.salt = salt;
    const auto parallelism = numberItem<quint32>(*items, QStringLiteral("P"));
    const auto memory = numberItem<quint64>(*items, QStringLiteral("M"));
    const auto iterations = numberItem<quint64>(*items, QStringLiteral("I"));
    const auto version = numberItem<quint32>(*items, QStringLiteral("V"));
    // The limits are inclusive: a parallelism of 64 passes and 65 is refused. Items K and A have
    // no counterpart in Argon2Parameters, so a file that carries them is refused rather than
    // derived without them.
    if (!parallelism || !memory || !iterations || !version || *parallelism == 0 || *parallelism > maxArgon2Parallelism
        || *memory > maxArgon2Memory || *iterations > maxArgon2Iterations || items->contains(QStringLiteral("K"))
        || items->contains(QStringLiteral("A")))
        return std::unexpected(InterchangeError::unsupportedKdf);
    parameters.parallelism = *parallelism;
    parameters.memoryBytes = *memory;
    parameters.iterations = *iterations;
    parameters.version = *version;
    return KdbxCrypto::argon2(composite, parameters);
}

// The result is still compressed if the header says so. A padding failure under AES comes back as
// wrongKey, and each caller decides what that means at its stage.
std::expected<QByteArray, InterchangeError> decryptOuter(const Header &header, const SecureBytes &key,
                                                         QByteArrayView ciphertext)
{
    if (header.cipherID == aesCipher)
        return KdbxCrypto::aesCbc(false, key.view(), header.encryptionIV, ciphertext);
    if (header.cipherID == chacha20Cipher)
        return KdbxCrypto::chacha20(key.view(), header.encryptionIV, ciphertext);
    return std::unexpected(InterchangeError::unsupportedCipher);
}

// Data is taken by value so that an uncompressed payload passes straight through. The size limit
// applies to inflated output only.
std::expected<QByteArray, InterchangeError> maybeGunzip(const Header &header, QByteArray data)
{
    if (header.compression == 0)
        return data;
    if (header.compression != 1)
        return std::unexpected(InterchangeError::malformed);
    return KdbxCrypto::gunzip(data, maxXmlSize);
}

// A stream ID of 0, left when the file names none, is refused like any unknown one. The stream
// lives on this frame and keeps its position between values, so it serves exactly one pass over
// the XML.
std::expected<ImportBatch, InterchangeError> readXml(QByteArrayView xml, quint32 streamID, QByteArrayView streamKey)
{
    if (streamID != innerSalsa20 && streamID != innerChaCha20)
        return std::unexpected(InterchangeError::unsupportedCipher);
    KdbxCrypto::InnerStream stream(streamID == innerSalsa20 ? KdbxCrypto::InnerStream::Kind::salsa20
                                                            : KdbxCrypto::InnerStream::Kind::chacha20,
                                   streamKey);
    return KeePassXmlReader::read(xml, &stream);
}

std::expected<ImportBatch, InterchangeError> readVersion4(QByteArrayView file, const Header &header,
                                                          const SecureBytes &transformed)
{
    ByteReader reader(file.sliced(header.length));
    const QByteArrayView headerHash = reader.take(32);
    const QByteArrayView headerHmac = reader.take(32);
    if (reader.failed())
        return std::unexpected(InterchangeError::malformed);
    const QByteArrayView headerBytes = file.first(header.length);
    // This hash needs no key, so a mismatch means damage. Without it, a damaged header would fail
    // the HMAC below and be reported as a wrong key.
    if (KdbxCrypto::sha256(headerBytes) != headerHash)
        return std::unexpected(InterchangeError::tampered);

    // Both keys come from the same seed and transformed key. The HMAC key's input has a trailing
    // 0x01, which is chopped off again for the cipher key. That byte is a constant, so the wipe
    // still covers all the secret bytes.
    QByteArray seeded = header.masterSeed + transformed.view().toByteArray() + QByteArray(1, '\x01');
    const SecureBytes hmacKey(KdbxCrypto::sha512(seeded));
    seeded.chop(1);
    const SecureBytes encryptionKey(KdbxCrypto::sha256(seeded));
    wipeMemory(seeded.data(), std::size_t(seeded.size()));
    // Each block has its own HMAC key, made from its index. The header uses the highest 64-bit
    // index, which keeps it apart from the data blocks counted from 0.
    auto blockKey = [&hmacKey](quint64 index) {
        return SecureBytes(KdbxCrypto::sha512(littleEndian64(index) + hmacKey.view().toByteArray()));
    };
    // The header's HMAC is the first check that depends on the key: a mismatch over an intact header
    // means the password or key file is wrong.
    if (KdbxCrypto::hmacSha256(blockKey(~quint64(0)).view(), headerBytes) != headerHmac)
        return std::unexpected(InterchangeError::wrongKey);

    QByteArray ciphertext;
    // Only an authenticated empty block ends the loop. A file cut short runs out of bytes first
    // and counts as tampered.
    for (quint64 index = 0;; ++index) {
        const QByteArrayView mac = reader.take(32);
        const qint32 size = reader.number<qint32>();
        const QByteArrayView data = reader.take(size);
        if (reader.failed())
            return std::unexpected(InterchangeError::tampered);
        // The MAC covers index, size and data, so blocks cannot be swapped or resized unnoticed. A
        // first block of 1,048,576 bytes is checked over 8 + 4 + 1,048,576 = 1,048,588 bytes.
        QByteArray signedBytes = littleEndian64(index);
        signedBytes.append(QByteArrayView(reinterpret_cast<const char *>(&size), 4)); // little-endian host
        signedBytes.append(data);
        if (KdbxCrypto::hmacSha256(blockKey(index).view(), signedBytes) != mac)
            return std::unexpected(InterchangeError::tampered);
        if (size == 0)
            break;
        ciphertext.append(data);
    }
    auto plain = decryptOuter(header, encryptionKey, ciphertext);
    // The header's HMAC has already proved the key, so a padding failure at this stage can only
    // mean damaged data.
    if (!plain)
        return std::unexpected(plain.error() == InterchangeError::wrongKey ? InterchangeError::tampered
                                                                           : plain.error());
    auto inflated = maybeGunzip(header, std::move(*plain));
    if (!inflated)
        return std::unexpected(inflated.error());

    // The decompressed data opens with a second header, and the XML starts right after its end
    // field. Other fields, such as attachments, are stepped over.
    ByteReader inner(*inflated);
    quint32 streamID = 0;
    QByteArray streamKey;
    while (true) {
        const quint8 id = inner.number<quint8>();
        const QByteArrayView value = inner.take(inner.number<qint32>());
        if (inner.failed())
            return std::unexpected(InterchangeError::malformed);
        if (id == innerEnd)
            break;
        // A stream ID of any other size is passed over; if none is found, streamID stays 0 and
        // readXml() refuses it.
        if (id == innerStreamID && value.size() == 4)
            streamID = qFromLittleEndian<quint32>(value.data());
        else if (id == innerStreamKey)
            streamKey = value.toByteArray();
    }
    auto batch = readXml(QByteArrayView(*inflated).sliced(inner.position()), streamID, streamKey);
    // The wipes wait until readXml() has returned, because it reads both buffers through views.
    wipeMemory(inflated->data(), std::size_t(inflated->size()));
    wipeMemory(streamKey.data(), std::size_t(streamKey.size()));
    return batch;
}

std::expected<ImportBatch, InterchangeError> readVersion3(QByteArrayView file, const Header &header,
                                                          const SecureBytes &transformed)
{
    QByteArray seeded = header.masterSeed + transformed.view().toByteArray();
    const SecureBytes encryptionKey(KdbxCrypto::sha256(seeded));
    wipeMemory(seeded.data(), std::size_t(seeded.size()));
    auto plain = decryptOuter(header, encryptionKey, file.sliced(header.length));
    // Nothing has tested the key before this point, so wrongKey passes through unchanged here,
    // unlike in version 4.
    if (!plain)
        return std::unexpected(plain.error());
    // The header holds these bytes in the clear and the payload repeats them encrypted, so a match
    // shows that the key is right. The size test matters because an empty array would match any
    // plaintext; it also guarantees the 32 bytes sliced off below.
    if (header.streamStartBytes.size() != 32 || !plain->startsWith(header.streamStartBytes))
        return std::unexpected(InterchangeError::wrongKey);

    ByteReader reader(QByteArrayView(*plain).sliced(32));
    QByteArray content;
    // Blocks must be numbered from 0 without gaps, so a missing or reordered block is caught even
    // if its own hash is right.
    for (quint32 expected = 0;; ++expected) {
        const quint32 index = reader.number<quint32>();
        const QByteArrayView hash = reader.take(32);
        const QByteArrayView data = reader.take(reader.number<qint32>());
        if (reader.failed() || index != expected)
            return std::unexpected(InterchangeError::tampered);
        // An empty block ends the list, and its hash field must be all zeros.
        if (data.isEmpty()) {
            if (hash != QByteArray(32, '\0'))
                return std::unexpected(InterchangeError::tampered);
            break;
        }
        if (KdbxCrypto::sha256(data) != hash)
            return std::unexpected(InterchangeError::tampered);
        content.append(data);
    }
    wipeMemory(plain->data(), std::size_t(plain->size()));
    auto inflated = maybeGunzip(header, std::move(content));
    if (!inflated)
        return std::unexpected(inflated.error());
    auto batch = readXml(*inflated, header.innerStreamID, header.protectedStreamKey);
    wipeMemory(inflated->data(), std::size_t(inflated->size()));
    return batch;
}

} // namespace

namespace KdbxReader {

// The size test comes first because the two reads need eight bytes. The numbers are little-endian,
// so 0x9AA2D903 stands in the file as 03 D9 A2 9A.
bool looksLikeKdbx(QByteArrayView file)
{
    return file.size() >= 8 && qFromLittleEndian<quint32>(file.data()) == signature1
        && qFromLittleEndian<quint32>(file.data() + 4) == signature2;
}

// The cheap checks come before the key derivation, which can take long, so an unusable file is
// refused at once.
std::expected<ImportBatch, InterchangeError> read(QByteArrayView file, const KeePassCredentials &credentials)
{
    auto header = readHeader(file);
    if (!header)
        return std::unexpected(header.error());
    if (header->cipherID != aesCipher && header->cipherID != chacha20Cipher)
        return std::unexpected(InterchangeError::unsupportedCipher);
    if (header->masterSeed.size() != 32)
        return std::unexpected(InterchangeError::malformed);
    // A password that is set but empty still counts as present.
    if (!credentials.password && !credentials.keyFile)
        return std::unexpected(InterchangeError::wrongKey);

    // Stays unset without a key file, so that compositeKey() hashes only the parts that exist.
    std::optional<SecureBytes> keyFileKey;
    if (credentials.keyFile) {
        auto key = KdbxCrypto::keyFileKey(*credentials.keyFile);
        if (!key)
            return std::unexpected(key.error());
        keyFileKey = std::move(*key);
    }
    const SecureBytes composite = KdbxCrypto::compositeKey(credentials.password, keyFileKey);
    auto transformed = transformKey(*header, composite);
    if (!transformed)
        return std::unexpected(transformed.error());
    // readHeader() lets only 3 and 4 through, so anything but 4 is version 3 here.
    return header->version >> 16 == 4 ? readVersion4(file, *header, *transformed)
                                      : readVersion3(file, *header, *transformed);
}

} // namespace KdbxReader
