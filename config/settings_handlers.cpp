#include "config/settings_handlers.h"

#include "config/settings_keys.h"

void SaveOnChange(Program& program, Control control) {
  const char* key = SettingsKeyOf(control);
  if (key == nullptr) return;
  program.settings.WriteSetting(key, program.ui.Text(control));
}
