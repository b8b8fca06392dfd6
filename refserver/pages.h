#pragma once

#include "support/text_codec.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vantor::refserver {

struct StaticPage {
    QByteArray contentType;
    QByteArray body;
};

// The service's small web pages under /qzclient/ (banners, bulletin, news, card purchase,
// download) in the ANSI code page, and the picture they show.
// `charset` names the code page in the pages and their content type.
std::optional<StaticPage> staticPage(const QString& path, const AnsiCodec& codec,
                                     const QString& charset);

} // namespace vantor::refserver
