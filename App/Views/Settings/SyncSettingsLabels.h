/*
 * Holds the sync server form's display strings as default member values and exposes each through a
 * constant gadget property. Every instance starts out with the same texts, and what the user types
 * lives in SyncSettingsModel, not here. Several texts repeat facts that other code defines, such
 * as a folder, a port or a script name, and the compiler does not check that they agree.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The fixed texts and symbol names of the sync server form, as one value: its view reads them as model.labels.<name>.
struct SyncSettingsLabels
{
    // The macro leaves the access level at private; the "public:" below the properties opens it
    // again for the strings.
    Q_GADGET
    QML_VALUE_TYPE(syncSettingsLabels)

    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString pairTitle MEMBER pairTitle CONSTANT)
    Q_PROPERTY(QString pairIcon MEMBER pairIcon CONSTANT)
    Q_PROPERTY(QString pairFooter MEMBER pairFooter CONSTANT)
    Q_PROPERTY(QString serverHeader MEMBER serverHeader CONSTANT)
    Q_PROPERTY(QString serverLabel MEMBER serverLabel CONSTANT)
    Q_PROPERTY(QString serverPlaceholder MEMBER serverPlaceholder CONSTANT)
    Q_PROPERTY(QString tokenLabel MEMBER tokenLabel CONSTANT)
    Q_PROPERTY(QString tokenPlaceholder MEMBER tokenPlaceholder CONSTANT)
    Q_PROPERTY(QString serverFooter MEMBER serverFooter CONSTANT)
    Q_PROPERTY(QString certificateHeader MEMBER certificateHeader CONSTANT)
    Q_PROPERTY(QString fingerprintLabel MEMBER fingerprintLabel CONSTANT)
    Q_PROPERTY(QString fingerprintPlaceholder MEMBER fingerprintPlaceholder CONSTANT)
    Q_PROPERTY(QString probeTitle MEMBER probeTitle CONSTANT)
    Q_PROPERTY(QString certificateFooter MEMBER certificateFooter CONSTANT)
    Q_PROPERTY(QString enableLabel MEMBER enableLabel CONSTANT)
    Q_PROPERTY(QString testTitle MEMBER testTitle CONSTANT)
    Q_PROPERTY(QString testIcon MEMBER testIcon CONSTANT)
    Q_PROPERTY(QString saveTitle MEMBER saveTitle CONSTANT)

public:
    QString title = QStringLiteral("同步服务器");
    QString pairTitle = QStringLiteral("一键配对本机服务器");
    QString pairIcon = QStringLiteral("bolt.horizontal.circle.fill");
    // Names the folder that LocalServerPairing::folderName defines; if that constant changes, this
    // sentence must change with it.
    QString pairFooter = QStringLiteral(
        "自动读取 ~/.vellumor-server/ 的 Token 和证书指纹完成配对（仅限服务器就跑在这台电脑上的场景）。");
    QString serverHeader = QStringLiteral("服务器");
    QString serverLabel = QStringLiteral("https://192.168.1.10:8484");
    // A hint shown to the user, not a default address: the port matches the one in
    // LocalServerPairing::serverAddress, but the host part is words to be replaced.
    QString serverPlaceholder = QStringLiteral("https://服务器所在电脑的局域网IP:8484");
    QString tokenLabel = QStringLiteral("Token");
    QString tokenPlaceholder = QStringLiteral("服务器 Token");
    // The script path also appears in the hint that SyncSettingsModel::describe adds to read
    // failures, so both need the same edit if it moves.
    QString serverFooter
        = QStringLiteral("在服务器所在的电脑上运行 Server/install.sh 后，终端会打印服务器地址、Token 和证书指纹。");
    QString certificateHeader = QStringLiteral("证书固定");
    QString fingerprintLabel = QStringLiteral("证书 SHA-256 指纹");
    QString fingerprintPlaceholder = QStringLiteral("配对后自动填入");
    QString probeTitle = QStringLiteral("探测");
    QString certificateFooter
        = QStringLiteral("务必核对指纹与服务器终端显示的一致。指纹固定后，任何伪造服务器都无法冒充。");
    QString enableLabel = QStringLiteral("启用同步");
    QString testTitle = QStringLiteral("测试连接");
    QString testIcon = QStringLiteral("network");
    QString saveTitle = QStringLiteral("保存配置");
};
