#pragma once

#include "support/strings2.h"

#include <QJsonObject>
#include <optional>

namespace vantor {

// The text value with JSON.
class strings3 : public strings2 {
public:
    using strings2::strings2;

    // The value parsed as a JSON object, also kept as jsonObject(); std::nullopt (and an empty
    // jsonObject()) when the value is not a JSON object.
    std::optional<QJsonObject> parseJson();
    const QJsonObject& jsonObject() const { return f_so; }

private:
    QJsonObject f_so;
};

} // namespace vantor
