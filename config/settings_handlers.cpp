#include "config/settings_handlers.h"

namespace {

const char* KeyOf(Control control) {
  switch (control) {
    case Control::编辑框4: return "lj";
    case Control::编辑框7: return "lj7";
    case Control::编辑框8: return "lj8";
    case Control::编辑框6: return "sj";
    case Control::组合框1: return "SJKM";
    default: return nullptr;
  }
}

}  // namespace

void SaveOnChange(Program& program, Control control) {
  const char* key = KeyOf(control);
  if (key == nullptr) return;
  program.settings.WriteSetting(key, program.ui.Text(control));
}
