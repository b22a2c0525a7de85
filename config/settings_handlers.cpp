/*
 * Writes a changed box's text under its settings key, when it has one.
 */
#include "config/settings_handlers.h"

#include "config/settings_keys.h"

void SaveOnChange(Ui& ui, Settings& settings, Control control) {
  const char* key = SettingsKeyOf(control);
  if (key == nullptr) return;
  settings.WriteSetting(key, ui.Text(control));
}
