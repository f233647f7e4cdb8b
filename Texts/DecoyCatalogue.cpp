/*
 * Holds the fixed sample data for decoy entries, handed out through one accessor as a single
 * shared catalogue.
 */
#include "DecoyCatalogue.h"

using namespace Qt::StringLiterals;

namespace DecoyCatalogue {

// The function-local static is built on the first call, with thread-safe initialisation, and later
// calls return the same object. The reference stays valid until static objects are destroyed at
// exit.
const DecoyVaultFactory::Catalogue &standard()
{
    // Each service row gives a display name, a host name without a scheme, and two account names;
    // keep that order when adding rows. One of the notes is a null QString, so code reading them
    // has to accept an empty note.
    static const DecoyVaultFactory::Catalogue catalogue {
        .services = {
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
        },
        .notes = {u"绑定手机 138****2231"_s, u"备用邮箱找回"_s, QString(), u"安全问题：第一只宠物"_s},
    };
    return catalogue;
}

} // namespace DecoyCatalogue
