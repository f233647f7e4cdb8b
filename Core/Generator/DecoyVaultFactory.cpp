#include "Generator/DecoyVaultFactory.h"

#include "Generator/PasswordGenerator.h"
#include "Generator/SecureDraw.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

using namespace Qt::StringLiterals;

namespace DecoyVaultFactory {

namespace {

struct Service
{
    QString title;
    QString url;
    QStringList usernamePool;
};

const std::array<Service, 16> &services()
{
    static const std::array<Service, 16> table = {{
        {u"QQ邮箱"_s, u"mail.qq.com"_s, {u"2847561093"_s, u"chenxi.1994"_s}},
        {u"163邮箱"_s, u"mail.163.com"_s, {u"wangfang_88"_s, u"lihua.2001"_s}},
        {u"淘宝"_s, u"www.taobao.com"_s, {u"tb_liuyang88"_s, u"sunny.chen"_s}},
        {u"京东"_s, u"www.jd.com"_s, {u"jd_wanglei2019"_s, u"zhaomin-1995"_s}},
        {u"哔哩哔哩"_s, u"www.bilibili.com"_s, {u"miku_fan39"_s, u"bili.zhouyu"_s}},
        {u"知乎"_s, u"www.zhihu.com"_s, {u"linxiao.zh"_s, u"yangguang_2017"_s}},
        {u"微博"_s, u"weibo.com"_s, {u"xiaohan-wb"_s, u"sunshine_liu1993"_s}},
        {u"网易云音乐"_s, u"music.163.com"_s, {u"yinyue.lover"_s, u"jaychou_fan2003"_s}},
        {u"Steam"_s, u"store.steampowered.com"_s, {u"sniper_wang"_s, u"dota2-laoli"_s}},
        {u"GitHub"_s, u"github.com"_s, {u"chenhao-dev"_s, u"zq.coder"_s}},
        {u"豆瓣"_s, u"www.douban.com"_s, {u"doubanmiao"_s, u"reading.tang"_s}},
        {u"爱奇艺"_s, u"www.iqiyi.com"_s, {u"qy_huangjie"_s, u"dramafan-2020"_s}},
        {u"美团"_s, u"www.meituan.com"_s, {u"mt_gaoyan86"_s, u"chihuo.xiaoli"_s}},
        {u"携程"_s, u"www.ctrip.com"_s, {u"trip.zhangmin"_s, u"lvxing_2015"_s}},
        {u"百度网盘"_s, u"pan.baidu.com"_s, {u"bd_sunhao"_s, u"wangpan-1997"_s}},
        {u"Apple ID"_s, u"appleid.apple.com"_s, {u"zhangwei1990@163.com"_s, u"lixue.88@qq.com"_s}},
    }};
    return table;
}

const std::array<QString, 4> &noteTexts()
{
    static const std::array<QString, 4> notes
        = {u"绑定手机 138****2231"_s, u"备用邮箱找回"_s, QString(), u"安全问题：第一只宠物"_s};
    return notes;
}

constexpr double secondsPerDay = 86'400;
constexpr std::uint64_t minimumCount = 8;
constexpr std::uint64_t extraCountChoices = 6; // 8 to 13 entries

std::expected<VaultEntry, GeneratorError> makeEntry(const Service &service, qsizetype position, Timestamp now,
                                                    const RandomSource &random)
{
    constexpr auto failed = std::unexpected(GeneratorError::randomSourceFailed);

    const auto ageInDays = SecureDraw::real(30, 1'400, random);
    if (!ageInDays)
        return failed;
    const Timestamp createdAt = now.addingSeconds(-*ageInDays * secondsPerDay);

    const auto updated = SecureDraw::coin(random);
    if (!updated)
        return failed;
    Timestamp updatedAt = createdAt;
    if (*updated && *ageInDays > 60) {
        const auto offset = SecureDraw::real(secondsPerDay, *ageInDays * secondsPerDay * 0.8, random);
        if (!offset)
            return failed;
        updatedAt = createdAt.addingSeconds(*offset);
    }

    // Older accounts get shorter passwords, as people made them back then.
    const bool isOld = *ageInDays > 700;
    const auto extraLength = SecureDraw::index(isOld ? 4 : 7, random);
    if (!extraLength)
        return failed;
    const qint64 length = (isOld ? 8 : 12) + static_cast<qint64>(*extraLength);

    QString username = u"user"_s;
    if (!service.usernamePool.isEmpty()) {
        const auto choice = SecureDraw::index(static_cast<std::uint64_t>(service.usernamePool.size()), random);
        if (!choice)
            return failed;
        username = service.usernamePool.at(static_cast<qsizetype>(*choice));
    }

    QString notes;
    const auto noteRoll = SecureDraw::index(5, random);
    if (!noteRoll)
        return failed;
    if (*noteRoll == 0) {
        const auto choice = SecureDraw::index(noteTexts().size(), random);
        if (!choice)
            return failed;
        notes = noteTexts().at(static_cast<std::size_t>(*choice));
    }

    PasswordGenerator::Options options;
    options.length = length;
    options.includeSymbols = !isOld;
    options.excludeAmbiguous = true;
    auto password = PasswordGenerator().generate(options, random);
    if (!password)
        return std::unexpected(password.error());

    const auto id = SecureDraw::uuid(random);
    if (!id)
        return failed;

    VaultEntry entry;
    entry.id = *id;
    entry.title = service.title;
    entry.username = username;
    entry.password = std::move(*password);
    entry.url = service.url;
    entry.notes = notes;
    entry.isFavorite = position < 2;
    entry.createdAt = createdAt;
    entry.updatedAt = updatedAt;
    return entry;
}

} // namespace

std::expected<QList<VaultEntry>, GeneratorError> generateEntries(Timestamp now, const RandomSource &random)
{
    std::array<const Service *, 16> shuffled {};
    for (std::size_t i = 0; i < shuffled.size(); ++i)
        shuffled[i] = &services()[i];
    if (!SecureDraw::shuffle(shuffled, random))
        return std::unexpected(GeneratorError::randomSourceFailed);

    const auto extra = SecureDraw::index(extraCountChoices, random);
    if (!extra)
        return std::unexpected(GeneratorError::randomSourceFailed);
    const auto count = static_cast<qsizetype>(std::min<std::uint64_t>(minimumCount + *extra, shuffled.size()));

    QList<VaultEntry> entries;
    entries.reserve(count);
    for (qsizetype position = 0; position < count; ++position) {
        auto entry = makeEntry(*shuffled[static_cast<std::size_t>(position)], position, now, random);
        if (!entry)
            return std::unexpected(entry.error());
        entries.append(std::move(*entry));
    }
    return entries;
}

} // namespace DecoyVaultFactory
