/*
 * Exports vault entries as an encrypted KDBX 4 file or as plain-text CSV, and writes finished
 * bytes to disk as a separate step. kdbx draws its random values, derives the keys from the
 * password, then wraps the data from the inside out: XML with protected values, gzip, cipher, and
 * blocks that each carry an HMAC. The header is complete before the keys are derived and holds the
 * salt and settings a reader needs to derive the same ones. Deleted entries are left out of both
 * formats.
 */
#include "Interchange/EntryExporter.h"

#include "Interchange/KdbxCrypto.h"
#include "Interchange/KdbxFormat.h"
#include "Storage/VaultStore.h"

#include <QElapsedTimer>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <cmath>

using namespace KdbxFormat;

namespace {

// The 719,162 days from 1 January of year 1 to 1 January 1970, times 86,400; KDBX 4 counts its
// times from year 1.
constexpr qint64 secondsFromYearOneToEpoch = 62'135'596'800;
constexpr qsizetype blockSize = 1 << 20;

template<typename T> QByteArray littleEndian(T value)
{
    QByteArray out(sizeof(T), Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

// Writes one field as id byte, 32-bit little-endian length and value, for the outer and the inner
// header alike. A 4-byte value takes 1 + 4 + 4 = 9 bytes.
void appendHeaderField(QByteArray &header, quint8 id, const QByteArray &value)
{
    header.append(char(id));
    header.append(littleEndian<quint32>(quint32(value.size())));
    header.append(value);
}

// Writes one dictionary item: type, key length, key, value length, value. The type must match the
// value passed: 0x04 goes with a quint32, 0x05 with a quint64 and 0x42 with raw bytes.
void appendVariant(QByteArray &dictionary, quint8 type, const char *key, const QByteArray &value)
{
    dictionary.append(char(type));
    dictionary.append(littleEndian<qint32>(qint32(qstrlen(key))));
    dictionary.append(key);
    dictionary.append(littleEndian<qint32>(qint32(value.size())));
    dictionary.append(value);
}

std::optional<QByteArray> randomBytes(const RandomSource &random, qsizetype count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (!random.fill({reinterpret_cast<unsigned char *>(out.data()), std::size_t(count)}))
        return std::nullopt;
    return out;
}

QString timeText(Timestamp time)
{
    // Flooring keeps times before 1970 in the right second: -0.5 becomes -1, where a plain cast
    // would give 0.
    const qint64 seconds = qint64(std::floor(time.secondsSinceEpoch)) + secondsFromYearOneToEpoch;
    return QString::fromLatin1(littleEndian<qint64>(seconds).toBase64());
}

// Builds the inner XML document. The stream cipher carries on from one protected value to the
// next, and a reader decrypts them in document order, so the protected values must be encrypted in
// the order in which they appear.
QByteArray entriesXml(const QList<VaultEntry> &entries, KdbxCrypto::InnerStream &stream, Timestamp now)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument(QStringLiteral("1.0"), true);
    writer.writeStartElement(QStringLiteral("KeePassFile"));
    writer.writeStartElement(QStringLiteral("Meta"));
    writer.writeTextElement(QStringLiteral("Generator"), QStringLiteral("Vellumor"));
    writer.writeTextElement(QStringLiteral("DatabaseName"), QStringLiteral("Vellumor"));
    writer.writeTextElement(QStringLiteral("RecycleBinEnabled"), QStringLiteral("False"));
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("Root"));
    writer.writeStartElement(QStringLiteral("Group"));
    writer.writeTextElement(QStringLiteral("UUID"), QString::fromLatin1(QUuid::createUuid().toRfc4122().toBase64()));
    writer.writeTextElement(QStringLiteral("Name"), QStringLiteral("Vellumor"));
    writer.writeStartElement(QStringLiteral("Times"));
    writer.writeTextElement(QStringLiteral("CreationTime"), timeText(now));
    writer.writeTextElement(QStringLiteral("LastModificationTime"), timeText(now));
    writer.writeEndElement();
    auto writeString = [&](const QString &key, const QString &value, bool isProtected) {
        writer.writeStartElement(QStringLiteral("String"));
        writer.writeTextElement(QStringLiteral("Key"), key);
        writer.writeStartElement(QStringLiteral("Value"));
        if (isProtected) {
            writer.writeAttribute(QStringLiteral("Protected"), QStringLiteral("True"));
            QByteArray plain = value.toUtf8();
            writer.writeCharacters(QString::fromLatin1(stream.apply(plain).toBase64()));
            wipeMemory(plain.data(), std::size_t(plain.size()));
        } else {
            writer.writeCharacters(value);
        }
        writer.writeEndElement();
        writer.writeEndElement();
    };
    for (const VaultEntry &entry : entries) {
        if (entry.isDeleted())
            continue;
        writer.writeStartElement(QStringLiteral("Entry"));
        writer.writeTextElement(QStringLiteral("UUID"), QString::fromLatin1(entry.id.toRfc4122().toBase64()));
        if (entry.isFavorite)
            writer.writeTextElement(QStringLiteral("Tags"), QStringLiteral("Favorite"));
        writer.writeStartElement(QStringLiteral("Times"));
        writer.writeTextElement(QStringLiteral("CreationTime"), timeText(entry.createdAt));
        writer.writeTextElement(QStringLiteral("LastModificationTime"), timeText(entry.updatedAt));
        writer.writeTextElement(QStringLiteral("LastAccessTime"), timeText(entry.updatedAt));
        writer.writeEndElement();
        writeString(QStringLiteral("Title"), entry.title, false);
        writeString(QStringLiteral("UserName"), entry.username, false);
        writeString(QStringLiteral("Password"), entry.password, true);
        writeString(QStringLiteral("URL"), entry.url, false);
        writeString(QStringLiteral("Notes"), entry.notes, false);
        if (entry.totpSecret && !entry.totpSecret->isEmpty())
            writeString(QStringLiteral("otp"), *entry.totpSecret, true);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

// Iterations of Argon2id that take about targetSeconds with the given memory here, from one timed pass.
quint64 tunedIterations(const EntryExporter::KdbxOptions &options)
{
    KdbxCrypto::Argon2Parameters probe;
    probe.salt = QByteArray(32, '\x5A');
    probe.memoryBytes = options.argon2MemoryBytes;
    probe.parallelism = options.argon2Parallelism;
    probe.iterations = 1;
    QElapsedTimer timer;
    timer.start();
    // The derived bytes are dropped, as only the time counts. If the pass fails, the fallback lets
    // kdbx go on to its own Argon2 call, which reports the error if it fails too.
    if (!KdbxCrypto::argon2(SecureBytes(QByteArray(32, '\0')), probe))
        return 2;
    const double seconds = std::max(timer.nsecsElapsed() / 1e9, 1e-3);
    // With a target of 1 second, a pass of 0.25 s gives 4 iterations; one of 0.8 s gives 1, raised
    // to 2.
    return std::clamp<quint64>(quint64(options.targetSeconds / seconds), 2, maxArgon2Iterations);
}

} // namespace

namespace EntryExporter {

std::expected<QByteArray, InterchangeError> kdbx(const QList<VaultEntry> &entries, const QString &password,
                                                 const KdbxOptions &options, const RandomSource &random)
{
    const auto seed = randomBytes(random, 32);
    // The two ciphers take IVs of different length: 16 bytes for AES-CBC, 12 for ChaCha20.
    const auto iv = randomBytes(random, options.cipher == KdbxCipher::aes256 ? 16 : 12);
    const auto salt = randomBytes(random, 32);
    auto streamKey = randomBytes(random, 64);
    if (!seed || !iv || !salt || !streamKey)
        return std::unexpected(InterchangeError::cryptoFailed);

    KdbxCrypto::Argon2Parameters argon;
    argon.type = KdbxCrypto::Argon2Type::id;
    argon.salt = *salt;
    argon.memoryBytes = options.argon2MemoryBytes;
    argon.parallelism = options.argon2Parallelism;
    // Zero means that the count is to be measured, which costs one extra Argon2 pass.
    argon.iterations = options.argon2Iterations ? options.argon2Iterations : tunedIterations(options);
    argon.version = 0x13;

    // The salt and costs stored here must be the ones passed to argon2 below, or a reader would
    // derive another key.
    QByteArray kdfParameters = littleEndian<quint16>(0x0100);
    appendVariant(kdfParameters, 0x42, "$UUID", argon2idKdf);
    appendVariant(kdfParameters, 0x42, "S", argon.salt);
    appendVariant(kdfParameters, 0x04, "P", littleEndian<quint32>(argon.parallelism));
    appendVariant(kdfParameters, 0x05, "M", littleEndian<quint64>(argon.memoryBytes));
    appendVariant(kdfParameters, 0x05, "I", littleEndian<quint64>(argon.iterations));
    appendVariant(kdfParameters, 0x04, "V", littleEndian<quint32>(argon.version));
    kdfParameters.append('\0');

    QByteArray header
        = littleEndian<quint32>(signature1) + littleEndian<quint32>(signature2) + littleEndian<quint32>(version40);
    appendHeaderField(header, cipherID, options.cipher == KdbxCipher::aes256 ? aesCipher : chacha20Cipher);
    // The value 1 announces gzip and must agree with how inner is compressed below.
    appendHeaderField(header, compressionFlags, littleEndian<quint32>(1));
    appendHeaderField(header, KdbxFormat::masterSeed, *seed);
    appendHeaderField(header, encryptionIV, *iv);
    appendHeaderField(header, KdbxFormat::kdfParameters, kdfParameters);
    // This field closes the header; the hash and HMAC below cover everything up to its end, so
    // nothing may be appended later.
    appendHeaderField(header, endOfHeader, QByteArrayLiteral("\r\n\r\n"));

    const SecureBytes composite = KdbxCrypto::compositeKey(password, std::nullopt);
    auto transformed = KdbxCrypto::argon2(composite, argon);
    if (!transformed)
        return std::unexpected(transformed.error());
    // The HMAC key is hashed from seed, transformed key and a final byte 1, the encryption key
    // from the same bytes without it. Hence the order: hash, chop, hash, wipe.
    QByteArray seeded = *seed + transformed->view().toByteArray() + QByteArray(1, '\x01');
    const SecureBytes hmacKey(KdbxCrypto::sha512(seeded));
    seeded.chop(1);
    const SecureBytes encryptionKey(KdbxCrypto::sha256(seeded));
    wipeMemory(seeded.data(), std::size_t(seeded.size()));
    // Gives each block its own key by hashing its index together with hmacKey, so a block moved to
    // another place fails its check.
    auto blockKey = [&hmacKey](quint64 index) {
        return SecureBytes(KdbxCrypto::sha512(littleEndian<quint64>(index) + hmacKey.view().toByteArray()));
    };

    // The inner header goes in front of the XML and is encrypted with it, since it carries the key
    // to the protected values.
    QByteArray inner;
    appendHeaderField(inner, innerStreamID, littleEndian<quint32>(innerChaCha20));
    appendHeaderField(inner, innerStreamKey, *streamKey);
    appendHeaderField(inner, innerEnd, {});
    {
        KdbxCrypto::InnerStream stream(KdbxCrypto::InnerStream::Kind::chacha20, *streamKey);
        inner += entriesXml(entries, stream, Timestamp::now());
    }
    // The scope above has ended the stream, and inner already holds a copy of the key, so these
    // bytes are no longer needed.
    wipeMemory(streamKey->data(), std::size_t(streamKey->size()));
    auto compressed = KdbxCrypto::gzip(inner);
    wipeMemory(inner.data(), std::size_t(inner.size()));
    if (!compressed)
        return std::unexpected(compressed.error());
    auto ciphertext = options.cipher == KdbxCipher::aes256
        ? KdbxCrypto::aesCbc(true, encryptionKey.view(), *iv, *compressed)
        : KdbxCrypto::chacha20(encryptionKey.view(), *iv, *compressed);
    wipeMemory(compressed->data(), std::size_t(compressed->size()));
    if (!ciphertext)
        return std::unexpected(ciphertext.error());

    QByteArray file = header;
    // The plain hash reveals damage without a password, while the HMAC also depends on the
    // password. Its key uses the largest index, which keeps it apart from the data blocks counted
    // from 0.
    file += KdbxCrypto::sha256(header);
    file += KdbxCrypto::hmacSha256(blockKey(~quint64(0)).view(), header);
    quint64 index = 0;
    // Runs until an empty block has been written, which marks the end. For 1.5 MiB of ciphertext
    // the blocks hold 1 MiB, 0.5 MiB and 0 bytes; in the last round offset is 2 MiB, so both slice
    // arguments are clamped to stay in range.
    for (qsizetype offset = 0;; offset += blockSize, ++index) {
        const QByteArrayView block = QByteArrayView(*ciphertext)
                                         .sliced(std::min(offset, ciphertext->size()),
                                                 std::clamp<qsizetype>(ciphertext->size() - offset, 0, blockSize));
        const QByteArray size = littleEndian<qint32>(qint32(block.size()));
        file += KdbxCrypto::hmacSha256(blockKey(index).view(),
                                       littleEndian<quint64>(index) + size + block.toByteArray());
        file += size;
        file += block;
        if (block.isEmpty())
            break;
    }
    return file;
}

// Quoting each field lets commas, quotes and line breaks stand in the text; a"b becomes "a""b".
// Passwords and TOTP secrets are written unencrypted.
QByteArray keepassCsv(const QList<VaultEntry> &entries)
{
    auto quoted = [](const QString &text) {
        QString escaped = text;
        escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + escaped + QLatin1Char('"');
    };
    QString out = QStringLiteral(
        "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Last Modified\",\"Created\"\n");
    for (const VaultEntry &entry : entries) {
        if (entry.isDeleted())
            continue;
        // Same order as the nine columns of the heading above; a change to one needs the other.
        const QStringList fields {QStringLiteral("Root"),
                                  entry.title,
                                  entry.username,
                                  entry.password,
                                  entry.url,
                                  entry.notes,
                                  entry.totpSecret.value_or(QString()),
                                  entry.updatedAt.toIsoString(),
                                  entry.createdAt.toIsoString()};
        QStringList row;
        for (const QString &field : fields)
            row.append(quoted(field));
        out += row.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

// Reports a failed replacement as writeFailed; success carries no value.
std::expected<void, InterchangeError> writeFile(const QString &path, QByteArrayView contents)
{
    if (!AtomicFile::replace(path, contents))
        return std::unexpected(InterchangeError::writeFailed);
    return {};
}

} // namespace EntryExporter
