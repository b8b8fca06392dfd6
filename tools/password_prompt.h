#pragma once

#include <QString>
#include <optional>

namespace vantor::dialcli {

// The first line of the file, without its line break; nothing (and why in `error`) when the
// file cannot be read. A password may hold any other character, spaces at either end included.
std::optional<QString> passwordFromFile(const QString& path, QString& error);

// The password from standard input: on a terminal asked for with `prompt` on standard error and
// typed without echo, otherwise the first line read. Nothing (and why in `error`) when standard
// input cannot be read.
std::optional<QString> passwordFromStandardInput(const QString& prompt, QString& error);

} // namespace vantor::dialcli
