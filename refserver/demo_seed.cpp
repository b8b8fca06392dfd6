#include "demo_seed.h"

#include <QJsonArray>
#include <QRandomGenerator>

namespace vantor::refserver {

namespace {

// Issued line passwords are made at seeding: nothing secret is built into the program.
QString randomDialPassword() {
    static constexpr char16_t alphabet[] = u"abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRTUVWXY34679";
    constexpr int alphabetSize = sizeof alphabet / sizeof alphabet[0] - 1;
    QString password;
    for (int i = 0; i < 12; ++i)
        password += QChar(alphabet[QRandomGenerator::system()->bounded(alphabetSize)]);
    return password;
}

QJsonObject account(const char* user, const char* password, int days, bool freeTest) {
    return QJsonObject{{"user", user},
                       {"password", password},
                       {"days", days},
                       {"freeTest", freeTest},
                       {"maxOnline", 1}};
}

QJsonObject card(const char* number, const char* password, int days, int validDays) {
    return QJsonObject{
        {"number", number}, {"password", password}, {"days", days}, {"validDays", validDays}};
}

struct DemoLine {
    const char16_t* area;
    const char* areaEn;
    const char16_t* name;
    const char* nameEn;
    int host; // 127.0.1.<host>
    const char* onlineRate;
    const char* mark;
    const char* answer;
    const char* dialUser;
};

QJsonObject line(const DemoLine& demo) {
    QJsonObject object{{"area", QString::fromUtf16(demo.area)},
                       {"areaEn", demo.areaEn},
                       {"name", QString::fromUtf16(demo.name)},
                       {"nameEn", demo.nameEn},
                       {"address", QStringLiteral("127.0.1.%1").arg(demo.host)},
                       {"onlineRate", demo.onlineRate},
                       {"mark", demo.mark},
                       {"answer", demo.answer}};
    if (*demo.dialUser)
        object.insert("dialUser", demo.dialUser);
    if (QLatin1String(demo.answer) == QLatin1String("issued"))
        object.insert("dialPassword", randomDialPassword());
    return object;
}

// Marks 1 and 3 to 7 are dialed without asking the service; every other mark asks it, and
// its answer is the line's own account marker, issued credentials or a dial user.
constexpr DemoLine demoLines[] = {
    {u"美国", "United States", u"美国洛杉矶01", "US Los Angeles 01", 1, "98%", "1", "own", ""},
    {u"美国", "United States", u"美国纽约02", "US New York 02", 2, "95%", "2", "issued", "vt-ny02"},
    {u"美国", "United States", u"美国达拉斯03", "US Dallas 03", 3, "90%", "3", "own", ""},
    {u"日本", "Japan", u"日本东京01", "JP Tokyo 01", 4, "97%", "4", "own", ""},
    {u"日本", "Japan", u"日本大阪02", "JP Osaka 02", 5, "93%", "2", "own", ""},
    {u"日本", "Japan", u"日本东京03", "JP Tokyo 03", 6, "88%", "5", "own", ""},
    {u"香港", "Hong Kong", u"香港01", "HK 01", 7, "99%", "6", "own", ""},
    {u"香港", "Hong Kong", u"香港02", "HK 02", 8, "96%", "7", "own", ""},
    {u"香港", "Hong Kong", u"香港03", "HK 03", 9, "91%", "2", "user", "{user}@hk03"},
    {u"香港", "Hong Kong", u"香港04", "HK 04", 10, "89%", "0", "issued", "vt-hk04"},
    {u"韩国", "South Korea", u"韩国首尔01", "KR Seoul 01", 11, "94%", "8", "user", "{user}@kr01"},
    {u"韩国", "South Korea", u"韩国首尔02", "KR Seoul 02", 12, "92%", "", "issued", "vt-kr02"},
};

} // namespace

QString seedDemo(Admin& admin, Store& store) {
    if (!store.isEmpty())
        return {};
    QJsonArray lines;
    for (const DemoLine& demo : demoLines)
        lines.append(line(demo));
    const QJsonObject scenario{
        {"accounts", QJsonArray{account("demo", "demo1234", 30, false),
                                account("expired", "expired1", -1, false),
                                account("trial", "trial1234", -1, true)}},
        {"cards", QJsonArray{card("800000000000000001", "card-pass-0001", 30, 365),
                             card("800000000000000002", "card-pass-0002", 90, 365),
                             card("800000000000000009", "card-pass-0009", 30, -1)}},
        {"lines", lines},
    };
    return admin.applyScenario(scenario).error;
}

} // namespace vantor::refserver
