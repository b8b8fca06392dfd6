#include "pages.h"

#include <QHash>

namespace vantor::refserver {

namespace {

// A 96 by 24 pixel badge, the picture of every page.
constexpr char badgePng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x60\x00\x00\x00"
    "\x18"
    "\x08\x02\x00\x00\x00\x8a\x8b\x6f\xc3\x00\x00\x00\x9a\x49\x44\x41\x54\x78\xda\xed\x99\xc1\x09"
    "\x80"
    "\x30\x0c\x45\xdf\x10\x0e\xe1\x10\xce\xe4\xb9\x83\x39\x84\xe3\x38\x82\x37\x11\x0f\xb1\x9a\x56"
    "\x30"
    "\xf9\xf0\x6f\x85\x07\x4d\x69\xfa\xf3\xcb\x30\x15\xc9\x10\x2a\xc1\x4d\x81\xc6\x79\x3d\x54\x96"
    "\xed"
    "\xa2\xf3\xaa\x5f\x7f\xe4\x13\x63\x1b\xfd\xf8\x44\x3a\xed\x1e\x7c\xe2\x5d\x8a\xb6\x7c\xa2\xf6"
    "\x8e"
    "\x56\x7c\x62\xb7\x58\x3f\x9f\x0c\x2f\x91\x87\x4f\x9e\x07\xfb\x1d\x9f\x6c\xbe\xe6\x29\x9f\x9c"
    "\xf6"
    "\xaf\x9e\x4f\x66\x97\x5c\xc3\x47\xc3\x84\xcd\x47\xc3\x84\xcd\x47\xc3\x84\xcd\x47\xc3\x44\x95"
    "\x0f"
    "\x52\x99\xaa\x7c\x90\xca\xa4\x3c\x48\x79\x90\xf2\xa0\xaf\xf3\x20\xc5\xf2\xfa\xd5\x70\x69\x07"
    "\xdf"
    "\xc4\x78\xe5\x71\x91\xf1\x95\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

struct PageText {
    QString title;
    QString heading;
    QString text;
};

QString html(const PageText& page, const QString& charset) {
    return QStringLiteral("<!DOCTYPE html>\r\n<html><head><meta http-equiv=\"Content-Type\" "
                          "content=\"text/html; charset=%1\"><title>%2</title></head>\r\n"
                          "<body style=\"margin:4px;font-family:sans-serif;font-size:12px\">"
                          "<img src=\"images/vantor.png\" width=\"96\" height=\"24\" "
                          "alt=\"Vantor\"><h3>%3</h3><p>%4</p></body></html>\r\n")
        .arg(charset, page.title, page.heading, page.text);
}

const QHash<QString, PageText>& pageTexts() {
    static const QHash<QString, PageText> texts{
        {QStringLiteral("top.htm"),
         {QStringLiteral("Vantor"), QStringLiteral("欢迎使用 Vantor 动态IP服务"),
          QStringLiteral("Welcome to the Vantor dynamic IP service.")}},
        {QStringLiteral("right.htm"),
         {QStringLiteral("公告"), QStringLiteral("服务公告"),
          QStringLiteral("所有线路运行正常。 All lines are running normally.")}},
        {QStringLiteral("maintop.htm"),
         {QStringLiteral("Vantor"), QStringLiteral("Vantor 线路中心"),
          QStringLiteral("选择地区和线路，然后启动连接。 Pick an area and a line, then connect.")}},
        {QStringLiteral("news.htm"),
         {QStringLiteral("新闻"), QStringLiteral("最新消息"),
          QStringLiteral("新增香港线路。 New lines in Hong Kong.")}},
        {QStringLiteral("card.htm"),
         {QStringLiteral("充值卡"), QStringLiteral("在线充值续费"),
          QStringLiteral("请联系客服购买充值卡。 Please contact customer service for cards.")}},
        {QStringLiteral("download.htm"),
         {QStringLiteral("下载"), QStringLiteral("下载最新版本"),
          QStringLiteral("最新的客户端版本。 The latest client version.")}},
    };
    return texts;
}

} // namespace

std::optional<StaticPage> staticPage(const QString& path, const AnsiCodec& codec,
                                     const QString& charset) {
    static const QString prefix = QStringLiteral("/qzclient/");
    if (!path.startsWith(prefix))
        return std::nullopt;
    const QString name = path.mid(prefix.size());
    if (name == QLatin1String("images/vantor.png"))
        return StaticPage{QByteArrayLiteral("image/png"),
                          QByteArray(badgePng, sizeof badgePng - 1)};
    const auto page = pageTexts().constFind(name);
    if (page == pageTexts().cend())
        return std::nullopt;
    return StaticPage{"text/html; charset=" + charset.toLatin1(),
                      codec.encode(html(*page, charset))};
}

} // namespace vantor::refserver
