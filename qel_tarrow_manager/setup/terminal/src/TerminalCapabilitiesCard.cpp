/*
 * Builds the fixed capabilities card: a shield heading over three wrapped paragraphs in the
 * secondary text colour, saying what is supported, what is not and where the limits lie. It reads
 * no model, so nothing changes after construction.
 */
#include "tarrow/manager/setup/terminal/TerminalCapabilitiesCard.h"

#include "tarrow/manager/kit/Drawing.h"
#include "tarrow/manager/kit/Headings.h"
#include "tarrow/manager/kit/Palette.h"
#include "tarrow/manager/kit/TextLabel.h"
#include "tarrow/manager/setup/terminal/TerminalCardTexts.h"

namespace tarrow::manager::setup::terminal {

using namespace kit;

TerminalCapabilitiesCard::TerminalCapabilitiesCard(QWidget* parent)
    : TerminalCardFrame(Stack::vertical, 10, Width::full, nullptr, parent) {
  addRow(new BlockHeading(ChromeGlyph::shield, QString::fromUtf8(texts::capabilitiesTitle), std::nullopt, false));
  for (const char* text : {texts::capabilitiesSupported, texts::capabilitiesUnsupported, texts::capabilitiesLimits}) {
    auto* label = new TextLabel(QString::fromUtf8(text), kitFont(10), &Palette::textSecondary);
    label->setWrapping(true);
    addRow(label);
  }
}

}  // namespace tarrow::manager::setup::terminal
