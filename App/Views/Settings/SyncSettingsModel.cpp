/*
 * Keeps an editable copy of the sync settings and writes it back only on save. load fills the
 * fields from the application state, the setters change them and signal, and save hands them to a
 * coroutine that stores first and syncs second. Testing and probing use the fields as typed,
 * without saving them, and share one result line. Pairing fills all the fields from local files
 * and then saves. Work that outlasts the screen holds guarded pointers and checks them before
 * touching the model.
 */
#include "Views/Settings/SyncSettingsModel.h"

#include "State/AppState.h"
#include "Sync/CertPinning.h"
#include "Sync/SyncClient.h"

#include <QDir>

namespace {

// Tells the caller whether the value really changed. The setters signal only on true, which also
// stops a two-way binding from echoing the same text back and forth.
template<typename T> bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

SyncSettingsModel::SyncSettingsModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_homeFolder(QDir::homePath())
{
    load();
}

SyncSettingsModel::~SyncSettingsModel() = default;

void SyncSettingsModel::setHomeFolder(const QString &folder)
{
    if (assign(m_homeFolder, folder))
        emit homeFolderChanged();
}

void SyncSettingsModel::setServerURL(const QString &value)
{
    // Both answers are taken before the assignment and compared after it. Emptying the address,
    // say, may switch the buttons while typing one more letter may not, and only a real switch is
    // signalled.
    const bool couldProbe = canProbe();
    const bool couldTest = canTest();
    if (!assign(m_serverURL, value))
        return;
    emit serverURLChanged();
    if (couldProbe != canProbe())
        emit canProbeChanged();
    if (couldTest != canTest())
        emit canTestChanged();
}

void SyncSettingsModel::setToken(const QString &value)
{
    const bool couldTest = canTest();
    if (!assign(m_token, value))
        return;
    emit tokenChanged();
    if (couldTest != canTest())
        emit canTestChanged();
}

void SyncSettingsModel::setFingerprint(const QString &value)
{
    if (assign(m_fingerprint, value))
        emit fingerprintChanged();
}

void SyncSettingsModel::setEnabled(bool value)
{
    if (assign(m_enabled, value))
        emit enabledChanged();
}

void SyncSettingsModel::setTesting(bool value)
{
    // The running flag feeds canTest, so starting and ending a test has to signal that property as
    // well as its own.
    const bool couldTest = canTest();
    if (!assign(m_testing, value))
        return;
    emit testingChanged();
    if (couldTest != canTest())
        emit canTestChanged();
}

void SyncSettingsModel::setProbingFingerprint(bool value)
{
    const bool couldProbe = canProbe();
    if (!assign(m_probingFingerprint, value))
        return;
    emit probingFingerprintChanged();
    if (couldProbe != canProbe())
        emit canProbeChanged();
}

void SyncSettingsModel::setTestResult(std::optional<QString> text, bool success)
{
    // Text and success share one signal, so both are compared: the same words with another outcome
    // must still refresh the icon.
    if (m_testResult == text && m_testSuccess == success)
        return;
    m_testResult = std::move(text);
    m_testSuccess = success;
    emit testResultChanged();
}

void SyncSettingsModel::setPairError(std::optional<QString> text)
{
    if (assign(m_pairError, text))
        emit pairErrorChanged();
}

QString SyncSettingsModel::testResultIcon() const
{
    return m_testSuccess ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
}

QString SyncSettingsModel::describe(LocalServerPairing::PairingError error)
{
    using LocalServerPairing::PairingError;
    // The Chinese description of a read failure sits between a fixed prefix and a fixed hint.
    const auto readFailure = [](const QString &description) {
        return QStringLiteral("读取失败：") + description + QStringLiteral("（先在终端运行 Server/install.sh）");
    };
    switch (error) {
    case PairingError::configUnreadable:
        return readFailure(QStringLiteral("无法读取文件 config.json"));
    case PairingError::configNotJson:
        return readFailure(QStringLiteral("config.json 不是有效的 JSON"));
    case PairingError::certificateUnreadable:
        return readFailure(QStringLiteral("无法读取文件 cert.pem"));
    case PairingError::tokenMissing:
        return QStringLiteral("config.json 中未找到 token");
    case PairingError::certificateMarkersMissing:
        return QStringLiteral("cert.pem 格式异常");
    case PairingError::certificateNotBase64:
        return QStringLiteral("证书 base64 解码失败");
    }
    // Reached only by a value outside the enumerators. With no default case, the compiler can
    // still warn when a new error is left out above.
    return readFailure(QStringLiteral("未知错误"));
}

QString SyncSettingsModel::formatFingerprint(const QString &fingerprint)
{
    QString formatted;
    // 64 digits reserve 64 * 3 / 2 + 4 = 100 characters; the result needs 98: the digits, 31
    // colons and 3 line breaks.
    formatted.reserve(fingerprint.size() * 3 / 2 + 4);
    for (qsizetype i = 0; i < fingerprint.size(); ++i) {
        formatted.append(fingerprint[i]);
        const qsizetype count = i + 1;
        // Leaves before a separator is added, so the text never ends in ":" or a line break. For
        // 64 digits this gives four lines of 16 digits, the first three ending in ":".
        if (count == fingerprint.size())
            break;
        if (count % 2 == 0)
            formatted.append(u':');
        if (count % 16 == 0)
            formatted.append(u'\n');
    }
    return formatted;
}

void SyncSettingsModel::load()
{
    const SyncSettings &settings = m_appState.syncSettings();
    // Goes through the setters, so a view already bound to the model follows a reload and
    // unchanged fields stay silent.
    setServerURL(settings.serverURLString);
    setToken(settings.token);
    setFingerprint(settings.pinnedCertSHA256);
    setEnabled(settings.enabled);
    // Said again whenever the screen comes back: the token still lasts only for this run.
    if (m_appState.syncTokenNotKept())
        setSaveStatus(tokenNotKeptText(), true);
}

void SyncSettingsModel::save()
{
    SyncSettings settings = SyncSettings::fromEntered(m_serverURL, m_token, m_fingerprint, m_enabled);
    // Clears the earlier outcome before the new one is known, so an old "saved" is not read as the
    // result of this attempt.
    setSaveStatus(std::nullopt, false);
    // The task runs on by itself; the application state takes the settings before it returns.
    [[maybe_unused]] auto task = storeThenSync(std::move(settings));
}

// Stores the settings first, then syncs over them; runs on after the screen is gone.
QCoro::Task<> SyncSettingsModel::storeThenSync(SyncSettings settings)
{
    // Either object may be deleted while the coroutine is suspended, and a guarded pointer turns
    // null then. Plain members must not be touched after an await without checking self first.
    const QPointer<SyncSettingsModel> self(this);
    const QPointer<AppState> appState(&m_appState);
    const bool kept = co_await appState->applySyncSettings(std::move(settings));
    if (self)
        setSaveStatus(kept ? savedText() : tokenNotKeptText(), !kept);
    // Runs even when the token could not be kept or the screen is gone: the sync needs the
    // application state, not this model.
    if (appState)
        co_await appState->performSync();
}

void SyncSettingsModel::setSaveStatus(std::optional<QString> text, bool warning)
{
    if (m_saveStatus == text && m_saveStatusIsWarning == warning)
        return;
    m_saveStatus = std::move(text);
    m_saveStatusIsWarning = warning;
    emit saveStatusChanged();
}

void SyncSettingsModel::testConnection()
{
    // The address as typed: a stray blank makes it invalid here as it would in use.
    const QUrl url(m_serverURL, QUrl::StrictMode);
    if (!url.isValid()) {
        setTestResult(invalidAddressText(), false);
        return;
    }
    setTesting(true);
    setTestResult(std::nullopt, false);
    // The pinning itself ignores case and ":", so the pin goes as typed.
    std::optional<QString> pin;
    // An empty field means no pin at all, which differs from a pin with empty text.
    if (!m_fingerprint.isEmpty())
        pin = m_fingerprint;
    [[maybe_unused]] auto task = runTest(url, m_token, std::move(pin));
}

QCoro::Task<> SyncSettingsModel::runTest(QUrl url, QString token, std::optional<QString> pin)
{
    // The arguments are taken by value because the coroutine outlives the call to testConnection:
    // the test goes on with what was typed at the start, even if the fields are edited meanwhile.
    const QPointer<SyncSettingsModel> self(this);
    const SyncClient client(std::move(url), std::move(token), std::move(pin), SyncClient::defaultTimeout);
    const bool reachable = co_await client.health();
    bool tokenValid = false;
    // The second request is made only if the first succeeded and someone is still there to see the
    // answer.
    if (reachable && self) {
        // The error is read only when there is no value, as expected requires. A timeout here
        // therefore still counts as connected, while unauthorized gives the rejected text.
        const auto fetched = co_await client.fetch(probeSlot.toString());
        // Only an explicit refusal condemns the token; any other failure says nothing about it.
        tokenValid = fetched.has_value() || fetched.error().code != SyncClient::ClientError::Code::unauthorized;
    }
    if (!self)
        co_return;
    // Ends the running state before any of the three outcomes is shown, so each of them leaves the
    // test available again.
    setTesting(false);
    if (!reachable)
        setTestResult(unreachableText(), false);
    else if (tokenValid)
        setTestResult(connectedText(), true);
    else
        setTestResult(tokenRejectedText(), false);
}

void SyncSettingsModel::probeCert()
{
    const QUrl url(m_serverURL, QUrl::StrictMode);
    if (!url.isValid()) {
        setTestResult(invalidAddressText(), false);
        return;
    }
    setProbingFingerprint(true);
    setTestResult(std::nullopt, false);
    // The callback captures this guarded pointer instead of the model itself, since the probe may
    // report after the screen has closed.
    const QPointer<SyncSettingsModel> self(this);
    // The probe reports on this (the main) thread, always, within its own time limit.
    CertPinningDelegate::probeFingerprint(url, [self](std::optional<QString> fingerprint) {
        if (!self)
            return;
        self->setProbingFingerprint(false);
        if (fingerprint) {
            // Only fills the field: the pin takes effect once the user saves, which leaves time to
            // compare it with the server's own output.
            self->setFingerprint(*fingerprint);
            self->setTestResult(probedText(), true);
        } else {
            self->setTestResult(probeFailedText(), false);
        }
    });
}

void SyncSettingsModel::pairLocalServer()
{
    setPairError(std::nullopt);
    const auto credentials = LocalServerPairing::read(m_homeFolder);
    // A failed read returns before any field is set, so what the user had typed stays as it was.
    if (!credentials) {
        setPairError(describe(credentials.error()));
        return;
    }
    setServerURL(LocalServerPairing::serverAddress.toString());
    setToken(credentials->token);
    setFingerprint(credentials->fingerprint);
    setEnabled(true);
    // Comes after the four setters because save builds the settings from the fields.
    save();
    // Reports that the pairing data was read, not that the server answered: the storing and
    // syncing that save began may still be under way.
    setTestResult(pairedText(), true);
}
