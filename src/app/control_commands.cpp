#include "app/control_commands.h"

#include <QDir>
#include <QFileInfo>
#include <array>
#include <utility>

namespace vantor {

namespace {

constexpr std::array<std::pair<ControlCommand, const char*>, 4> words{{
    {ControlCommand::ChangeLine, "change-line"},
    {ControlCommand::Connect, "connect"},
    {ControlCommand::Disconnect, "disconnect"},
    {ControlCommand::Show, "show"},
}};

} // namespace

QByteArray controlCommandWord(ControlCommand command) {
    for (const auto& [known, word] : words)
        if (known == command)
            return QByteArray(word);
    return {};
}

std::optional<ControlCommand> controlCommandFromWord(const QByteArray& word) {
    for (const auto& [known, text] : words)
        if (word == text)
            return known;
    return std::nullopt;
}

std::optional<ControlCommand> controlCommandFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!argument.startsWith(QLatin1String("--")))
            continue;
        if (const auto command = controlCommandFromWord(argument.mid(2).toLatin1()))
            return command;
    }
    return std::nullopt;
}

QString controlSocketPath() {
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return {};
    return QDir(folder).filePath(QStringLiteral("vantor-control"));
}

} // namespace vantor
