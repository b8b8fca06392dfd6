/*
 * Supplies the text a failed probe shows and the list of texts that count as failures, both built
 * from the same two strings so they cannot drift apart.
 */
#include "catalogue/probe_outcome.h"

namespace vantor {

namespace {
const QString& failureEnglish() {
    static const QString text = QStringLiteral("Unknown");
    return text;
}
const QString& failureSimplified() {
    static const QString text = QStringLiteral("禁ping");
    return text;
}
} // namespace

QString probeFailureText(const Language& language) {
    return language.pick(failureEnglish(), failureSimplified());
}

QStringList probeFailureTexts(const TraditionalConverter& converter) {
    QStringList texts{failureEnglish(), failureSimplified()};
    const QString traditional = converter.toTraditional(failureSimplified());
    // A conversion that leaves the text unchanged adds no duplicate.
    if (!texts.contains(traditional))
        texts << traditional;
    return texts;
}

} // namespace vantor
