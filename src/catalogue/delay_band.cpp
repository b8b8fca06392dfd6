/*
 * Sorts a delay text into a band and gives each band its fill colour.
 */
#include "catalogue/delay_band.h"

#include "catalogue/line_record.h"

namespace vantor {

DelayBand delayBand(const QString& delay, const QStringList& failureTexts) {
    if (delay == unmeasuredDelay())
        return DelayBand::Unmeasured;
    if (failureTexts.contains(delay))
        return DelayBand::Failed;
    // The limits rise, so the first match wins: "230" fails the 200 test and gives UpTo250. Text
    // that is not a number would land in UpTo200 as 0, so the failure texts have to be tested
    // before this.
    const int ms = delay.toInt(); // 0 when not a number
    if (ms <= 200)
        return DelayBand::UpTo200;
    if (ms <= 250)
        return DelayBand::UpTo250;
    if (ms <= 300)
        return DelayBand::UpTo300;
    return DelayBand::Above300;
}

QColor delayBandColor(DelayBand band) {
    switch (band) {
    case DelayBand::Unmeasured:
        return {};
    case DelayBand::Failed:
        return {164, 162, 165};
    case DelayBand::UpTo200:
        return {170, 255, 155};
    case DelayBand::UpTo250:
        return {200, 255, 150};
    case DelayBand::UpTo300:
        return {225, 255, 140};
    case DelayBand::Above300:
        return {240, 255, 140};
    }
    return {};
}

} // namespace vantor
