#include "admin.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMap>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <tuple>

namespace vantor::refserver {

namespace {

constexpr qint64 secondsPerDay = 86400;
// The largest fault body "bodySize" builds.
constexpr int maxFaultBody = 64 * 1024 * 1024;

// Letters and digits from a fixed pseudo-random sequence: the same bytes every run, and no
// repetition that compression could fold.
QByteArray incompressibleFiller(qsizetype size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QRandomGenerator generator(20240601);
    QByteArray filler(size, Qt::Uninitialized);
    for (char& c : filler)
        c = alphabet[generator.bounded(62)];
    return filler;
}

// Reads the fields of one request object and collects the first problem.
class Fields {
public:
    Fields(const QJsonObject& object, const QStringList& allowed) : m_object(object) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!allowed.contains(it.key()))
                fail(QStringLiteral("unknown field \"%1\"").arg(it.key()));
        }
    }

    bool has(const QString& key) const { return m_object.contains(key); }
    const QString& error() const { return m_error; }

    QString text(const QString& key, const QString& fallback = {}) {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined())
            return fallback;
        if (!value.isString())
            fail(QStringLiteral("\"%1\" must be a string").arg(key));
        return value.toString();
    }

    int number(const QString& key, int fallback, int min, int max) {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined())
            return fallback;
        const double number = value.toDouble(std::nan(""));
        if (!value.isDouble() || number != std::floor(number) || number < min || number > max) {
            fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                     .arg(key)
                     .arg(min)
                     .arg(max));
            return fallback;
        }
        return static_cast<int>(number);
    }

    bool flag(const QString& key, bool fallback) {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined())
            return fallback;
        if (!value.isBool())
            fail(QStringLiteral("\"%1\" must be true or false").arg(key));
        return value.toBool();
    }

    void fail(const QString& message) {
        if (m_error.isEmpty())
            m_error = message;
    }

private:
    const QJsonObject& m_object;
    QString m_error;
};

bool hasControlCharacters(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

bool isPrintableAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

AdminResult failure(const QString& message) {
    return AdminResult{message, {}};
}

// The names of the authentication protocols in control requests.
const QMap<QString, tunnel::AuthProtocol>& authByName() {
    static const QMap<QString, tunnel::AuthProtocol> names{
        {QStringLiteral("pap"), tunnel::AuthProtocol::Pap},
        {QStringLiteral("chap"), tunnel::AuthProtocol::ChapMd5},
        {QStringLiteral("mschapv2"), tunnel::AuthProtocol::MsChapV2}};
    return names;
}

// A catalogue name must stay one INI key or section name.
QString catalogueNameProblem(const QString& name, const QString& what, const QString& forbidden) {
    if (name.trimmed().isEmpty() || name != name.trimmed() || hasControlCharacters(name))
        return what + QStringLiteral(" must be a non-empty one-line text without outer blanks");
    if (name.startsWith(u';') || name.startsWith(u'['))
        return what + QStringLiteral(" must not start with \";\" or \"[\"");
    for (const QChar c : forbidden) {
        if (name.contains(c))
            return what + QStringLiteral(" must not contain \"%1\"").arg(c);
    }
    return {};
}

} // namespace

Admin::Admin(RuntimeState& state, Listeners& listeners, Accounts& accounts, Store& store,
             const AnsiCodec& codec, LineGateways& gateways)
    : m_state(state), m_listeners(listeners), m_accounts(accounts), m_store(store), m_codec(codec),
      m_gateways(gateways) {}

AdminResult Admin::setNetwork(const QJsonObject& request) {
    Fields fields(request, {"bypass", "version", "mode", "node", "download", "flag"});
    NetworkAnnouncement network = m_state.network();
    network.bypass = fields.text(QStringLiteral("bypass"), network.bypass);
    network.version = fields.text(QStringLiteral("version"), network.version);
    network.mode = fields.text(QStringLiteral("mode"), network.mode);
    network.node = fields.text(QStringLiteral("node"), network.node);
    network.download = fields.text(QStringLiteral("download"), network.download);
    network.flag = fields.text(QStringLiteral("flag"), network.flag);
    if (!fields.error().isEmpty())
        return failure(fields.error());
    m_state.setNetwork(network);
    return {};
}

AdminResult Admin::setSettings(const QJsonObject& request) {
    Fields fields(request,
                  {"registrationOpen", "trialDays", "liveWindowSeconds", "clockOffsetSeconds"});
    RegistrationSettings registration = m_state.registration();
    registration.open = fields.flag(QStringLiteral("registrationOpen"), registration.open);
    registration.trialDays =
        fields.number(QStringLiteral("trialDays"), registration.trialDays, 0, 3650);
    const int window =
        fields.number(QStringLiteral("liveWindowSeconds"), m_state.liveWindowSeconds(), 1, 86400);
    constexpr int tenYears = 3650 * 86400;
    const int clockOffset = fields.number(QStringLiteral("clockOffsetSeconds"),
                                          m_state.clockOffsetSeconds(), -tenYears, tenYears);
    if (!fields.error().isEmpty())
        return failure(fields.error());
    m_state.setRegistration(registration);
    m_state.setLiveWindowSeconds(window);
    m_state.setClockOffsetSeconds(clockOffset);
    return {};
}

AdminResult Admin::setListener(const QJsonObject& request) {
    Fields fields(request, {"listener", "running"});
    const QString name = fields.text(QStringLiteral("listener"));
    if (!fields.has(QStringLiteral("running")))
        fields.fail(QStringLiteral("\"running\" is missing"));
    const bool running = fields.flag(QStringLiteral("running"), true);
    if (!fields.error().isEmpty())
        return failure(fields.error());
    const std::optional<QString> key = m_listeners.resolve(name);
    if (!key)
        return failure(QStringLiteral("no listener \"%1\"").arg(name));
    const QString error = running ? m_listeners.start(*key) : m_listeners.stop(*key);
    return AdminResult{error, {{QStringLiteral("listener"), *key}}};
}

AdminResult Admin::addFault(const QJsonObject& request) {
    Fields fields(request, {"listener", "path", "status", "delayMs", "body", "bodyBase64",
                            "bodySize", "chunked", "times"});
    FaultRule rule;
    const QString listener = fields.text(QStringLiteral("listener"));
    rule.path = fields.text(QStringLiteral("path"));
    rule.status = fields.number(QStringLiteral("status"), 0, 100, 599);
    rule.delayMs = fields.number(QStringLiteral("delayMs"), 0, 0, 600000);
    rule.remaining = fields.number(QStringLiteral("times"), -1, 1, 1000000);
    if (fields.has(QStringLiteral("body")) && fields.has(QStringLiteral("bodyBase64")))
        fields.fail(QStringLiteral("give \"body\" or \"bodyBase64\", not both"));
    if (fields.has(QStringLiteral("body")))
        rule.hasBody = true;
    rule.body = m_codec.encode(fields.text(QStringLiteral("body")));
    if (fields.has(QStringLiteral("bodyBase64"))) {
        const auto decoded =
            QByteArray::fromBase64Encoding(fields.text(QStringLiteral("bodyBase64")).toLatin1(),
                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            fields.fail(QStringLiteral("\"bodyBase64\" is not Base64"));
        rule.hasBody = true;
        rule.body = decoded.decoded;
    }
    // A large body without a large request, for replies that test the client's size limit: the
    // fixed body padded with filler, sent uncompressed (compressing megabytes would take the
    // service longer than the client waits).
    if (fields.has(QStringLiteral("bodySize"))) {
        rule.sized = true;
        const int size = fields.number(QStringLiteral("bodySize"), 0, 0, maxFaultBody);
        if (size < rule.body.size())
            fields.fail(QStringLiteral("\"bodySize\" is smaller than the body"));
        else
            rule.body += incompressibleFiller(size - rule.body.size());
        rule.hasBody = true;
    }
    rule.chunked = fields.flag(QStringLiteral("chunked"), false);
    if (rule.chunked && !rule.hasBody)
        fields.fail(QStringLiteral("\"chunked\" needs a body"));
    if (!fields.error().isEmpty())
        return failure(fields.error());
    if (!listener.isEmpty() && listener != QLatin1String("*")) {
        const std::optional<QString> key = m_listeners.resolve(listener);
        if (!key)
            return failure(QStringLiteral("no listener \"%1\"").arg(listener));
        rule.listener = *key;
    }
    return AdminResult{{}, {{QStringLiteral("id"), m_state.addFault(rule)}}};
}

AdminResult Admin::removeFault(int id) {
    if (!m_state.removeFault(id))
        return failure(QStringLiteral("no fault %1").arg(id));
    return {};
}

void Admin::clearFaults() {
    m_state.clearFaults();
}

AdminResult Admin::addAccount(const QJsonObject& request) {
    Fields fields(request, {"user", "password", "days", "freeTest", "maxOnline"});
    NewAccount account;
    account.name = fields.text(QStringLiteral("user"));
    account.password = fields.text(QStringLiteral("password"));
    const int days = fields.number(QStringLiteral("days"), 30, -36500, 36500);
    account.freeTest = fields.flag(QStringLiteral("freeTest"), false);
    account.maxOnline = fields.number(QStringLiteral("maxOnline"), 1, 1, 1000);
    if (account.name.isEmpty() || hasControlCharacters(account.name))
        fields.fail(QStringLiteral("\"user\" must be a non-empty one-line text"));
    if (account.password.isEmpty())
        fields.fail(QStringLiteral("\"password\" must not be empty"));
    if (!fields.error().isEmpty())
        return failure(fields.error());
    account.expiresAt = m_state.now() + days * secondsPerDay;
    if (!m_accounts.add(account))
        return failure(QStringLiteral("the account \"%1\" exists").arg(account.name));
    return {};
}

AdminResult Admin::addCard(const QJsonObject& request) {
    Fields fields(request, {"number", "password", "days", "validDays"});
    const QString number = fields.text(QStringLiteral("number"));
    const QString password = fields.text(QStringLiteral("password"));
    const int days = fields.number(QStringLiteral("days"), 30, 1, 36500);
    const int validDays = fields.number(QStringLiteral("validDays"), 365, -36500, 36500);
    if (number.isEmpty() || hasControlCharacters(number))
        fields.fail(QStringLiteral("\"number\" must be a non-empty one-line text"));
    if (password.isEmpty())
        fields.fail(QStringLiteral("\"password\" must not be empty"));
    if (!fields.error().isEmpty())
        return failure(fields.error());
    if (!m_accounts.addCard(number, password, days, m_state.now() + validDays * secondsPerDay))
        return failure(QStringLiteral("the card \"%1\" exists").arg(number));
    return {};
}

AdminResult Admin::addLine(const QJsonObject& request) {
    Fields fields(request, {"area", "areaEn", "name", "nameEn", "address", "onlineRate", "mark",
                            "answer", "dialUser", "dialPassword"});
    const QString area = fields.text(QStringLiteral("area"));
    const QString areaEn = fields.text(QStringLiteral("areaEn"), area);
    LineRecord line;
    line.name = fields.text(QStringLiteral("name"));
    line.nameEn = fields.text(QStringLiteral("nameEn"), line.name);
    line.address = fields.text(QStringLiteral("address"));
    line.onlineRate = fields.text(QStringLiteral("onlineRate"), QStringLiteral("100%"));
    line.mark = fields.text(QStringLiteral("mark"), QStringLiteral("1"));
    const QString answer = fields.text(QStringLiteral("answer"), QStringLiteral("own"));
    line.dialUser = fields.text(QStringLiteral("dialUser"));
    line.dialPassword = fields.text(QStringLiteral("dialPassword"));
    for (const auto& [text, what, forbidden] :
         {std::tuple{area, QStringLiteral("\"area\""), QStringLiteral("[]")},
          std::tuple{areaEn, QStringLiteral("\"areaEn\""), QStringLiteral("[]")},
          std::tuple{line.name, QStringLiteral("\"name\""), QStringLiteral("=")},
          std::tuple{line.nameEn, QStringLiteral("\"nameEn\""), QStringLiteral("=")}}) {
        const QString problem = catalogueNameProblem(text, what, forbidden);
        if (!problem.isEmpty())
            fields.fail(problem);
    }
    if (line.address.isEmpty() || !isPrintableAscii(line.address) || line.address.contains(u',') ||
        line.address.contains(u' '))
        fields.fail(QStringLiteral("\"address\" must be a host name or address"));
    if (line.onlineRate.isEmpty() || line.onlineRate.contains(u',') ||
        hasControlCharacters(line.onlineRate))
        fields.fail(QStringLiteral("\"onlineRate\" must be a non-empty text without a comma"));
    if (!std::all_of(line.mark.begin(), line.mark.end(), [](QChar c) { return c.isDigit(); }))
        fields.fail(QStringLiteral("\"mark\" must be decimal digits or empty"));
    if (answer == QLatin1String("issued"))
        line.answer = LineAnswer::IssuedCredentials;
    else if (answer == QLatin1String("user"))
        line.answer = LineAnswer::DialUser;
    else if (answer != QLatin1String("own"))
        fields.fail(QStringLiteral("\"answer\" must be \"own\", \"issued\" or \"user\""));
    if (line.answer != LineAnswer::OwnAccount &&
        (line.dialUser.isEmpty() || !isPrintableAscii(line.dialUser)))
        fields.fail(QStringLiteral("\"dialUser\" must be printable ASCII, not empty"));
    if (line.answer == LineAnswer::IssuedCredentials &&
        (line.dialPassword.isEmpty() || !isPrintableAscii(line.dialPassword)))
        fields.fail(QStringLiteral("\"dialPassword\" must be printable ASCII, not empty"));
    if (!fields.error().isEmpty())
        return failure(fields.error());
    line.areaId = m_store.ensureArea(area, areaEn);
    if (!m_store.addLine(line))
        return failure(QStringLiteral("the area already has a line \"%1\"").arg(line.name));
    m_gateways.lineAdded(line.address);
    return {};
}

AdminResult Admin::setGatewayFaults(const QJsonObject& request) {
    Fields fields(request, {"line", "refuseAuth", "refuseIpcp", "silent", "delayMs", "onlyAuth",
                            "refuseTcp", "dropGre", "mppe"});
    const QString line = fields.text(QStringLiteral("line"));
    tunnel::GatewayFaults faults;
    faults.refuseAuth = fields.flag(QStringLiteral("refuseAuth"), false);
    faults.refuseIpcp = fields.flag(QStringLiteral("refuseIpcp"), false);
    faults.silent = fields.flag(QStringLiteral("silent"), false);
    faults.delay = std::chrono::milliseconds(fields.number(QStringLiteral("delayMs"), 0, 0, 60000));
    const QJsonValue only = request.value(QStringLiteral("onlyAuth"));
    if (only.isString() && authByName().contains(only.toString()))
        faults.onlyAuth = authByName().value(only.toString());
    else if (!only.isNull() && !only.isUndefined())
        fields.fail(QStringLiteral("\"onlyAuth\" must be \"pap\", \"chap\", \"mschapv2\" or null"));
    tunnel::PptpFaults pptp;
    pptp.refuseTcp = fields.flag(QStringLiteral("refuseTcp"), false);
    pptp.dropGre = fields.flag(QStringLiteral("dropGre"), false);
    static const QHash<QString, tunnel::MppeOffer> offers = {
        {QStringLiteral("none"), tunnel::MppeOffer::None},
        {QStringLiteral("stateless"), tunnel::MppeOffer::Stateless},
        {QStringLiteral("stateful"), tunnel::MppeOffer::Stateful},
        {QStringLiteral("either"), tunnel::MppeOffer::Either}};
    tunnel::MppeOffer offer = tunnel::MppeOffer::Either;
    const QJsonValue mppe = request.value(QStringLiteral("mppe"));
    if (mppe.isString() && offers.contains(mppe.toString()))
        offer = offers.value(mppe.toString());
    else if (!mppe.isUndefined())
        fields.fail(
            QStringLiteral("\"mppe\" must be \"none\", \"stateless\", \"stateful\" or \"either\""));
    if (line.isEmpty())
        fields.fail(QStringLiteral("\"line\" must name a line address"));
    if (!fields.error().isEmpty())
        return failure(fields.error());
    return failure(m_gateways.setFaults(line, faults, pptp, offer));
}

AdminResult Admin::dropGatewayLinks(const QJsonObject& request) {
    Fields fields(request, {"line"});
    const QString line = fields.text(QStringLiteral("line"));
    if (line.isEmpty())
        fields.fail(QStringLiteral("\"line\" must name a line address"));
    if (!fields.error().isEmpty())
        return failure(fields.error());
    return failure(m_gateways.drop(line));
}

QJsonObject Admin::gatewayState() const {
    QJsonArray lines;
    for (const GatewayLineState& line : m_gateways.state()) {
        const tunnel::GatewayFaults& faults = line.faults;
        QJsonValue only = QJsonValue::Null;
        if (faults.onlyAuth)
            only = authByName().key(*faults.onlyAuth);
        lines.append(QJsonObject{
            {QStringLiteral("line"), line.line},
            {QStringLiteral("port"), line.port},
            {QStringLiteral("calls"), line.status.calls},
            {QStringLiteral("connected"), line.status.connected},
            {QStringLiteral("linksOpened"), line.status.linksOpened},
            {QStringLiteral("faults"),
             QJsonObject{{QStringLiteral("refuseAuth"), faults.refuseAuth},
                         {QStringLiteral("refuseIpcp"), faults.refuseIpcp},
                         {QStringLiteral("silent"), faults.silent},
                         {QStringLiteral("delayMs"), static_cast<qint64>(faults.delay.count())},
                         {QStringLiteral("onlyAuth"), only}}}});
    }
    return QJsonObject{{QStringLiteral("lines"), lines}};
}

AdminResult Admin::applyScenario(const QJsonObject& scenario) {
    Fields fields(scenario, {"settings", "network", "accounts", "cards", "lines", "gatewayFaults",
                             "faults", "listeners"});
    if (!fields.error().isEmpty())
        return failure(fields.error());
    const auto applyEach = [&scenario](const QString& key, auto&& apply) -> AdminResult {
        const QJsonValue value = scenario.value(key);
        if (value.isUndefined())
            return {};
        const QJsonArray items = value.isArray() ? value.toArray() : QJsonArray{value};
        for (const QJsonValue& item : items) {
            if (!item.isObject())
                return failure(QStringLiteral("\"%1\" must hold objects").arg(key));
            AdminResult result = apply(item.toObject());
            if (!result.ok())
                return failure(QStringLiteral("%1: %2").arg(key, result.error));
        }
        return {};
    };
    using Step = AdminResult (Admin::*)(const QJsonObject&);
    const std::pair<const char*, Step> steps[] = {
        {"settings", &Admin::setSettings}, {"network", &Admin::setNetwork},
        {"accounts", &Admin::addAccount},  {"cards", &Admin::addCard},
        {"lines", &Admin::addLine},        {"gatewayFaults", &Admin::setGatewayFaults},
        {"faults", &Admin::addFault},      {"listeners", &Admin::setListener}};
    for (const auto& [key, step] : steps) {
        AdminResult result =
            applyEach(QString::fromLatin1(key),
                      [this, step](const QJsonObject& item) { return (this->*step)(item); });
        if (!result.ok())
            return result;
    }
    return {};
}

QJsonObject Admin::state() const {
    QJsonArray listeners;
    for (const Listeners::Info& info : m_listeners.list()) {
        listeners.append(
            QJsonObject{{QStringLiteral("listener"), info.key},
                        {QStringLiteral("address"), info.address},
                        {QStringLiteral("port"), info.port},
                        {QStringLiteral("roles"), QJsonArray::fromStringList(info.roles)},
                        {QStringLiteral("running"), info.running}});
    }
    const NetworkAnnouncement network = m_state.network();
    QJsonArray faults;
    for (const FaultRule& rule : m_state.faults()) {
        QJsonObject fault{
            {QStringLiteral("id"), rule.id},           {QStringLiteral("listener"), rule.listener},
            {QStringLiteral("path"), rule.path},       {QStringLiteral("status"), rule.status},
            {QStringLiteral("delayMs"), rule.delayMs}, {QStringLiteral("times"), rule.remaining}};
        if (rule.sized)
            fault.insert(QStringLiteral("bodySize"), rule.body.size()); // not megabytes of filler
        else if (rule.hasBody)
            fault.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(rule.body.toBase64()));
        if (rule.chunked)
            fault.insert(QStringLiteral("chunked"), true);
        faults.append(fault);
    }
    const RegistrationSettings registration = m_state.registration();
    return QJsonObject{
        {QStringLiteral("listeners"), listeners},
        {QStringLiteral("network"), QJsonObject{{QStringLiteral("bypass"), network.bypass},
                                                {QStringLiteral("version"), network.version},
                                                {QStringLiteral("mode"), network.mode},
                                                {QStringLiteral("node"), network.node},
                                                {QStringLiteral("download"), network.download},
                                                {QStringLiteral("flag"), network.flag}}},
        {QStringLiteral("settings"),
         QJsonObject{{QStringLiteral("registrationOpen"), registration.open},
                     {QStringLiteral("trialDays"), registration.trialDays},
                     {QStringLiteral("liveWindowSeconds"), m_state.liveWindowSeconds()},
                     {QStringLiteral("clockOffsetSeconds"), m_state.clockOffsetSeconds()}}},
        {QStringLiteral("faults"), faults},
    };
}

} // namespace vantor::refserver
