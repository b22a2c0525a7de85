// The keys of section "sql" in the settings file, and which boxes store their
// text under which key the moment it changes. The one place these names live.
#pragma once

#include "ui/ui.h"

namespace settings_key {
inline constexpr char kServer[] = "ip";
inline constexpr char kLogin[] = "yhm";
inline constexpr char kPassword[] = "mm";  // scrambled
inline constexpr char kFolder1[] = "lj";
inline constexpr char kFolder2[] = "lj7";
inline constexpr char kFolder3[] = "lj8";
inline constexpr char kInterval[] = "sj";
inline constexpr char kDatabase[] = "SJKM";
}  // namespace settings_key

struct SavedBox {
  Control box;
  const char* key;
};

// The folder and interval boxes save on text-changed; the database box on
// list-item-selected and on edit-text-changed.
inline constexpr SavedBox kSavedOnChange[] = {
    {Control::编辑框4, settings_key::kFolder1},  {Control::编辑框7, settings_key::kFolder2},
    {Control::编辑框8, settings_key::kFolder3},  {Control::编辑框6, settings_key::kInterval},
    {Control::组合框1, settings_key::kDatabase},
};

// The key a box saves itself under; nullptr for a control that does not.
constexpr const char* SettingsKeyOf(Control c) {
  for (const SavedBox& s : kSavedOnChange)
    if (s.box == c) return s.key;
  return nullptr;
}
