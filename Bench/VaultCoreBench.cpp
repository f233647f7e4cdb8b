// Costs of the vault core next to the bare primitives they are built on, in one run:
// key-wrap derivation vs OpenSSL's PBKDF2; seal+save and load+decrypt vs one AES-GCM pass plus one
// durable file replace of the same bytes; an edit saved through the manager, with and without a linked
// vault sealed afresh alongside; merge at two sizes to show it grows linearly.
#include "Crypto/AesGcm.h"
#include "Crypto/KeyDerivation.h"
#include "Crypto/VaultCrypto.h"
#include "Storage/VaultStore.h"
#include "VaultManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace {
const QByteArray salt(32, 'S');
const QString password = QStringLiteral("correct horse battery staple");

VaultEntry realisticEntry(int index)
{
    VaultEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = QStringLiteral("Service %1 Account").arg(index);
    entry.username = QStringLiteral("someone.%1@example.com").arg(index);
    entry.password = QStringLiteral("xK9#mP2$vL7&qR4!").append(QString::number(index % 97));
    entry.url = QStringLiteral("https://login.service%1.example.com/").arg(index);
    entry.notes
        = index % 3 == 0 ? QStringLiteral("Recovery codes are in the safe; security question: first pet.") : QString();
    if (index % 5 == 0)
        entry.totpSecret = QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
    entry.isFavorite = index % 7 == 0;
    entry.createdAt = Timestamp::fromSeconds(1'600'000'000 + index);
    entry.updatedAt = Timestamp::fromSeconds(1'650'000'000 + index);
    return entry;
}

QList<VaultEntry> realisticEntries(int count)
{
    QList<VaultEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append(realisticEntry(i));
    return entries;
}

// A vault with the given entries; built without key derivation, which these benchmarks do not measure.
VaultCrypto::UnlockedVault vaultWith(int count)
{
    SecureBytes key {std::size_t(32)};
    (void)RandomSource::system().fill(key.span());
    VaultPayload payload {realisticEntries(count), 1, QStringLiteral("Bench"), Timestamp::now(), std::nullopt, {}};
    VaultCrypto::UnlockedVault vault {QUuid::createUuid(), key, std::move(payload), {}};
    vault.blob = VaultBlob {1, vault.vaultID, salt, 600000, QByteArray(60, 'w'), {}};
    vault.blob = *vault.seal();
    return vault;
}

void durableReplace(const QByteArray &path, const QByteArray &folder, const unsigned char *data, std::size_t size)
{
    const QByteArray temporary = path + ".tmp";
    const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (::write(descriptor, data, size) != ssize_t(size))
        std::abort();
    ::fsync(descriptor);
    ::close(descriptor);
    ::rename(temporary.constData(), path.constData());
    const int folderDescriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    ::fsync(folderDescriptor);
    ::close(folderDescriptor);
}

void BM_KeyWrapKey(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyDerivation::keyWrapKey(password, salt, KeyDerivation::defaultIterations));
}
BENCHMARK(BM_KeyWrapKey)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BareOpenSSLPbkdf2(benchmark::State &state)
{
    const QByteArray passwordBytes = password.toUtf8();
    unsigned char out[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(passwordBytes.constData(), int(passwordBytes.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), 600000,
                          EVP_sha256(), 32, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareOpenSSLPbkdf2)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SealAndSave(benchmark::State &state)
{
    QTemporaryDir folder;
    auto store = *VaultStore::open(folder.path());
    VaultCrypto::UnlockedVault vault = vaultWith(int(state.range(0)));
    for (auto _ : state) {
        ++vault.payload.revision;
        auto blob = vault.seal();
        if (!blob || !store->save(*blob))
            state.SkipWithError("seal or save failed");
    }
    state.counters["bytes"] = double(VaultCrypto::encode(vault.blob).size());
}
BENCHMARK(BM_SealAndSave)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LoadAndDecrypt(benchmark::State &state)
{
    QTemporaryDir folder;
    auto store = *VaultStore::open(folder.path());
    const VaultCrypto::UnlockedVault vault = vaultWith(int(state.range(0)));
    (void)store->save(vault.blob);
    for (auto _ : state) {
        const auto blob = store->load(vault.vaultID);
        const auto payload = VaultCrypto::decryptPayload(*blob, vault.vaultKey);
        if (!payload || payload->entries.size() != state.range(0))
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadAndDecrypt)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor for both: one AES-256-GCM pass over the payload JSON and one durable replace of a file
// of the vault file's size.
void BM_BareAesGcmAndDurableWrite(benchmark::State &state)
{
    QTemporaryDir folder;
    const VaultCrypto::UnlockedVault vault = vaultWith(int(state.range(0)));
    const QByteArray json = vault.payload.toJson();
    const qsizetype fileSize = VaultCrypto::encode(vault.blob).size();
    std::vector<unsigned char> out(std::size_t(std::max(fileSize, json.size() + 16)));
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("bare.vault")));
    const QByteArray folderPath = QFile::encodeName(folder.path());
    unsigned char nonce[12] = {};
    for (auto _ : state) {
        EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, vault.vaultKey.data(), nonce);
        EVP_EncryptUpdate(context, out.data(), &length, reinterpret_cast<const unsigned char *>(json.constData()),
                          int(json.size()));
        EVP_EncryptFinal_ex(context, out.data() + length, &length);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out.data() + json.size());
        EVP_CIPHER_CTX_free(context);
        durableReplace(path, folderPath, out.data(), std::size_t(fileSize));
    }
}
BENCHMARK(BM_BareAesGcmAndDurableWrite)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One entry edit saved through the manager: stamp, seal, durable replace, sync-state mark, the entry list rebuilt;
// with the second argument 1 the vault carries the key of a vault of sample entries, which is sealed afresh and
// replaced alongside. Compare with BM_BareAesGcmAndDurableWrite at the same size.
void BM_EditAndSave(benchmark::State &state)
{
    QTemporaryDir folder;
    auto store = *VaultStore::open(folder.path());
    VaultCrypto::UnlockedVault vault = vaultWith(int(state.range(0)));
    if (state.range(1) != 0) {
        const VaultCrypto::UnlockedVault linked = vaultWith(13);
        (void)store->save(linked.blob);
        vault.payload.linkedVaults.append({linked.vaultID, linked.vaultKey});
        vault.blob = *vault.seal();
    }
    (void)store->save(vault.blob);
    VaultManager manager(store, QStringLiteral("Bench"), BiometricEnrollmentQuery::none());
    VaultEntry entry = vault.payload.entries.first();
    // Opened from its key, as quick unlock does, so that only the write path is timed.
    manager.session().open(std::move(vault));
    qint64 round = 0;
    for (auto _ : state) {
        entry.notes = QString::number(++round);
        if (!manager.updateEntry(entry))
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_EditAndSave)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

// Two devices' copies of one vault, each having changed its own half of the entries.
void BM_Merge(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QList<VaultEntry> base = realisticEntries(count);
    QList<VaultEntry> local = base;
    QList<VaultEntry> remote = base;
    for (int i = 0; i < count; ++i) {
        VaultEntry &changed = i % 2 == 0 ? local[i] : remote[i];
        changed.password += u'!';
        changed.updatedAt = changed.updatedAt.addingSeconds(60);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(VaultEntry::merge(local, remote));
}
BENCHMARK(BM_Merge)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
