#pragma once
// The few texts of Qt's own fallback file panel that Qt's Persian catalogue does not carry (its
// labels are looked up under the panel file's own context), so the panel reads Persian throughout.
#include <QTranslator>

namespace mirvelta {

class PanelTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

} // namespace mirvelta
